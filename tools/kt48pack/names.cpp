// kt48pack: host names against the FAT library's name rules.
#include "tools/kt48pack/names.h"

#include <cstdio>

#include "fatvol/label.h"
#include "fatvol/longname.h"
#include "fatvol/text.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// Checks host names and labels against the library's rules and derives the keys and short names
// that show where names collide. For file names the library decides, and Describe is asked for the
// cause only after a refusal. WindowsNameKey builds on VolumeNameKey. Names counted by their
// GeneratedShortName result form the input of TailShortages, which works out where the numeric
// tails run out. No state is kept between calls.
constexpr char16_t kSlotPadding = 0xFFFF;

// Describe rejects units below 0x20 before it asks this, so there only the space can still match.
bool IsBlank(char16_t c) {
    return c == u' ' || (c >= 0x09 && c <= 0x0D);
}

std::string UnitText(char16_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", unsigned(c));
    return text;
}

// The library has refused the name; which of its rules did.
std::string Describe(const std::u16string& name) {
    // Has to come first: front() and back() further down need at least one character.
    if (name.empty())
        return "the name is empty";
    // The length counts UTF-16 units, so a character outside the basic plane counts as two.
    if (name.size() > MaxLongNameLength)
        return "the name is " + std::to_string(name.size()) +
               " UTF-16 units long; the volume keeps at most " +
               std::to_string(unsigned(MaxLongNameLength));
    for (const char16_t c : name) {
        if (c < 0x20)
            return "the name holds the control character " + UnitText(c);
        if (c == kSlotPadding)
            return "the name holds the character U+FFFF, which the volume uses to pad long names";
        // Every character in this set is ASCII, so the narrowing to char in the message loses
        // nothing.
        if (std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos)
            return std::string("the name holds the character '") + char(c) +
                   "', which FAT names cannot";
    }
    if (IsBlank(name.front()) || IsBlank(name.back()))
        return "the name starts or ends with a space";
    if (name.front() == u'.' || name.back() == u'.')
        return "names that start or end with a dot cannot be stored on this volume; leave them "
               "out with --exclude '.*'";
    // Reached when the library refuses for a reason not listed above, so a refusal still yields a
    // text.
    return "the volume cannot store this name";
}

// Simple upper-case mappings of the letters beyond ASCII in the scripts that file names use most
// (Latin, Greek, Cyrillic, Armenian, full-width Latin); Windows folds these when it compares.
char16_t UpperBeyondAscii(char16_t c) {
    // For blocks where upper and lower case alternate. With upperIsEven, 0x101 gives 0x100 and
    // 0x100 stays; without it, 0x13A gives 0x139.
    auto pair = [](char16_t u, bool upperIsEven) {
        return char16_t((u % 2 == 0) == upperIsEven ? u : u - 1);
    };
    // 0xF7 is the division sign and has no case. 0x3C2, the final sigma, would land on the
    // unassigned 0x3A2, so it is mapped separately below.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A))
        return char16_t(c - 0x20);
    if (c == 0xFF)
        return 0x178;
    if (c == 0xB5)
        return 0x39C;
    if (c == 0x3C2)
        return 0x3A3;
    if (c == 0x3AC)
        return 0x386;
    if (c >= 0x3AD && c <= 0x3AF)
        return char16_t(c - 0x25);
    if (c == 0x3CC)
        return 0x38C;
    if (c == 0x3CD || c == 0x3CE)
        return char16_t(c - 0x3F);
    if (c >= 0x450 && c <= 0x45F)
        return char16_t(c - 0x50);
    if (c >= 0x561 && c <= 0x586)
        return char16_t(c - 0x30);
    // The gaps are deliberate limits of the pairing: 0x130 and 0x131, for example, are the dotted
    // capital and the dotless small i, not two cases of one letter.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177) ||
        (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F) ||
        (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF))
        return pair(c, true);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x4C1 && c <= 0x4CE))
        return pair(c, false);
    return c;
}

} // namespace

std::string NameFault(const std::string& utf8) {
    // Tested before the conversion, so that broken bytes are reported as such and not as some
    // fault of the converted text.
    if (!Utf8IsValid(utf8))
        return "the name is not valid UTF-8";
    const std::u16string name = Utf8ToUtf16(utf8);
    if (IsValidLongName(name.data(), name.size()) == FatYes)
        return "";
    return Describe(name);
}

