// Test helper: a fresh temporary folder per test, removed with everything in it afterwards.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>

namespace kt48::test {

// The names of the entries in folder.
inline std::set<std::string> FolderNames(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class TempDir {
  public:
    TempDir() {
#if defined(_WIN32)
        // No mkdtemp: try random names until one is new (create_directory fails on existing).
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device seed;
        std::mt19937 random(seed());
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const std::filesystem::path candidate = base / ("kt48-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error))
                m_path = candidate.string();
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "kt48-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
#endif
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const {
        return m_path;
    }
    std::string File(const std::string& name) const {
        return m_path + kSeparator + name;
    }

    // Writes bytes to name (created or replaced) and returns its full path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string full = File(name);
        std::ofstream(full, std::ios::binary) << bytes;
        return full;
    }
    // The bytes of name (empty when it cannot be read).
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
#if defined(_WIN32)
    static constexpr const char* kSeparator = "\\";
#else
    static constexpr const char* kSeparator = "/";
#endif
    std::string m_path;
};

} // namespace kt48::test
