// Path confinement and atomic writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "core/fs.h"
#include "core/json_util.h"
#include "support/temp_dir.h"

using namespace zephra;
using zephra::test::TempDir;
namespace stdfs = std::filesystem;

// Covers two helpers that guard files on disk and two that handle JSON text. confineTo takes a
// folder and a relative name and gives a path only if the name stays inside once links are
// followed; the test builds links that leave, return or dangle and runs a table of names over
// them. writeFileAtomic must either replace a file completely or leave the old one untouched. The
// JSON tests fix the exact output text and the order of keys.
TEST(ConfineTo, RejectsNamesThatLeaveTheFolder) {
    TempDir dir;
    dir.write("base/inside.txt", "x");
    dir.write("outside.txt", "y");
    stdfs::create_directories(dir.path() / "base" / "sub");
    stdfs::create_symlink(dir.path() / "outside.txt", dir.path() / "base" / "link.txt");
    stdfs::create_directory_symlink(dir.path(), dir.path() / "base" / "uplink");
    // Dangling links: nothing at their target yet, so a write through them would create it there.
    stdfs::create_symlink(dir.path() / "not-yet-outside.txt", dir.path() / "base" / "dangling.txt");
    stdfs::create_directory_symlink(dir.path() / "gone", dir.path() / "base" / "gone-dir");
    stdfs::create_symlink("sub/later.txt", dir.path() / "base" / "dangling-inside.txt");
    const auto base = dir.path() / "base";
    struct Case {
        const char* name;
        bool allowed;
    };
    // Names with a "." or ".." part are refused by their form, even "./inside.txt", which would
    // stay in the folder. A plain name that does not exist yet is allowed, so new files can be
    // created.
    const Case cases[] = {
        {"inside.txt", true},
        {"sub/new.txt", true},
        {"not-yet-there.txt", true},
        {"../outside.txt", false},
        {"sub/../../outside.txt", false},
        {"./inside.txt", false},
        {"sub/./x", false},
        {"/etc/passwd", false},
        {"", false},
        {"..", false},
        {".", false},
        {"link.txt", false},
        {"uplink/outside.txt", false},
        {"uplink/base/inside.txt", true},  // leaves through a link but lands back inside
        {"dangling.txt", false},
        {"gone-dir/new.txt", false},
        {"dangling-inside.txt", false},  // where it lands is only known once it exists
    };
    for (const auto& c : cases) {
        auto result = confineTo(base, c.name);
        EXPECT_EQ(result.has_value(), c.allowed) << c.name;
        if (result) {
            // The result is the joined path as given, not the resolved one, even for the name that
            // passes through a link.
            EXPECT_EQ(*result, base / c.name);
        }
    }
    // The explicit length keeps the zero byte in the name. Passed as a plain C string it would end
    // after "a", which is an acceptable name, and the check would prove nothing.
    EXPECT_FALSE(confineTo(base, std::string("a\0b", 3)).has_value());
}

TEST(WriteFileAtomic, ReplacesWholeContentAndLeavesNoTemporaryFiles) {
    TempDir dir;
    auto target = dir.path() / "state.json";
    writeFileAtomic(target, "first version, rather long", 0600);
    // No mode is passed, so the default replaces the 0600 of the first write; the check at the end
    // expects 0644.
    writeFileAtomic(target, "second");
    EXPECT_EQ(readFile(target), "second");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
    // The mode of the last write applies.
    EXPECT_EQ(stdfs::status(target).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                  stdfs::perms::others_read);
}

TEST(WriteFileAtomic, FailureNamesThePathAndKeepsTheOldFile) {
    TempDir dir;
    EXPECT_THROW(
        {
            try {
                writeFileAtomic(dir.path() / "missing-folder" / "x.md", "data");
            } catch (const std::runtime_error& e) {
                // The message is checked inside and the exception thrown again, because
                // EXPECT_THROW sees only the type and still needs an exception to reach it.
                EXPECT_NE(std::string(e.what()).find("missing-folder/x.md"), std::string::npos);
                throw;
            }
        },
        std::runtime_error);
    // A read-only folder cannot take the temporary file: the old content stays.
    auto target = dir.write("ro/keep.txt", "old");
    stdfs::permissions(dir.path() / "ro", stdfs::perms::owner_read | stdfs::perms::owner_exec);
    // Root may write to the folder whatever its permission bits say, so the failure can only be
    // expected for other users.
    if (::geteuid() != 0) {
        EXPECT_THROW(writeFileAtomic(target, "new"), std::runtime_error);
        EXPECT_EQ(readFile(target), "old");
    }
    // Removing the file inside needs write permission on its folder, so the permission is given
    // back before the temporary folder goes away.
    stdfs::permissions(dir.path() / "ro", stdfs::perms::owner_all);
}

TEST(JsonText, PrettyAndCompactForms) {
    auto v = parseJson(R"({"a": {"b": [1, 2.5, true, null, "x\"y"]}, "e": {}, "l": [], "d": 1.0})");
    // A double with a whole value keeps its ".0", so reading the text again gives a double and not
    // an integer. Empty objects and arrays stay on one line in the pretty form too.
    EXPECT_EQ(toJson(v), R"({"a":{"b":[1,2.5,true,null,"x\"y"]},"e":{},"l":[],"d":1.0})");
    EXPECT_EQ(toPrettyJson(v),
              "{\n  \"a\": {\n    \"b\": [\n      1,\n      2.5,\n      true,\n      null,\n"
              "      \"x\\\"y\"\n    ]\n  },\n  \"e\": {},\n  \"l\": [],\n  \"d\": 1.0\n}");
    EXPECT_THROW(parseJson("{"), std::invalid_argument);
}

TEST(JsonText, EraseKeepsTheOrderOfTheOtherKeys) {
    auto o = parseJson(R"({"a": 1, "b": 2, "c": 3, "d": 4})").as_object();
    // The plain erase of a Boost.JSON object moves the last entry into the gap, which would give
    // a, d, c here.
    eraseKeyStable(o, "b");
    EXPECT_EQ(toJson(o), R"({"a":1,"c":3,"d":4})");
    // Erasing a key that is not there changes nothing and does not throw.
    eraseKeyStable(o, "zz");
    EXPECT_EQ(toJson(o), R"({"a":1,"c":3,"d":4})");
}