std::string LabelFault(const std::string& utf8) {
    // The bytes the library refuses are all ASCII, so the UTF-8 bytes show them as well as the
    // code page the label is stored in.
    for (const char c : utf8)
        if (IsForbiddenLabelByte(static_cast<uint8_t>(c)))
            return "holds a character volume labels cannot (control characters and \" * / : < "
                   "> ? \\ |)";
    return "";
}

std::u16string VolumeNameKey(const std::u16string& name) {
    std::u16string key = name;
    for (char16_t& c : key)
        c = WideCharUpper(c);
    return key;
}

std::u16string WindowsNameKey(const std::u16string& name) {
    // Starting from the volume's key makes this one at least as coarse: names that are equal to
    // the volume are equal here too.
    std::u16string key = VolumeNameKey(name);
    for (char16_t& c : key)
        c = UpperBeyondAscii(c);
    return key;
}

std::string GeneratedShortName(const std::u16string& name) {
    if (name.empty() || IsValidShortName(name.data(), name.size()) == FatYes)
        return "";
    char text[ShortNameTextRoom];
    // The last argument is the tail number. A non-zero result also returns an empty string, so
    // empty does not only mean that the name is short already.
    if (MakeShortName(text, sizeof text, name.data(), name.size(), 0) != 0)
        return "";
    return text;
}

// Works in rounds, one per tail length. Names beyond a pool's tails move on to the pool of the
// next shorter base, where the surplus of several bases adds up. For 120 names under MEASUR~0.JSO,
// 10 fit, 110 move to MEASU, 90 fit there and 20 move to MEAS. A base competing alone runs short
// after 10 + 90 + 900 + 9000 = 10000 names.
std::vector<TailShortage> TailShortages(const std::map<std::string, uint64_t>& generated) {
    // Tails of 1 to 4 digits: how many there are, and how many bytes of the base stay before
    // the '~'.
    constexpr uint64_t kTails[] = {10, 90, 900, 9000};
    // Kept bytes, the '~' and the digits always make eight: 6 + 1 + 1 down to 3 + 1 + 4.
    constexpr size_t kKept[] = {6, 5, 4, 3};
    using Pool = std::pair<std::string, std::string>; // bytes of the base kept, extension
    // The extension keeps its dot, as in ".JSO". substr(8) throws for a text under eight bytes, so
    // the keys must have the full base with its tail.
    auto poolOf = [](const std::string& shortName, size_t kept) {
        return Pool(shortName.substr(0, kept), shortName.substr(8)); // "~0" stands at 6 and 7
    };
    std::map<Pool, uint64_t> waiting;
    for (const auto& [shortName, count] : generated)
        waiting[poolOf(shortName, kKept[0])] += count;
    for (size_t digits = 0; digits + 1 < std::size(kTails); ++digits) {
        std::map<Pool, uint64_t> next;
        for (const auto& [pool, count] : waiting)
            if (count > kTails[digits])
                next[Pool(pool.first.substr(0, kKept[digits + 1]), pool.second)] +=
                    count - kTails[digits];
        waiting = std::move(next);
    }
    std::vector<TailShortage> out;
    for (const auto& [pool, count] : waiting) {
        if (count <= kTails[std::size(kTails) - 1])
            continue;
        TailShortage shortage;
        shortage.withoutTail = count - kTails[std::size(kTails) - 1];
        uint64_t most = 0;
        // Goes back to the original counts, because the pools no longer tell which bases fed them.
        // names therefore includes those that did find a tail.
        for (const auto& [shortName, n] : generated) {
            if (poolOf(shortName, kKept[std::size(kKept) - 1]) != pool)
                continue;
            // Set before names grows, so the first matching base leaves it false and a later one
            // turns it true.
            shortage.severalBases = shortage.names > 0;
            shortage.names += n;
            if (n > most) {
                most = n;
                shortage.shortName = shortName;
            }
        }
        out.push_back(shortage);
    }
    return out;
}

} // namespace kt48pack
