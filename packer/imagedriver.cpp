// Packer: image-file disk driver and clock hook.
#include "packer/imagedriver.h"

#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr uint64_t SectorBytes = 512;
constexpr uint32_t ImageMedia = 0xF8; // fixed disk

// The open image file and its length. Every transfer names its own offset (one positioned
// read or write, no stream buffer): the sector cache above already gathers small transfers,
// and file data arrives in long runs, so a buffer here would only be copied through and
// dropped again on every change of position. The driver is the only writer of the file while
// it is open, so its length is tracked here instead of asked for each time.
struct ImageSlot {
    kt48::platform::File file; // closed while no image is open
    uint64_t length = 0;       // bytes
};

ImageSlot g_image;
// Where the disk's sector 0 lies in the image file: 0, or behind a loader area written later.
uint64_t g_diskOffset = 0;

} // namespace

void ImageDriverSetDiskOffset(uint64_t bytes) {
    g_diskOffset = bytes;
}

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
    ImageDriverClose(); // a second Open must not leak the first file
    if (!parameter)
        return FatErrImageOpen;
    if (!g_image.file.Open(static_cast<const char*>(parameter),
                           kt48::platform::OpenMode::ReadWrite))
        return FatErrImageOpen;
    const std::int64_t length = g_image.file.Size();
    if (length < 0) {
        ImageDriverClose();
        return FatErrImageOpen;
    }
    g_image.length = static_cast<uint64_t>(length);
    return 0;
}

FatResult ImageDriverClose() {
    g_image.file.Close();
    g_image.length = 0;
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
    if (!g_image.file.IsOpen())
        return FatErrImageSeek;
    const uint64_t disk = g_image.length > g_diskOffset ? g_image.length - g_diskOffset : 0;
    const uint64_t sectors = disk / SectorBytes;
    info->totalSectors = sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sectors);
    return 0;
}

FatResult ImageDriverReadSectors(uint32_t first, uint32_t count, void* buffer) {
    if (!buffer)
        return FatErrNullPointer;
    if (!g_image.file.IsOpen())
        return FatErrImageSeek;
    const uint64_t start = g_diskOffset + uint64_t(first) * SectorBytes;
    const uint64_t end = start + uint64_t(count) * SectorBytes;
    if (g_image.length < end) {
        // Sectors never written read as zeros: extend the file up to them.
        const unsigned char zero = 0;
        if (g_image.file.WriteAt(&zero, 1, end - 1) != 1)
            return FatErrImageWrite;
        g_image.length = end;
    }
    const size_t bytes = size_t(count) * SectorBytes;
    if (g_image.file.ReadAt(buffer, bytes, start) != static_cast<std::int64_t>(bytes))
        return FatErrImageRead;
    return 0;
}

FatResult ImageDriverWriteSectors(uint32_t first, uint32_t count, const void* buffer) {
    if (!buffer)
        return FatErrNullPointer;
    if (!g_image.file.IsOpen())
        return FatErrImageSeek;
    const uint64_t start = g_diskOffset + uint64_t(first) * SectorBytes;
    const size_t bytes = size_t(count) * SectorBytes;
    const std::int64_t put = g_image.file.WriteAt(buffer, bytes, start);
    const uint64_t end = start + (put > 0 ? static_cast<uint64_t>(put) : 0);
    if (end > g_image.length)
        g_image.length = end;
    return put == static_cast<std::int64_t>(bytes) ? 0 : FatErrImageWrite;
}

// Every write has reached the file when it returns: nothing is held back here.
FatResult ImageDriverFlush() {
    return 0;
}

// The library stamps every piece of file data it writes; the time zone lookup behind the
// standard offset costs a file-system call each time, so a second's answer is kept and given
// again for further calls within that second.
int ImageClockHook(FatClock* clock) {
    if (!clock)
        return FatErrNullPointer;
    static std::int64_t cachedSecond = -1;
    static FatClock cached = {};
    const std::int64_t now = kt48::platform::CurrentCalendarTime();
    if (now == cachedSecond && now >= 0) {
        *clock = cached;
        return 0;
    }
    kt48::platform::CalendarFields parts;
    kt48::platform::BreakDownUtc(now - kt48::platform::StandardTimeZoneOffset(), parts);
    clock->hour = parts.hour;
    clock->dst = 0;
    clock->day = parts.day;
    clock->minute = parts.minute;
    clock->month = parts.month;
    clock->second = parts.second;
    clock->weekDay = parts.weekDay;
    clock->yearDay = parts.yearDay;
    clock->year = parts.year;
    cached = *clock;
    cachedSecond = now;
    return 0;
}
