// Test double: RAM disk driver.
#include "common/ramdisk.h"

#include <cstring>

namespace {

// Stands in for a disk driver with a byte vector in one process-wide object. RamDiskFill hands the
// callbacks to the FAT library, which then reaches the disk through them. Each callback logs its
// call before testing for an injected failure, so failed calls show in the log too. OpenRamDisk
// runs the whole set-up: library, empty disk, optional partition table, driver registration, open.
bool Fails(RamDisk& d, uint32_t& counter, uint32_t failAt) {
    ++counter;
    // The count goes up on failing calls as well, and equality makes the fault strike once: with
    // failAt 3 the third call fails and the fourth goes through.
    return d.failAll || (failAt != 0 && counter == failAt);
}

void Record(RamDisk& d, char op, uint32_t first = 0, uint32_t count = 0) {
    if (d.recording)
        d.log.push_back({op, first, count});
}

FatResult RamOpen(const void*) {
    RamDisk& d = RamDisk::Instance();
    Record(d, 'O');
    if (d.failAll)
        return d.failCode;
    d.open = true;
    return 0;
}

FatResult RamClose() {
    RamDisk& d = RamDisk::Instance();
    Record(d, 'C');
    d.open = false;
    return d.failAll ? d.failCode : 0;
}

FatResult RamInfo(FatDiskInfo* info) {
    RamDisk& d = RamDisk::Instance();
    Record(d, 'I');
    if (d.failAll || d.failInfo)
        return d.failCode;
    *info = d.info;
    // The size comes from the data itself, so a total set in d.info is overridden.
    info->totalSectors = d.Sectors();
    return 0;
}

FatResult RamRead(uint32_t first, uint32_t count, void* buffer) {
    RamDisk& d = RamDisk::Instance();
    Record(d, 'R', first, count);
    if (Fails(d, d.reads, d.failReadAt))
        return d.failCode;
    // The sum is taken in 64 bits; in 32, first 0xFFFFFFFF with count 1 would wrap to 0 and pass.
    if (uint64_t(first) + count > d.Sectors()) {
        d.outOfRange = true;
        return -24990;
    }
    std::memcpy(buffer, d.Sector(first), size_t(count) * 512);
    return 0;
}

FatResult RamWrite(uint32_t first, uint32_t count, const void* buffer) {
    RamDisk& d = RamDisk::Instance();
    Record(d, 'W', first, count);
    if (Fails(d, d.writes, d.failWriteAt))
        return d.failCode;
    // With guardSectors at 64, a write starting at sector 63 is refused and one at 64 is allowed.
    if (uint64_t(first) + count > d.Sectors() || first < d.guardSectors) {
        d.outOfRange = true;
        return -24991;
    }
    std::memcpy(d.Sector(first), buffer, size_t(count) * 512);
    return 0;
}

FatResult RamFlush() {
    RamDisk& d = RamDisk::Instance();
    Record(d, 'F');
    return d.failAll ? d.failCode : 0;
}

} // namespace

RamDisk& RamDisk::Instance() {
    static RamDisk disk;
    return disk;
}

void RamDisk::Reset(uint32_t sectors) {
    data.assign(size_t(sectors) * 512, 0);
    log.clear();
    recording = true;
    open = false;
    failReadAt = failWriteAt = 0;
    failAll = failInfo = false;
    failCode = -24990;
    reads = writes = 0;
    outOfRange = false;
    // The guard is off after a reset, so a test that wants it sets it afterwards.
    guardSectors = 0;
    info = {0xF8, 0, 0, 0, 512, 0};
}

std::vector<DriverCall> RamDisk::Calls(char op) const {
    std::vector<DriverCall> calls;
    for (const DriverCall& c : log) {
        if (c.op == op)
            calls.push_back(c);
    }
    return calls;
}

FatResult RamDiskFill(FatDriverOps* ops) {
    ops->Open = RamOpen;
    ops->Close = RamClose;
    ops->GetDiskInfo = RamInfo;
    ops->ReadSectors = RamRead;
    ops->WriteSectors = RamWrite;
    ops->Flush = RamFlush;
    return 0;
}

FatResult RefusingFill(FatDriverOps* ops) {
    // The table is filled in before the refusal, so only the return code tells the caller that the
    // driver is not to be used.
    RamDiskFill(ops);
    return 7;
}

FatResult FillWithoutFlush(FatDriverOps* ops) {
    RamDiskFill(ops);
    ops->Flush = nullptr;
    return 0;
}

void WritePartitionTable(uint32_t first, uint32_t count, uint8_t type) {
    RamDisk& d = RamDisk::Instance();
    uint8_t* s = d.Sector(0);
    std::memset(s, 0, 512);
    s[446] = 0x80;
    s[450] = type;
    for (int i = 0; i < 4; ++i) {
        // Both fields are little-endian: first sector 64 is stored as 40 00 00 00.
        s[454 + i] = uint8_t(first >> (8 * i));
        s[458 + i] = uint8_t(count >> (8 * i));
    }
    s[510] = 0x55;
    s[511] = 0xAA;
}

FatResult OpenRamDisk(uint32_t sectors, bool withTable, uint32_t first) {
    FatInit(0);
    RamDisk& d = RamDisk::Instance();
    d.Reset(sectors);
    // Must follow Reset, which zeroes sector 0, and precede FatOpenDisk. For 1000 sectors and
    // first 64 the entry covers the remaining 936.
    if (withTable)
        WritePartitionTable(first, sectors - first);
    FatResult r = FatRegisterDriver(0, RamDiskFill);
    if (r != 0)
        return r;
    int16_t partitions[12];
    uint16_t count = 0;
    r = FatOpenDisk(0, "ram", partitions, 12, &count);
    if (r != 0)
        return r;
    return count ? FatResult(partitions[0]) : FatResult(FatNone);
}
