// Byte identity of whole builds: generated trees built through the loaded plug-in with a fixed
// clock must give exactly the image files recorded here. Any change to the library or the
// plug-in that moves a byte (entry order, short names and their tails, clusters, FAT, FSInfo,
// the partition table, the loader area) fails this test.
//
// Regenerating the checksums: ONLY when a change is meant to alter image bytes (and says so in
// its commit), run `packer_images_identity`; each failing row prints the checksums the code now
// gives, to be pasted into that row of kCases. Never regenerate to silence an unexplained
// difference.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "packer_module.h"

namespace fs = std::filesystem;
using namespace kt48::test;

namespace {

// ---------------------------------------------------------------------------------------------
// SHA-256 (FIPS 180-4), enough for a checksum of an image.

class Sha256 {
  public:
    void Update(const uint8_t* data, std::size_t length) {
        m_total += length;
        while (length > 0) {
            const std::size_t take = std::min(length, sizeof m_block - m_used);
            std::memcpy(m_block + m_used, data, take);
            m_used += take;
            data += take;
            length -= take;
            if (m_used == sizeof m_block) {
                Compress(m_block);
                m_used = 0;
            }
        }
    }
    std::string HexDigest() {
        const uint64_t bits = m_total * 8;
        const uint8_t one = 0x80;
        Update(&one, 1);
        const uint8_t zero = 0;
        while (m_used != 56) {
            Update(&zero, 1);
        }
        uint8_t length[8];
        for (int i = 0; i < 8; ++i) {
            length[i] = uint8_t(bits >> (56 - 8 * i));
        }
        Update(length, 8);
        static const char kHex[] = "0123456789abcdef";
        std::string text;
        for (uint32_t word : m_state) {
            for (int shift = 28; shift >= 0; shift -= 4) {
                text += kHex[(word >> shift) & 0xF];
            }
        }
        return text;
    }

  private:
    static uint32_t Rotate(uint32_t x, int n) { return x >> n | x << (32 - n); }
    void Compress(const uint8_t* block) {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
                   uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
        }
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t v[8];
        std::memcpy(v, m_state.data(), sizeof v);
        for (int i = 0; i < 64; ++i) {
            const uint32_t s1 = Rotate(v[4], 6) ^ Rotate(v[4], 11) ^ Rotate(v[4], 25);
            const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
            const uint32_t s0 = Rotate(v[0], 2) ^ Rotate(v[0], 13) ^ Rotate(v[0], 22);
            const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            std::memmove(v + 1, v, 7 * sizeof v[0]);
            v[4] += t1;
            v[0] = t1 + s0 + majority;
        }
        for (int i = 0; i < 8; ++i) {
            m_state[i] += v[i];
        }
    }

    std::array<uint32_t, 8> m_state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t m_block[64] = {};
    std::size_t m_used = 0;
    uint64_t m_total = 0;
};

TEST(Sha256, KnownDigests) {
    const std::pair<std::string, std::string> known[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000, 'a'),
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"}};
    for (const auto& [text, digest] : known) {
        Sha256 sha;
        sha.Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        EXPECT_EQ(sha.HexDigest(), digest) << text.size() << " bytes";
    }
}

// The checksum of an image file: SHA-256 over every 4 KiB block that is not all zero, each
// preceded by its block number (8 bytes, little-endian), then the file size. It depends on the
// bytes alone, while the holes of a large sparse image are skipped instead of read.
constexpr std::size_t kHashBlock = 4096;

void HashNumber(Sha256& sha, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = uint8_t(value >> (8 * i));
    }
    sha.Update(bytes, 8);
}

std::string ImageChecksum(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return "missing";
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    Sha256 sha;
    std::vector<uint8_t> block(kHashBlock);
    off_t at = 0;
    while (at < size) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) {
            break; // only a hole remains
        }
        at = data - data % off_t(kHashBlock);
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) {
            hole = size;
        }
        for (; at < hole; at += off_t(kHashBlock)) {
            const ssize_t got = ::pread(fd, block.data(), kHashBlock, at);
            if (got <= 0) {
                ::close(fd);
                return "unreadable";
            }
            bool zero = true;
            for (ssize_t i = 0; i < got && zero; ++i) {
                zero = block[std::size_t(i)] == 0;
            }
            if (!zero) {
                HashNumber(sha, uint64_t(at) / kHashBlock);
                sha.Update(block.data(), std::size_t(got));
            }
        }
    }
    ::close(fd);
    HashNumber(sha, uint64_t(size));
    return sha.HexDigest();
}

