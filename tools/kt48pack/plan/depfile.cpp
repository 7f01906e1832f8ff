// kt48pack build --depfile: the build's inputs as a make rule.
#include "tools/kt48pack/plan/depfile.h"

#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/plan/side_output.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

[[noreturn]] void Unwritable(const std::string& path, const char* why) {
    throw Failure("--depfile: make and ninja cannot both read the path '" +
                  ShownPath(fs::u8path(path)) + "' (" + why + ")");
}

// The absolute (from cwd), lexically normal form, with '/' between names and no separator at
// the end.
std::string Absolute(const fs::path& path, const fs::path& cwd) {
    std::string text =
        (path.is_absolute() ? path : cwd / path).lexically_normal().generic_u8string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The inputs in the order a reader meets them: project, loader, root file, then per volume
// the scanned folders and the registered files.
std::vector<fs::path> Inputs(const BuildPlan& plan, const std::optional<fs::path>& project) {
    std::vector<fs::path> inputs;
    if (project)
        inputs.push_back(*project);
    if (!plan.loader.empty())
        inputs.push_back(plan.loader);
    if (!plan.rootFile.empty())
        inputs.push_back(plan.rootFile);
    for (const VolumeSources* sources : {&plan.userSources, &plan.systemSources}) {
        for (const fs::path& folder : sources->scannedFolders())
            inputs.push_back(folder);
        for (const FolderRegistration& registration : sources->registrations())
            for (const HostFile& file : registration.files)
                inputs.push_back(file.path());
    }
    return inputs;
}

} // namespace

std::string DepfileWord(const std::string& path) {
    std::string word;
    size_t backslashes = 0; // written just before the current character
    for (const char c : path) {
        if (c == '\n' || c == '\r' || c == '\t')
            Unwritable(path, "a line break or tab");
        if (c == ' ') {
            word.append(backslashes + 1, '\\'); // 2N+1 backslashes: N of them, then a space
        } else if (c == '#' || c == ':') {
            if (backslashes > 0)
                Unwritable(path, "a backslash before '#' or ':'");
            word += '\\';
        } else if (c == '$') {
            word += '$';
        }
        word += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    if (backslashes > 0)
        Unwritable(path, "a backslash at its end");
    return word;
}

std::string DepfileText(const BuildPlan& plan, const std::optional<fs::path>& project) {
    // The user image first: ninja takes the first target for the edge's first output, and every
    // build has a user image.
    std::string text;
    for (const bool user : {true, false})
        for (const ImageJob& job : plan.jobs)
            if ((std::string(job.name) == "user") == user)
                text += (text.empty() ? "" : " ") + DepfileWord(job.given.generic_u8string());
    text += ":";
    const fs::path cwd = fs::current_path();
    std::unordered_set<std::string> seen;
    std::vector<std::string> words;
    for (const fs::path& input : Inputs(plan, project)) {
        std::string word = DepfileWord(Absolute(input, cwd));
        if (seen.insert(word).second) {
            text += " \\\n " + word;
            words.push_back(std::move(word));
        }
    }
    text += "\n";
    for (const std::string& word : words)
        text += "\n" + word + ":\n";
    return text;
}

fs::path CheckExtraOutput(const char* option, const fs::path& file, const BuildPlan& plan,
                          const std::optional<fs::path>& project) {
    const fs::path cwd = fs::current_path();
    const std::string target = Absolute(file, cwd);
    const std::string shown = std::string(option) + ": '" + ShownPath(file) + "'";
    for (const ImageJob& job : plan.jobs)
        if (target == Absolute(job.path, cwd))
            throw Failure(shown + " is the " + job.name + " image");
    for (const fs::path& input : Inputs(plan, project))
        if (target == Absolute(input, cwd))
            throw Failure(shown + " is an input of the build");
    const fs::path absolute = file.is_absolute() ? file : cwd / file;
    std::error_code ec;
    if (!fs::is_directory(absolute.parent_path(), ec))
        throw Failure(std::string(option) + ": the folder of '" + ShownPath(file) +
                      "' does not exist");
    return absolute;
}

Depfile PrepareDepfile(const fs::path& file, const BuildPlan& plan,
                       const std::optional<fs::path>& project) {
    return {CheckExtraOutput("--depfile", file, plan, project), DepfileText(plan, project)};
}

void WriteDepfile(const Depfile& depfile) {
    // Replaced whole: make never reads a cut rule.
    SideOutput out("--depfile", depfile.file, "depfile");
    out.Write(depfile.text);
    out.Commit();
}

} // namespace kt48pack
