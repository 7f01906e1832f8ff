// kt48pack: project files, read whole and checked line by line.
#include "tools/kt48pack/plan/project.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kBlanks[] = " \t";

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(kBlanks);
    // Text made of blanks alone has no first character to keep, and substr would throw on npos.
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Folds A to Z by hand, so the result does not depend on the locale and bytes beyond ASCII stay as
// they are.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The value as the profile conventions read it: quotes first, then the comment.
std::string ValueText(const std::string& raw) {
    // Quotes do not shield a semicolon: "a;b" in quotes loses its quotes first and is then cut to
    // a. Blanks just inside the quotes survive unless the cut removes them.
    std::string value = Trim(raw);
    // The length test keeps a lone quote from serving as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    const size_t comment = value.find(';');
    if (comment != std::string::npos) {
        value.erase(comment);
        // When nothing but blanks came before the ';', find_last_not_of gives npos, npos + 1 wraps
        // to 0 and the value becomes empty.
        value = value.substr(0, value.find_last_not_of(kBlanks) + 1);
    }
    return value;
}

} // namespace

bool ProjectFile::KnownSection(const std::string& section) const {
    return std::any_of(known_.begin(), known_.end(),
                       [&](const ProjectKey& k) { return section == k.section; });
}

const ProjectKey* ProjectFile::FindKnown(const std::string& section, const std::string& key,
                                         bool numbered) const {
    for (const ProjectKey& k : known_)
        if (section == k.section && key == k.key && numbered == k.numbered)
            return &k;
    return nullptr;
}

std::string ProjectFile::SectionHint(const std::string& section) const {
    std::vector<std::string> names;
    for (const ProjectKey& k : known_)
        if (std::find(names.begin(), names.end(), k.section) == names.end())
            names.push_back(k.section);
    const std::string near = NearestName(section, names);
    return near.empty() ? "" : "; did you mean [" + near + "]?";
}

// A numbered key keeps the number it was given: "fiel2" suggests "file2".
std::string ProjectFile::KeyHint(const std::string& section, const std::string& stem,
                                 const std::string& digits) const {
    std::vector<std::string> names;
    for (const ProjectKey& k : known_)
        if (section == k.section)
            names.push_back(std::string(k.key) +
                            (k.numbered ? (digits.empty() ? "1" : digits) : ""));
    std::string near = NearestName(stem + digits, names);
    if (near.empty() && !digits.empty())
        near = NearestName(stem, names);
    return near.empty() ? "" : "; did you mean " + near + "?";
}

ProjectFile::ProjectFile(const fs::path& path, std::vector<ProjectKey> known)
    : known_(std::move(known)), path_(fs::absolute(path)) {
    std::error_code ec;
    std::ifstream in(path_, std::ios::binary);
    if (!fs::is_regular_file(path_, ec) || !in)
        throw Failure("--project: cannot read '" + path.u8string() + "'");
    folder_ = path_.parent_path();
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        throw Failure("--project: cannot read '" + path.u8string() + "'");
    Parse(content.str());
}

// Parse relies on this not returning: after a failed check it goes on as if the check had held,
// for instance when it dereferences known.
void ProjectFile::Fail(int line, const std::string& message) const {
    throw UsageError("build",
                     path_.filename().u8string() + ":" + std::to_string(line) + ": " + message);
}

