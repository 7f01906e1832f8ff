// kt48pack: host names against the FAT library's name rules.
#include "tools/kt48pack/plan/names.h"

#include <cstdio>

#include "fatvol/fat.h"
#include "tools/kt48pack/plan/ansi_names.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

std::string UnitText(char16_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", unsigned(c));
    return text;
}

// The library has refused the name; the rule it names, in words.
std::string Describe(const std::u16string& name, FatResult fault, uint32_t position) {
    const char16_t c = position < name.size() ? name[position] : 0;
    switch (fault) {
    case FatNameEmpty:
        return "the name is empty";
    case FatNameTooLong:
        return "the name is " + std::to_string(name.size()) +
               " UTF-16 units long; the volume keeps at most " +
               std::to_string(unsigned(FatMaxNameLength));
    case FatNameControlUnit:
        return "the name holds the control character " + UnitText(c);
    case FatNamePaddingUnit:
        return "the name holds the character U+FFFF, which the volume uses to pad long names";
    case FatNameReservedUnit:
        return std::string("the name holds the character '") + char(c) +
               "', which FAT names cannot";
    case FatNameEdgeBlank:
        return "the name starts or ends with a space";
    case FatNameEdgeDot:
        return "names that start or end with a dot cannot be stored on this volume";
    default:
        return "the volume cannot store this name";
    }
}

// Simple upper-case mappings of the letters beyond ASCII in the scripts that file names use most
// (Latin, Greek, Cyrillic, Armenian, full-width Latin); Windows folds these when it compares.
char16_t UpperBeyondAscii(char16_t c) {
    auto pair = [](char16_t u, bool upperIsEven) {
        return char16_t((u % 2 == 0) == upperIsEven ? u : u - 1);
    };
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
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177) ||
        (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F) ||
        (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF))
        return pair(c, true);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x4C1 && c <= 0x4CE))
        return pair(c, false);
    return c;
}

} // namespace

namespace {

// One character of a pattern that stands for itself.
std::string Literal(char16_t c) {
    char text[8];
    if (c < 0x20 || c == 0x7F) {
        std::snprintf(text, sizeof text, "\\x%02X", unsigned(c));
        return text;
    }
    const std::string utf8 = Utf16ToUtf8(std::u16string(1, c));
    const bool special = c < 0x80 && std::string("*?[\\").find(char(c)) != std::string::npos;
    return special ? "\\" + utf8 : utf8;
}

// The pattern that leaves out every name refused for the same reason as this one.
std::string PatternFor(const std::u16string& name, FatResult fault, uint32_t position) {
    const char16_t c = position < name.size() ? name[position] : 0;
    switch (fault) {
    case FatNameEdgeDot:
        return name.front() == u'.' ? ".*" : "*.";
    case FatNameEdgeBlank:
        return position == 0 ? Literal(c) + "*" : "*" + Literal(c);
    case FatNameControlUnit:
    case FatNameReservedUnit:
        return "*" + Literal(c) + "*";
    default:
        return "";
    }
}

} // namespace

NameProblem CheckName(const std::string& utf8) {
    if (!Utf8IsValid(utf8))
        return {"the name is not valid UTF-8", ""};
    const std::u16string name = Utf8ToUtf16(utf8);
    uint32_t position = 0;
    const FatResult fault = FatCheckLongName(name.data(), uint32_t(name.size()), &position);
    if (fault == FatNameSound)
        return {AnsiNameFault(utf8), ""};
    return {Describe(name, fault, position), PatternFor(name, fault, position)};
}

std::string DeviceNameOf(const std::string& name) {
    std::string base = ToUpperAscii(name.substr(0, name.find('.')));
    // Windows also takes "CON .txt" for the device.
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$" || base == "CLOCK$")
        return base;
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
        base[3] >= '1' && base[3] <= '9')
        return base;
    return "";
}

std::string LabelFault(const std::string& utf8) {
    // The bytes the library refuses are all ASCII, so the UTF-8 bytes show them as well as the
    // code page the label is stored in.
    if (FatIsValidLabel(utf8.data(), uint32_t(utf8.size())) == FatNo)
        return "holds a character volume labels cannot (control characters and \" * / : < "
               "> ? \\ |)";
    return "";
}

