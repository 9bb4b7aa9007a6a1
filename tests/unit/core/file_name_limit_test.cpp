// Names at the file name limit: cutting at character boundaries, temporary names beside long
// names, atomic writes of 255-byte names, and recognising our own temporary files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "core/fs.h"
#include "core/temp_files.h"
#include "core/text.h"
#include "support/temp_dir.h"

using namespace zephra;
using zephra::test::TempDir;
namespace stdfs = std::filesystem;

namespace {

// Checks the byte limit for file names from three sides: fitFileName, which shortens a stem so
// that its tail still fits, the writers that need a temporary name beside the target, and the
// function that recognises such names later. Lengths are counted in bytes, not characters, so the
// tests build names from one-, two- and three-byte characters with repeat. The temporary names
// must match what isTemporaryName accepts, and the tests feed the names of created files back into
// it.
std::string repeat(const std::string& unit, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += unit;
    return s;
}

}  // namespace

TEST(FileNameLimit, CutsOnlyAtCharacterBoundaries) {
    struct Case {
        std::string stem;
        std::string tail;
        size_t max;
        std::string expected;
    };
    // The tail is kept and the stem gives way. With a limit of 6, ".md" leaves 3 bytes: "abcdef"
    // becomes "abc", but of two 2-byte characters only one fits, so that result is 5 bytes long.
    const Case cases[] = {
        {"short", ".md", 255, "short.md"},
        {"abcdef", ".md", 6, "abc.md"},
        {"\xC3\xA9\xC3\xA9", ".md", 6, "\xC3\xA9.md"},  // 5 would split the second é
        {"\xC3\xA9\xC3\xA9", ".md", 7, "\xC3\xA9\xC3\xA9.md"},
        {"\xF0\x9F\x92\xA1x", "_1", 5, "_1"},  // the 4-byte character goes whole
        {"\xF0\x9F\x92\xA1x", "_1", 6, "\xF0\x9F\x92\xA1_1"},
        {"stem", "0123456789", 4, "0123"},  // a tail too long alone is cut
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fitFileName(c.stem, c.tail, c.max), c.expected) << c.stem << " " << c.max;
    }
    const std::string long3 = repeat("\xE6\x84\x8F", 100);  // 300 bytes
    const std::string fitted = fitFileName(long3, "_12.md");
    EXPECT_LE(fitted.size(), kMaxFileNameBytes);
    // A cut before a three-byte character can waste at most two bytes, so a shorter result would
    // mean that more was cut than needed.
    EXPECT_GE(fitted.size(), kMaxFileNameBytes - 2);
    EXPECT_TRUE(isValidUtf8(fitted));
    EXPECT_TRUE(fitsFileName(repeat("a", 255)));
    EXPECT_FALSE(fitsFileName(repeat("a", 256)));
}

TEST(FileNameLimit, AtomicWritesOfNamesAtTheLimit) {
    TempDir dir;
    for (const std::string& name :
         {repeat("A", 252) + ".md", repeat("\xC3\xA9", 126) + ".md", repeat("\xE6\x84\x8F", 85)}) {
        // Each name is exactly at the limit: 252 + 3, 126 * 2 + 3 and 85 * 3 bytes. Adding a
        // temporary suffix to the full name would make it too long for the file system.
        ASSERT_EQ(name.size(), 255u);
        writeFileAtomic(dir.path() / name, "one");
        // The first write creates the file and this one replaces it, so both cases run with a name
        // at the limit.
        writeFileAtomic(dir.path() / name, "two");
        EXPECT_EQ(readFile(dir.path() / name), "two");
    }
    // Only the three files: the temporary names were cut to fit and renamed away.
    int entries = 0;
    for (const auto& e : stdfs::directory_iterator(dir.path())) {
        ++entries;
        EXPECT_FALSE(isTemporaryName(e.path().filename().string()));
    }
    EXPECT_EQ(entries, 3);
}

TEST(FileNameLimit, TemporaryFilesFitAndFollowThePattern) {
    TempDir dir;
    for (const std::string& name :
         {std::string("IDEA.md"), repeat("x", 255), repeat("\xC3\xA9", 127) + "x"}) {
        // The same name is used twice while both files exist, so the two paths can differ only in
        // their random part. Each result carries an open descriptor that the caller has to close.
        TemporaryFile a = createTemporaryFile(dir.path(), name);
        TemporaryFile b = createTemporaryFile(dir.path(), name);
        ASSERT_GE(a.fd, 0) << name.size();
        ASSERT_GE(b.fd, 0);
        ::close(a.fd);
        ::close(b.fd);
        const std::string leaf = a.path.filename().string();
        EXPECT_NE(a.path, b.path);
        EXPECT_LE(leaf.size(), kMaxFileNameBytes);
        EXPECT_TRUE(isValidUtf8(leaf));
        EXPECT_TRUE(isTemporaryName(leaf)) << leaf;
    }
    // Searching backwards from position 0 can match only at the start, so this checks the prefix:
    // a short name appears uncut between the leading dot and ".tmp-".
    EXPECT_EQ(createTemporaryFile(dir.path(), "IDEA.md")
                  .path.filename()
                  .string()
                  .rfind(".IDEA.md.tmp-", 0),
              0u);
}

TEST(FileNameLimit, RecognisesOnlyOurTemporaryNames) {
    struct Case {
        const char* name;
        bool ours;
    };
    // The suffix needs exactly six letters or digits, so five, seven or an underscore fail. The
    // leading dot and the dot of ".tmp-" must be two separate characters: "..tmp-zzzzzz" passes
    // and ".tmp-a1B2c3" does not.
    const Case cases[] = {
        {".IDEA.md.tmp-a1B2c3", true},
        {".zephrahold_config.json.tmp-000000", true},
        {"..tmp-zzzzzz", true},
        {".upload-a1B2c3.part", true},
        {".upload.tmp-a1B2c3", true},
        {"IDEA.md.tmp-a1B2c3", false},  // no leading dot
        {".IDEA.md.tmp-a1B2c", false},
        {".IDEA.md.tmp-a1B2c34", false},
        {".IDEA.md.tmp-a1B2c_", false},
        {".IDEA.md", false},
        {".upload-a1B2c3.partial", false},
        {".upload-a1B2.part", false},
        {".tmp-a1B2c3", false},  // our names always have a name part before the suffix
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTemporaryName(c.name), c.ours) << c.name;
}
