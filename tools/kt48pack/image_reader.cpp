// kt48pack: read-only access to an image file for the FAT library.
#include "tools/kt48pack/image_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace kt48pack {

namespace {

// Boot sector fields (Microsoft FAT specification), offsets from the start of the sector.
constexpr size_t kBsJump = 0;                // 3 bytes: 0xEB xx 0x90 or 0xE9 xx xx
constexpr size_t kBsOemName = 3;             // 8 bytes
// This 16-bit field starts at an odd offset, as does the entry count at 17, so these fields are
// put together byte by byte with Load16 and Load32 rather than read through a wider pointer.
constexpr size_t kBpbBytesPerSector = 11;    // 16-bit
constexpr size_t kBpbSectorsPerCluster = 13; // 8-bit
constexpr size_t kBpbReservedSectors = 14;   // 16-bit
constexpr size_t kBpbFatCount = 16;          // 8-bit
constexpr size_t kBpbRootEntries = 17;       // 16-bit, 0 on FAT32
constexpr size_t kBpbTotalSectors16 = 19;    // 16-bit, 0 when the 32-bit field holds it
constexpr size_t kBpbMedia = 21;             // 8-bit
constexpr size_t kBpbFatSectors16 = 22;      // 16-bit, 0 on FAT32
constexpr size_t kBpbTotalSectors32 = 32;    // 32-bit
// FAT12/FAT16 extension.
constexpr size_t kBs16Signature = 38; // 8-bit, 0x29 when serial, label and type follow
constexpr size_t kBs16Serial = 39;    // 32-bit
constexpr size_t kBs16Label = 43;     // 11 bytes
constexpr size_t kBs16Type = 54;      // 8 bytes
// FAT32 extension.
constexpr size_t kBs32FatSectors = 36;  // 32-bit
// From offset 36 on, the two extensions lay different fields over the same bytes: 39 starts the
// serial in one and is the last byte of the FAT size in the other. The layout must be known before
// any of them is read.
constexpr size_t kBs32RootCluster = 44; // 32-bit
constexpr size_t kBs32FsInfo = 48;      // 16-bit
constexpr size_t kBs32BackupBoot = 50;  // 16-bit
constexpr size_t kBs32Signature = 66;   // 8-bit, 0x29
constexpr size_t kBs32Serial = 67;      // 32-bit
constexpr size_t kBs32Label = 71;       // 11 bytes
constexpr size_t kBs32Type = 82;        // 8 bytes

// The cluster counts that decide the FAT type (Microsoft FAT specification).
constexpr uint32_t kMaxFat12Clusters = 4084;
// Both limits are inclusive: 4084 clusters is still FAT12 and 4085 is FAT16, 65524 is still FAT16
// and 65525 is FAT32.
constexpr uint32_t kMaxFat16Clusters = 65524;

// Scanning a gap for loader bytes stops here; real gaps are at most a few MiB.
constexpr uint64_t kMaxLoaderScan = 16u << 20;

// Little-endian whatever the host's byte order, and p needs no alignment: the bytes 00 02 give
// 512.
uint32_t Load16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}
// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t Load32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool HasSignature(const uint8_t* sector) {
    return sector[kSignatureOffset] == 0x55 && sector[kSignatureOffset + 1] == 0xAA;
}

// A power of two has a single bit set, so v & (v - 1) clears it to 0: 8 & 7 is 0, while 6 & 5
// leaves 4. Zero would pass that test too, hence the lower bound.
bool IsPowerOfTwoUpTo128(uint32_t v) {
    return v >= 1 && v <= 128 && (v & (v - 1)) == 0;
}

} // namespace

