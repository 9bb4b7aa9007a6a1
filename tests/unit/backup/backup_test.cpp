/*
 * Exercises backup and restore end to end on real files: makeInstallation builds a small tree with
 * an SQLite database in a temporary folder, writeBackup packs it, and verifyBackup and
 * restoreBackup read the archive back. Results are compared with the source by name and bytes
 * through tree, and by row counts for the database. The damage cases either alter a good archive
 * or build one member by member, so that contents and manifest can be made to disagree. Each test
 * has its own TempDir and shares no state with the others.
 */
#include "backup/backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "backup/archive_io.h"
#include "core/fs.h"
#include "core/json_util.h"
#include "support/temp_dir.h"

namespace zephra::backup {
namespace {

using test::TempDir;

// The standard fixes the output of mt19937, so a seed gives the same bytes on each run. Such bytes
// barely compress, so the 3 MiB clip stays about that large inside an archive.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// Every regular file under root, by relative name, with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
    // A sorted map lets two trees be compared with == whatever order the directories are walked
    // in. Folders get no entry, so an empty one goes unnoticed here.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).generic_string()] = readFile(e.path());
    return out;
}

// Owns one SQLite connection for its scope. Opening creates a missing file, but not the folder
// around it.
struct Db {
    sqlite3* db = nullptr;
    explicit Db(const fs::path& p) {
        EXPECT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
        // In WAL mode recent commits may sit in users.db-wal until a checkpoint, so the main file
        // alone can lag behind the database.
        exec("PRAGMA journal_mode=WAL");
    }
    ~Db() { sqlite3_close(db); }
    // ASSERT_EQ returns from exec alone: a failed statement marks the test failed, but the caller
    // runs on.
    void exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "");
    }
    long long count(const std::string& table) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr);
        sqlite3_step(st);
        const long long n = sqlite3_column_int64(st, 0);
        // Must come before the connection closes: sqlite3_close refuses with SQLITE_BUSY while a
        // statement is still open.
        sqlite3_finalize(st);
        return n;
    }
};

