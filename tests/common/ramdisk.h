// Test double: a disk in memory for driver slot tests, recording every call and failing on
// request. The FAT library's driver operations carry no context, so there is one RAM disk per
// process (RamDisk::Instance()); Reset() before each test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fatvol/fat.h"

struct DriverCall {
    char op; // 'O'pen 'C'lose 'I'nfo 'R'ead 'W'rite 'F'lush
    uint32_t first;
    uint32_t count;
    bool operator==(const DriverCall& other) const {
        return op == other.op && first == other.first && count == other.count;
    }
};

class RamDisk {
  public:
    static RamDisk& Instance();
    // An all-zero disk of the given size; clears the log and every failure setting.
    void Reset(uint32_t sectors);

    std::vector<uint8_t> data;
    std::vector<DriverCall> log;
    bool recording = true;
    bool open = false;
    // Failure injection: the n-th (1-based) read or write fails; failAll makes every operation
    // fail; a failing call changes nothing.
    uint32_t failReadAt = 0;
    uint32_t failWriteAt = 0;
    bool failAll = false;
    bool failInfo = false;
    FatResult failCode = -24990;
    uint32_t reads = 0;
    uint32_t writes = 0;
    // Set by a transfer past the disk's end, or by a write to a sector below guardSectors
    // (a partition table and the gap before the partition are not the library's to write);
    // such a call fails and changes nothing.
    bool outOfRange = false;
    uint32_t guardSectors = 0;
    FatDiskInfo info = {0xF8, 0, 0, 0, 512, 0};

    uint32_t Sectors() const { return uint32_t(data.size() / 512); }
    uint8_t* Sector(uint32_t n) { return data.data() + size_t(n) * 512; }
    // Calls of one kind from the log.
    std::vector<DriverCall> Calls(char op) const;
    void ClearLog() { log.clear(); }
};

// FatDriverFill for the RAM disk.
FatResult RamDiskFill(FatDriverOps* ops);
// Fill callbacks that refuse, or leave one operation empty.
FatResult RefusingFill(FatDriverOps* ops);
FatResult FillWithoutFlush(FatDriverOps* ops);

// Writes a partition table with one entry (boot 0x80, given type, first sector, count) into
// sector 0 of the RAM disk.
void WritePartitionTable(uint32_t first, uint32_t count, uint8_t type = 0x0C);

// FatInit, RAM disk of sectors registered in slot 0, FatOpenDisk; returns the first partition
// number (or the failing code).
FatResult OpenRamDisk(uint32_t sectors, bool withTable = false, uint32_t first = 64);
