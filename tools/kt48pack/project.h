// kt48pack: project files, the settings of a build in sections of a profile (INI) file.
//
//   [image]   total reserved system (sizes)  mode  loader  fat  cluster  format-code
//   [root]    file  in
//   [user]    image  label  dir  file1 file2 ... (each FOLDER=FILE)
//   [system]  image  label  dir  file1 file2 ...
//
// Relative paths are relative to the folder of the project file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kt48pack {

class ProjectFile {
  public:
    // Throws Failure when the file cannot be read.
    explicit ProjectFile(const std::filesystem::path& path);

    std::optional<std::string> Value(const char* section, const char* key) const;
    // Numbered keys prefix1, prefix2, ... up to the first one missing.
    std::vector<std::string> List(const char* section, const char* prefix) const;
    std::filesystem::path Resolve(const std::string& relative) const;
    std::string Origin(const char* section, const char* key) const;

  private:
    std::filesystem::path path_;
    std::filesystem::path folder_;
};

} // namespace kt48pack
