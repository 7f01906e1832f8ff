// Test helper: kt48pack build against the stand-in module (fake_packer.cpp), which logs every
// I_Packer call to a file and fails Build, so that a test sees what reaches the plug-in.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "run.h"

namespace kt48::test {

struct StandInBuild {
    TempDir dir;
    std::filesystem::path d = dir.path();
    std::filesystem::path log = d / "calls.log";

    // kt48pack build --module STAND-IN args..., in the test's folder.
    RunResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"build", "--module", KT48_FAKE_PACKER});
        return RunKt48pack(args, dir.path(), {"KT48_FAKE_LOG=" + log.string()});
    }
    // The AddUserFolder calls, one "FOLDER FILE|FILE..." line each; "" when the build stopped
    // before the plug-in.
    std::string UserFolders() const {
        if (!std::filesystem::exists(log))
            return "";
        std::string out;
        std::istringstream lines(ReadAll(log));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("AddUserFolder ", 0) == 0)
                out += line.substr(14) + "\n";
        return out;
    }
};

} // namespace kt48::test
