// Loader packing on small host files: exact layouts and messages.
#include "packer/loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/case_name.h"
#include "scratch.h"

namespace fs = std::filesystem;
using namespace kt48::test;

namespace {

// Packs loader files into small disk images in a scratch directory, and compares the resulting
// files byte for byte with an expected layout built in memory. The shared fixture supplies the
// directory and a zeroed message buffer, and three parameterized suites build on it. One
// overwrites the gap inside an image, one fills a reserved area in front of the image, and one
// makes either kind of packing fail. A packing returns 1 on success and 0 on failure, with the
// reason in the message buffer.
class LoaderPacking : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

    // Must stay declared before dir_, whose initializer calls path() on it: members are
    // initialized in declaration order.
    ScratchDir scratch_;
    const fs::path& dir_ = scratch_.path();
    // Has to start as an empty string, because a failed packing keeps text it finds here, as the
    // last test shows.
    char errorText_[kPackerErrorTextSize] = {};
};

// An image as the builder leaves it: a partition table sector, the zero gap, then volume data.
Bytes SampleImage(std::size_t size) {
    Bytes image = Pattern(size, 7);
    // For the 40 KB image used below, bytes 0 to 511 keep the pattern, 512 to 32767 become zero
    // and 32768 to 40959 keep the pattern. A size of 0 skips the loop and gives an empty image.
    for (std::size_t i = 0; i < size && i < 64 * 512; ++i) {
        if (i >= 512) {
            image[i] = 0;
        }
    }
    return image;
}

