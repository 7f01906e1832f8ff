// kt48pack: SHA-256 of volume files, image ranges and host files.
#include "tools/kt48pack/image/content_hash.h"

#include <algorithm>
#include <vector>

#include "tools/kt48pack/image/image_disk.h"

namespace kt48pack {

namespace {

constexpr size_t kBlock = 64 * 1024;

// One block for every file hashed: a walk hashes each of its files, most of them small.
std::vector<uint8_t>& Block() {
    // One block per thread, kept until the thread ends. The hash functions share it and overwrite
    // it with each read, so none may call another while it still needs the bytes it has read.
    thread_local std::vector<uint8_t> block(kBlock);
    return block;
}

} // namespace

std::optional<C_CUSha256::Digest> HashWalkedFile(const WalkItem& item) {
    // A chain that holds less or more than the recorded size has no digest: a hash of part of a
    // file could be taken for that of the whole.
    if (item.entry.IsFolder() || item.readable != item.entry.size)
        return std::nullopt;
    C_CUSha256 sha;
    // An empty file gets the digest of no bytes, without a read through its cursor.
    if (item.entry.size == 0)
        return sha.Finish();
    std::vector<uint8_t>& block = Block();
    // A copy, because reading moves the cursor on; the caller's item still points at the start of
    // the file and can be read again.
    FatCursor cursor = item.cursor;
    uint64_t read = 0;
    for (;;) {
        uint32_t done = 0;
        // Reads through the mounted volume, so the session that opened the image must still be
        // alive.
        if (FatReadFileAt(u"A:", &cursor, block.data(), uint32_t(block.size()), &done) != FatOk)
            return std::nullopt;
        if (done == 0)
            break;
        sha.Add(block.data(), done);
        read += done;
    }
    // A read that ends early without an error is caught here, so a digest returned always covers
    // the full size.
    if (read != item.entry.size)
        return std::nullopt;
    return sha.Finish();
}

std::optional<C_CUSha256::Digest> HashImageRange(ImageFile& file, uint64_t offset, uint64_t count) {
    std::vector<uint8_t>& block = Block();
    C_CUSha256 sha;
    for (uint64_t done = 0; done < count;) {
        // The minimum is taken in 64 bits before narrowing, so a large count is not cut off. A
        // count of 100000 is read as 65536 and then 34464 bytes.
        const size_t piece = size_t(std::min<uint64_t>(block.size(), count - done));
        if (!file.ReadAt(offset + done, block.data(), piece))
            return std::nullopt;
        sha.Add(block.data(), piece);
        done += piece;
    }
    return sha.Finish();
}

std::optional<C_CUSha256::Digest> HashHostFile(const std::string& hostPath,
                                               const kt48::platform::FileIdentity* expected,
                                               uint64_t& size, std::string& error) {
    kt48::platform::File file;
    if (!file.Open(hostPath.c_str(), kt48::platform::OpenMode::Read)) {
        error = "cannot be opened for reading";
        return std::nullopt;
    }
    kt48::platform::FileIdentity identity;
    // The identity is taken from the open handle, not from the path, so the file compared is the
    // one read below even if the path is given to another meanwhile. A null expected skips the
    // comparison.
    if (expected != nullptr && (!file.Identify(identity) || !(identity == *expected))) {
        error = "is not the file the build read (it changed since)";
        return std::nullopt;
    }
    std::vector<uint8_t>& block = Block();
    C_CUSha256 sha;
    // Set only once the file is accepted: the failures above leave the caller's size as it was,
    // and a failed read below leaves the bytes counted so far.
    size = 0;
    for (;;) {
        const int64_t done = file.Read(block.data(), block.size());
        if (done < 0) {
            error = "cannot be read";
            return std::nullopt;
        }
        if (done == 0)
            break;
        sha.Add(block.data(), size_t(done));
        size += uint64_t(done);
    }
    return sha.Finish();
}

} // namespace kt48pack