void ProjectFile::Parse(const std::string& content) {
    const bool utf8 = content.compare(0, 3, kByteOrderMark) == 0;
    std::istringstream lines(utf8 ? content.substr(3) : content);
    std::string text, section;
    // Two sections of one name would merge their keys without a word: which one is meant?
    std::map<std::string, int> sectionLines;
    for (int number = 1; std::getline(lines, text); ++number) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        // A NUL would end the value where the plug-in reads it ("image=n.img<NUL>evil" builds
        // n.img); no other control byte has a place in a value either.
        for (size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if ((c < 0x20 && c != '\t') || c == 0x7F) {
                char code[8];
                std::snprintf(code, sizeof code, "0x%02X", unsigned(c));
                Fail(number, std::string("the line holds the control byte ") + code +
                                 " at column " + std::to_string(i + 1));
            }
        }
        const std::string line = Trim(text);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos)
                Fail(number, "'" + line + "': the section name has no closing ']'");
            const std::string name = Trim(line.substr(1, close - 1));
            section = Lower(name);
            if (!KnownSection(section))
                Fail(number, "[" + name + "]: unknown section" + SectionHint(section));
            const auto [first, isNew] = sectionLines.emplace(section, number);
            if (!isNew)
                Fail(number, "[" + name + "]: given twice (first on line " +
                                 std::to_string(first->second) + ")");
            const std::string rest = Trim(line.substr(close + 1));
            if (!rest.empty() && rest[0] != ';')
                Fail(number, "'" + line + "': only a ';' comment may follow a section header");
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            Fail(number, "'" + line + "' is neither a [section] nor a key=value line");
        const std::string key = Trim(line.substr(0, equals));
        if (section.empty())
            Fail(number, key + ": a key before the first [section]");
        const std::string lower = Lower(key);
        const size_t digitsAt = lower.find_last_not_of("0123456789") + 1;
        const std::string stem = lower.substr(0, digitsAt);
        const std::string digits = lower.substr(digitsAt);
        Entry entry{section, lower, 0, ValueText(line.substr(equals + 1)), number};
        const ProjectKey* known = FindKnown(section, lower, false);
        if (!known) {
            if (digits.empty() || digits.size() > 6 || !FindKnown(section, stem, true))
                Fail(number,
                     key + ": unknown key in [" + section + "]" + KeyHint(section, stem, digits));
            entry.key = stem;
            entry.number = static_cast<unsigned>(std::stoul(digits));
            if (entry.number == 0)
                Fail(number, key + ": numbered keys count from " + stem + "1");
            known = FindKnown(section, stem, true);
        }
        if (entry.value.empty() && !known->mayBeEmpty)
            Fail(number, key + ": the value is empty (leave the key out for the default)");
        if (!utf8)
            entry.value = HostToUtf8(entry.value);
        Add(std::move(entry), key);
    }
    // A gap would end the list early and leave the keys after it out without a word.
    std::map<std::pair<std::string, std::string>, std::vector<const Entry*>> numbered;
    for (const Entry& e : entries_)
        if (e.number != 0)
            numbered[{e.section, e.key}].push_back(&e);
    for (auto& [name, list] : numbered) {
        std::sort(list.begin(), list.end(),
                  [](const Entry* a, const Entry* b) { return a->number < b->number; });
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->number != i + 1)
                Fail(list[i]->line, name.second + std::to_string(list[i]->number) + ": [" +
                                        name.first + "] has no " + name.second +
                                        std::to_string(i + 1) +
                                        " (numbered keys count from 1 without gaps)");
    }
}

// Section, key and number together identify an entry. Blank labels are stored too, so a second
// label is caught even after an empty one.
void ProjectFile::Add(Entry entry, const std::string& shownKey) {
    for (const Entry& e : entries_)
        if (e.section == entry.section && e.key == entry.key && e.number == entry.number)
            Fail(entry.line, shownKey + ": given twice in [" + entry.section + "] (first on line " +
                                 std::to_string(e.line) + ")");
    entries_.push_back(std::move(entry));
}

std::optional<std::string> ProjectFile::Value(const char* section, const char* key) const {
    // Asking for a key outside the table is a mistake in the calling code, not in the user's file,
    // hence logic_error rather than Fail.
    if (!FindKnown(section, key, false))
        throw std::logic_error(std::string("project key [") + section + "] " + key +
                               " is not in the table of known keys");
    // A blank label gives nullopt, just like a label that was left out.
    for (const Entry& e : entries_)
        if (e.section == section && e.key == key && e.number == 0 && !e.value.empty())
            return e.value;
    return std::nullopt;
}

// A plain key of the same name is not part of the list: "exclude" comes from Value, "exclude1"
// onwards from here.
std::vector<std::string> ProjectFile::List(const char* section, const char* prefix) const {
    if (!FindKnown(section, prefix, true))
        throw std::logic_error(std::string("project key [") + section + "] " + prefix +
                               "N is not in the table of known keys");
    std::vector<const Entry*> found;
    for (const Entry& e : entries_)
        if (e.section == section && e.key == prefix && e.number != 0)
            found.push_back(&e);
    // The file may give the numbers in any order; entries_ keeps the order of the lines.
    std::sort(found.begin(), found.end(),
              [](const Entry* a, const Entry* b) { return a->number < b->number; });
    std::vector<std::string> out;
    for (const Entry* e : found)
        out.push_back(e->value);
    return out;
}

// Takes UTF-8, as Value and List return it. The path is neither normalised nor looked up on disk.
fs::path ProjectFile::Resolve(const std::string& relative) const {
    const fs::path p = fs::u8path(relative);
    return p.is_absolute() ? p : folder_ / p;
}

// Names the source of a setting for messages, as in "build.ini [user] dir". The key is not checked
// against the table.
std::string ProjectFile::Origin(const char* section, const char* key) const {
    return path_.filename().u8string() + " [" + section + "] " + key;
}

} // namespace kt48pack
