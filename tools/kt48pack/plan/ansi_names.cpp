// kt48pack: host names the plug-in cannot take through the ANSI code page.
#include "tools/kt48pack/plan/ansi_names.h"

#include <algorithm>
#include <type_traits>

#include "platform/platform.h"

namespace kt48pack {

namespace {

namespace platform = kt48::platform;

// Every ANSI code page keeps ASCII as it is, and most names are ASCII.
template <typename Text> bool IsAscii(const Text& text) {
    return std::all_of(text.begin(), text.end(), [](auto c) {
        return static_cast<std::make_unsigned_t<decltype(c)>>(c) < 0x80;
    });
}

// Through the ANSI code page and back: anything that is not the same afterwards (a '?', a
// best-fit letter) is a different name to the plug-in.
bool PassesUnchanged(const std::string& utf8) {
    if (IsAscii(utf8))
        return true;
    const std::u16string wide = platform::Utf8ToUtf16(utf8);
    return platform::AnsiToUtf16(platform::Utf16ToAnsi(wide)) == wide;
}

std::string NoFormIn() {
    return " has no form in code page " + std::to_string(platform::AnsiCodePage()) +
           ", through which the plug-in takes host paths";
}

} // namespace

std::string AnsiNameFault(const std::string& utf8) {
    return PassesUnchanged(utf8) ? "" : "the name" + NoFormIn();
}

std::string AnsiPathFault(const std::filesystem::path& path) {
    if (IsAscii(path.native())) // no need to split it into names
        return "";
    const std::filesystem::path leaf = path.filename();
    for (const std::filesystem::path& part : path.parent_path()) {
        const std::string text = part.u8string();
        if (!PassesUnchanged(text))
            return "its folder '" + text + "'" + NoFormIn();
    }
    return AnsiNameFault(leaf.u8string());
}

} // namespace kt48pack