// ---------------------------------------------------------------------------------------------
// Generated trees: host files registered per volume folder.

class Tree {
  public:
    explicit Tree(std::string hostRoot) : m_root(std::move(hostRoot)) {}

    // A host file of size bytes registered for volume folder ("\\" for the root).
    void Add(const std::string& folder, const std::string& name, std::size_t size) {
        const std::string host = m_root + "/" + std::to_string(m_serial++) + "/" + name;
        fs::create_directories(fs::path(host).parent_path());
        std::ofstream(host, std::ios::binary | std::ios::trunc) << Content(size, m_serial);
        for (auto& [registered, files] : m_folders) {
            if (registered == folder) {
                files += host + '\0';
                return;
            }
        }
        m_folders.emplace_back(folder, host + '\0');
    }
    void Register(I_Packer* packer, bool system) const {
        for (const auto& [folder, files] : m_folders) {
            const std::string multi = files + '\0';
            if (system) {
                packer->AddSystemFolder(multi.c_str(), folder.c_str());
            } else {
                packer->AddUserFolder(multi.c_str(), folder.c_str());
            }
        }
    }

  private:
    std::string m_root;
    int m_serial = 0;
    std::vector<std::pair<std::string, std::string>> m_folders;
};

// Files at the edges of sectors and clusters (clusters of 1 to 32 KiB in these builds).
void AddSizes(Tree& tree, const std::string& folder) {
    const std::size_t sizes[] = {0, 1, 511, 512, 513, 1024, 2048, 4096, 8192, 32768, 65536, 70001};
    for (const std::size_t size : sizes) {
        tree.Add(folder, "size " + std::to_string(size) + ".bin", size);
    }
}

// Nested folders, long, short, lower-case and non-ASCII names, a folder holding only a folder,
// and a name registered twice (the later copy replaces the first: a deletion and a reuse).
void AddMixed(Tree& tree) {
    tree.Add("\\", "readme.txt", 100);
    tree.Add("\\", "SHORT.TXT", 700);
    tree.Add("\\", "Long File Name With Spaces.data", 3000);
    tree.Add("\\",
             "Gr\xC3\xBC\xC3\x9F"
             "e \xC3\xBC"
             "n\xC3\xAF"
             "c\xC3\xB6"
             "d\xC3\xA9.txt",
             513);
    tree.Add("\\", "many.dots.in.this.name.tar.gz", 2500);
    tree.Add("\\docs", "a.txt", 511);
    tree.Add("\\docs", "dup.txt", 300);
    tree.Add("\\docs", "B.TXT", 512);
    tree.Add("\\docs", "dup.txt", 9000);
    tree.Add("\\docs\\Pictures of 2024\\deep\\deeper", "picture.raw", 70000);
    tree.Add("\\docs\\Pictures of 2024", "A Thirty Character Long Name!.x", 40);
    tree.Add("\\only\\child", "x", 1);
    tree.Add("\\MiXeD.Case", "lower case name with a very long tail of words to span slots.txt",
             1234);
}

// count names that share their first six characters, so their short names need tails.
void AddFlat(Tree& tree, const std::string& folder, int count) {
    for (int i = 1; i <= count; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "Measurement Record %05d.json", i);
        tree.Add(folder, name, std::size_t(150 + i % 97));
    }
}

// ---------------------------------------------------------------------------------------------

enum Contents : unsigned {
    kNothing = 0,
    kMixed = 1,
    kSizes = 2,
    kFlatRoot = 4,   // flatCount names in the root folder
    kFlatFolder = 8, // flatCount names in a folder of their own
};

struct IdentityCase {
    const char* name;
    uint32_t mode;
    uint32_t totalMB, reservedMB, systemMB;
    uint32_t formatCode;
    const char* userLabel;
    const char* systemLabel;
    std::size_t loaderSize;
    std::size_t rootFileSize;
    unsigned userContents, systemContents;
    int flatCount;
    const char* userChecksum;
    const char* systemChecksum; // "missing" when no system image is built
};
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

