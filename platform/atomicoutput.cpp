// Operating-system layer: outputs written under a temporary name beside their target and renamed
// onto it when complete, and the rule of those temporary names.
#include <algorithm>

#include "platform/backend.h"
#include "platform/platform.h"

namespace kt48::platform {

TempName TempPathBeside(const std::string& target, unsigned attempt, std::string& path) {
    const std::size_t separator = target.find_last_of("/\\");
    const std::size_t start = separator == std::string::npos ? 0 : separator + 1;
    const std::string name = target.substr(start);
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::size_t room = name.size();
    std::string temp;
    if (attempt == 0) {
        temp = stem + ".tmp";
        if (temp.size() > room)
            return TempName::Skipped;
    } else {
        const std::string digits = std::to_string(attempt);
        const std::string tail = "~" + digits + ".tmp";
        if (tail.size() <= room) {
            // Cut between characters: never inside a UTF-8 sequence.
            std::size_t keep = std::min(stem.size(), room - tail.size());
            while (keep > 0 && keep < stem.size() && (stem[keep] & 0xC0) == 0x80)
                --keep;
            temp = stem.substr(0, keep) + tail;
        } else if (digits.size() + 1 <= room)
            temp = "~" + digits;
        else if (digits.size() <= room)
            temp = digits; // a target name of one character leaves room for nothing else
        else
            return TempName::Exhausted;
    }
    // Never the target itself ("u.tmp", "~1"), in any case of its letters.
    bool same = temp.size() == name.size();
    for (std::size_t i = 0; same && i < name.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        same = lower(temp[i]) == lower(name[i]);
    }
    if (same)
        return TempName::Skipped;
    path = target.substr(0, start) + temp;
    return TempName::Named;
}

Folder::~Folder() {
    Close();
}

Folder::Folder(Folder&& other) noexcept
    : m_handle(other.m_handle), m_path(std::move(other.m_path)) {
    other.m_handle = File::kInvalid;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        m_path = std::move(other.m_path);
        other.m_handle = File::kInvalid;
    }
    return *this;
}

std::string Folder::PathOf(const std::string& name) const {
    if (m_path.empty() || m_path.back() == '/' || m_path.back() == kPathSeparator)
        return m_path + name;
    return m_path + kPathSeparator + name;
}

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == kPathSeparator;
}

// The folder part of path as a folder can be opened by ("." for none, the root kept whole).
std::string FolderPart(const std::string& path, std::size_t nameStart) {
    if (nameStart == 0)
        return ".";
    std::size_t end = nameStart - 1; // the separator
    if (end == 0 || (kPathSeparator == '\\' && path[end - 1] == ':'))
        ++end; // "/x", "C:\x": the root
    return path.substr(0, end);
}

} // namespace

AtomicOutput::~AtomicOutput() {
    Discard();
}

bool OpenFolderOf(const char* path, Folder& folder, std::string& name) {
    if (path == nullptr || *path == '\0')
        return false;
    const std::string text(path);
    std::size_t start = text.size();
    while (start > 0 && !IsSeparator(text[start - 1]))
        --start;
    name = text.substr(start);
    return !name.empty() && folder.Open(FolderPart(text, start).c_str());
}

bool AtomicOutput::Create(const char* path) {
    Folder folder;
    std::string name;
    return OpenFolderOf(path, folder, name) && Create(folder, name.c_str());
}

bool AtomicOutput::Create(const Folder& folder, const char* name) {
    Discard();
    m_createError = 0;
    m_target = name != nullptr ? name : "";
    if (m_target.empty() || m_target.find_first_of("/\\") != std::string::npos ||
        !m_folder.Open(folder))
        return false;
    for (unsigned attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        std::string candidate;
        const TempName named = TempPathBeside(m_target, attempt, candidate);
        if (named == TempName::Exhausted)
            return false;
        if (named == TempName::Skipped)
            continue;
        if (CreateIn(candidate.c_str()))
            return true;
        m_createError = LastSystemError(); // before the look below sets its own
        // Nothing there, and still not created: the folder cannot be written, which no other
        // name mends.
        if (backend::ClassifyIn(m_folder, candidate.c_str()) == PathKind::Missing)
            return false;
    }
    return false;
}

