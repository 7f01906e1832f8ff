// kt48pack build: the lock of the image folders and the removal of left temporary images.
#include "tools/kt48pack/plan/output_lock.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "fatvol/layout.h"
#include "packer/packing_rules.h"
#include "platform/platform.h"
#include "tools/kt48pack/diagnostics.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

struct OutputLock::Held {
    kt48::platform::Folder folder;
    kt48::platform::FolderLock lock;
};

namespace {

// Whether name is one of the temporary names beside image (any attempt): the digits of a later
// attempt are read back and its name made again, rather than every attempt tried in turn.
bool IsTempNameOf(const std::string& image, const std::string& name) {
    std::string path;
    if (kt48::ImageTempPath(image, 0, path) == kt48::TempName::Named && path == name)
        return true;
    const size_t digitsEnd = name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0
                                 ? name.size() - 4
                                 : name.size();
    size_t digitsStart = digitsEnd;
    while (digitsStart > 0 && name[digitsStart - 1] >= '0' && name[digitsStart - 1] <= '9')
        --digitsStart;
    const size_t digits = digitsEnd - digitsStart;
    if (digits == 0 || digits > std::to_string(kt48::kImageTempAttempts).size() ||
        name[digitsStart] == '0')
        return false;
    const unsigned attempt = unsigned(std::stoul(name.substr(digitsStart, digits)));
    return attempt < kt48::kImageTempAttempts &&
           kt48::ImageTempPath(image, attempt, path) == kt48::TempName::Named && path == name;
}

// An image as the plug-in begins it: the partition table, with the partition where the plug-in
// puts it, behind the loader area of some packing mode.
bool HoldsImageStart(const std::string& path) {
    kt48::platform::File file;
    if (!file.Open(path.c_str(), kt48::platform::OpenMode::Read))
        return false;
    for (const kt48::PackingMode& mode : kt48::kPackingModes) {
        uint8_t sector[kSectorSize];
        const uint64_t at = uint64_t(kt48::LoaderAreaInFrontKB(mode.code)) * 1024;
        if (file.ReadAt(sector, sizeof sector, at) != int64_t(sizeof sector))
            continue;
        const uint8_t* entry = sector + kPtFirstEntry;
        if (ReadLe16(sector + kPtSignature) == kBootSignature && entry[kPteType] != 0 &&
            ReadLe32(entry + kPteFirstSector) == kt48::kPartitionFirstSector)
            return true;
    }
    return false;
}

// Removes what a build of image that no longer runs left at its temporary names.
void RemoveLeftTemporaries(const fs::path& image) {
    const std::string name = image.filename().u8string();
    std::error_code ec;
    for (fs::directory_iterator it(image.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string entry = it->path().filename().u8string();
        if (!IsTempNameOf(name, entry) || !it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        const std::string path = HostPath(it->path());
        kt48::platform::FileIdentity before, now;
        if (kt48::platform::IdentifyEntry(path.c_str(), before) && HoldsImageStart(path) &&
            kt48::platform::IdentifyEntry(path.c_str(), now) && now == before)
            kt48::platform::RemoveFile(path.c_str());
    }
}

} // namespace

OutputLock::OutputLock(const BuildPlan& plan, bool wait) {
    // By folder (one lock each, however its images' paths spell it), in the order of paths.
    std::map<fs::path, const ImageJob*> folders;
    for (const ImageJob& job : plan.jobs) {
        std::error_code ec;
        const fs::path folder = fs::canonical(job.path.parent_path(), ec);
        folders.emplace(ec ? job.path.parent_path() : folder, &job);
    }
    for (const auto& [folder, job] : folders) {
        auto held = std::make_unique<Held>();
        if (!held->folder.Open(HostPath(folder).c_str()))
            throw Failure("cannot open the folder of '" + ShownPath(job->given) +
                          "': " + std::strerror(errno));
        uint32_t holder = 0;
        using Result = kt48::platform::FolderLock::Result;
        Result taken = held->lock.Take(held->folder, false, holder);
        if (taken == Result::Busy && !wait)
            throw Failure("another build of '" + ShownPath(job->given) + "' is running" +
                          (holder != 0 ? " (pid " + std::to_string(holder) + ")" : "") +
                          "; without --no-wait a build waits for it");
        if (taken == Result::Busy) {
            kt48::platform::PausePoint("output-lock-wait");
            taken = held->lock.Take(held->folder, true, holder);
        }
        if (taken != Result::Locked)
            throw Failure("cannot lock the folder of '" + ShownPath(job->given) +
                          "' against other builds: " + std::strerror(errno));
        held_.push_back(std::move(held));
    }
    for (const ImageJob& job : plan.jobs)
        RemoveLeftTemporaries(job.path);
}

OutputLock::~OutputLock() = default;

} // namespace kt48pack
