// kt48pack: project files, read through the platform's private-profile reader.
#include "tools/kt48pack/project.h"

#include <fstream>

#include "platform/platform.h"
#include "tools/kt48pack/cli.h"

namespace fs = std::filesystem;

namespace kt48pack {

ProjectFile::ProjectFile(const fs::path& path) : path_(fs::absolute(path)) {
    std::error_code ec;
    if (!fs::is_regular_file(path_, ec) || !std::ifstream(path_))
        throw Failure("--project: cannot read '" + path.u8string() + "'");
    folder_ = path_.parent_path();
}

std::optional<std::string> ProjectFile::Value(const char* section, const char* key) const {
    char buffer[1024] = {};
    kt48::platform::ReadProfileString(path_.string().c_str(), section, key, "", buffer,
                                      sizeof buffer);
    std::string value = buffer;
    // As with the utility library's profile reader: ";" starts a comment.
    const size_t comment = value.find(';');
    if (comment != std::string::npos)
        value.resize(comment);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    if (value.empty())
        return std::nullopt;
    return value;
}

std::optional<fs::path> ProjectFile::Path(const char* section, const char* key) const {
    const std::optional<std::string> value = Value(section, key);
    if (!value)
        return std::nullopt;
    return Resolve(*value);
}

std::vector<std::string> ProjectFile::List(const char* section, const char* prefix) const {
    std::vector<std::string> out;
    for (int n = 1;; ++n) {
        const std::string key = prefix + std::to_string(n);
        const std::optional<std::string> value = Value(section, key.c_str());
        if (!value)
            break;
        out.push_back(*value);
    }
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
