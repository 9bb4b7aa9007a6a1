// Drafts changed in the folder by other programs: one ledger entry per settled change in the
// form the route edits record, editors' temporary files and renames, bursts, removals to the
// trash and archive, and no entry for a state the ledger already knows — with change notices and
// with the sweep that stands in for them.
#include <gtest/gtest.h>

#include <chrono>

#include "core/fs.h"
#include "core/json_util.h"
#include "sync/folder_edits.h"
#include "sync_fixture.h"

using namespace zephra;
using zephra::test::SyncFixture;
namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Recorded {
    std::string action;
    std::string id;
    std::optional<std::string> content;
    bool operator==(const Recorded&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Recorded& r) {
    return out << r.action << " " << r.id << " [" << r.content.value_or("-") << "]";
}

struct Folder {
    SyncFixture f;
    std::unique_ptr<FolderEdits> edits;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::int64_t seenSeq = 0;

    explicit Folder(bool notices) {
        fs::create_directories(f.drafts());
        edits = std::make_unique<FolderEdits>(*f.ledger, f.applier->folders(),
                                              FolderEdits::QueuedText{}, notices);
    }
    void start() { edits->start(now); }
    // Lets the given time pass in quarter seconds, as the server's timer does.
    void pass(std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 250ms) {
            now += 250ms;
            edits->tick(now, true);
        }
    }
    // The entries recorded since the last call.
    std::vector<Recorded> recorded() {
        std::vector<Recorded> out;
        for (const auto& row : f.ledger->getLedgerAfter(seenSeq, 100000)) {
            const json::object metadata = parseJson(row.at("metadata").as_string()).as_object();
            std::optional<std::string> content;
            if (metadata.contains("content")) content = metadata.at("content").as_string().c_str();
            out.push_back({row.at("action").as_string().c_str(),
                           row.at("entity_id").as_string().c_str(), content});
            seenSeq = row.at("seq").as_int64();
        }
        return out;
    }
};

class FolderEditsTest : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(FolderEditsTest, WritesRenamesAndRemovalsEachRecordOneEntry) {
    Folder d(GetParam());
    d.f.writeDraft("before.md", "# There at the start\n");
    d.start();
    d.pass(1500ms);
    EXPECT_TRUE(d.recorded().empty()) << "what is there at the start is not an edit";

    d.f.writeDraft("a.md", "# A\n");
    d.pass(1500ms);
    EXPECT_EQ(d.recorded(), (std::vector<Recorded>{{"create", "a.md", "# A\n"}}));

    // An editor's save: a temporary file written, then renamed over the draft.
    writeFileAtomic(d.f.drafts() / ".a.md.swp", "swap");
    writeFileAtomic(d.f.drafts() / "a.md.tmp", "# A, edited\n");
    fs::rename(d.f.drafts() / "a.md.tmp", d.f.drafts() / "a.md");
    fs::remove(d.f.drafts() / ".a.md.swp");
    d.pass(1500ms);
    EXPECT_EQ(d.recorded(), (std::vector<Recorded>{{"update", "a.md", "# A, edited\n"}}));

    // A burst of saves inside a second: one entry with the last text.
    for (int i = 1; i <= 5; ++i) {
        d.f.writeDraft("a.md", "# A, save " + std::to_string(i) + "\n");
        d.pass(250ms);
    }
    d.pass(1500ms);
    EXPECT_EQ(d.recorded(), (std::vector<Recorded>{{"update", "a.md", "# A, save 5\n"}}));

    // Moved within the folder: the old name goes, the new one comes.
    fs::rename(d.f.drafts() / "a.md", d.f.drafts() / "b.md");
    d.pass(1500ms);
    auto moved = d.recorded();
    std::sort(moved.begin(), moved.end(),
              [](const Recorded& x, const Recorded& y) { return x.id < y.id; });
    EXPECT_EQ(moved, (std::vector<Recorded>{{"delete", "a.md", std::nullopt},
                                            {"create", "b.md", "# A, save 5\n"}}));

    // To the trash and the archive by hand, and removed outright.
    d.f.writeDraft("c.md", "# C\n");
    d.f.writeDraft("e.md", "# E\n");
    d.pass(1500ms);
    d.recorded();
    fs::create_directories(d.f.dir.path() / "_TRASH");
    fs::create_directories(d.f.dir.path() / "_ARCHIVE");
    fs::rename(d.f.drafts() / "b.md", d.f.dir.path() / "_TRASH" / "b.md");
    fs::rename(d.f.drafts() / "c.md", d.f.dir.path() / "_ARCHIVE" / "c.md");
    fs::remove(d.f.drafts() / "e.md");
    d.pass(1500ms);
    auto removed = d.recorded();
    std::sort(removed.begin(), removed.end(),
              [](const Recorded& x, const Recorded& y) { return x.id < y.id; });
    EXPECT_EQ(removed, (std::vector<Recorded>{{"delete", "b.md", std::nullopt},
                                              {"archive", "c.md", std::nullopt},
                                              {"delete", "e.md", std::nullopt}}));
    // A removal says what this server had seen of the draft.
    const auto b = d.f.ledger->getLatestLedgerEntry("draft", "b.md");
    EXPECT_TRUE(parseJson(b->at("metadata").as_string()).as_object().contains("seen_until"));
    EXPECT_TRUE(b->at("checksum").is_string());
}