bool AtomicOutput::CreateIn(const char* name) {
    const File::NativeHandle handle = backend::CreateFileIn(m_folder, name);
    if (handle == File::kInvalid)
        return false;
    m_file.m_handle = handle;
    m_temp = name;
    if (m_cleanup != nullptr)
        m_cleanup->Add(m_file, m_folder, name);
    if (m_options.moment != nullptr)
        PausePoint((std::string(m_options.moment) + "-created").c_str());
    return true;
}

bool AtomicOutput::Finish(std::uint64_t fullLength) {
    return Resized(fullLength) && Sync();
}

bool AtomicOutput::Extend(std::uint64_t fullLength) {
    if (!Resized(fullLength))
        return false;
    if (m_options.sync)
        m_file.StartWriteBack();
    return true;
}

bool AtomicOutput::Sync() {
    return !m_options.sync || m_file.Flush();
}

bool AtomicOutput::Resized(std::uint64_t fullLength) {
    if (m_options.moment != nullptr)
        PausePoint((std::string(m_options.moment) + "-extend").c_str());
    const std::int64_t size = m_file.Size();
    return size >= 0 && (fullLength <= static_cast<std::uint64_t>(size) ||
                         m_file.Resize(static_cast<std::int64_t>(fullLength)));
}

OutputFailure AtomicOutput::Check() {
    if (m_temp.empty() || !m_file.IsOpen()) // also after CloseFile
        return OutputFailure::TempNotOurs;
    bool isFolder = false;
    const PathKind there = backend::ClassifyIn(m_folder, m_target.c_str(), &isFolder);
    if (isFolder)
        return OutputFailure::TargetFolder;
    if (m_options.replacing == Replacing::RegularFile && there == PathKind::Other)
        return OutputFailure::TargetNotFile;
    if (m_options.replacing == Replacing::Nothing && there != PathKind::Missing)
        return OutputFailure::TargetTaken;
    if (!backend::NamesFileIn(m_folder, m_temp.c_str(), m_file))
        return OutputFailure::TempNotOurs;
    return OutputFailure::None;
}

OutputFailure AtomicOutput::Commit() {
    if (m_options.moment != nullptr)
        PausePoint((std::string(m_options.moment) + "-rename").c_str());
    {
        // A stop between the rename and forgetting the name must not remove the renamed file.
        const StopSignalsHeld held;
        const OutputFailure failure = Check();
        if (failure != OutputFailure::None)
            return failure;
        if (m_cleanup != nullptr)
            m_cleanup->Forget(m_folder, m_temp.c_str());
        const OutputFailure renamed =
            backend::RenameFileIn(m_folder, m_file, m_temp.c_str(), m_target.c_str(),
                                  m_options.replacing != Replacing::Nothing);
        if (renamed != OutputFailure::None) {
            if (m_cleanup != nullptr)
                m_cleanup->Add(m_file, m_folder, m_temp.c_str());
            return renamed;
        }
        m_temp.clear();
    }
    m_file.Close();
    if (m_options.sync)
        backend::SyncFolder(m_folder);
    return OutputFailure::None;
}

void AtomicOutput::Discard() {
    if (!m_temp.empty()) {
        const StopSignalsHeld held;
        if (m_cleanup != nullptr)
            m_cleanup->Forget(m_folder, m_temp.c_str());
        // Refused when the name is no longer ours.
        if (m_file.IsOpen())
            backend::RemoveFileIn(m_folder, m_file, m_temp.c_str());
        else
            backend::RemoveClosedFileIn(m_folder, m_temp.c_str(), m_closed);
        m_temp.clear();
    }
    m_file.Close();
}

bool AtomicOutput::CloseFile() {
    if (m_temp.empty() || !m_file.Identify(m_closed))
        return false;
    const StopSignalsHeld held;
    if (m_cleanup != nullptr) {
        m_cleanup->Forget(m_folder, m_temp.c_str());
        m_cleanup->Add(m_folder, m_temp.c_str(), m_closed);
    }
    m_file.Close();
    return true;
}

} // namespace kt48::platform
