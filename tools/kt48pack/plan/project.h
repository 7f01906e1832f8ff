// kt48pack: project files, the settings of a build in sections of an INI file.
//
//   [image]   total reserved system (sizes)  mode  loader  fat  cluster  format-code  symlinks
//             sync (yes | no)
//   [root]    file  in
//   [user]    image  label  dir  file1 file2 ... (each FOLDER=FILE)  folder1 folder2 ...
//             exclude  exclude1 exclude2 ... (patterns for dir's tree)
//   [system]  image  label  dir  file1 file2 ...  folder1 ...  exclude  exclude1 ...
//
// The lines follow the profile-file conventions (section and key names ignore ASCII case,
// blanks around names and values do not count, one pair of enclosing quotes is dropped, a
// value's comment runs from its first ';'), but a project file is read more strictly than a
// profile: an unknown section or key, a section or a key given twice, a numbered key with a gap
// before it, a key without a value (but a label), anything but a comment after a section header and
// a control byte anywhere (a NUL would cut a value short) are usage errors naming the file and
// line, because a silently ignored typo ("lable=") builds an image other than the one the file
// describes. A UTF-8 byte-order mark is skipped
// and marks the file as UTF-8 (otherwise it is in the host's narrow code page).
// Relative paths are relative to the folder of the project file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kt48pack {

// A key a project file may hold. A numbered key is its prefix followed by 1, 2, ... Only a label
// may be empty (a blank label); any other key without a value says nothing and is more likely a
// slip than a wish ("dir=" would build an image without the tree).
struct ProjectKey {
    const char* section = nullptr; // lower case; null: no key
    const char* key = nullptr;
    bool numbered = false;
    bool mayBeEmpty = false;
};

class ProjectFile {
  public:
    // Throws Failure when the file cannot be read and UsageError for a line it cannot take.
    // known: every key the file may hold (the build options' table).
    ProjectFile(const std::filesystem::path& path, std::vector<ProjectKey> known);

    // A non-empty value (UTF-8).
    std::optional<std::string> Value(const char* section, const char* key) const;
    // Numbered keys prefix1, prefix2, ... in the order of their numbers.
    std::vector<std::string> List(const char* section, const char* prefix) const;
    std::filesystem::path Resolve(const std::string& relative) const;
    std::string Origin(const char* section, const char* key) const;

  private:
    struct Entry {
        std::string section; // lower case
        std::string key;     // lower case; numbered keys without their number
        unsigned number = 0; // of a numbered key, else 0
        std::string value;   // UTF-8
        int line = 0;
    };
    void Parse(const std::string& content);
    void Add(Entry entry, const std::string& shownKey);
    [[noreturn]] void Fail(int line, const std::string& message) const;
    const ProjectKey* FindKnown(const std::string& section, const std::string& key,
                                bool numbered) const;
    bool KnownSection(const std::string& section) const;
    std::string SectionHint(const std::string& section) const;
    std::string KeyHint(const std::string& section, const std::string& stem,
                        const std::string& digits) const;

    std::vector<ProjectKey> known_;
    std::filesystem::path path_;
    std::filesystem::path folder_;
    std::vector<Entry> entries_;
};

} // namespace kt48pack
