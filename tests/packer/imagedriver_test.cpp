// The packer's image-file driver and clock hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "packer/imagedriver.h"

#include <filesystem>
#include <iterator>
#include <system_error>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// File helpers on the standard library alone, so that this suite also runs under Wine.
uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : uint64_t(size);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

class ImageDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        path = dir.File("disk.img");
        std::ofstream(path, std::ios::binary | std::ios::trunc);
    }
    void TearDown() override { ImageDriverClose(); }
    void Resize(uint64_t bytes) {
        std::error_code ec;
        std::filesystem::resize_file(path, bytes, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    kt48::test::TempDir dir;
    std::string path;
};

TEST_F(ImageDriver, FillStoresTheSixOperations) {
    FatDriverOps ops = {};
    EXPECT_EQ(ImageDriverFill(nullptr), FatErrNullPointer);
    ASSERT_EQ(ImageDriverFill(&ops), 0);
    EXPECT_EQ(ops.Open, ImageDriverOpen);
    EXPECT_EQ(ops.Close, ImageDriverClose);
    EXPECT_EQ(ops.GetDiskInfo, ImageDriverGetDiskInfo);
    EXPECT_EQ(ops.ReadSectors, ImageDriverReadSectors);
    EXPECT_EQ(ops.WriteSectors, ImageDriverWriteSectors);
    EXPECT_EQ(ops.Flush, ImageDriverFlush);
}

TEST_F(ImageDriver, OpenOfAMissingFileFailsAndCreatesNothing) {
    const std::string missing = dir.File("missing.img");
    EXPECT_EQ(ImageDriverOpen(missing.c_str()), FatErrImageOpen);
    EXPECT_EQ(FileSize(missing), 0u);
    std::ifstream probe(missing);
    EXPECT_FALSE(probe.good());
    EXPECT_EQ(ImageDriverOpen(nullptr), FatErrImageOpen);
}

TEST_F(ImageDriver, DiskInfoReportsWholeSectorsOfTheFile) {
    uint8_t sector[512] = {1};
    ASSERT_EQ(ImageDriverOpen(path.c_str()), 0);
    ASSERT_EQ(ImageDriverWriteSectors(0, 1, sector), 0);
    FatDiskInfo info = {};
    ASSERT_EQ(ImageDriverGetDiskInfo(&info), 0);
    EXPECT_EQ(info.totalSectors, 1u);
    EXPECT_EQ(info.media, 0xF8u);
    EXPECT_EQ(info.heads, 0u);
    EXPECT_EQ(info.sectorsPerTrack, 0u);
    EXPECT_EQ(info.bytesPerSector, 512u);
    EXPECT_EQ(ImageDriverGetDiskInfo(nullptr), FatErrNullPointer);
    ImageDriverClose();
    Resize(1000);
    ASSERT_EQ(ImageDriverOpen(path.c_str()), 0);
    ASSERT_EQ(ImageDriverGetDiskInfo(&info), 0);
    EXPECT_EQ(info.totalSectors, 1u); // 1000 bytes, rounded down
}

TEST_F(ImageDriver, ReadingPastTheEndExtendsWithZeros) {
    uint8_t sector[512];
    std::fill(sector, sector + 512, 0x77);
    ASSERT_EQ(ImageDriverOpen(path.c_str()), 0);
    ASSERT_EQ(ImageDriverWriteSectors(0, 1, sector), 0);
    ASSERT_EQ(ImageDriverReadSectors(64, 1, sector), 0);
    for (uint8_t b : sector)
        ASSERT_EQ(b, 0);
    ASSERT_EQ(ImageDriverClose(), 0);
    EXPECT_EQ(FileSize(path), 65u * 512);
    // Sectors that exist: the length stays.
    ASSERT_EQ(ImageDriverOpen(path.c_str()), 0);
    uint8_t two[1024];
    ASSERT_EQ(ImageDriverReadSectors(0, 2, two), 0);
    ASSERT_EQ(ImageDriverClose(), 0);
    EXPECT_EQ(FileSize(path), 65u * 512);
}

TEST_F(ImageDriver, SectorsBeyondFourGibibytes) {
    // Sector 9,000,000 lies at byte 4,608,000,000: past 2^32.
    const uint32_t far = 9000000;
    uint8_t out[1024];
    for (int i = 0; i < 1024; ++i)
        out[i] = uint8_t(i * 13);
    ASSERT_EQ(ImageDriverOpen(path.c_str()), 0);
    ASSERT_EQ(ImageDriverWriteSectors(far, 2, out), 0);
    uint8_t in[1024] = {};
    ASSERT_EQ(ImageDriverReadSectors(far, 2, in), 0);
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
    FatDiskInfo info = {};
    ASSERT_EQ(ImageDriverGetDiskInfo(&info), 0);
    EXPECT_EQ(info.totalSectors, far + 2);
    ASSERT_EQ(ImageDriverClose(), 0);
    EXPECT_EQ(FileSize(path), uint64_t(far + 2) * 512);
    // Nothing wrapped around into the first 4 GiB.
    ASSERT_EQ(ImageDriverOpen(path.c_str()), 0);
    ASSERT_EQ(ImageDriverReadSectors(far - 8388608, 1, in), 0);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(in[i], 0);
}

TEST_F(ImageDriver, OperationsWithoutAnOpenFileFail) {
    uint8_t sector[512];
    FatDiskInfo info;
    EXPECT_LT(ImageDriverReadSectors(0, 1, sector), 0);
    EXPECT_LT(ImageDriverWriteSectors(0, 1, sector), 0);
    EXPECT_LT(ImageDriverGetDiskInfo(&info), 0);
    EXPECT_EQ(ImageDriverClose(), 0);
    EXPECT_EQ(ImageDriverFlush(), 0);
}

TEST_F(ImageDriver, MixedTransfersMatchAModelOfTheFile) {
    // Sequential runs, direction switches, rereads of buffered data and reads past the end,
    // against a plain byte array.
    std::vector<uint8_t> model;
    auto write = [&](uint32_t first, uint32_t count, uint8_t seed) {
        std::vector<uint8_t> data(size_t(count) * 512);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(seed + i * 31);
        ASSERT_EQ(ImageDriverWriteSectors(first, count, data.data()), 0);
        const size_t end = size_t(first + count) * 512;
        if (model.size() < end)
            model.resize(end, 0);
        std::copy(data.begin(), data.end(), model.begin() + size_t(first) * 512);
    };
    auto read = [&](uint32_t first, uint32_t count) {
        std::vector<uint8_t> data(size_t(count) * 512, 0xCC);
        ASSERT_EQ(ImageDriverReadSectors(first, count, data.data()), 0);
        const size_t end = size_t(first + count) * 512;
        if (model.size() < end)
            model.resize(end, 0);
        ASSERT_TRUE(std::equal(data.begin(), data.end(), model.begin() + size_t(first) * 512))
            << "sectors " << first << "+" << count;
    };
    ASSERT_EQ(ImageDriverOpen(path.c_str()), 0);
    for (uint32_t s = 0; s < 300; ++s)
        write(64 + s, 1, uint8_t(s)); // a long sequential run through the stream buffer
    read(100, 4);
    write(364, 2, 7);
    read(364, 2);
    read(500, 1); // extends
    write(10, 3, 9);
    write(13, 1, 11);
    read(0, 20);
    write(501, 1, 13);
    read(499, 3);
    FatDiskInfo info = {};
    ASSERT_EQ(ImageDriverGetDiskInfo(&info), 0);
    EXPECT_EQ(info.totalSectors, model.size() / 512);
    ASSERT_EQ(ImageDriverFlush(), 0);
    ASSERT_EQ(ImageDriverClose(), 0);
    EXPECT_EQ(ReadFileBytes(path), model);
}

// Sectors read past the end are zeros at once and the file grows to them when it closes; a small
// write reaches the file at once (the library's cache is the one that holds writes back).
TEST_F(ImageDriver, SmallWritesReachTheFileAtOnceAndGrowthAtClose) {
    uint8_t sector[512];
    std::fill(sector, sector + 512, 0x55);
    ASSERT_EQ(ImageDriverOpen(path.c_str()), 0);
    ASSERT_EQ(ImageDriverWriteSectors(0, 1, sector), 0);
    std::vector<uint8_t> eight(8 * 512, 0xCC);
    ASSERT_EQ(ImageDriverReadSectors(0, 8, eight.data()), 0); // one written, seven beyond
    EXPECT_TRUE(
        std::all_of(eight.begin(), eight.begin() + 512, [](uint8_t b) { return b == 0x55; }));
    EXPECT_TRUE(std::all_of(eight.begin() + 512, eight.end(), [](uint8_t b) { return b == 0; }));
    FatDiskInfo info = {};
    ASSERT_EQ(ImageDriverGetDiskInfo(&info), 0);
    EXPECT_EQ(info.totalSectors, 8u);
    EXPECT_EQ(FileSize(path), 512u);
    ASSERT_EQ(ImageDriverFlush(), 0);
    ASSERT_EQ(ImageDriverClose(), 0);
    EXPECT_EQ(FileSize(path), 8u * 512);
    EXPECT_EQ(ReadFileBytes(path)[511], 0x55);
    EXPECT_FALSE(ImageDriverTakeFailure());
}

// Small and large writes, rewrites, overlaps and reads past the end, near the start and far out,
// against a plain byte array; the file equals it once closed.
TEST_F(ImageDriver, SmallAndLargeWritesMatchAModelOfTheFile) {
    std::vector<uint8_t> model;
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    ASSERT_EQ(ImageDriverOpen(path.c_str()), 0);
    for (int step = 0; step < 6000; ++step) {
        const uint32_t kind = next() % 10;
        // Mostly near the start (rewrites), now and then far out (growth).
        const uint32_t first = kind < 6 ? next() % 64 : next() % 8192;
        const uint32_t count = kind == 9 ? 1 + next() % 40 : 1 + next() % 8;
        const size_t end = size_t(first + count) * 512;
        if (model.size() < end)
            model.resize(end, 0);
        std::vector<uint8_t> data(size_t(count) * 512);
        if (kind < 7 || kind == 9) {
            for (uint8_t& b : data)
                b = uint8_t(next());
            ASSERT_EQ(ImageDriverWriteSectors(first, count, data.data()), 0);
            std::copy(data.begin(), data.end(), model.begin() + size_t(first) * 512);
        } else {
            ASSERT_EQ(ImageDriverReadSectors(first, count, data.data()), 0);
            ASSERT_TRUE(std::equal(data.begin(), data.end(), model.begin() + size_t(first) * 512))
                << "step " << step << ": sectors " << first << "+" << count;
        }
    }
    FatDiskInfo info = {};
    ASSERT_EQ(ImageDriverGetDiskInfo(&info), 0);
    EXPECT_EQ(info.totalSectors, model.size() / 512);
    ASSERT_EQ(ImageDriverClose(), 0);
    EXPECT_EQ(ReadFileBytes(path), model);
    EXPECT_FALSE(ImageDriverTakeFailure());
}

#if !defined(_WIN32) // a file-size limit (RLIMIT_FSIZE) in a child process
// A write or growth the host refuses is reported where the driver sees it (a write at once, a
// growth at Close) and kept until taken, across Close and a new Open: the library drops the errors
// of its last write-backs.
TEST_F(ImageDriver, AHostFailureIsKeptUntilTaken) {
    enum : int { Kept = 10, WriteNotRefused, CloseNotRefused, NotKept, KeptTwice, Setup };
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 512, 64 * 512};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ImageDriverOpen(path.c_str()) != 0)
            ::_exit(Setup);
        std::vector<uint8_t> sectors(16 * 512, 0x11);
        if (ImageDriverWriteSectors(48, 16, sectors.data()) != 0 || ImageDriverTakeFailure())
            ::_exit(Setup);
        if (ImageDriverWriteSectors(60, 16, sectors.data()) != FatErrImageWrite) // direct
            ::_exit(WriteNotRefused);
        ImageDriverClose();
        if (!ImageDriverTakeFailure())
            ::_exit(NotKept);
        if (ImageDriverTakeFailure())
            ::_exit(KeptTwice);
        if (ImageDriverOpen(path.c_str()) != 0)
            ::_exit(Setup);
        if (ImageDriverWriteSectors(64, 1, sectors.data()) != FatErrImageWrite) // not held
            ::_exit(WriteNotRefused);
        if (ImageDriverClose() != FatErrImageWrite) // the disk is 65 sectors long
            ::_exit(CloseNotRefused);
        if (ImageDriverOpen(path.c_str()) != 0 ||
            ImageDriverReadSectors(100, 1, sectors.data()) != 0)
            ::_exit(Setup); // zeros, and a disk that long
        if (ImageDriverClose() != FatErrImageWrite)
            ::_exit(CloseNotRefused);
        ::_exit(ImageDriverTakeFailure() ? Kept : NotKept);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), Kept);
    EXPECT_EQ(FileSize(path), 64u * 512);
}
#endif

