// Packer: image-file disk driver and clock hook.
#include "packer/imagedriver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr uint64_t SectorBytes = 512;
constexpr uint32_t ImageMedia = 0xF8; // fixed disk
// Bytes written before the disk is started on them (File::StartWriteBack).
constexpr uint64_t WriteBackStart = 4 << 20;

// The open image file. Every transfer names its own offset (one positioned read or write, no
// stream buffer) and every write goes straight to the file: the library's sector cache is the
// one write-back layer (the build keeps it across closed files, FatSetCloseFlush(0)), and a
// second one here saved 11 of 10,129 writes of a 10,000-file build and 13 of 1,105 of a 1 GiB
// file for 5 % more of the plug-in's instructions. The driver is the only writer of the file
// while it is open, so its length is tracked here instead of asked for each time.
//
// Reading sectors the file does not hold yet makes the disk that long. Those sectors are zeros,
// so they are handed out without touching the file, and the file is grown to the new length when
// it closes.
struct ImageSlot {
    kt48::platform::File own;                 // the file Open opened, when no file is attached
    kt48::platform::File* attached = nullptr; // the build's own file (ImageDriverUseFile)
    kt48::platform::File* open = nullptr;     // what the open disk is on, null while none
    bool startWriteBack = true;               // start the disk on each WriteBackStart bytes
    uint64_t unsynced = 0; // bytes written since the disk was last started on them
    uint64_t length = 0;   // bytes of the disk as the library sees it
    uint64_t held = 0;     // bytes the file holds; up to length once closed
};

ImageSlot g_image;
// Where the disk's sector 0 lies in the image file: 0, or behind a loader area written later.
uint64_t g_diskOffset = 0;
// The clock of the open disk's stamps, made when the disk opens: the library stamps every entry
// and every write, and SOURCE_DATE_EPOCH is then looked up once per disk instead of at each.
kt48::platform::CalendarClock g_clock;
bool g_clockRead = false;
// Set by every failed transfer or growth, kept across Open and Close until taken: the library
// drops the errors of its last write-backs (unmount never fails).
bool g_failed = false;
int g_failedSystemCode = 0; // the system's error of the first of them

FatResult Failed(FatResult code) {
    if (!g_failed)
        g_failedSystemCode = kt48::platform::LastSystemError();
    g_failed = true;
    return code;
}

// The file's sector of a disk sector. Loader areas are whole KiB, so sectors of the disk are
// sectors of the file.
uint64_t FileSector(uint32_t diskSector) {
    return g_diskOffset / SectorBytes + diskSector;
}

bool WriteToFile(uint64_t fileSector, uint32_t count, const uint8_t* data) {
    const uint64_t start = fileSector * SectorBytes;
    const size_t bytes = size_t(count) * SectorBytes;
    const std::int64_t put = g_image.open->WriteAt(data, bytes, start);
    const uint64_t end = start + (put > 0 ? static_cast<uint64_t>(put) : 0);
    if (end > g_image.held)
        g_image.held = end;
    // The build syncs the image before it renames it: the disk starts on what is written while
    // the build goes on, so that the sync then waits only for the last of it.
    g_image.unsynced += bytes;
    if (g_image.startWriteBack && g_image.unsynced >= WriteBackStart) {
        g_image.open->StartWriteBack();
        g_image.unsynced = 0;
    }
    return put == static_cast<std::int64_t>(bytes);
}

// Makes the file as long as the disk the library has seen.
FatResult GrowToDisk() {
    if (g_image.open == nullptr)
        return 0;
    if (g_image.held < g_image.length) {
        if (!g_image.open->Resize(static_cast<std::int64_t>(g_image.length)))
            return Failed(FatErrImageWrite);
        g_image.held = g_image.length;
    }
    return 0;
}

} // namespace

void ImageDriverSetDiskOffset(uint64_t bytes) {
    g_diskOffset = bytes;
}

bool ImageDriverTakeFailure() {
    const bool failed = g_failed;
    g_failed = false;
    g_failedSystemCode = 0;
    return failed;
}

