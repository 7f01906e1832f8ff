// fatvol: long file names and short names.
#include "fatvol/longname.h"

#include <cstring>

#include "fatvol/byteorder.h"
#include "fatvol/dirent.h"
#include "fatvol/layout.h"
#include "fatvol/text.h"

namespace {

constexpr char16_t kDot = u'.';
constexpr uint8_t kBlank = 0x20;

// Zero is not counted as a control unit; IsForbiddenInShortName tests for it separately.
bool IsControl(uint32_t unit) {
    return unit >= 0x01 && unit <= 0x1F;
}

// The rule a unit of a long name breaks, or FatNameSound.
FatResult UnitFault(char16_t unit) {
    if (IsControl(unit)) {
        return FatNameControlUnit;
    }
    switch (unit) {
    case kLfnPadding: // a stored name would read back cut short at it
        return FatNamePaddingUnit;
    case u'"':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|':
        return FatNameReservedUnit;
    default:
        return FatNameSound;
    }
}

// Bytes the name part or extension of a short name may not hold. The 0 byte is refused too:
// a name field starting with it would read as the end-of-directory mark.
bool IsForbiddenInShortName(uint8_t byte) {
    if (byte == 0 || IsControl(byte)) {
        return true;
    }
    // Stricter than the long-name list. The dot is refused because it is only implied between the
    // two fields: "A.B.C" splits at its last dot and fails on the name part "A.B". A blank passes
    // here; ShortNameToField refuses it in first place.
    switch (byte) {
    case '"':
    case '*':
    case '+':
    case ',':
    case '.':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '[':
    case '\\':
    case ']':
    case '|':
        return true;
    default:
        return false;
    }
}

// A field checked already: it holds no 0 byte.
void UpperField(uint8_t* field, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        field[i] = NarrowCharUpper(field[i]);
    }
}

} // namespace

bool IsPathSeparator(char16_t unit) {
    return unit == u'\\' || unit == u'/';
}

// Must hold before Narrow is called on a short name, so that each unit maps to the byte of the
// same value.
bool NarrowsExactly(const char16_t* name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (name[i] > 0xFF) {
            return false;
        }
    }
    return true;
}

// Reports the first rule broken, in the order length, units, edge blanks, edge dots. Units come
// before edges, so " a*" yields the reserved unit at position 2, not the blank at 0. The position
// stays 0 for an empty or overlong name.
FatResult LongNameFault(const char16_t* name, size_t length, size_t* position) {
    *position = 0;
    if (length < 1) {
        return FatNameEmpty;
    }
    if (length > kMaxLongNameLength) {
        return FatNameTooLong;
    }
    for (size_t i = 0; i < length; ++i) {
        const FatResult fault = UnitFault(name[i]);
        if (fault != FatNameSound) {
            *position = i;
            return fault;
        }
    }
    const size_t last = length - 1;
    // When both ends are at fault, the position names the leading one.
    if (IsWhiteSpace(name[0]) || IsWhiteSpace(name[last])) {
        *position = IsWhiteSpace(name[0]) ? 0 : last;
        return FatNameEdgeBlank;
    }
    // This also refuses "." and "..", so neither can be stored as a long name.
    if (name[0] == kDot || name[last] == kDot) {
        *position = name[0] == kDot ? 0 : last;
        return FatNameEdgeDot;
    }
    return FatNameSound;
}

FatResult IsValidLongName(const char16_t* name, size_t length) {
    size_t position = 0;
    return LongNameFault(name, length, &position) == FatNameSound ? FatYes : FatNo;
}

FatResult IsValidPath(const char16_t* path, size_t length) {
    // The length test comes first because it guards the reads of the first three units. A bare
    // root such as "C:\" is refused: at least one name must follow.
    if (length <= 3 || !IsAsciiLetter(path[0]) || path[1] != u':' || !IsPathSeparator(path[2])) {
        return FatNo;
    }
    size_t start = 3;
    while (true) {
        size_t end = start;
        while (end < length && !IsPathSeparator(path[end])) {
            ++end;
        }
        // An empty part fails as an empty name, so doubled separators and a trailing one make the
        // path invalid. For "C:\a\" the second pass starts at 5, the path's length, and checks
        // zero units.
        if (IsValidLongName(path + start, end - start) != FatYes) {
            return FatNo;
        }
        if (end == length) {
            return FatYes;
        }
        start = end + 1;
    }
}