// A small installation: configuration, ideas, media, a live database, and what a backup leaves
// out (models, logs, a half-written temporary file, the database's side files).
void makeInstallation(const TempDir& dir, const fs::path& app, const fs::path& data) {
    // dir.write takes names relative to the temporary folder, so dir/elsewhere/data becomes
    // "elsewhere/data" here.
    const auto relApp = fs::relative(app, dir.path()).string();
    const auto relData = fs::relative(data, dir.path()).string();
    json::object config{{"port", 8004}, {"auth_token", "secret-token"}};
    // The configuration names the data folder, by its absolute path, only when it is not the
    // application folder.
    if (app != data) config["data_dir"] = data.string();
    dir.write(relApp + "/zephrahold_config.json", toPrettyJson(config));
    // Owner-only access is set after the write, when the file exists; the first test expects the
    // restored copy to have the same mode.
    fs::permissions(app / "zephrahold_config.json", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    dir.write(relApp + "/zephrahold_peers.json", "[]\n");
    dir.write(relApp + "/models/ggml-base.bin", randomBytes(1000, 1));
    dir.write(relApp + "/logs/server.log", "log line\n");
    dir.write(relData + "/DRAFTS/Idée_été.md", "# Idée d'été\n\n**Tags:** 夏, été\n");
    dir.write(relData + "/DRAFTS/.Idée_été.md.tmp-abc123", "half");
    dir.write(relData + "/PACKAGES/done.md", "# Done\n");
    dir.write(relData + "/_TRASH/old.md", "# Old\n");
    dir.write(relData + "/MEDIA/Idée_été/original/clip.bin", randomBytes(3 << 20, 2));
    // Opened after the writes above because they have made the data folder by then. Closing at the
    // end of the function leaves a finished database with two users.
    Db db(data / "users.db");
    db.exec("CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT)");
    db.exec("INSERT INTO users(name) VALUES ('ann'), ('bo')");
}

TEST(Backup, RestoresEveryFileByteForByteAndLeavesOutWhatTheProgramBringsBack) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    makeInstallation(dir, app, app);
    Db open(app / "users.db");  // the server still has it open
    const fs::path archive = dir.path() / "out" / "b.tar.zst";
    // Nothing here creates "out", so writeBackup has to. It lies outside app, which keeps the
    // archive out of tree(app) below.
    const auto summary = writeBackup({app, app, {}}, archive);
    EXPECT_EQ(summary.files, 7u);  // config, peers, 3 drafts, the clip, users.db
    // The clip alone is exactly 3 MiB, so the other files must push the sum above it.
    EXPECT_GT(summary.bytes, 3u << 20);
    EXPECT_EQ(verifyBackup(archive).files.size(), 7u);

    const fs::path restored = dir.path() / "restored";
    restoreBackup(archive, restored);
    auto before = tree(app);
    auto after = tree(restored);
    for (auto it = before.begin(); it != before.end();) {
        const std::string& name = it->first;
        // Worked out before the erase below, since name refers into the map entry that may go.
        const bool leftOut = name.rfind("models/", 0) == 0 || name.rfind("logs/", 0) == 0 ||
                             name.find(".tmp-") != std::string::npos || name == "users.db" ||
                             name.find("users.db-") != std::string::npos;
        it = leftOut ? before.erase(it) : std::next(it);
    }
    // The database copy need not match the live file byte for byte, so it is dropped from both
    // sides and judged by its rows further down.
    after.erase("users.db");
    EXPECT_EQ(after, before);
    // tree lists no folders, so an empty "models" would slip past the comparison above.
    EXPECT_FALSE(fs::exists(restored / "models"));
    EXPECT_FALSE(fs::exists(restored / ".restoring"));
    EXPECT_EQ(Db(restored / "users.db").count("users"), 2);
    EXPECT_EQ(fs::status(restored / "zephrahold_config.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Backup, ASeparateDataFolderIsRestoredBesideTheConfigurationThatNamesIt) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    const fs::path data = dir.path() / "elsewhere" / "data";
    makeInstallation(dir, app, data);
    const fs::path archive = dir.path() / "b.tar.gz";
    writeBackup({app, data, {}}, archive);
    const fs::path restored = dir.path() / "restored";
    const auto manifest = restoreBackup(archive, restored);
    EXPECT_TRUE(manifest.separateDataDir);
    EXPECT_EQ(readFile(restored / "data" / "DRAFTS" / "Idée_été.md"),
              "# Idée d'été\n\n**Tags:** 夏, été\n");
    const auto config = parseJson(readFile(restored / "zephrahold_config.json"));
    // The old value was dir/elsewhere/data. The restored configuration must name the new place,
    // while other keys such as the token come through unchanged.
    EXPECT_EQ(config.at("data_dir").as_string(), (restored / "data").string());
    EXPECT_EQ(config.at("auth_token").as_string(), "secret-token");
}

TEST(Backup, TheSuffixChoosesTheCompressor) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    makeInstallation(dir, app, app);
    const std::map<std::string, std::string> magic = {
        {"a.tar.zst", "\x28\xb5\x2f\xfd"}, {"a.tar.gz", "\x1f\x8b"}, {"a.tgz", "\x1f\x8b"}};
    for (const auto& [name, head] : magic) {
        writeBackup({app, app, {}}, dir.path() / name);
        // Compares as many leading bytes as the expected head has: four for .tar.zst, two for
        // .tar.gz and .tgz, which share one head.
        EXPECT_EQ(readFile(dir.path() / name).substr(0, head.size()), head) << name;
    }
}

// Each transaction adds two rows to pairs, so every committed state has an even count. An odd
// count in a restored copy would mean the backup caught half a transaction.
TEST(Backup, TheDatabaseCopyIsOneCommittedStateWhileWritersGoOn) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    makeInstallation(dir, app, app);
    {
        Db db(app / "users.db");
        db.exec("CREATE TABLE pairs(n INTEGER)");
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        Db db(app / "users.db");
        // Makes the writer wait up to five seconds for a lock; without it a moment of contention
        // would fail its exec and so the test.
        sqlite3_busy_timeout(db.db, 5000);
        while (!stop)
            db.exec("BEGIN; INSERT INTO pairs VALUES (1); INSERT INTO pairs VALUES (2); COMMIT");
    });
    // Gives the writer time to commit some rows, since each copy must hold more than none.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<fs::path> archives;
    for (int i = 0; i < 3; ++i) {
        archives.push_back(dir.path() / ("b" + std::to_string(i) + ".tar.zst"));
        writeBackup({app, app, {}}, archives.back());
    }
    // The thread uses stop and app by reference, so it is ended and joined before either goes out
    // of scope.
    stop = true;
    writer.join();
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const fs::path restored = dir.path() / ("r" + std::to_string(i));
        restoreBackup(archives[i], restored);
        Db copy(restored / "users.db");
        EXPECT_EQ(copy.count("pairs") % 2, 0) << "a transaction was torn";
        EXPECT_GT(copy.count("pairs"), 0);
        EXPECT_EQ(copy.count("users"), 2);
    }
}

// Writes an archive by hand: members as given, then a manifest listing manifestFiles.
void handMade(const fs::path& out, const std::vector<std::pair<std::string, std::string>>& members,
              std::vector<ManifestEntry> manifestFiles) {
    // members and manifestFiles are written as given, with no check that they agree, which is what
    // lets a case list a file it does not hold or the reverse.
    ArchiveWriter w(out, ArchiveFormat::tarGzip);
    for (const auto& [name, bytes] : members) w.addBytes(name, bytes);
    Manifest m;
    m.created = "2027-01-04T00:00:00Z";
    m.serverVersion = "test";
    m.files = std::move(manifestFiles);
    w.addBytes(kManifestName, toPrettyJson(m.toJson()));
    w.finish();
}

