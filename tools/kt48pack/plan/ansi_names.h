// kt48pack: host names the plug-in cannot take. Its interface passes host paths as narrow text
// in the process's ANSI code page (Windows-1252 on most Western systems; UTF-8 on POSIX, and on
// Windows when the program's manifest asks for it), so a name without a form there reaches the
// plug-in as another name (a '?' or a best-fit letter) and is not found or, worse, found wrong.
#pragma once

#include <filesystem>
#include <string>

namespace kt48pack {

// A clause for a message ("the name has no form in code page 1252, through which the plug-in
// takes host paths"), or empty when the name (UTF-8) passes through that code page unchanged.
std::string AnsiNameFault(const std::string& utf8);

// The same for every component of a path as kt48pack hands it over: the clause names the folder
// ("its folder '数据' has no form ...") when the fault lies above the last component.
std::string AnsiPathFault(const std::filesystem::path& path);

} // namespace kt48pack