// Decides whether a sector is a FAT boot sector by checking its fields against each other, and
// derives the volume's geometry from them. s must point to a whole sector. out is assigned at the
// very end, so a rejected sector leaves it as it was; DetectLayout relies on that when it tries
// one entry after another.
bool ParseBootSector(const uint8_t* s, BootSector& out) {
    if (!HasSignature(s))
        return false;
    if (s[kBsJump] != 0xEB && s[kBsJump] != 0xE9)
        return false;
    BootSector b;
    // The text fields are fixed width with no terminator, so they are copied by length and keep
    // their padding.
    b.oemName.assign(reinterpret_cast<const char*>(s + kBsOemName), 8);
    b.bytesPerSector = Load16(s + kBpbBytesPerSector);
    b.sectorsPerCluster = s[kBpbSectorsPerCluster];
    b.reservedSectors = Load16(s + kBpbReservedSectors);
    b.fatCount = s[kBpbFatCount];
    b.rootEntries = Load16(s + kBpbRootEntries);
    b.totalSectors = Load16(s + kBpbTotalSectors16);
    if (b.totalSectors == 0)
        b.totalSectors = Load32(s + kBpbTotalSectors32);
    b.media = s[kBpbMedia];
    b.fatSectors = Load16(s + kBpbFatSectors16);
    // A 16-bit FAT size of 0 marks the FAT32 layout. It is noted here because fatSectors is
    // overwritten next, and it is compared below with the type that the cluster count gives.
    const bool fat32Layout = b.fatSectors == 0;
    if (fat32Layout)
        b.fatSectors = Load32(s + kBs32FatSectors);
    // Only 512-byte sectors: the library works with nothing else.
    if (b.bytesPerSector != kSectorBytes || !IsPowerOfTwoUpTo128(b.sectorsPerCluster) ||
        b.reservedSectors == 0 || b.fatCount == 0 || b.fatSectors == 0 || b.totalSectors == 0)
        return false;
    // Rounds the root folder up to whole sectors: 224 entries of 32 bytes are 7168 bytes, or 14
    // sectors, and a single entry still takes one. With 0 entries, as on FAT32, the result is 0.
    const uint64_t rootSectors = (uint64_t(b.rootEntries) * 32 + kSectorBytes - 1) / kSectorBytes;
    // Summed in 64 bits, since a damaged sector can hold a FAT size whose product with fatCount
    // overflows 32 bits. The check below then guarantees that the subtraction cannot wrap and that
    // the cast to 32 bits loses nothing.
    const uint64_t metadata = b.reservedSectors + uint64_t(b.fatCount) * b.fatSectors + rootSectors;
    if (metadata >= b.totalSectors)
        return false;
    b.firstDataSector = static_cast<uint32_t>(metadata);
    // Sectors left over that do not fill a cluster are dropped. With 2880 sectors, 1 reserved, 2
    // FATs of 9 and 14 root sectors, metadata is 33; at one sector per cluster that leaves 2847
    // clusters, so FAT12.
    b.clusterCount = static_cast<uint32_t>((b.totalSectors - metadata) / b.sectorsPerCluster);
    b.fatBits = b.clusterCount <= kMaxFat12Clusters   ? 12
                : b.clusterCount <= kMaxFat16Clusters ? 16
                                                      : 32;
    // The cluster count alone sets the type, and the layout must agree with it: a sector with
    // 65525 clusters but a 16-bit FAT size is rejected, as its extension fields would be read from
    // the wrong offsets.
    if (b.fatBits == 32) {
        if (!fat32Layout || b.rootEntries != 0)
            return false;
        b.rootCluster = Load32(s + kBs32RootCluster);
        b.fsInfoSector = Load16(s + kBs32FsInfo);
        b.backupBoot = Load16(s + kBs32BackupBoot);
        b.hasSerial = s[kBs32Signature] == 0x29;
        if (b.hasSerial) {
            b.serial = Load32(s + kBs32Serial);
            b.label.assign(reinterpret_cast<const char*>(s + kBs32Label), 11);
            b.typeText.assign(reinterpret_cast<const char*>(s + kBs32Type), 8);
        }
    } else {
        if (fat32Layout || b.rootEntries == 0)
            return false;
        b.hasSerial = s[kBs16Signature] == 0x29;
        if (b.hasSerial) {
            b.serial = Load32(s + kBs16Serial);
            b.label.assign(reinterpret_cast<const char*>(s + kBs16Label), 11);
            b.typeText.assign(reinterpret_cast<const char*>(s + kBs16Type), 8);
        }
    }
    out = b;
    return true;
}

