// kt48pack build: where the images go, and what stops them being written there.
#include "tools/kt48pack/plan/outputs.h"

#include <map>

#include "packer/packing_rules.h"
#include "platform/platform.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

// "out/" for messages: the folder as the summary shows paths, with a trailing separator.
std::string ShownFolder(const fs::path& folder) {
    std::string shown = ShownOutput(folder);
    if (shown.empty() || shown == ".")
        return "./";
    return shown.back() == '/' || shown.back() == '\\' ? shown : shown + "/";
}

// The bytes a build needs in each image folder: every image as the plug-in writes it.
struct Need {
    uint64_t bytes = 0;
    unsigned images = 0;
};
std::map<fs::path, Need> NeedsPerFolder(const BuildPlan& plan) {
    std::map<fs::path, Need> needs;
    for (const ImageJob& job : plan.jobs) {
        Need& need = needs[job.path.parent_path()];
        need.bytes += job.writtenBytes;
        ++need.images;
    }
    return needs;
}

std::string NoSpace(const fs::path& folder, const Need& need) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    if (ec || space.available >= need.bytes)
        return "";
    return "no space left on '" + ShownFolder(folder) + "': " + HumanSize(space.available) +
           " free, the " + (need.images > 1 ? "images need" : "image needs") + " about " +
           HumanSize(need.bytes);
}

std::string OverLimit(const BuildPlan& plan) {
    const uint64_t limit = kt48::platform::FileSizeLimit();
    for (const ImageJob& job : plan.jobs)
        if (job.finalBytes > limit)
            return "the file-size limit (ulimit -f) is " + HumanSize(limit) + ", the " + job.name +
                   " image needs about " + HumanSize(job.finalBytes);
    return "";
}

std::string FolderProblem(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return "the folder '" + ShownFolder(folder) + "' does not exist";
    if (!kt48::platform::FolderIsWritable(HostPath(folder).c_str()))
        return "the folder '" + ShownFolder(folder) + "' is not writable";
    return "";
}

} // namespace

void CheckImagePath(const ImageJob& job) {
    // The plug-in's own rule decides (on Windows it also knows the device names NUL, CON ...).
    if (kt48::platform::ClassifyPath(HostPath(job.path).c_str()) != kt48::platform::PathKind::Other)
        return;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(job.path, ec);
    std::string message = job.origin + " '" + ShownPath(job.given) + "' is " +
                          FileKindText(status.type()) + "; kt48pack writes image files only";
    if (status.type() == fs::file_type::block || status.type() == fs::file_type::character)
        message += " (build the image into a file, then write it to the device with dd: dd "
                   "if=IMAGE of=" +
                   ShownPath(job.given) + " bs=4M)";
    throw Failure(message);
}

void CheckRoom(const BuildPlan& plan) {
    for (const auto& [folder, need] : NeedsPerFolder(plan)) {
        const std::string problem = FolderProblem(folder);
        if (!problem.empty())
            throw Failure("cannot write the images: " + problem);
        const std::string space = NoSpace(folder, need);
        if (!space.empty())
            throw Failure("cannot write the images: " + space);
    }
    const std::string limit = OverLimit(plan);
    if (!limit.empty())
        throw Failure("cannot write the images: " + limit);
}

} // namespace kt48pack
