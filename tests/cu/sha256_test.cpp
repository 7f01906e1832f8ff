// SHA-256 against the published test vectors of FIPS 180-2 (appendix B) and NIST's examples,
// whole and fed in pieces that straddle the 64-byte blocks.
#include "cu/sha256.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string Hash(const std::string& message, size_t piece) {
    C_CUSha256 sha;
    for (size_t at = 0; at < message.size(); at += piece)
        sha.Add(message.data() + at, std::min(piece, message.size() - at));
    return C_CUSha256::Text(sha.Finish());
}

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    // 448 bits: the padding needs a block of its own.
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
     "lmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Test, PublishedVectorsWholeAndInPieces) {
    for (const Vector& v : kVectors) {
        for (const size_t piece :
             {size_t(1000000), size_t(1), size_t(55), size_t(64), size_t(65), size_t(127)}) {
            EXPECT_EQ(v.digest, Hash(v.message, piece)) << v.name << ", pieces of " << piece;
        }
    }
}

TEST(Sha256Test, FinishStartsANewMessage) {
    C_CUSha256 sha;
    sha.Add("abc", 3);
    sha.Finish();
    EXPECT_EQ(kVectors[0].digest, C_CUSha256::Text(sha.Finish()));
    sha.Add("abc", 3);
    EXPECT_EQ(kVectors[1].digest, C_CUSha256::Text(sha.Finish()));
}

} // namespace
