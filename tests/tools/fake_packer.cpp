// A stand-in plug-in module for the tests: it records the calls kt48pack makes into the file
// named by KT48_FAKE_LOG and fails Build with a message (or builds slowly, see Build), so that
// the host side of the boundary can be checked on its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <stdio.h>

#include "packer/hostextension.h"
#include "packer/ipacker.h"
#include "packer/packing_rules.h"

namespace {

void Log(const std::string& line) {
    if (const char* path = std::getenv("KT48_FAKE_LOG")) {
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fputs((line + "\n").c_str(), f);
            std::fclose(f);
        }
    }
}

// The file names of a list; with checked inputs every path is followed by an identity text,
// which is left out.
std::string List(const char* multi, bool withIdentities) {
    std::string out;
    bool identity = false;
    for (const char* p = multi; *p;
         p += std::strlen(p) + 1, identity = withIdentities && !identity) {
        if (identity)
            continue;
        const char* slash = std::strrchr(p, '/');
        out += std::string(out.empty() ? "" : "|") + (slash ? slash + 1 : p);
    }
    return out;
}

class FakePacker;

// The stand-in's host extension: it takes the options and the progress callback, and reports
// the removed input (KT48_FAKE_REMOVE) as the cause of its failure.
class FakeExtension final : public I_PackerExtension {
  public:
    explicit FakeExtension(FakePacker& packer) : packer_(packer) {}
    std::int32_t SetHostOptions(std::uint32_t options) override;
    std::int32_t SetProgress(PackerProgressFunction callback, void* context) override {
        callback_ = callback;
        context_ = context;
        return 1;
    }
    std::int32_t GetFailure(PackerFailure* failure) override {
        const char* vanished = std::getenv("KT48_FAKE_REMOVE");
        if (vanished == nullptr)
            return 0;
        *failure = {kPackerImageUser, 2, "open", vanished, "No such file or directory"};
        return 1;
    }
    std::int32_t BuildIn(std::intptr_t userFolder, const char* userName, std::intptr_t,
                         const char*) override;
    std::int32_t SetInputFolder(std::intptr_t) override { return 1; }
    void Report(const PackerProgress& progress) const {
        if (callback_ != nullptr)
            callback_(context_, &progress);
    }

  private:
    FakePacker& packer_;
    PackerProgressFunction callback_ = nullptr;
    void* context_ = nullptr;
};

class FakePacker final : public I_Packer {
  public:
    FakeExtension extension{*this};
    bool checked_ = false;

    std::int32_t Configure(std::uint32_t mode, const char*, const char*, std::uint32_t total,
                           std::uint32_t reserved, std::uint32_t system, const char* userLabel,
                           const char* systemLabel, std::uint32_t formatCode) override {
        Log("Configure " + std::to_string(mode) + " " + std::to_string(total) + " " +
            std::to_string(reserved) + " " + std::to_string(system) + " [" + userLabel + "] [" +
            systemLabel + "] " + std::to_string(formatCode));
        return 1;
    }
    std::int32_t SetSourceSet1(const char*, const char*, const char*) override { return 1; }
    std::int32_t SetSourceSet2(const char*, const char*, const char*) override { return 1; }
    std::int32_t SetSourceSet3(const char*, const char*, const char*) override { return 1; }
    std::int32_t SetSourceSet4(const char*, const char*, const char*) override { return 1; }
    std::int32_t SetSourceSet5(const char*, const char*, const char*) override { return 1; }
    std::int32_t AddUserFolder(const char* list, const char* folder) override {
        Log(std::string("AddUserFolder ") + folder + " " + List(list, checked_));
        return *list ? 1 : 0;
    }
    std::int32_t AddSystemFolder(const char* list, const char* folder) override {
        Log(std::string("AddSystemFolder ") + folder + " " + List(list, checked_));
        return *list ? 1 : 0;
    }
    // With KT48_FAKE_SLOW_BUILD set, the user image grows to 2 MiB over about 1.6 seconds,
    // reported as 16 files of 128 KiB, and the build succeeds, so that a host's progress display
    // has something to show. With KT48_FAKE_REMOVE set, Build removes that file and fails, as a
    // build does whose input vanishes under it.
    std::int32_t Build(const char* userImage, const char*) override {
        Log("Build");
        return Write(userImage != nullptr && Going() ? std::fopen(userImage, "wb") : nullptr);
    }
    // The same, the user image made in the folder the host holds.
    std::int32_t BuildIn(std::intptr_t userFolder, const char* userName) {
        Log("BuildIn " + std::string(userName));
        const int fd = Going() ? ::openat(int(userFolder), userName,
                                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                               : -1;
        return Write(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
    }

  private:
    bool Going() const {
        if (const char* vanish = std::getenv("KT48_FAKE_REMOVE"))
            std::remove(vanish);
        return std::getenv("KT48_FAKE_SLOW_BUILD") != nullptr;
    }
    std::int32_t Write(std::FILE* f) {
        if (!f)
            return 0;
        const std::string chunk(128 * 1024, 'x');
        PackerProgress progress = {0, 16 * chunk.size(), 0, 16, kPackerImageUser, kPackerPhaseCopy};
        for (int i = 0; i < 16; ++i) {
            std::fwrite(chunk.data(), 1, chunk.size(), f);
            std::fflush(f);
            progress.bytesDone += chunk.size();
            ++progress.filesDone;
            extension.Report(progress);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::fclose(f);
        return 1;
    }

  public:
    std::int32_t GetErrorText(char* buffer) override {
        std::strcpy(buffer, "Fake build failure.");
        return static_cast<std::int32_t>(std::strlen(buffer) + 1);
    }
    void Free() override {
        Log("Free");
        delete this;
    }
};

} // namespace

std::int32_t FakeExtension::BuildIn(std::intptr_t userFolder, const char* userName, std::intptr_t,
                                    const char*) {
    return packer_.BuildIn(userFolder, userName);
}

std::int32_t FakeExtension::SetHostOptions(std::uint32_t options) {
    packer_.checked_ = (options & kPackerCheckedInputs) != 0;
    return 1;
}

extern "C" __attribute__((visibility("default"))) std::int32_t LoadPacker(I_Packer** out,
                                                                          std::uint32_t) {
    *out = new FakePacker;
    return 1;
}

extern "C" __attribute__((visibility("default"))) std::int32_t
QueryPackerExtension(I_Packer* packer, std::uint32_t, I_PackerExtension** out) {
    *out = &static_cast<FakePacker*>(packer)->extension;
    return 1;
}
