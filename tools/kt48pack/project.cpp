// kt48pack: project files, read through the utility library's profile functions.
#include "tools/kt48pack/project.h"

#include <fstream>

#include "cu/custring.h"
#include "cu/custringlist.h"
#include "cu/profile.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

// Turns a project file into the text, lists and paths a build needs. The constructor checks that
// the file opens and keeps its absolute path and folder, so a later change of the current
// directory does not matter. Value and List hand that path to the profile functions on each call
// and return UTF-8, while Resolve anchors relative paths at the kept folder.
ProjectFile::ProjectFile(const fs::path& path) : path_(fs::absolute(path)) {
    std::error_code ec;
    if (!fs::is_regular_file(path_, ec) || !std::ifstream(path_))
        throw Failure("--project: cannot read '" + path.u8string() + "'");
    folder_ = path_.parent_path();
}

std::optional<std::string> ProjectFile::Value(const char* section, const char* key) const {
    // Plain text (kind 0), no messages: paths are resolved here, against the project's folder.
    C_CUString value;
    // An empty value counts as a missing key, so callers have one case to handle instead of two.
    if (!ReadProfileValue(HostPath(path_).c_str(), section, key, value, 0, 0) || value.empty())
        return std::nullopt;
    return HostToUtf8(value);
}

std::vector<std::string> ProjectFile::List(const char* section, const char* prefix) const {
    C_CUStringList list;
    ReadProfileList(HostPath(path_).c_str(), section, prefix, &list, 0, 0);
    std::vector<std::string> out;
    list.SeekHead();
    for (const char* text = list.GetNext(); text != nullptr; text = list.GetNext())
        out.push_back(HostToUtf8(text));
    return out;
}

fs::path ProjectFile::Resolve(const std::string& relative) const {
    const fs::path p = fs::u8path(relative);
    return p.is_absolute() ? p : folder_ / p;
}

std::string ProjectFile::Origin(const char* section, const char* key) const {
    return path_.filename().u8string() + " [" + section + "] " + key;
}

} // namespace kt48pack