bool ImageFile::Open(const std::string& path) {
    stream_.open(std::filesystem::u8path(path), std::ios::binary | std::ios::in);
    if (!stream_) {
        error_ = "cannot open '" + path + "' for reading";
        return false;
    }
    // The length is taken once, here. ReadAt and UsedLength measure against it, so bytes added to
    // the file later are not seen.
    stream_.seekg(0, std::ios::end);
    const auto end = stream_.tellg();
    if (end < 0) {
        error_ = "cannot read the length of '" + path + "'";
        return false;
    }
    length_ = static_cast<uint64_t>(end);
    return true;
}

// Reads as if the file went on in zeros without end: in a file of 1000 bytes, 512 bytes from
// offset 900 are 100 from the file and 412 zeros, and an offset past the end gives zeros alone.
// False therefore means a real read failure, never a short file.
bool ImageFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t inFile = 0;
    if (offset < length_)
        inFile = static_cast<size_t>(std::min<uint64_t>(count, length_ - offset));
    if (inFile > 0) {
        // Drops the error state of an earlier read, which would otherwise make this seek and read
        // fail as well.
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(inFile));
        if (!stream_ || static_cast<size_t>(stream_.gcount()) != inFile) {
            error_ = "read error at byte " + std::to_string(offset);
            return false;
        }
    }
    std::memset(out + inFile, 0, count - inFile);
    return true;
}

// Length of the range up to and including its last non-zero byte, 0 if there is none. Each block
// is searched backwards and a later hit replaces an earlier one: with the last such byte at 70000,
// the second block has done = 65536 and i = 4465, giving 70001. The loop stops at the end of the
// file, past which ReadAt gives zeros. A read error ends the scan with what was found so far.
uint64_t ImageFile::UsedLength(uint64_t offset, uint64_t count) {
    uint64_t used = 0;
    std::vector<uint8_t> block(65536);
    for (uint64_t done = 0; done < count && offset + done < length_;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(block.size(), count - done));
        if (!ReadAt(offset + done, block.data(), piece))
            break;
        for (size_t i = piece; i > 0; --i) {
            if (block[i - 1] != 0) {
                used = done + i;
                break;
            }
        }
        done += piece;
    }
    return used;
}