#if !defined(_WIN32) // POSIX time-zone rules (TZ with a daylight-saving rule, setenv, tzset)
class ZoneScope {
  public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool hadOld_ = false;
    std::string old_;
};

TEST(ImageClock, LocalStandardTimeWithoutDaylightSaving) {
    // One hour east of UTC, with daylight saving in force all year.
    ZoneScope zone("AAA-1BBB,J1/0,J365/25");
    FatClock clock = {};
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(ImageClockHook(&clock), 0);
    std::tm local = {};
    localtime_r(&before, &local);
    ASSERT_EQ(local.tm_isdst, 1) << "the zone rule should put daylight saving in force";
    // Expected: UTC + 1 hour (standard time), not + 2.
    const std::time_t standard = before + 3600;
    std::tm expected = {};
    gmtime_r(&standard, &expected);
    EXPECT_EQ(clock.dst, 0);
    EXPECT_EQ(clock.hour, expected.tm_hour);
    EXPECT_EQ(clock.day, expected.tm_mday);
    EXPECT_EQ(clock.month, expected.tm_mon);
    EXPECT_EQ(clock.year, expected.tm_year);
    EXPECT_EQ(clock.weekDay, expected.tm_wday);
    EXPECT_EQ(clock.yearDay, expected.tm_yday);
    EXPECT_NEAR(clock.minute * 60 + clock.second, expected.tm_min * 60 + expected.tm_sec, 2);
    EXPECT_EQ(ImageClockHook(nullptr), FatErrNullPointer);
}
#endif

} // namespace
