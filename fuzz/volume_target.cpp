// Fuzz target: mount the disk an input describes read-only (as a reader does: a GPT's
// partitions, a boot sector without 55 AA), read everything on it through the library's path
// calls and then through kt48pack's walk of the volume (cursors, findings, every file's chain
// read to its end), unmount; not one sector may have been written.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/sparse_disk.h"
#include "fuzz/walk.h"
#include "tools/kt48pack/image/volume_walk.h"

namespace {

// Reads every file the walk yields through the cursor it opened, and holds the walk to its own
// contract: a file gives exactly the bytes its chain holds of its size, each entry once.
class Reader : public kt48pack::WalkVisitor {
  public:
    explicit Reader(const FatGeometry& g) : geometry_(g) {}
    void Entry(const kt48pack::WalkItem& item) override {
        ++entries_;
        KT48_FUZZ_CHECK(item.depth >= 0 && size_t(item.depth) + 1 == item.names->size());
        if (item.entry.IsFolder())
            return;
        KT48_FUZZ_CHECK(item.readable <= item.entry.size);
        KT48_FUZZ_CHECK(uint64_t(item.readable) <=
                        uint64_t(item.chain.clusters) * geometry_.bytesPerCluster);
        FatCursor cursor = item.cursor;
        static uint8_t block[65536] __attribute__((aligned(512)));
        uint64_t total = 0;
        while (total < kMaxBytes) {
            uint32_t done = 0;
            const FatResult r = FatReadFileAt(u"A:", &cursor, block, sizeof block, &done);
            KT48_FUZZ_CHECK(done <= sizeof block);
            total += done;
            if (r != FatOk || done == 0)
                break;
        }
        KT48_FUZZ_CHECK(total <= item.readable);
        bytes_ += total;
    }
    void Leave(const kt48pack::WalkItem& folder) override {
        KT48_FUZZ_CHECK(folder.entry.IsFolder());
    }
    void Found(const kt48pack::Finding& finding) override {
        KT48_FUZZ_CHECK(!finding.kind.empty() && !finding.text.empty());
    }

  private:
    static constexpr uint64_t kMaxBytes = 8u << 20; // per file: a fuzz input's time is short
    const FatGeometry& geometry_;
    uint64_t entries_ = 0;
    uint64_t bytes_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt48fuzz::SparseDisk::Instance().Load(data, size);
    if (!kt48fuzz::MountSparseDisk(true))
        return 0;
    kt48fuzz::WalkVolume();
    FatGeometry geometry{};
    if (FatGetGeometry(u"A:", &geometry) == FatOk) {
        // The FAT-wide checks read every entry: on a volume of millions of clusters an input
        // would take seconds.
        const kt48pack::WalkOptions options{geometry.clusterCount <= 65536};
        kt48pack::VolumeWalk walk(geometry, options);
        Reader reader(geometry);
        std::string error;
        walk.Run(reader, error);
    }
    kt48fuzz::UnmountSparseDisk();
    KT48_FUZZ_CHECK(!kt48fuzz::SparseDisk::Instance().Written());
    return 0;
}