// Works in local fields and copies them out at the end, so name and extension are untouched on
// failure. The limit of 12 is 8 name bytes, a dot and 3 extension bytes.
FatResult ShortNameToField(const char* text, size_t length, uint8_t* name, uint8_t* extension) {
    if (length < 1 || length > 12) {
        return FatErrBadShortName;
    }
    // A dot equal to length means there is none. "README.TXT" gives dot 6, a name part of 6 and an
    // extension of 3. "ABC." has an empty extension and fills the same fields as "ABC".
    size_t dot = length;
    for (size_t i = length; i-- > 0;) {
        if (text[i] == '.') {
            dot = i;
            break;
        }
    }
    const size_t nameLength = dot;
    const size_t extensionLength = dot < length ? length - dot - 1 : 0;
    if (nameLength > kShortNameLength || extensionLength > kShortExtensionLength) {
        return FatErrBadShortName;
    }
    uint8_t nameField[kShortNameLength];
    uint8_t extensionField[kShortExtensionLength];
    std::memset(nameField, kBlank, sizeof nameField);
    std::memset(extensionField, kBlank, sizeof extensionField);
    std::memcpy(nameField, text, nameLength);
    if (extensionLength > 0) {
        std::memcpy(extensionField, text + dot + 1, extensionLength);
    }
    // Catches a leading blank and also an empty name part, as in ".TXT", whose field is still all
    // padding.
    if (nameField[0] == kBlank) {
        return FatErrBadShortName;
    }
    for (size_t i = 0; i < nameLength; ++i) {
        if (IsForbiddenInShortName(nameField[i])) {
            return FatErrBadShortName;
        }
    }
    for (size_t i = 0; i < extensionLength; ++i) {
        if (IsForbiddenInShortName(extensionField[i])) {
            return FatErrBadShortName;
        }
    }
    UpperField(nameField, kShortNameLength);
    UpperField(extensionField, kShortExtensionLength);
    // The escape has to come after the checks, since 0x05 is itself a control byte they would
    // refuse.
    if (nameField[0] == kEntryDeletedMark) {
        nameField[0] = kEntryE5Escape;
    }
    std::memcpy(name, nameField, kShortNameLength);
    std::memcpy(extension, extensionField, kShortExtensionLength);
    return 0;
}

// Runs the real conversion and discards the fields, so this answer cannot drift from what
// ShortNameToField accepts. Lower case passes, because the conversion folds it.
FatResult IsValidShortName(const char16_t* name, size_t length) {
    if (length < 1 || length > 12 || !NarrowsExactly(name, length)) {
        return FatNo;
    }
    char text[13];
    Narrow(text, sizeof text, name, length);
    uint8_t field[kShortNameLength + kShortExtensionLength];
    return ShortNameToField(text, length, field, field + kShortNameLength) == 0 ? FatYes : FatNo;
}

FatResult FieldToText(const uint8_t* entry, char16_t* buffer, size_t capacity) {
    // Trailing blanks are padding; a blank inside the name part belongs to the name.
    size_t nameLength = kShortNameLength;
    while (nameLength > 0 && entry[kDeName + nameLength - 1] == kBlank) {
        --nameLength;
    }
    size_t extensionLength = kShortExtensionLength;
    while (extensionLength > 0 && entry[kDeExtension + extensionLength - 1] == kBlank) {
        --extensionLength;
    }
    // Only the first extension byte decides: a blank there means no extension and no dot.
    const bool hasExtension = entry[kDeExtension] != kBlank;
    const size_t total = nameLength + (hasExtension ? 1 + extensionLength : 0);
    // Checked before anything is written, with one unit for the terminator. "README  TXT" on disk
    // makes 6 + 1 + 3 = 10 units and needs a capacity of 11.
    if (capacity < total + 1) {
        return FatErrTooLong;
    }
    size_t out = 0;
    for (size_t i = 0; i < nameLength; ++i) {
        uint8_t byte = entry[kDeName + i];
        if (i == 0 && byte == kEntryE5Escape) {
            byte = kEntryDeletedMark;
        }
        buffer[out++] = char16_t(byte);
    }
    if (hasExtension) {
        buffer[out++] = kDot;
        for (size_t i = 0; i < extensionLength; ++i) {
            buffer[out++] = char16_t(entry[kDeExtension + i]);
        }
    }
    buffer[out] = 0;
    return 0;
}

// Over the bytes as stored (a leading 0xE5 as its 0x05 escape), as every reader takes it.
uint8_t ShortNameChecksum(const uint8_t* name, const uint8_t* extension) {
    uint8_t sum = name[0];
    for (size_t i = 1; i < kShortNameLength + kShortExtensionLength; ++i) {
        const uint8_t byte = i < kShortNameLength ? name[i] : extension[i - kShortNameLength];
        // Rotates the sum right by one bit, then adds the next byte modulo 256. After 0x41 a blank
        // gives 0xA0 + 0x20 = 0xC0. WriteNameRun stores the value it is given in each slot, which
        // ties the run to its short entry.
        sum = uint8_t(((sum & 1) << 7 | sum >> 1) + byte);
    }
    return sum;
}