// Tries the table offsets in order and takes the first table with an entry that leads to a FAT
// boot sector; failing that, it tries the file as a bare volume. layout is written on success
// alone.
bool DetectLayout(ImageFile& file, ImageLayout& layout, std::string& error) {
    uint8_t sector[kSectorBytes];
    bool sawTable = false;
    for (const uint64_t tableOffset : kTableOffsets) {
        if (!file.ReadAt(tableOffset, sector, kSectorBytes)) {
            error = file.error();
            return false;
        }
        if (!HasSignature(sector))
            continue;
        ImageLayout candidate;
        candidate.diskOffset = tableOffset;
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = sector + kTableEntriesOffset + i * kTableEntryBytes;
            TableEntry entry;
            entry.index = i;
            entry.boot = e[kTableEntryBoot];
            entry.type = e[kTableEntryType];
            entry.start = Load32(e + kTableEntryStart);
            entry.count = Load32(e + kTableEntryCount);
            // The library counts an entry with a boot indicator of 0x00 or 0x80 and a type.
            if ((entry.boot == 0x00 || entry.boot == 0x80) && entry.type != 0)
                candidate.entries.push_back(entry);
        }
        if (candidate.entries.empty())
            continue;
        sawTable = true;
        for (size_t k = 0; k < candidate.entries.size(); ++k) {
            const TableEntry& entry = candidate.entries[k];
            // An entry's start counts from the sector that holds the table, not from the start of
            // the file. A volume offset past the end of the file reads as zeros and fails the
            // signature test in ParseBootSector.
            const uint64_t volumeOffset = tableOffset + uint64_t(entry.start) * kSectorBytes;
            uint8_t boot[kSectorBytes];
            if (!file.ReadAt(volumeOffset, boot, kSectorBytes)) {
                error = file.error();
                return false;
            }
            if (entry.count == 0 || !ParseBootSector(boot, candidate.boot))
                continue;
            // An index into the filtered entries, not the table slot: if slot 0 is empty and slot
            // 1 holds the volume, chosenEntry is 0 while entry.index is 1.
            candidate.chosenEntry = static_cast<int>(k);
            candidate.volumeOffset = volumeOffset;
            break;
        }
        if (candidate.chosenEntry < 0)
            continue;
        // With the table further in, the loader area is all that precedes it. With the table at
        // byte 0, it is the gap between the table and the partition: a start of 2048 gives 2047
        // sectors from byte 512, and a start of 0 or 1 leaves no gap.
        if (tableOffset > 0) {
            candidate.loaderOffset = 0;
            candidate.loaderSize = tableOffset;
        } else {
            const uint64_t start = candidate.entries[candidate.chosenEntry].start;
            candidate.loaderOffset = kSectorBytes;
            candidate.loaderSize = start > 1 ? (start - 1) * kSectorBytes : 0;
        }
        candidate.loaderUsed =
            file.UsedLength(candidate.loaderOffset, std::min(candidate.loaderSize, kMaxLoaderScan));
        layout = candidate;
        return true;
    }
    // A volume without a partition table: its boot sector is sector 0 of the file.
    if (!file.ReadAt(0, sector, kSectorBytes)) {
        error = file.error();
        return false;
    }
    ImageLayout whole;
    if (ParseBootSector(sector, whole.boot)) {
        whole.kind = ImageLayout::Kind::WholeVolume;
        layout = whole;
        return true;
    }
    error = sawTable ? "the partition table lists no FAT partition"
                     : "no partition table at byte 0, 8192 or 16384 and no FAT boot sector";
    return false;
}

// The driver functions are static and get no object from the library, so they reach the image
// through this pointer. The disk constructed last is the one they serve.
ReadOnlyDisk* ReadOnlyDisk::current_ = nullptr;

ReadOnlyDisk::ReadOnlyDisk(ImageFile& file, const ImageLayout& layout)
    : file_(file), layout_(layout) {
    current_ = this;
}

ReadOnlyDisk::~ReadOnlyDisk() {
    // A disk constructed later may have taken over; destroying the older one must not disconnect
    // it.
    if (current_ == this)
        current_ = nullptr;
}

FatResult ReadOnlyDisk::Register() {
    return FatRegisterDriver(0, &ReadOnlyDisk::FillOps);
}

FatResult ReadOnlyDisk::FillOps(FatDriverOps* ops) {
    if (ops == nullptr)
        return FatErrNullPointer;
    ops->Open = &ReadOnlyDisk::Open;
    ops->Close = &ReadOnlyDisk::Close;
    ops->GetDiskInfo = &ReadOnlyDisk::GetDiskInfo;
    ops->ReadSectors = &ReadOnlyDisk::ReadSectors;
    ops->WriteSectors = &ReadOnlyDisk::WriteSectors;
    ops->Flush = &ReadOnlyDisk::Flush;
    return FatOk;
}

FatResult ReadOnlyDisk::Open(const void*) {
    return current_ ? FatOk : FatErrImageOpen;
}
FatResult ReadOnlyDisk::Close() {
    return FatOk;
}
FatResult ReadOnlyDisk::Flush() {
    return FatOk;
}

