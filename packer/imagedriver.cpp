// Packer: image-file disk driver and clock hook.
#include "packer/imagedriver.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace {

constexpr uint64_t SectorBytes = 512;
constexpr uint32_t ImageMedia = 0xF8; // fixed disk

// The stream buffer: sequential sector writes (file data) collect here and reach the file in
// large writes instead of one system call per sector.
constexpr size_t StreamBufferBytes = 64 * 1024;

enum class Direction { None, Read, Write };

// The open image file and what the driver knows about it. The driver is the only writer of
// the file while it is open, so its length is tracked here instead of asked for each time.
struct ImageSlot {
    std::FILE* stream = nullptr; // null while no file is open
    uint64_t length = 0;         // bytes, including data still in the stream buffer
    uint64_t position = 0;       // the stream's position, valid while last != None
    Direction last = Direction::None;
};

ImageSlot g_image;
// Where the disk's sector 0 lies in the image file: 0, or behind a loader area written later.
uint64_t g_diskOffset = 0;
// One image at a time: the stream buffer can be one fixed area (the runtime would otherwise
// pick the file system's block size, 4 KiB, whatever setvbuf asks).
char g_streamBuffer[StreamBufferBytes];

bool Seek(uint64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(g_image.stream, static_cast<long long>(offset), whence) == 0;
#else
    return fseeko(g_image.stream, static_cast<off_t>(offset), whence) == 0;
#endif
}

// Positions the stream for a transfer in the given direction. A positioning call is made
// whenever the position changes or the direction switches (the buffered-stream rule between
// reading and writing); a run of sequential transfers in one direction needs none.
bool PositionFor(uint64_t offset, Direction direction) {
    if (g_image.last == direction && g_image.position == offset)
        return true;
    g_image.last = Direction::None;
    if (!Seek(offset, SEEK_SET))
        return false;
    g_image.position = offset;
    g_image.last = direction;
    return true;
}

void Transferred(uint64_t bytes) {
    g_image.position += bytes;
}

void Unpositioned() {
    g_image.last = Direction::None;
}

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
    ImageDriverClose(); // a second Open must not leak the first stream
    if (!parameter)
        return FatErrImageOpen;
    g_image.stream = std::fopen(static_cast<const char*>(parameter), "r+b");
    if (!g_image.stream)
        return FatErrImageOpen;
    std::setvbuf(g_image.stream, g_streamBuffer, _IOFBF, StreamBufferBytes);
    // The length once, from the end of the file.
    bool known = Seek(0, SEEK_END);
#ifdef _WIN32
    const long long end = known ? _ftelli64(g_image.stream) : -1;
#else
    const off_t end = known ? ftello(g_image.stream) : -1;
#endif
    if (end < 0) {
        ImageDriverClose();
        return FatErrImageOpen;
    }
    g_image.length = static_cast<uint64_t>(end);
    Unpositioned();
    return 0;
}

FatResult ImageDriverClose() {
    if (g_image.stream)
        std::fclose(g_image.stream);
    g_image = ImageSlot();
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
    if (!g_image.stream)
        return FatErrImageSeek;
    const uint64_t disk = g_image.length > g_diskOffset ? g_image.length - g_diskOffset : 0;
    const uint64_t sectors = disk / SectorBytes;
    info->totalSectors = sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sectors);
    return 0;
}

FatResult ImageDriverReadSectors(uint32_t first, uint32_t count, void* buffer) {
    if (!buffer)
        return FatErrNullPointer;
    if (!g_image.stream)
        return FatErrImageSeek;
    const uint64_t start = g_diskOffset + uint64_t(first) * SectorBytes;
    const uint64_t end = start + uint64_t(count) * SectorBytes;
    if (g_image.length < end) {
        // Sectors never written read as zeros: extend the file up to them.
        if (!PositionFor(end - 1, Direction::Write))
            return FatErrImageSeek;
        if (std::fputc(0, g_image.stream) == EOF) {
            Unpositioned();
            return FatErrImageWrite;
        }
        Transferred(1);
        g_image.length = end;
    }
    if (!PositionFor(start, Direction::Read))
        return FatErrImageSeek;
    const size_t bytes = size_t(count) * SectorBytes;
    const size_t got = std::fread(buffer, 1, bytes, g_image.stream);
    Transferred(got);
    if (got != bytes) {
        Unpositioned();
        return FatErrImageRead;
    }
    return 0;
}

FatResult ImageDriverWriteSectors(uint32_t first, uint32_t count, const void* buffer) {
    if (!buffer)
        return FatErrNullPointer;
    if (!g_image.stream)
        return FatErrImageSeek;
    const uint64_t start = g_diskOffset + uint64_t(first) * SectorBytes;
    if (!PositionFor(start, Direction::Write))
        return FatErrImageSeek;
    const size_t bytes = size_t(count) * SectorBytes;
    const size_t put = std::fwrite(buffer, 1, bytes, g_image.stream);
    Transferred(put);
    const uint64_t end = start + put;
    if (end > g_image.length)
        g_image.length = end;
    if (put != bytes) {
        Unpositioned();
        return FatErrImageWrite;
    }
    return 0;
}

// Pushes the stream buffer to the file, so that a failing host write shows up as an error
// here (the library calls Flush after every flush of its cache and before Close) instead of
// going unnoticed in Close.
FatResult ImageDriverFlush() {
    if (!g_image.stream)
        return 0;
    const bool flushed = std::fflush(g_image.stream) == 0;
    // The Microsoft run-time's fflush drops the read-ahead of a stream that was last read
    // without moving the file position back to the stream's position (glibc does move it): the
    // next transfer must position the stream again, sequential or not.
    Unpositioned();
    return flushed ? 0 : FatErrImageWrite;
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
    const std::time_t local =
        static_cast<std::time_t>(now - kt48::platform::StandardTimeZoneOffset());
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
    cached = *clock;
    cachedSecond = now;
    return 0;
}
