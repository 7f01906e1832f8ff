// Fuzz target: the text parsers. The first byte picks one; the rest is its text.
//   0 multi-strings (MultiStringToList and back)
//   1 volume folders (the plug-in's canonical form and kt48pack's, which must agree)
//   2 profile files (kt48pack project files merged into a build's settings, the utility
//     library's value and list readers, and a write that must read back and leave the other
//     lines alone)
//   3 kt48pack build's command line (its options, sizes and numbers)
//   4 relative and absolute paths (MakeRelative, ResolvePath)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cu/listtext.h"
#include "cu/paths.h"
#include "cu/profile.h"
#include "cu/string.h"
#include "cu/stringlist.h"
#include "fuzz/check.h"
#include "packer/packerkt48.h"
#include "platform/platform.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/plan/build_options.h"
#include "tools/kt48pack/plan/project.h"
#include "tools/kt48pack/text.h"

namespace {

// Texts separated by NUL bytes.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\0', start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

void MultiStrings(const std::string& text) {
    std::string multi = text;
    multi.append(2, '\0');
    C_CUStringList list;
    const int32_t added = MultiStringToList(multi.data(), &list);
    const int32_t needed = ListToMultiString(&list, nullptr);
    if (added == 0) {
        KT48_FUZZ_CHECK(list.GetCount() == 0 && needed == 0);
        return;
    }
    // Written back, the list is the input up to and including its empty text.
    std::vector<char> back(size_t(needed) + 1, 'x');
    KT48_FUZZ_CHECK(ListToMultiString(&list, back.data(), back.size()) == needed);
    KT48_FUZZ_CHECK(std::memcmp(back.data(), multi.data(), size_t(needed)) == 0);
    KT48_FUZZ_CHECK(multi[size_t(needed) - 1] == '\0' && multi[size_t(needed) - 2] == '\0');
    KT48_FUZZ_CHECK(FindString(list.GetAt(0), &list) == 0);
    const int32_t comma = ListToCommaText(&list, nullptr);
    std::vector<char> joined(size_t(comma) + 1);
    KT48_FUZZ_CHECK(ListToCommaText(&list, joined.data(), joined.size()) == comma);
    KT48_FUZZ_CHECK(ListsDiffer(&list, &list) == 0);
}

void Folders(const std::string& text) {
    const std::string folder = text.substr(0, text.find('\0'));
    const std::string plugin = NormalizeFolder(folder.c_str());
    KT48_FUZZ_CHECK(!plugin.empty() && plugin[0] == '\\' && plugin.size() <= 260);
    KT48_FUZZ_CHECK(plugin.find("\\\\") == std::string::npos);
    KT48_FUZZ_CHECK(plugin == "\\" || plugin.back() != '\\');
    KT48_FUZZ_CHECK(NormalizeFolder(plugin.c_str()) == plugin);
    // kt48pack hands its own canonical text to the plug-in: the plug-in must keep it as it is.
    const std::string host = kt48pack::CanonicalVolumeFolder(folder);
    if (host.size() <= 260)
        KT48_FUZZ_CHECK(NormalizeFolder(host.c_str()) == host);
}

const std::string& ScratchProfile() {
    static const std::string path = [] {
        std::string name = (std::filesystem::temp_directory_path() / "kt48fuzz-XXXXXX").string();
        const int fd = mkstemp(name.data());
        KT48_FUZZ_CHECK(fd >= 0);
        close(fd);
        std::atexit([] { std::remove(ScratchProfile().c_str()); });
        return name;
    }();
    return path;
}

std::string RawValue(const char* file, const char* section, const char* key) {
    char out[600] = {};
    kt48::platform::ReadProfileString(file, section, key, "", out, sizeof out);
    return out;
}

void Profiles(const std::string& text) {
    const std::string& file = ScratchProfile();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    // A project file as kt48pack build reads it, merged into the settings of a build.
    try {
        kt48pack::ArgCursor args("build", {});
        kt48pack::Settings settings;
        kt48pack::MergeProject(file, args, settings);
    } catch (const kt48pack::UsageError&) {
    } catch (const kt48pack::Failure&) {
    }
    for (int kind : {kPathKindPath, kPathKindFolder, kPathKindFile}) {
        C_CUString value;
        ReadProfileValue(file.c_str(), "image", "loader", value, kind, 0);
        C_CUStringList list;
        ReadProfileList(file.c_str(), "user", "file", &list, kind, 0);
    }
    // A value written reads back as written, and the other keys keep theirs.
    const std::string before = RawValue(file.c_str(), "user", "label");
    std::string value = Split(text).back().substr(0, 200);
    for (char& c : value)
        if (c == '\r' || c == '\n')
            c = '_';
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.erase(0, 1);
    // Reading drops one pair of enclosing quotes, as the Win32 profile functions do.
    const bool quoted =
        value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0];
    if (kt48::platform::WriteProfileString(file.c_str(), "fuzz", "written", value.c_str())) {
        KT48_FUZZ_CHECK(quoted || RawValue(file.c_str(), "fuzz", "written") == value);
        KT48_FUZZ_CHECK(RawValue(file.c_str(), "user", "label") == before);
    }
}

void CommandLine(const std::string& text) {
    const std::vector<std::string> parts = Split(text);
    // The options of kt48pack build, as its command line gives them.
    try {
        kt48pack::ArgCursor args("build", parts);
        kt48pack::Settings settings;
        kt48pack::ParseBuildCommandLine(args, settings);
    } catch (const kt48pack::UsageError&) {
    }
    // A size or number that parses reads the same once written out again.
    kt48pack::ArgCursor args("build", {});
    for (const std::string& part : parts) {
        try {
            const uint32_t size = kt48pack::ParseMegabytes(part, "--total", args);
            KT48_FUZZ_CHECK(kt48pack::ParseMegabytes(std::to_string(size), "--total", args) ==
                            size);
        } catch (const kt48pack::UsageError&) {
        }
        try {
            const uint32_t n = kt48pack::ParseUnsigned(part, "--format-code", args);
            KT48_FUZZ_CHECK(kt48pack::ParseUnsigned(std::to_string(n), "--format-code", args) == n);
        } catch (const kt48pack::UsageError&) {
        }
    }
}

void Paths(const std::string& text) {
    std::vector<std::string> parts = Split(text);
    parts.resize(3);
    const std::string& base = parts[0];
    C_CUString relative(parts[1]);
    MakeRelative(base.c_str(), relative);
    // Kinds that look at the host only through a file's existence; the folder kinds would change
    // the current directory for a moment.
    static const int kKinds[] = {kPathKindText, kPathKindPath, kPathKindFolder, kPathKindFile,
                                 kPathKindListedFile};
    const int kind = kKinds[(parts[2].empty() ? 0 : uint8_t(parts[2][0])) % 5];
    C_CUString resolved(parts[1]);
    ResolvePath(base.c_str(), resolved, kind, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        MultiStrings(text);
        break;
    case 1:
        Folders(text);
        break;
    case 2:
        Profiles(text);
        break;
    case 3:
        CommandLine(text);
        break;
    case 4:
        Paths(text);
        break;
    }
    return 0;
}