TEST_P(FolderEditsTest, AnEditMovedToTheTrashBeforeItSettledReachesTheLedgerFirst) {
    Folder d(GetParam());
    d.start();
    d.f.writeDraft("n.md", "# N\n");
    d.pass(1500ms);
    d.recorded();
    d.f.writeDraft("n.md", "# N, last words\n");
    fs::create_directories(d.f.dir.path() / "_TRASH");
    fs::rename(d.f.drafts() / "n.md", d.f.dir.path() / "_TRASH" / "n.md");
    d.pass(1500ms);
    EXPECT_EQ(d.recorded(), (std::vector<Recorded>{{"update", "n.md", "# N, last words\n"},
                                                   {"delete", "n.md", std::nullopt}}));
}

TEST_P(FolderEditsTest, StatesTheLedgerKnowsRecordNothing) {
    Folder d(GetParam());
    d.start();
    // The server's own writes: an entry recorded with the text (a route edit, a peer's entry
    // applied), an offline draft not yet flushed, hidden staged files, names that are no drafts.
    d.f.writeDraft("route.md", "# Route\n");
    d.f.ledger->recordSyncEntry("create", "route.md", "draft", {{"content", "# Route\n"}});
    d.f.run(d.f.applier->_applyLedgerEntry(
        SyncFixture::entry("draft", "peer.md", "create", "2030-01-01T00:00:00.000Z",
                           {{"content", "# From the peer\n"}}),
        d.f.peer));
    d.f.writeDraft("offline.md", "# Offline\n");
    d.f.ledger->saveOfflineDraft("create", std::string("# Offline\n"), "offline.md", std::nullopt);
    // A peer's older edit applied after a newer one: the draft holds the text recorded last,
    // though another entry carries a later time.
    d.f.ledger->recordSyncEntry("update", "late.md", "draft", {{"content", "newer time"}},
                                std::nullopt, std::nullopt, std::string("dev-b"),
                                std::string("2030-01-02T00:00:00.000Z"));
    d.f.ledger->recordSyncEntry("update", "late.md", "draft", {{"content", "applied last"}},
                                std::nullopt, std::nullopt, std::string("dev-c"),
                                std::string("2030-01-01T00:00:00.000Z"));
    d.f.writeDraft("late.md", "applied last");
    d.f.writeDraft(".route.md.sync-L9", "staged");
    d.f.writeDraft("route.md.conflict.dev.2030-01-01T00-00-00.000Z", "copy");
    d.f.writeDraft("000_TEMPLATE.md", "# Template\n");
    const std::int64_t before = d.f.ledger->maxSeq();
    d.pass(1500ms);
    EXPECT_EQ(d.f.ledger->maxSeq(), before);
    // A route deletion records its own entry first; the file going is then nothing new.
    d.f.ledger->recordSyncEntry("delete", "route.md", "draft", {});
    fs::remove(d.f.drafts() / "route.md");
    d.pass(1500ms);
    EXPECT_EQ(d.f.ledger->maxSeq(), before + 1);
}

TEST_P(FolderEditsTest, AThousandFilesCopiedAtOnceAreAThousandEntries) {
    Folder d(GetParam());
    d.start();
    for (int i = 0; i < 1000; ++i) {
        writeFileAtomic(d.f.drafts() / ("bulk-" + std::to_string(i) + ".md"),
                        "# Bulk " + std::to_string(i) + "\n", 0644, Flush::later);
    }
    d.pass(1500ms);
    const auto recorded = d.recorded();
    ASSERT_EQ(recorded.size(), 1000u);
    std::set<std::string> ids;
    for (const auto& r : recorded) {
        EXPECT_EQ(r.action, "create");
        ids.insert(r.id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(NoticesAndSweep, FolderEditsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Notices" : "Sweep"; });

TEST(FolderEdits, ChangesMadeWhileRecordingIsOffAreNotRecordedWhenItIsSwitchedOn) {
    Folder d(true);
    d.start();
    d.f.writeDraft("kept.md", "# Kept\n");
    for (int i = 0; i < 8; ++i) {
        d.now += 250ms;
        d.edits->tick(d.now, false);
    }
    d.pass(1500ms);
    EXPECT_TRUE(d.recorded().empty());
    // Followed again from here on (the ledger never had the draft: its first entry creates it).
    d.f.writeDraft("kept.md", "# Kept, edited\n");
    d.pass(1500ms);
    EXPECT_EQ(d.recorded(), (std::vector<Recorded>{{"create", "kept.md", "# Kept, edited\n"}}));
}
