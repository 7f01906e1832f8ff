// Packer: image-file disk driver and clock hook.
#include "packer/imagedriver.h"

#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace {

constexpr uint64_t SectorBytes = 512;
constexpr uint32_t ImageMedia = 0xF8; // fixed disk

std::FILE* g_image = nullptr; // the open image file, null while none

bool SeekTo(uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(g_image, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(g_image, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Moves to the end of the file and tells its length; false when that fails.
bool SeekEnd(uint64_t& length) {
#ifdef _WIN32
    if (_fseeki64(g_image, 0, SEEK_END) != 0)
        return false;
    const long long end = _ftelli64(g_image);
#else
    if (fseeko(g_image, 0, SEEK_END) != 0)
        return false;
    const off_t end = ftello(g_image);
#endif
    if (end < 0)
        return false;
    length = static_cast<uint64_t>(end);
    return true;
}

} // namespace

FatResult ImageDriverFill(FatDriverOps* ops) {
    if (!ops)
        return FatErrNullPointer;
    ops->Open = ImageDriverOpen;
    ops->Close = ImageDriverClose;
    ops->GetDiskInfo = ImageDriverGetDiskInfo;
    ops->ReadSectors = ImageDriverReadSectors;
    ops->WriteSectors = ImageDriverWriteSectors;
    ops->Flush = ImageDriverFlush;
    return 0;
}

FatResult ImageDriverOpen(const void* parameter) {
    ImageDriverClose(); // a second Open must not leak the first stream
    if (!parameter)
        return FatErrImageOpen;
    g_image = std::fopen(static_cast<const char*>(parameter), "r+b");
    return g_image ? 0 : FatErrImageOpen;
}

FatResult ImageDriverClose() {
    if (g_image) {
        std::fclose(g_image);
        g_image = nullptr;
    }
    return 0;
}

FatResult ImageDriverGetDiskInfo(FatDiskInfo* info) {
    if (!info)
        return FatErrNullPointer;
    info->media = ImageMedia;
    info->heads = 0;
    info->unused = 0;
    info->sectorsPerTrack = 0;
    info->bytesPerSector = SectorBytes;
    if (!g_image)
        return FatErrImageSeek;
    uint64_t length = 0;
    if (!SeekEnd(length))
        return FatErrImageSeek;
    const uint64_t sectors = length / SectorBytes;
    info->totalSectors = sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sectors);
    return 0;
}

FatResult ImageDriverReadSectors(uint32_t first, uint32_t count, void* buffer) {
    if (!buffer)
        return FatErrNullPointer;
    if (!g_image)
        return FatErrImageSeek;
    uint64_t length = 0;
    if (!SeekEnd(length))
        return FatErrImageSeek;
    const uint64_t end = (uint64_t(first) + count) * SectorBytes;
    if (length < end) {
        // Sectors never written read as zeros: extend the file up to them.
        if (!SeekTo(end - 1))
            return FatErrImageSeek;
        if (std::fputc(0, g_image) == EOF)
            return FatErrImageWrite;
    }
    if (!SeekTo(uint64_t(first) * SectorBytes))
        return FatErrImageSeek;
    const size_t bytes = size_t(count) * SectorBytes;
    if (std::fread(buffer, 1, bytes, g_image) != bytes)
        return FatErrImageRead;
    return 0;
}

FatResult ImageDriverWriteSectors(uint32_t first, uint32_t count, const void* buffer) {
    if (!buffer)
        return FatErrNullPointer;
    if (!g_image)
        return FatErrImageSeek;
    if (!SeekTo(uint64_t(first) * SectorBytes))
        return FatErrImageSeek;
    const size_t bytes = size_t(count) * SectorBytes;
    if (std::fwrite(buffer, 1, bytes, g_image) != bytes)
        return FatErrImageWrite;
    return 0;
}

FatResult ImageDriverFlush() {
    return 0;
}

int ImageClockHook(FatClock* clock) {
    if (!clock)
        return FatErrNullPointer;
    const std::time_t local = static_cast<std::time_t>(kt48::platform::CurrentCalendarTime() -
                                                       kt48::platform::StandardTimeZoneOffset());
    std::tm parts = {};
#ifdef _WIN32
    gmtime_s(&parts, &local);
#else
    gmtime_r(&local, &parts);
#endif
    clock->hour = parts.tm_hour;
    clock->dst = 0;
    clock->day = parts.tm_mday;
    clock->minute = parts.tm_min;
    clock->month = parts.tm_mon;
    clock->second = parts.tm_sec;
    clock->weekDay = parts.tm_wday;
    clock->yearDay = parts.tm_yday;
    clock->year = parts.tm_year;
    return 0;
}
