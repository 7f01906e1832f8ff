// A host of the Q31KT48Packer plug-in that knows nothing but the installed SDK: ipacker.h and
// packing_rules.h, and the module's path from pkg-config or the CMake package (HOST_MODULE).
// Usage: sdk_host FOLDER. First provokes each failure ipacker.h lists and prints the message
// ("message: ..."), then writes FOLDER/user.img and FOLDER/system.img from FOLDER/files/, each
// extended to its disk's full length as ipacker.h asks.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <kt48pack/ipacker.h>
#include <kt48pack/packing_rules.h>

namespace rules = q31kt48packer;

namespace {

// Both images of 70 MB: large enough for FAT16 with 32 sectors per cluster (4085 clusters and
// more), where their size alone would choose 16.
constexpr std::uint32_t kTotalMB = 150, kReservedMB = 10, kSystemMB = 70;

struct Host {
    I_Packer* packer;
    std::string folder;
    std::string loader = folder + "/loader.bin";
    std::uint32_t mode = 0;

    // The one failure it expects: prints the error text, false when the step succeeded.
    bool Failed(const char* step, std::int32_t result) {
        char text[256];
        const std::int32_t length = packer->GetErrorText(text);
        std::printf("%s: %s\n", step, result ? "succeeded" : "failed");
        if (length > 0)
            std::printf("message: %s\n", text);
        return result == 0;
    }
    std::int32_t Configure(std::uint32_t totalMB, std::uint32_t reservedMB, std::uint32_t systemMB,
                           const char* root = "", std::uint32_t formatCode = 0) {
        return packer->Configure(mode, loader.c_str(), root, totalMB, reservedMB, systemMB, "HOST",
                                 "HOSTSYS", formatCode);
    }
    std::int32_t Build(const std::string& systemImage) {
        return packer->Build((folder + "/user.img").c_str(), systemImage.c_str());
    }
};

void WriteFile(const std::string& path, std::size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'L');
}

// Each message of ipacker.h's list, in its order.
bool Messages(Host& host) {
    const std::uint32_t limit = rules::kLoaderLimitKB[host.mode] * 1024;
    WriteFile(host.loader, limit + 1);
    bool all = host.Failed("loader over the limit", host.Configure(kTotalMB, 0, 0));
    WriteFile(host.loader, 100);
    all &= host.Failed("no room for the user image", host.Configure(10, 8, 4));
    all &= host.Configure(kTotalMB, kReservedMB, kSystemMB) &&
           host.Failed("system image in a missing folder",
                       host.Build(host.folder + "/missing/system.img"));
    const std::uint32_t mode = host.mode;
    for (std::uint32_t code = 0; code <= rules::kPackingModeMask; ++code) {
        bool listed = false;
        for (const rules::PackingMode& row : rules::kPackingModes)
            listed |= row.code == code;
        if (!listed)
            host.mode = code; // a mode without a row
    }
    all &= host.Configure(kTotalMB, 0, 0) && host.Failed("mode without a method", host.Build(""));
    host.mode = mode;
    all &= host.Configure(kTotalMB, 0, 0);
    WriteFile(host.loader, limit + 1);
    all &= host.Failed("loader grown since Configure", host.Build(""));
    WriteFile(host.loader, 100);
    all &= host.Configure(kTotalMB, 0, 0);
    std::remove(host.loader.c_str());
    all &= host.Failed("loader gone since Configure", host.Build(""));
    WriteFile(host.loader, 100);
    return all;
}

// The file ends after the last written sector: extend it to the disk the table describes.
bool Extend(const std::string& path, long long diskBytes) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr || std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long long written = std::ftell(file);
    bool ok = true;
    if (written < diskBytes)
        ok = std::fseek(file, diskBytes - 1, SEEK_SET) == 0 && std::fputc(0, file) != EOF;
    ok = std::fclose(file) == 0 && ok;
    std::printf("%s: %lld bytes written, extended to %lld\n", path.c_str(), written, diskBytes);
    return ok;
}

bool Images(Host& host) {
    // FAT16 forced with cluster selector 1 (kSelectorSectorsPerCluster[1] sectors per cluster),
    // the root file in the user image.
    const std::uint32_t format = 1u << rules::kClusterSelectorShift |
                                 rules::kForcedFat16 << rules::kForcedTypeShift |
                                 rules::kPlacementUser;
    const std::string root = host.folder + "/files/root.txt";
    const std::string user = host.folder + "/files/hello.txt" + '\0' + '\0';
    const std::string system = host.folder + "/files/system.cfg" + '\0' + '\0';
    const std::string systemImage = host.folder + "/system.img";
    if (host.Failed("Configure",
                    host.Configure(kTotalMB, kReservedMB, kSystemMB, root.c_str(), format)) ||
        !host.packer->AddUserFolder(user.c_str(), "docs\\hello") ||
        !host.packer->AddSystemFolder(system.c_str(), nullptr) ||
        host.Failed("Build", host.Build(systemImage)))
        return false;

    const long long area = rules::kLoaderAreaInFrontKB[host.mode] * 1024LL;
    const long long userKB =
        (kTotalMB - kReservedMB - kSystemMB) * static_cast<long long>(rules::kKilobytesPerMB) -
        rules::kLoaderAreaInFrontKB[host.mode];
    const long long sectorsPerKB = 1024 / rules::kSectorBytes;
    std::printf("loader area in front: %lld bytes\n", area);
    return Extend(host.folder + "/user.img", area + userKB * sectorsPerKB * rules::kSectorBytes) &&
           Extend(systemImage,
                  kSystemMB * rules::kKilobytesPerMB * sectorsPerKB * rules::kSectorBytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return std::puts("usage: sdk_host FOLDER"), 2;
    std::printf("module: %s\n", HOST_MODULE);
    void* module = dlopen(HOST_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return std::printf("%s\n", dlerror()), 1;
    auto load = reinterpret_cast<LoadPackerFunction>(dlsym(module, "LoadPacker"));
    I_Packer* packer = nullptr;
    if (load == nullptr || !load(&packer, 0))
        return std::puts("no LoadPacker, or it failed"), 1;
    Host host{packer, argv[1]};
    for (const rules::PackingMode& row : rules::kPackingModes)
        if (std::strcmp(row.name, "ahead8") == 0)
            host.mode = row.code;
    const bool ok = Messages(host) && Images(host);
    packer->Free();
    dlclose(module);
    return ok ? 0 : 1;
}