bool ImageDriverFailed(int& systemCode) {
    systemCode = g_failedSystemCode;
    return g_failed;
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

void ImageDriverUseFile(kt48::platform::File* file, bool startWriteBack) {
    ImageDriverClose();
    g_image.attached = file;
    g_image.startWriteBack = startWriteBack;
}

FatResult ImageDriverOpen(const void* parameter) {
    ImageDriverClose(); // a second Open must not leak the first file
    if (!parameter)
        return FatErrImageOpen;
    std::int64_t length = -1;
    if (g_image.attached != nullptr) {
        // The build's file, opened once by the build: the path is not looked up again.
        if (!g_image.attached->IsOpen() || (length = g_image.attached->Size()) < 0)
            return FatErrImageOpen;
        g_image.open = g_image.attached;
    } else {
        if (!g_image.own.Open(static_cast<const char*>(parameter),
                              kt48::platform::OpenMode::ReadWrite, length))
            return FatErrImageOpen;
        g_image.open = &g_image.own;
        if (length < 0) {
            ImageDriverClose();
            return FatErrImageOpen;
        }
    }
    g_clock = kt48::platform::CalendarClock();
    g_clockRead = true;
    g_image.length = static_cast<uint64_t>(length);
    g_image.held = g_image.length;
    return 0;
}

FatResult ImageDriverClose() {
    const FatResult written = GrowToDisk();
    g_image.own.Close(); // an attached file stays open: it is the build's
    g_image.open = nullptr;
    g_image.length = 0;
    g_image.held = 0;
    g_clockRead = false;
    return written;
}

FatResult ImageDriverGetDiskInfo(FatDiskInfo* info) {
    if (!info)
        return FatErrNullPointer;
    info->media = ImageMedia;
    info->heads = 0;
    info->unused = 0;
    info->sectorsPerTrack = 0;
    info->bytesPerSector = SectorBytes;
    if (g_image.open == nullptr)
        return FatErrImageSeek;
    const uint64_t disk = g_image.length > g_diskOffset ? g_image.length - g_diskOffset : 0;
    const uint64_t sectors = disk / SectorBytes;
    info->totalSectors = sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sectors);
    return 0;
}

FatResult ImageDriverReadSectors(uint32_t first, uint32_t count, void* buffer) {
    if (!buffer)
        return FatErrNullPointer;
    if (g_image.open == nullptr)
        return FatErrImageSeek;
    const uint64_t sector = FileSector(first);
    const uint64_t start = sector * SectorBytes;
    const uint64_t end = start + uint64_t(count) * SectorBytes;
    if (g_image.length < end)
        g_image.length = end;
    auto* bytes = static_cast<uint8_t*>(buffer);
    // What the file holds is read; sectors beyond it are zeros until the file grows.
    const uint64_t stored =
        g_image.held > start ? (g_image.held < end ? g_image.held : end) - start : 0;
    if (stored > 0 &&
        g_image.open->ReadAt(bytes, size_t(stored), start) != static_cast<std::int64_t>(stored))
        return Failed(FatErrImageRead);
    std::memset(bytes + stored, 0, size_t(end - start - stored));
    return 0;
}

FatResult ImageDriverWriteSectors(uint32_t first, uint32_t count, const void* buffer) {
    if (!buffer)
        return FatErrNullPointer;
    if (g_image.open == nullptr)
        return FatErrImageSeek;
    const uint64_t sector = FileSector(first);
    const uint64_t end = (sector + count) * SectorBytes;
    if (g_image.length < end)
        g_image.length = end;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    return WriteToFile(sector, count, bytes) ? 0 : Failed(FatErrImageWrite);
}

// The library calls this after each flush of its cache. Every write has already reached the file
// (the driver holds none), and making them durable is the build's sync of the image before it
// renames it, once, not at every flush.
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
    const kt48::platform::CalendarClock reading =
        g_clockRead ? g_clock : kt48::platform::CalendarClock();
    // A SOURCE_DATE_EPOCH the stamps cannot hold is held at the nearest instant they can,
    // rather than wrapped into another century.
    const std::int64_t now =
        reading.FromSourceDateEpoch()
            ? std::clamp<std::int64_t>(reading.Now(), FatFirstStampSecond, FatLastStampSecond)
            : reading.Now();
    if (now == cachedSecond && now >= 0) {
        *clock = cached;
        return 0;
    }
    kt48::platform::CalendarFields parts;
    kt48::platform::BreakDownUtc(now - reading.ZoneOffset(), parts);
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
