// The idea store: the data folder's layout, finding an idea's draft, adding sections once, draft
// titles and the media folder read at each use.
#include "ideas/idea_store.h"

#include <gtest/gtest.h>

#include <map>

#include "core/app_config.h"
#include "core/fs.h"
#include "support/temp_dir.h"

namespace zephra::ideas {
namespace {

namespace fs = std::filesystem;

// A store on dir as application directory, with the configuration json (empty: defaults).
class StoreHolder {
  public:
    // The file must be written before load() reads it, and the store is made last because it takes
    // its folders from the loaded configuration.
    StoreHolder(const test::TempDir& dir, const std::string& json) : config_(dir.path()) {
        if (!json.empty()) writeFileAtomic(dir.path() / "zephrahold_config.json", json);
        config_.load();
        store_ = std::make_unique<IdeaStore>(config_, dir.path(), dir.path() / "bundle");
    }
    IdeaStore* operator->() { return store_.get(); }
    IdeaStore& operator*() { return *store_; }
    AppConfig& config() { return config_; }

  private:
    // Declared before the store so that it is destroyed after it; the store goes on reading
    // settings from it.
    AppConfig config_;
    std::unique_ptr<IdeaStore> store_;
};

// The holder is built directly in the caller's variable, without a copy or move, so the
// configuration the store works with keeps its address.
StoreHolder storeFor(const test::TempDir& dir, const std::string& json = "") {
    return StoreHolder(dir, json);
}

TEST(IdeaStoreTest, LayoutFollowsTheDataDirectory) {
    test::TempDir app;
    test::TempDir data;
    auto own = storeFor(app);
    // Without a data_dir setting the application directory itself holds the data.
    EXPECT_EQ(own->dataDir(), app.path());
    auto moved = storeFor(app, R"({"data_dir": ")" + data.path().string() + R"("})");
    const std::vector<std::pair<fs::path, std::string>> expected = {
        {moved->draftsDir(), "DRAFTS"},
        {moved->packagesDir(), "PACKAGES"},
        {moved->trashDir(), "_TRASH"},
        {moved->archiveDir(), "_ARCHIVE"},
        {moved->mediaDir(), "MEDIA"},
        {moved->templateFile(), "000_TEMPLATE.md"},
        {moved->needClarificationFile(), "NEEDCLARIFICATION.md"},
        {moved->clarifiedFile(), "clarified.md"},
    };
    for (const auto& [path, name] : expected) EXPECT_EQ(path, data.path() / name);
    // The paths above are known before any folder exists; this call is what creates the five
    // folders.
    moved->createFolders();
    for (const char* dir : {"DRAFTS", "PACKAGES", "_TRASH", "_ARCHIVE", "MEDIA"}) {
        EXPECT_TRUE(fs::is_directory(data.path() / dir)) << dir;
    }
}

TEST(IdeaStoreTest, FolderThatCannotBeMadeIsNamed) {
    test::TempDir app;
    // A plain file stands where the data folder should be, so no subfolder can be created beneath
    // it.
    app.write("blocker", "a file where the data folder should be");
    auto store = storeFor(app, R"({"data_dir": ")" + (app.path() / "blocker").string() + R"("})");
    try {
        store->createFolders();
        FAIL() << "a file in the way must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Creation failed, path = '"), std::string::npos);
    }
}

// A changed storage_path takes effect at the next call without a new store, while mediaDir() keeps
// the value it had when the store was made.
TEST(IdeaStoreTest, MediaFolderForNewFilesIsReadAtEachUse) {
    test::TempDir app;
    auto store = storeFor(app);
    EXPECT_EQ(store->ideaMediaDir("Kite"), app.path() / "MEDIA" / "Kite");
    store.config().update(
        boost::json::parse(R"({"media": {"storage_path": "ELSEWHERE"}})").as_object());
    EXPECT_EQ(store->ideaMediaDir("Kite"), app.path() / "ELSEWHERE" / "Kite");
    EXPECT_EQ(store->mediaDir(), app.path() / "MEDIA");  // the listed folder stays as at start
    // The idea name becomes a folder below the media folder, so an empty, absolute or climbing
    // name is refused. "a/../../b" goes down one level and up two, which ends outside.
    for (const char* bad : {"", "../out", "/etc", "a/../../b"}) {
        EXPECT_THROW(store->ideaMediaDir(bad), std::invalid_argument) << bad;
    }
}

