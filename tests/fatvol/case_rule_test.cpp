// One case rule for bytes 0x80-0xFF whatever the run-time's locale: only ASCII letters fold, so
// a short name's bytes, and which names count as one in a folder, are the same on every host.
// Each row sets a locale; at least one of them folds 0xE9 to 0xC9 in its own toupper, which is
// what the library used to follow (and then lost one of café.txt and CAFÉ.txt).
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fatvol/text.h"
#include "fixture.h"
#include "rawvolume.h"
#include "testutil.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// A Latin-1 locale compiled into a folder of this test's own (LOCPATH), so that the test needs
// no locale installed on the machine, only the sources Debian's locales package ships. Made once
// per process, when a test first asks for the locales.
class Latin1Locale {
  public:
    Latin1Locale() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kt48-locale.XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        m_dir = pattern;
        const std::string command =
            "localedef -i fr_FR -f ISO-8859-1 " + m_dir + "/fr_FR.ISO-8859-1 >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
            ::setenv("LOCPATH", m_dir.c_str(), 1);
    }
    ~Latin1Locale() {
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }

  private:
    std::string m_dir;
};

const std::vector<const char*>& Locales() {
    static const Latin1Locale latin1;
    static const std::vector<const char*> locales = {"C", "C.UTF-8", "fr_FR.ISO-8859-1"};
    return locales;
}
#else
// The msvcrt names of code pages: Windows-1252, the OEM code pages 850 and 437, and the system's
// OEM code page as the packer selects it.
const std::vector<const char*>& Locales() {
    static const std::vector<const char*> locales = {"C", ".1252", ".850", ".437", ".OCP"};
    return locales;
}
#endif

std::string Named(const char* locale) {
    return std::string("locale ") + locale;
}

// Sets each locale in turn (asserting that it exists), the C locale again at the end.
template <class Body> void InEveryLocale(Body body) {
    for (const char* locale : Locales()) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr)
            << Named(locale) << " (POSIX: localedef and the locales package)";
        body(locale);
        std::setlocale(LC_ALL, "C");
    }
}

TEST(CaseRule, TheLocalesIncludeOneThatFoldsBeyondAscii) {
    // Called through a pointer: glibc's inline toupper reads its table through a function marked
    // const, which the compiler may call once for all the locales.
    int (*volatile localeUpper)(int) = std::toupper;
    bool folds = false;
    InEveryLocale([&](const char*) { folds = folds || localeUpper(0xE9) == 0xC9; });
    EXPECT_TRUE(folds) << "no row would show a fold by the locale";
}

TEST(CaseRule, OnlyAsciiLettersFoldInEveryLocale) {
    InEveryLocale([](const char* locale) {
        for (int byte = 1; byte < 256; ++byte) {
            const int upper = byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
            EXPECT_EQ(NarrowCharUpper(uint8_t(byte)), upper) << Named(locale) << ", byte " << byte;
            char text[2] = {char(byte), 0};
            EXPECT_EQ(uint8_t(NarrowUpper(text)[0]), upper) << Named(locale) << ", byte " << byte;
            const char same[2] = {char(byte), 0};
            const char upperText[2] = {char(upper), 0};
            EXPECT_EQ(NarrowCompareNoCase(same, upperText, 1), 0) << Named(locale);
        }
        EXPECT_NE(NarrowCompareNoCase("CAF\xE9", "CAF\xC9", 4), 0) << Named(locale);
        EXPECT_NE(NarrowCompareNoCase("\xFF", "\xDF", 1), 0) << Named(locale);
    });
}

struct NamedFile {
    std::u16string name;
    std::string shortEntry; // its 11 bytes in the folder; empty for a generated one
};

// Names beyond ASCII that are short names themselves, so the low 8 bits of each unit become the
// short entry, upper-cased by the library's rule (é and É share the folder), and one that gets a
// generated short name, whose bytes pass through the same rule.
const NamedFile kFiles[] = {
    {u"caf\u00e9.txt", "CAF\xE9    TXT"},
    {u"CAF\u00c9.txt", "CAF\xC9    TXT"},
    {u"\u00dcber.txt", "\xDC"
                       "BER    TXT"},
    {u"na\u00efve.md", "NA\xEFVE   MD "},
    {u"stra\u00dfe.txt", "STRA\xDF"
                         "E  TXT"},
    {u"\u00ff.txt", "\xFF       TXT"},
    {u"plain.txt", "PLAIN   TXT"},
    {u"tr\u00e8s long.txt", ""},
};

Bytes Content(size_t index) {
    return Pattern(100 + index, uint32_t(index + 1));
}

// The packer's copy of each file (delete what answers to the name, then create it) keeps every
// file, and the volume holds the same bytes in every locale.
TEST(CaseRule, EveryLocaleKeepsEveryFileAndWritesTheSameBytes) {
    Bytes first;
    InEveryLocale([&](const char* locale) {
        MakeVolume(kFat16.fatType, kFat16.sectors);
        for (size_t i = 0; i < std::size(kFiles); ++i) {
            const std::u16string path = u"A:\\" + kFiles[i].name;
            FatDeleteFile(path.c_str());
            ASSERT_EQ(PutFile(path, Content(i)), 0) << Named(locale) << ", " << U8(kFiles[i].name);
        }
        for (size_t i = 0; i < std::size(kFiles); ++i)
            EXPECT_EQ(GetFile(u"A:\\" + kFiles[i].name), Content(i))
                << Named(locale) << ", " << U8(kFiles[i].name);
        FinishVolume();

        const Bytes partition = PartitionBytes();
        const RawVolume raw(partition);
        for (const NamedFile& f : kFiles) {
            if (!f.shortEntry.empty()) {
                EXPECT_TRUE(raw.Find(raw.RootCluster(), f.shortEntry).found)
                    << Named(locale) << ", " << U8(f.name);
            }
        }
        bool generated = false;
        for (uint64_t offset : raw.EntryOffsets(raw.RootCluster())) {
            const uint8_t* e = raw.bytes().data() + offset;
            if (e[0] == 'T' && e[1] == 'R' && e[11] != 0x0F)
                generated = e[2] == 0xE8 && std::memchr(e, '~', 8) != nullptr;
        }
        EXPECT_TRUE(generated) << Named(locale) << ": no generated TR\\xE8... short name";
        if (first.empty())
            first = partition;
        else
            EXPECT_TRUE(partition == first) << Named(locale) << ": the volume differs from "
                                            << Named(Locales().front()) << "'s";
    });
}

} // namespace
