// Fuzz target: mount the disk an input describes read-only, read everything on it, unmount; not
// one sector may have been written.
#include <cstddef>
#include <cstdint>

#include "fuzz/sparse_disk.h"
#include "fuzz/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt48fuzz::SparseDisk::Instance().Load(data, size);
    if (!kt48fuzz::MountSparseDisk(true))
        return 0;
    kt48fuzz::WalkVolume();
    kt48fuzz::UnmountSparseDisk();
    KT48_FUZZ_CHECK(!kt48fuzz::SparseDisk::Instance().Written());
    return 0;
}