std::u16string VolumeNameKey(const std::u16string& name) {
    std::u16string key = name;
    FatFoldName(key.data(), uint32_t(key.size()));
    return key;
}

std::u16string WindowsNameKey(const std::u16string& name) {
    std::u16string key = VolumeNameKey(name);
    for (char16_t& c : key)
        c = UpperBeyondAscii(c);
    return key;
}

namespace {

std::string ShortNameWithTail(const std::u16string& name, uint32_t tail) {
    char text[FatShortNameRoom];
    if (FatMakeShortName(name.data(), uint32_t(name.size()), tail, text, sizeof text) != 0)
        return "";
    return text;
}

} // namespace

std::optional<std::string> TailZeroOf(const std::u16string& name) {
    if (name.empty() || FatIsShortName(name.data(), uint32_t(name.size())) == FatYes)
        return std::nullopt;
    return ShortNameWithTail(name, 0);
}

std::optional<GeneratedTails> TailsOf(const std::u16string& name) {
    std::optional<std::string> zero = TailZeroOf(name);
    if (!zero)
        return std::nullopt;
    GeneratedTails tails;
    tails.tailZero = std::move(*zero);
    // The first tail of each length and the next one differ in the tail's last digit only;
    // where the library puts the tail is read off that difference, not assumed.
    uint32_t first = 0;
    for (size_t digits = 1; digits <= kTailLengths; ++digits) {
        const std::string a = ShortNameWithTail(name, first);
        const std::string b = ShortNameWithTail(name, first + 1);
        size_t last = 0;
        while (last < a.size() && last < b.size() && a[last] == b[last])
            ++last;
        if (a.empty() || last >= a.size() || last + 1 < digits)
            return std::nullopt;
        tails.forms[digits - 1] = a.substr(0, last + 1 - digits) + a.substr(last + 1);
        if (digits == 1)
            tails.base = a.substr(0, last == 0 ? 0 : last - 1); // without the '~'
        first = first == 0 ? 10 : first * 10;
    }
    return tails;
}

std::vector<TailShortage>
TailShortages(const std::map<std::array<std::string, kTailLengths>, uint64_t>& groups) {
    // How many tails each length has, as the library gives them with wide tails (kt48pack asks
    // for them).
    std::array<uint64_t, kTailLengths> room{};
    for (size_t i = 0; i < kTailLengths; ++i)
        room[i] = FatPlanTailsOfLength(uint32_t(i + 1), 1);
    // Pools of names competing for the tails of one length: keyed by their form of that
    // length; what a pool cannot hold tries the next length, in the pool of its next form.
    struct Pool {
        uint64_t names = 0;
        const std::array<std::string, kTailLengths>* next = nullptr; // the forms of a member
    };
    std::map<std::string, Pool> waiting;
    for (const auto& [forms, count] : groups) {
        Pool& pool = waiting[forms[0]];
        pool.names += count;
        pool.next = &forms;
    }
    for (size_t length = 1; length < kTailLengths; ++length) {
        std::map<std::string, Pool> next;
        for (const auto& [form, pool] : waiting) {
            if (pool.names <= room[length - 1])
                continue;
            Pool& later = next[(*pool.next)[length]];
            later.names += pool.names - room[length - 1];
            later.next = pool.next;
        }
        waiting = std::move(next);
    }
    std::vector<TailShortage> out;
    for (const auto& [form, pool] : waiting) {
        if (pool.names <= room[kTailLengths - 1])
            continue;
        TailShortage shortage;
        shortage.withoutTail = pool.names - room[kTailLengths - 1];
        uint64_t most = 0;
        for (const auto& [forms, count] : groups) {
            if (forms[kTailLengths - 1] != form)
                continue;
            shortage.severalBases = shortage.names > 0;
            shortage.names += count;
            if (count > most) {
                most = count;
                shortage.forms = forms;
            }
        }
        out.push_back(shortage);
    }
    return out;
}

} // namespace kt48pack