// The rules run from strict to loose: the exact file name, the file name made from the title, then
// a search for the idea within a level-one heading in the first five lines.
TEST(IdeaStoreTest, FindsTheDraftByEachRule) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // under DRAFTS
        std::string idea;
        std::string expected;  // file name, empty for none
    };
    // In the first case both files would match by some rule, which shows that the exact name wins.
    // In the case beyond five lines the heading stands on line six, just out of reach.
    const std::vector<Case> cases = {
        {"exact name first",
         {{"My Idea.md", "x"}, {"MY_IDEA.md", "# My Idea"}},
         "My Idea",
         "My Idea.md"},
        {"title file name", {{"MY_IDEA.md", "no title"}}, "My Idea!", "MY_IDEA.md"},
        {"title search, any case",
         {{"other.md", "intro\n\n# The MY IDEA plan\n"}},
         "my idea",
         "other.md"},
        {"title beyond five lines", {{"other.md", "1\n2\n3\n4\n5\n# My Idea\n"}}, "My Idea", ""},
        {"title search beyond ASCII letters",
         {{"cafe.md", "# CAFÉ PLAN für ЖУРНАЛ\n"}},
         "Café plan FÜR журнал",
         "cafe.md"},
        {"heading of level two is no title", {{"other.md", "## My Idea\n"}}, "My Idea", ""},
        {"file that is not text skipped", {{"bad.md", "# My Idea \xff\n"}}, "My Idea", ""},
        {"other extensions ignored", {{"other.txt", "# My Idea\n"}}, "My Idea", ""},
        {"idea cannot climb out", {}, "../outside", ""},
    };
    for (const auto& c : cases) {
        test::TempDir data;
        fs::create_directories(data.path() / "DRAFTS");
        for (const auto& [name, body] : c.files) data.write("DRAFTS/" + name, body);
        // Lies beside DRAFTS with a heading that matches the last case, so a lookup that followed
        // "../outside" would find it and fail the test.
        data.write("outside.md", "# ../outside\n");
        auto found = storeFor(data)->findDraftFile(c.idea);
        if (c.expected.empty()) {
            // found is only dereferenced in the failure message, which is evaluated only when it
            // does hold a path.
            EXPECT_FALSE(found) << c.name << ": " << found->string();
        } else {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(found->filename().string(), c.expected) << c.name;
        }
    }
    // Here even the DRAFTS folder is absent; the answer is "none", not an exception.
    test::TempDir empty;
    EXPECT_FALSE(storeFor(empty)->findDraftFile("My Idea"));
}

// A section is written as two line breaks, the heading, a blank line, the text and a final break.
// The second section therefore follows two blank lines, because the first already ended its line.
TEST(IdeaStoreTest, AppendsEachHeadingOnce) {
    test::TempDir data;
    const fs::path draft = data.write("DRAFTS/MY_IDEA.md", "# My Idea\n\nNotes");
    auto store = storeFor(data);
    EXPECT_TRUE(store->appendSection("My Idea", "Transcript", "hello there"));
    EXPECT_EQ(readFile(draft), "# My Idea\n\nNotes\n\n## Transcript\n\nhello there\n");
    EXPECT_FALSE(store->appendSection("My Idea", "Transcript", "second"));
    EXPECT_TRUE(store->appendSection("My Idea", "Tags", "#x"));
    EXPECT_EQ(readFile(draft),
              "# My Idea\n\nNotes\n\n## Transcript\n\nhello there\n\n\n## Tags\n\n#x\n");
}

// The check looks for "## Transcript" as plain text, so "## Transcripts" in the middle of a line
// blocks the section. The result is false both for that and for an idea without a draft; callers
// cannot tell the two apart.
TEST(IdeaStoreTest, HeadingTextAnywhereCountsAsPresent) {
    test::TempDir data;
    const std::string body = "# My Idea\nsee the ## Transcripts of last week";
    const fs::path draft = data.write("DRAFTS/MY_IDEA.md", body);
    auto store = storeFor(data);
    EXPECT_FALSE(store->appendSection("My Idea", "Transcript", "text"));
    EXPECT_EQ(readFile(draft), body);
    EXPECT_FALSE(store->appendSection("Nobody", "Transcript", "text"));
}

// A heading in the first five lines gives the title, trimmed, with leading blank lines skipped.
// Otherwise the file name serves, with underscores turned into blanks, which also covers a file
// that is not valid text.
TEST(IdeaStoreTest, DraftTitlesFromFiles) {
    test::TempDir dir;
    dir.write("DRAFTS/SOLAR_KITE.md", "\n\n# Solar kite  \nbody\n");
    dir.write("DRAFTS/LATE_TITLE.md", "1\n2\n3\n4\n5\n# Too late\n");
    dir.write("DRAFTS/NOT_TEXT.md", "# Bad \xff\xfe bytes\n");
    dir.write("DRAFTS/notes.txt", "# Not a draft\n");
    // The folder sub.md is not taken for a draft, and the file inside it is not listed either.
    dir.write("DRAFTS/sub.md/inner.md", "# In a folder named like a draft\n");
    auto drafts = storeFor(dir)->draftTitles();
    // Collected in a map so that the order in which the folder is listed does not matter.
    std::map<std::string, std::string> titles;
    for (const auto& d : drafts) titles[d.name] = d.title;
    EXPECT_EQ(titles, (std::map<std::string, std::string>{{"LATE_TITLE", "LATE TITLE"},
                                                          {"NOT_TEXT", "NOT TEXT"},
                                                          {"SOLAR_KITE", "Solar kite"}}));
    test::TempDir empty;
    EXPECT_TRUE(storeFor(empty)->draftTitles().empty());
}

}  // namespace
}  // namespace zephra::ideas
