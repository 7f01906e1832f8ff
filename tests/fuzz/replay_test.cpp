// Replays every seed and every kept crash input of one fuzz target through its entry function,
// without libFuzzer. A fault shows as the target's own abort or a sanitizer
// report (debug preset), naming the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

struct Input {
    std::string name; // folder_file, for failure messages
    fs::path path;
};

// KT48_FUZZ_FOLDERS: the target's seed and regression folders, separated by '|'.
std::vector<Input> Inputs() {
    std::vector<Input> inputs;
    const std::string folders = KT48_FUZZ_FOLDERS;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find('|', start);
        if (end == std::string::npos)
            end = folders.size();
        const fs::path folder = folders.substr(start, end - start);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                inputs.push_back(
                    {folder.filename().string() + "_" + entry.path().filename().string(),
                     entry.path()});
        start = end + 1;
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const Input& a, const Input& b) { return a.name < b.name; });
    return inputs;
}

// One test per target, not one per input: the inputs are read when the test runs, so a new seed
// or regression file needs no rebuild. An abort names the input it came from.
TEST(KT48_FUZZ_SUITE, EveryInputRunsCleanly) {
    const std::vector<Input> inputs = Inputs();
    ASSERT_FALSE(inputs.empty()) << "no inputs in " << KT48_FUZZ_FOLDERS;
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        std::fprintf(stderr, "replaying %s\n", input.path.string().c_str());
        std::ifstream in(input.path, std::ios::binary);
        ASSERT_TRUE(in) << input.path;
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        // libFuzzer hands a valid pointer even for an empty input.
        const uint8_t none = 0;
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size()), 0);
    }
}

} // namespace
