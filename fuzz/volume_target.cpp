// Fuzz target: mount the disk an input describes, read everything on it, unmount.
#include <cstddef>
#include <cstdint>

#include "fuzz/sparse_disk.h"
#include "fuzz/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt48fuzz::SparseDisk::Instance().Load(data, size);
    if (!kt48fuzz::MountSparseDisk())
        return 0;
    kt48fuzz::WalkVolume();
    kt48fuzz::UnmountSparseDisk();
    return 0;
}