FatResult ReadOnlyDisk::GetDiskInfo(FatDiskInfo* info) {
    if (info == nullptr)
        return FatErrNullPointer;
    if (current_ == nullptr)
        return FatErrImageRead;
    // Sector 0 of the disk shown to the library is the sector at diskOffset, so bytes before it do
    // not count. A file of 1000000 bytes with its table at 8192 has 1937 whole sectors.
    const ImageLayout& layout = current_->layout_;
    const uint64_t fileBytes = current_->file_.length();
    uint64_t sectors =
        fileBytes > layout.diskOffset ? (fileBytes - layout.diskOffset) / kSectorBytes : 0;
    // The file may end before the volume does (images are not pre-sized).
    if (layout.kind == ImageLayout::Kind::WholeVolume)
        sectors = std::max<uint64_t>(sectors, layout.boot.totalSectors);
    *info = FatDiskInfo{0xF8,
                        0,
                        0,
                        0,
                        kSectorBytes,
                        static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX))};
    return FatOk;
}

FatResult ReadOnlyDisk::ReadSectors(uint32_t first, uint32_t count, void* buffer) {
    if (current_ == nullptr || buffer == nullptr)
        return FatErrImageRead;
    auto* out = static_cast<uint8_t*>(buffer);
    // Widened before multiplying: a sector number of 8388608 or more gives a byte offset beyond 32
    // bits.
    const uint64_t offset = current_->layout_.diskOffset + uint64_t(first) * kSectorBytes;
    if (!current_->file_.ReadAt(offset, out, size_t(count) * kSectorBytes))
        return FatErrImageRead;
    if (first == 0)
        current_->PresentTable(out);
    if (!current_->written_.empty()) {
        // Lays sectors written earlier over what the file gave, after PresentTable, so a written
        // sector 0 wins over the table made up there. Reading 4 sectors from 10 with 8, 12 and 20
        // written starts at 12, copies it to byte 1024 and stops at 20. Comparing the difference
        // with count avoids first + count, which could wrap.
        for (auto it = current_->written_.lower_bound(first);
             it != current_->written_.end() && it->first - first < count; ++it)
            std::memcpy(out + uint64_t(it->first - first) * kSectorBytes, it->second.data(),
                        kSectorBytes);
    }
    return FatOk;
}

// Writes succeed but stay in memory: written_ keeps the latest content of each sector for
// ReadSectors to return, and the image file is not touched.
FatResult ReadOnlyDisk::WriteSectors(uint32_t first, uint32_t count, const void* buffer) {
    if (current_ == nullptr || buffer == nullptr)
        return FatErrImageWrite;
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(current_->written_[first + i].data(), in + uint64_t(i) * kSectorBytes,
                    kSectorBytes);
    return FatOk;
}

// The library lists every entry of the table it reads; it is shown only the partition chosen
// here, so that it becomes partition 0. A volume without a table keeps its boot sector with the
// entry area cleared, which the library takes as one partition over the whole disk.
void ReadOnlyDisk::PresentTable(uint8_t* sector) const {
    uint8_t* entries = sector + kTableEntriesOffset;
    std::memset(entries, 0, 4 * kTableEntryBytes);
    if (layout_.kind == ImageLayout::Kind::Table) {
        const TableEntry& chosen = layout_.entries[layout_.chosenEntry];
        entries[kTableEntryBoot] = 0x80;
        // An extended type would send the library looking for a nested table.
        entries[kTableEntryType] = chosen.type == 0x05 || chosen.type == 0x0F ? 0x0C : chosen.type;
        // Stored unchanged, because ReadSectors adds diskOffset and the start is already relative
        // to the table's sector.
        Store32(entries + kTableEntryStart, chosen.start);
        Store32(entries + kTableEntryCount, chosen.count);
    }
    sector[kSignatureOffset] = 0x55;
    sector[kSignatureOffset + 1] = 0xAA;
}

} // namespace kt48pack