void Fill(Tree& tree, unsigned contents, int flatCount) {
    if (contents & kMixed) {
        AddMixed(tree);
    }
    if (contents & kSizes) {
        AddSizes(tree, "\\sizes");
    }
    if (contents & kFlatRoot) {
        AddFlat(tree, "\\", flatCount);
    }
    if (contents & kFlatFolder) {
        AddFlat(tree, "\\Records", flatCount);
    }
}

class ImageIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(ImageIdentity, BuildGivesTheRecordedBytes) {
    const IdentityCase& c = GetParam();
    // The plug-in's clock reads this; with it the time zone plays no part, but fix that too.
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();

    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string loader = dir.Write("loader.bin", Content(c.loaderSize, 7));
    const std::string rootFile =
        c.rootFileSize ? dir.Write("Root File.ini", Content(c.rootFileSize, 8)) : "";
    Tree user(dir.File("user-src"));
    Fill(user, c.userContents, c.flatCount);
    Tree system(dir.File("system-src"));
    Fill(system, c.systemContents, c.flatCount);

    PackerPtr packer(NewPacker());
    ASSERT_TRUE(packer) << ModuleError();
    ASSERT_EQ(packer->Configure(c.mode, loader.c_str(), rootFile.c_str(), c.totalMB, c.reservedMB,
                                c.systemMB, c.userLabel, c.systemLabel, c.formatCode),
              1)
        << ErrorText(packer.get());
    user.Register(packer.get(), false);
    system.Register(packer.get(), true);
    const std::string userImage = dir.File("user.img");
    const std::string systemImage = dir.File("system.img");
    ASSERT_EQ(packer->Build(userImage.c_str(), systemImage.c_str()), 1) << ErrorText(packer.get());

    const std::string userChecksum = ImageChecksum(userImage);
    const std::string systemChecksum = ImageChecksum(systemImage);
    EXPECT_EQ(userChecksum, c.userChecksum) << "user image";
    EXPECT_EQ(systemChecksum, c.systemChecksum) << "system image";
    if (userChecksum != c.userChecksum || systemChecksum != c.systemChecksum) {
        std::printf("%s now gives:\n     \"%s\",\n     \"%s\"}\n", c.name, userChecksum.c_str(),
                    systemChecksum.c_str());
    }
}

// formatCode: placement of the root file in the low bits (1 user, 2 system), forced FAT type
// and cluster selector above (as the host encodes them).
const IdentityCase kCases[] = {
    // FAT12 user volume alone, loader inside it, the root file in it, a flat folder that grows.
    {"Fat12InsideRootFile", 0, 4, 0, 0, 1, "USER DISK", "", 5000, 2000,
     kMixed | kSizes | kFlatFolder, kNothing, 300,
     "25d4f6aa53afeebc36a58b4a5804cc8f6b1e4e3e60e89ec0b759437d7665d64c", "missing"},
    // FAT16 user volume with a 16 KiB loader area in front, a FAT16 system volume holding the
    // root file, a few thousand colliding names in one folder.
    {"Fat16Ahead16System", 1, 30, 1, 8, 2, "USER", "sys", 100, 600, kMixed | kSizes | kFlatFolder,
     kMixed | kSizes, 2000, "8934357ecc1e2600fb088f0a28dc97b62c31198a9c322c42438ba261a4721a2d",
     "67f0d08d93968f853429023bf72af4708ad4aadb9a9562c716572e5ff0bf243e"},
    // FAT32 user volume behind an 8 KiB loader area, its root folder filled with colliding
    // names; a FAT12 system volume with no label.
    {"Fat32Ahead8System", 2, 700, 0, 4, 1, "ELEVENCHARS", "", 8192, 1, kMixed | kSizes | kFlatRoot,
     kSizes, 1000, "a9b3420ba118b9d7247bddc3c5f5681a9481c142f3141ac2a93795a4fe266e19",
     "51e24d348049bb89d5597d366b85497c93c89a770848b3d2b519cd3bd32b7e39"},
    // A FAT16 volume of forced 64-sector clusters, no root file, no loader program bytes.
    {"Fat16ForcedLargeClusters", 2, 200, 0, 0, 2u << 28 | 1u << 24, "", "", 0, 0, kMixed | kSizes,
     kNothing, 0, "8b108617835aaf03438e810a39770d7ab55d2e07f88f7d56b895e87bc686d2a4", "missing"},
};

INSTANTIATE_TEST_SUITE_P(Builds, ImageIdentity, ::testing::ValuesIn(kCases),
                         kt48::test::CaseName());

} // namespace