TEST(Backup, ADamagedArchiveIsRefusedNamingTheFileAndRestoresNothing) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    makeInstallation(dir, app, app);
    const fs::path good = dir.path() / "good.tar.gz";
    writeBackup({app, app, {}}, good);
    const std::string bytes = readFile(good);

    // make writes the bad archive to the path it is given. An empty expected is found in any
    // message, so those cases ask only for a BackupError.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string expected;  // part of the message
    };
    const auto goodEntry = [](std::string name, std::string bytes) {
        return std::make_pair(std::move(name), std::move(bytes));
    };
    std::vector<Case> cases = {
        {"flipped byte",
         [&](const fs::path& p) {
             std::string b = bytes;
             // XOR with a non-zero value is sure to change the byte. The clip makes up nearly the
             // whole archive, so the middle lies within its data.
             b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x55);
             writeFileAtomic(p, b);
         },
         ""},
        {"cut short",
         [&](const fs::path& p) { writeFileAtomic(p, bytes.substr(0, bytes.size() / 2)); }, ""},
        {"not listed",
         [&](const fs::path& p) {
             handMade(p, {goodEntry("app/a.md", "a"), goodEntry("app/extra.md", "x")},
                      {{"app/a.md", 1,
                        "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"}});
         },
         "app/extra.md: not listed"},
        {"wrong contents",
         [&](const fs::path& p) {
             // The entry is the one used for "a" in the case above. The member "b" has the same
             // size of 1, so size alone cannot tell them apart.
             handMade(p, {goodEntry("app/a.md", "b")},
                      {{"app/a.md", 1,
                        "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"}});
         },
         "app/a.md: its contents do not match"},
        {"missing",
         [&](const fs::path& p) {
             handMade(p, {}, {{"app/gone.md", 1, "00"}});
         },
         "app/gone.md: listed in the manifest but missing"},
        {"no manifest",
         [&](const fs::path& p) {
             // Written directly because handMade adds a manifest every time.
             ArchiveWriter w(p, ArchiveFormat::tarGzip);
             w.addBytes("app/a.md", "a");
             w.finish();
         },
         "has no manifest"},
        {"leaves its folder",
         [&](const fs::path& p) {
             // Joined to the target as it stands, "app/.." cancels out and the second ".." climbs
             // out of the target, ending at dir/escaped.md, the path checked at the end of the
             // loop.
             handMade(p, {goodEntry("app/../../escaped.md", "e")},
                      {{"app/../../escaped.md", 1,
                        "3f79bb7b435b05321651daefd374cdc681dc06faa65e374e38337b88ca046dea"}});
         },
         "outside the backup's folders"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bad = dir.path() / (c.name + ".tar.gz");
        c.make(bad);
        // The escaping name is put to restoreBackup alone; the other cases must be refused by both
        // calls.
        if (c.name != "leaves its folder") {
            try {
                verifyBackup(bad);
                // Not fatal, so the restore check and the remaining cases still run. An exception
                // of another type is not caught and fails the test.
                ADD_FAILURE() << "verify accepted it";
            } catch (const BackupError& e) {
                EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            }
        }
        const fs::path target = dir.path() / ("restore-" + c.name);
        try {
            restoreBackup(bad, target);
            ADD_FAILURE() << "restore accepted it";
        } catch (const BackupError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        // A refused restore may leave the target folder behind, but nothing in it, not even
        // members that were read before the damage.
        EXPECT_TRUE(!fs::exists(target) || fs::is_empty(target));
        EXPECT_FALSE(fs::exists(dir.path() / "escaped.md"));
    }
}

TEST(Backup, RestoreRefusesAFolderThatHoldsSomething) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    makeInstallation(dir, app, app);
    const fs::path archive = dir.path() / "b.tar.zst";
    writeBackup({app, app, {}}, archive);
    dir.write("busy/keep.txt", "mine");
    EXPECT_THROW(restoreBackup(archive, dir.path() / "busy"), BackupError);
    EXPECT_EQ(readFile(dir.path() / "busy" / "keep.txt"), "mine");
}

TEST(Backup, ABackupFolderInsideTheDataIsNotBackedUpAgain) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    makeInstallation(dir, app, app);
    // The third field lists folders to leave out. one.tar.zst already lies in app/backups when the
    // second backup runs, so without the exclusion it would be packed into two.tar.zst.
    writeBackup({app, app, {app / "backups"}}, app / "backups" / "one.tar.zst");
    const auto second = writeBackup({app, app, {app / "backups"}}, app / "backups" / "two.tar.zst");
    for (const auto& f : verifyBackup(second.file).files)
        EXPECT_EQ(f.path.find("backups/"), std::string::npos) << f.path;
}

}  // namespace
}  // namespace zephra::backup