// Brings the searched name into stored form and compares fields, so padding and the 0xE5 escape
// match without special handling. Labels and long-name slots never match, and a name that cannot
// be a short name gets FatNo rather than an error.
FatResult MatchShortName(const uint8_t* entry, const char16_t* name, size_t length) {
    const int32_t kind = ClassifyEntry(entry);
    if ((kind != kEntryFile && kind != kEntryDirectory) || length < 1 || length > 12 ||
        !NarrowsExactly(name, length)) {
        return FatNo;
    }
    char text[13];
    Narrow(text, sizeof text, name, length);
    char field[kShortNameLength + kShortExtensionLength];
    if (ShortNameToField(text, length, reinterpret_cast<uint8_t*>(field),
                         reinterpret_cast<uint8_t*>(field) + kShortNameLength) != 0) {
        return FatNo;
    }
    const char* onDisk = reinterpret_cast<const char*>(entry);
    // The fields have no terminator, so each comparison is bounded by its field length.
    if (NarrowCompareNoCase(field, onDisk + kDeName, kShortNameLength) != 0 ||
        NarrowCompareNoCase(field + kShortNameLength, onDisk + kDeExtension,
                            kShortExtensionLength) != 0) {
        return FatNo;
    }
    return FatYes;
}

// The collected name must end with a zero unit; the searched one needs only its length. A shorter
// collected name fails where its terminator meets a searched unit, before anything behind it is
// read.
bool CompareLongNames(const char16_t* collected, const char16_t* searched, size_t length) {
    // WideCompareNoCase's rule, folding only where the units differ.
    for (size_t i = 0; i < length; ++i) {
        const char16_t a = collected[i];
        const char16_t b = searched[i];
        if (a != b && WideCharUpper(a) != WideCharUpper(b)) {
            return false;
        }
    }
    // Rejects a collected name that merely begins with the searched one, such as "abcd" against
    // "abc".
    return collected[length] == 0;
}

// Both names must hold length units; no terminator is looked at. Going backwards finds the
// difference early in names with a long common start, such as File0001 and File0002.
bool CompareEqualLengthNames(const char16_t* collected, const char16_t* searched, size_t length) {
    for (size_t i = length; i-- > 0;) {
        const char16_t a = collected[i];
        const char16_t b = searched[i];
        if (a != b && WideCharUpper(a) != WideCharUpper(b)) {
            return false;
        }
    }
    return true;
}