struct InsideCase {
    const char* name;
    std::size_t loaderSize;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// struct. Without it a failure would print the raw bytes of the parameter.
void PrintTo(const InsideCase& c, std::ostream* os) {
    *os << c.name;
}

class PackInside : public LoaderPacking, public ::testing::WithParamInterface<InsideCase> {};

TEST_P(PackInside, WritesLoaderAtByte512AndKeepsLength) {
    const Bytes image = SampleImage(40 * 1024);
    const Bytes loader = Pattern(GetParam().loaderSize, 3);
    WriteBytes(dir_ / "user.img", image);
    WriteBytes(dir_ / "ubp.bin", loader);

    ASSERT_EQ(PackLoaderInside((dir_ / "user.img").string().c_str(),
                               (dir_ / "ubp.bin").string().c_str(), kLoaderInsideLimit, errorText_),
              1);
    EXPECT_STREQ(errorText_, "");
    // The expectation starts from the whole original image, so a changed partition sector, gap
    // byte or file length fails the comparison too. Even the 16384-byte loader ends inside the
    // zero gap, well before the volume data at 32768.
    Bytes expected = image;
    std::copy(loader.begin(), loader.end(), expected.begin() + kLoaderInsideOffset);
    EXPECT_EQ(ReadAll(dir_ / "user.img"), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PackInside,
                         ::testing::Values(InsideCase{"Empty", 0}, InsideCase{"Small", 100},
                                           InsideCase{"OneSector", 512},
                                           InsideCase{"Limit", 16384}),
                         kt48::test::CaseName());

struct AheadCase {
    const char* name;
    uint32_t area;
    std::size_t loaderSize;
    std::size_t imageSize;
};

void PrintTo(const AheadCase& c, std::ostream* os) {
    *os << c.name;
}

class PackAhead : public LoaderPacking, public ::testing::WithParamInterface<AheadCase> {};

// The builder leaves the image behind a zero area; the packing fills the area in place.
TEST_P(PackAhead, FillsTheLoaderAreaInFrontOfTheImage) {
    const AheadCase& c = GetParam();
    const Bytes image = SampleImage(c.imageSize);
    const Bytes loader = Pattern(c.loaderSize, 5);
    // With area 16384, a 100-byte loader and a 40960-byte image, the file is 57344 bytes long
    // before and after. The loader takes bytes 0 to 99, zeros stay up to 16383 and the image
    // begins at 16384.
    Bytes built(c.area, 0);
    built.insert(built.end(), image.begin(), image.end());
    WriteBytes(dir_ / "user.img", built);
    WriteBytes(dir_ / "ubp.bin", loader);

    ASSERT_EQ(PackLoaderAhead((dir_ / "user.img").string().c_str(),
                              (dir_ / "ubp.bin").string().c_str(), c.area, errorText_),
              1);
    EXPECT_STREQ(errorText_, "");
    Bytes expected = loader;
    expected.resize(c.area, 0);
    expected.insert(expected.end(), image.begin(), image.end());
    EXPECT_EQ(ReadAll(dir_ / "user.img"), expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2)
        << "no file of its own beside the image";
}

INSTANTIATE_TEST_SUITE_P(Layouts, PackAhead,
                         ::testing::Values(AheadCase{"Mode1SmallLoader", 16384, 100, 40 * 1024},
                                           AheadCase{"Mode2FullArea", 8192, 8192, 40 * 1024},
                                           AheadCase{"EmptyLoader", 8192, 0, 40 * 1024},
                                           AheadCase{"EmptyImage", 16384, 10, 0}),
                         kt48::test::CaseName());

// Failures: the message the host reads, and what is left of the files.
struct FailureCase {
    const char* name;
    bool ahead;            // PackLoaderAhead, else PackLoaderInside
    // The too-long cases use a loader one byte above this value, and their message quotes it, so
    // the two have to change together.
    uint32_t limit;        // limit or area
    int loaderSize;        // -1: no loader file
    const char* imageName; // nullptr: no image file
    const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class PackFailure : public LoaderPacking, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PackFailure, ReportsItsMessage) {
    const FailureCase& c = GetParam();
    const Bytes image = SampleImage(40 * 1024);
    // Without an image name the path is still formed, but nothing is written there, so the packer
    // gets a valid path to a file that does not exist.
    fs::path imagePath = dir_ / (c.imageName ? c.imageName : "user.img");
    if (c.imageName) {
        WriteBytes(imagePath, image);
    }
    const fs::path loaderPath = dir_ / "ubp.bin";
    if (c.loaderSize >= 0) {
        WriteBytes(loaderPath, Pattern(static_cast<std::size_t>(c.loaderSize), 9));
    }
    const int result = c.ahead ? PackLoaderAhead(imagePath.string().c_str(),
                                                 loaderPath.string().c_str(), c.limit, errorText_)
                               : PackLoaderInside(imagePath.string().c_str(),
                                                  loaderPath.string().c_str(), c.limit, errorText_);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(errorText_, c.message);
    if (c.imageName) {
        EXPECT_EQ(ReadAll(imagePath), image) << "a failed packing leaves the image as it was";
    }
    // Counts exactly the files that the test wrote. In the cases without an image this proves that
    // the failed call did not create one; in the others it rules out leftover temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()),
              (c.imageName ? 1 : 0) + (c.loaderSize >= 0 ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackFailure,
    ::testing::Values(
        FailureCase{"InsideLoaderTooLong", false, 16384, 16385, "user.img",
                    "Pack loader program can't large than 16384."},
        FailureCase{"InsideLoaderMissing", false, 16384, -1, "user.img",
                    "Pack loader program fail."},
        FailureCase{"InsideImageMissing", false, 16384, 100, nullptr, "Pack loader program fail."},
        FailureCase{"AheadLoaderTooLongMode2", true, 8192, 8193, "user.img",
                    "Pack loader program can't large than 8192."},
        FailureCase{"AheadLoaderTooLongMode1", true, 16384, 16385, "user.img",
                    "Pack loader program can't large than 16384."},
        FailureCase{"AheadLoaderMissing", true, 16384, -1, "user.img", "Pack loader program fail."},
        FailureCase{"AheadImageMissing", true, 16384, 100, nullptr, "Pack loader program fail."}),
    kt48::test::CaseName());

TEST_F(LoaderPacking, EarlierMessageIsKept) {
    std::snprintf(errorText_, sizeof errorText_, "earlier");
    // Both files are absent, so the call fails with 0, yet the buffer keeps its text. A caller
    // that shares one buffer over several steps therefore sees the first message.
    EXPECT_EQ(PackLoaderInside((dir_ / "none.img").string().c_str(),
                               (dir_ / "none.bin").string().c_str(), 16384, errorText_),
              0);
    EXPECT_STREQ(errorText_, "earlier");
}

} // namespace
