// FatCreateAndOpenFile with the cache kept across closes (the build's way) against a delete, a
// create and an open by name with a flush at every close (the way it replaces): the same results
// and the same volume bytes for new names, generated short names, missing folders, a name given
// twice, a folder in the way and a file held open; and the closes write nothing to the disk.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ramdisk.h"
#include "fatvol/fat.h"
#include "fixture.h"
#include "testutil.h"

namespace {

struct Step {
    const char* folder; // volume folder, "A:" for the root
    const char* name;
    uint32_t size;
};

// Results of every step, then the partition's bytes after the unmount.
struct Outcome {
    std::vector<FatResult> results;
    Bytes volume;
};

// The data of step i: sizes around sector and cluster edges.
Bytes DataOf(const Step& step, size_t i) {
    return Pattern(step.size, uint32_t(i + 1));
}

FatResult WriteAndClose(FatResult handle, const Bytes& data) {
    FatResult r = FatSeekFile(handle, uint32_t(data.size()));
    r = r != 0 ? r : FatSetEndOfFile(handle);
    r = r != 0 ? r : FatSeekFile(handle, 0);
    uint32_t done = 0;
    r = r != 0 || data.empty() ? r
                               : FatWriteFile(handle, data.data(), uint32_t(data.size()), &done);
    FatCloseFile(handle);
    return r;
}

Outcome Build(const TypeCase& type, const std::vector<Step>& steps, bool combined) {
    MakeVolume(type.fatType, type.sectors);
    EXPECT_EQ(FatMakeDir(u"A:", u"in the way"), 0);
    // A file held open cannot be replaced: its name stays, and so does its content.
    EXPECT_EQ(PutFile(u"A:\\held.bin", Pattern(700, 99)), 0);
    const FatResult held = FatOpenFile(u"A:\\held.bin");
    EXPECT_GE(held, 0);
    if (combined) {
        EXPECT_EQ(FatSetCloseFlush(u"A:", 0), 0);
    }
    Outcome outcome;
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::u16string folder = U16(steps[i].folder);
        const std::u16string name = U16(steps[i].name);
        const std::u16string path = folder + u"\\" + name;
        FatResult handle = 0;
        if (combined) {
            handle = FatCreateAndOpenFile(folder.c_str(), name.c_str());
        } else {
            FatDeleteFile(path.c_str());
            handle = FatCreateFile(folder.c_str(), name.c_str());
            if (handle == 0) {
                handle = FatOpenFile(path.c_str());
            }
        }
        if (handle < 0) {
            outcome.results.push_back(handle);
            continue;
        }
        RamDisk::Instance().log.clear();
        outcome.results.push_back(WriteAndClose(handle, DataOf(steps[i], i)));
        if (combined) {
            for (const DriverCall& call : RamDisk::Instance().log) {
                EXPECT_NE(call.op, 'W') << "step " << i << ": a write before the unmount";
            }
        }
    }
    FatCloseFile(held);
    FinishVolume();
    outcome.volume = PartitionBytes();
    return outcome;
}

class CreateAndOpen : public ::testing::TestWithParam<TypeCase> {};

TEST_P(CreateAndOpen, GivesWhatDeleteCreateAndOpenGive) {
    const std::vector<Step> steps = {
        {"A:", "readme.txt", 0},
        {"A:", "A long name with spaces.data", 511},
        {"A:", "A long name with spices.data", 4097},
        {"A:\\new\\deeper", "inside.bin", 1500},
        {"A:", "readme.txt", 3000},            // replaced: another size, another chain
        {"A:\\new\\deeper", "INSIDE.BIN", 10}, // the same file under another case
        {"A:", "in the way", 5},               // a folder of the name
        {"A:", "held.bin", 5},                 // open elsewhere
        {"A:\\new", "last one.txt", 513},
    };
    const Outcome separate = Build(GetParam(), steps, false);
    const Outcome combined = Build(GetParam(), steps, true);
    EXPECT_EQ(combined.results, separate.results);
    EXPECT_EQ(separate.results[6], FatErrExists);
    EXPECT_EQ(separate.results[7], FatErrExists);
    EXPECT_TRUE(combined.volume == separate.volume) << "the volumes differ";
}

INSTANTIATE_TEST_SUITE_P(Types, CreateAndOpen, ::testing::Values(kFat12, kFat16, kFat32),
                         TypeLabel);

} // namespace