// Builds a base of 8 bytes ending in "~" and the tail, plus up to 3 extension bytes. "My long
// file.text" with tail 1 becomes "MYLONG~1.TEX". Nothing here looks at a directory: a caller that
// finds the name taken has to ask again with another tail.
FatResult MakeShortName(char* text, size_t capacity, const char16_t* name, size_t length,
                        uint32_t tail) {
    if (capacity < kShortNameTextRoom) {
        return FatErrTooLong;
    }
    // A name that is already short is returned in its own case, and the tail is ignored.
    if (IsValidShortName(name, length) == FatYes) {
        return Narrow(text, capacity, name, length);
    }
    // Keeps the two work arrays below within bounds, whatever length is passed.
    if (length > kMaxLongNameLength) {
        length = kMaxLongNameLength;
    }
    // Work copy without white space; only the last dot survives.
    char16_t units[kMaxLongNameLength];
    size_t count = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!IsWhiteSpace(name[i])) {
            units[count++] = name[i];
        }
    }
    size_t lastDot = count;
    for (size_t i = count; i-- > 0;) {
        if (units[i] == kDot) {
            lastDot = i;
            break;
        }
    }
    uint8_t bytes[kMaxLongNameLength];
    size_t kept = 0;
    // Position of the dot in bytes, which differs from lastDot once earlier dots are dropped.
    // "a.b.c" has lastDot 3 but keptDot 2, and with tail 1 gives "AB____~1.C". SIZE_MAX stands for
    // no dot.
    size_t keptDot = SIZE_MAX;
    for (size_t i = 0; i < count; ++i) {
        if (units[i] == kDot && i != lastDot) {
            continue;
        }
        if (i == lastDot) {
            keptDot = kept;
            bytes[kept++] = '.';
            continue;
        }
        // A unit above 0xFF has no byte of its own: it becomes "_", as a 0 byte does.
        const char16_t unit = WideCharUpper(units[i]);
        uint8_t byte = unit > 0xFF ? uint8_t('_') : uint8_t(unit);
        if (byte == 0 || IsForbiddenInShortName(byte)) {
            byte = '_';
        }
        bytes[kept++] = byte;
    }
    char base[kShortNameLength];
    // Filling with "_" first lets a short or empty base still reach the tail. ".bashrc" has
    // nothing before its dot and becomes "______~1.BAS" with tail 1.
    std::memset(base, '_', sizeof base);
    const size_t baseEnd = keptDot == SIZE_MAX ? kept : keptDot;
    std::memcpy(base, bytes, baseEnd < kShortNameLength ? baseEnd : size_t(kShortNameLength));

    char digits[6];
    size_t digitCount = 0;
    uint32_t value = tail > kMaxWideShortNameTail ? kMaxWideShortNameTail : tail;
    // Digits come out lowest first and are copied back in reverse below. The body runs at least
    // once, so tail 0 gives "~0".
    do {
        digits[digitCount++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    // The tail overwrites the end of the base, so more digits leave fewer name bytes: tail 123
    // starts at 4 and turns "MYLONGFI" into "MYLO~123".
    size_t at = kShortNameLength - digitCount - 1;
    base[at++] = '~';
    while (digitCount > 0) {
        base[at++] = digits[--digitCount];
    }

    size_t out = 0;
    std::memcpy(text, base, kShortNameLength);
    out = kShortNameLength;
    // A dot with nothing after it is dropped instead of ending the short name.
    if (keptDot != SIZE_MAX && keptDot + 1 < kept) {
        text[out++] = '.';
        for (size_t i = keptDot + 1; i < kept && i <= keptDot + kShortExtensionLength; ++i) {
            text[out++] = char(bytes[i]);
        }
    }
    text[out] = 0;
    return 0;
}

// Collects the long name whose run starts at entry index start; FatNone stands for no run and
// gives an empty name. The outputs are zeroed first, and the buffer needs one unit more than the
// name.
FatResult ReadNameRun(FatDirReader* reader, char16_t* buffer, size_t capacity, uint8_t* checksum,
                      int32_t start, uint32_t* slots, size_t* units) {
    *slots = 0;
    *checksum = 0;
    if (units != nullptr) {
        *units = 0;
    }
    if (start == FatNone) {
        buffer[0] = 0;
        return 0;
    }
    const uint8_t* entry = nullptr;
    FatResult result = ReadDirEntry(reader, uint32_t(start), &entry);
    if (result != 0) {
        return result;
    }
    if (ClassifyEntry(entry) != kEntryRunStart) {
        return FatErrLongNameStart;
    }
    *checksum = entry[kLfnChecksum];
    // Taken from the start slot before the next ReadDirEntry call moves entry on.
    const uint32_t parts = entry[kLfnOrdinal] & kLfnOrdinalMask;
    size_t total = 0;
    for (uint32_t i = 0; i < parts; ++i) {
        result = ReadDirEntry(reader, uint32_t(start) + i, &entry);
        if (result != 0) {
            return result;
        }
        const int32_t kind = ClassifyEntry(entry);
        if (kind != kEntryRunStart && kind != kEntryRunSlot) {
            return FatErrBrokenLongName;
        }
        const uint32_t part = entry[kLfnOrdinal] & ~kLfnLastPartFlag & 0xFF;
        if (part == 0) {
            return FatErrBrokenLongName;
        }
        // Slots are placed by part number because the last part is stored first. For 20 units the
        // start slot is part 2 and fills positions 13 to 19; the next is part 1 and fills 0 to 12.
        size_t position = size_t(part - 1) * kLfnUnitsPerSlot;
        for (uint32_t u = 0; u < kLfnUnitsPerSlot; ++u) {
            const char16_t unit = char16_t(ReadLe16(entry + kLfnUnitOffsets[u]));
            if (unit == kLfnTerminator || unit == kLfnPadding) {
                break;
            }
            // The position depends on a part number read from disk, so it is checked before each
            // write, apart from the running total.
            if (position >= capacity || total >= capacity) {
                return FatErrTooLong;
            }
            buffer[position++] = unit;
            ++total;
        }
    }
    // A name filling the whole buffer would leave no unit for the terminator.
    if (total >= capacity) {
        return FatErrTooLong;
    }
    buffer[total] = 0;
    if (units != nullptr) {
        *units = total;
    }
    // A run start claiming no parts still occupies its own slot.
    *slots = parts > 0 ? parts : 1;
    return 0;
}

// Tests a run's structure without collecting its text. A damaged run is an answer, not an error:
// whole is false and the result 0. Parts and checksum then still hold what the start slot claimed,
// if there was one.
FatResult ReadRunShape(FatDirReader* reader, uint32_t start, uint32_t* parts, uint8_t* checksum,
                       bool* whole) {
    *whole = false;
    *parts = 0;
    *checksum = 0;
    const uint8_t* slot = nullptr;
    FatResult result = ReadDirEntry(reader, start, &slot);
    *whole = result == 0 && ClassifyEntry(slot) == kEntryRunStart;
    if (*whole) {
        *checksum = slot[kLfnChecksum];
        *parts = slot[kLfnOrdinal] & kLfnOrdinalMask;
        *whole = *parts >= 1 && *parts <= kMaxRunParts;
    }
    for (uint32_t k = 1; *whole && k < *parts; ++k) {
        result = ReadDirEntry(reader, start + k, &slot);
        *whole = result == 0 && ClassifyEntry(slot) == kEntryRunSlot &&
                 slot[kLfnOrdinal] == *parts - k && slot[kLfnChecksum] == *checksum;
    }
    // A run cut off by the end of the directory is simply not whole; other read errors are passed
    // on.
    return result == FatErrPastDirEnd ? 0 : result;
}

// The caller must have found room for all the slots from start on, and must pass the checksum of
// the short name as stored.
FatResult WriteNameRun(FatHandle* handle, const char16_t* name, size_t length, uint8_t checksum,
                       int32_t start) {
    // Rounds up: 13 units take one slot and 14 take two. A length of 0 writes nothing.
    const uint32_t parts = uint32_t((length + kLfnUnitsPerSlot - 1) / kLfnUnitsPerSlot);
    for (uint32_t i = 0; i < parts; ++i) {
        const uint32_t part = parts - i;
        uint8_t slot[kDirEntrySize];
        std::memset(slot, 0, sizeof slot);
        slot[kLfnOrdinal] = uint8_t(part | (i == 0 ? uint32_t(kLfnLastPartFlag) : 0u));
        slot[kLfnAttributes] = kAttrLongName;
        slot[kLfnType] = 0;
        slot[kLfnChecksum] = checksum;
        WriteLe16(slot + kLfnCluster, 0);
        const size_t first = size_t(part - 1) * kLfnUnitsPerSlot;
        for (uint32_t u = 0; u < kLfnUnitsPerSlot; ++u) {
            const size_t at = first + u;
            uint32_t unit = kLfnPadding;
            if (at < length) {
                unit = name[at];
            } else if (at == length) {
                // Reached only when the name does not fill its last slot. With 14 units, part 2
                // holds one unit, the terminator and 11 paddings; with 13 there is no terminator.
                unit = kLfnTerminator;
            }
            WriteLe16(slot + kLfnUnitOffsets[u], unit);
        }
        const FatResult result = WriteDirEntry(handle, uint32_t(start) + i, slot);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// The position may be null when the caller wants only the fault. A null name of length 0 is
// reported as empty rather than as a null pointer.
FatResult FatCheckLongName(const char16_t* name, uint32_t length, uint32_t* position) {
    if (name == nullptr && length != 0) {
        return FatErrNullPointer;
    }
    size_t at = 0;
    const FatResult fault = LongNameFault(name, length, &at);
    if (position != nullptr) {
        *position = uint32_t(at);
    }
    return fault;
}

FatResult FatIsShortName(const char16_t* name, uint32_t length) {
    if (name == nullptr && length != 0) {
        return FatErrNullPointer;
    }
    return IsValidShortName(name, length);
}

// A buffer smaller than kShortNameTextRoom gets FatErrTooLong, even if the result would fit. An
// empty name still yields text: "______~1" for tail 1.
FatResult FatMakeShortName(const char16_t* name, uint32_t length, uint32_t tail, char* buffer,
                           uint32_t size) {
    if ((name == nullptr && length != 0) || buffer == nullptr) {
        return FatErrNullPointer;
    }
    return MakeShortName(buffer, size, name, length, tail);
}

// Folds in place, unit by unit, so the length stays the same. It uses the folding of
// CompareLongNames: two names that match there are identical after this call.
FatResult FatFoldName(char16_t* name, uint32_t length) {
    if (name == nullptr && length != 0) {
        return FatErrNullPointer;
    }
    for (uint32_t i = 0; i < length; ++i) {
        name[i] = WideCharUpper(name[i]);
    }
    return 0;
}
