// Backups of a running server: written by `zephrahold-server --backup` while the server takes
// writes, checked by --verify, restored by --restore into a fresh folder and started there; and
// the scheduled backups with their status route.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "support/multipart_body.h"
#include "support/server_process.h"
#include "users_test_support.h"

using namespace zephra::test;
namespace json = boost::json;
namespace fs = std::filesystem;

// POSIX leaves this declaration to the program. It hands the test's own environment to the spawned
// command.
extern char** environ;

namespace {

// The code stays -1 for a command that did not exit by itself, which differs from the 0 and 1 the
// tests expect.
struct CommandRun {
    int code = -1;
    std::string output;
};

// Runs the server program with args, standard output and error captured together.
CommandRun runServerCommand(const std::vector<std::string>& args) {
    TempDir out;
    // The output goes to a file rather than a pipe: nobody reads while waitpid blocks, and a full
    // pipe would stall the command for good.
    const fs::path log = out.path() / "out.txt";
    std::vector<std::string> all = {ZEPHRA_SERVER_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of all, which must not change until the spawn is done.
    // posix_spawn wants writable char pointers and a closing null.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Runs after descriptor 1 has been opened on the file. As a duplicate, descriptor 2 shares its
    // file offset, so errors and normal output do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    CommandRun r;
    // A command killed by a signal has no exit status and is reported as -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log);
    r.output.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

json::value answer(const HttpAnswer& a) {
    // EXPECT and not ASSERT, because ASSERT can be used only in functions returning void. A wrong
    // status is recorded and the body is still parsed.
    EXPECT_EQ(a.status, 200u) << a.body;
    return a.json();
}

std::string postJson(const ServerProcess& s, const std::string& target, const json::object& body) {
    auto a =
        s.request({"POST", target, json::serialize(body), {{"Content-Type", "application/json"}}});
    // Accepts the different success codes of the routes, such as 200, 201 or 202.
    EXPECT_LT(a.status, 300u) << target << ": " << a.body;
    return a.body;
}

// filename -> content of every draft the server lists.
std::map<std::string, std::string> drafts(const ServerProcess& s, const std::string& route) {
    // The map is sorted by filename, which gives the tests a stable order to pick from and lets
    // two listings be compared with ==. It serves /api/packages as well.
    std::map<std::string, std::string> out;
    const auto listing = answer(s.get(route));
    for (const auto& d : listing.as_array())
        out[std::string(d.at("filename").as_string())] = std::string(d.at("content").as_string());
    return out;
}

const char* kLongPassword = "a long enough password";

// The password setting makes the server create its first administrator at start, which the logins
// below need.
ServerProcess::Options options() {
    ServerProcess::Options o;
    o.configJson = std::string(R"({"users": {"initial_admin_password": ")") + kAdminPassword +
                   R"("}, "sync": {"record_local_edits": true}})";
    return o;
}

}  // namespace

// Fills a server with drafts, a package, a media file, a job, a share and a comment, and notes
// what it lists. It then backs up while one draft is being saved, restores into a new folder, and
// compares what a second server lists there with the notes.
TEST(BackupRestore, ABackupTakenUnderWritesRestoresEveryKindOfRecord) {
    TempDir root;
    const fs::path app = root.path() / "app";
    ServerProcess server(app, options());
    UsersApi api(server);

    for (int i = 0; i < 30; ++i)
        postJson(server, "/api/drafts/new", {{"title", "Idea " + std::to_string(i) + " été"}});
    auto names = drafts(server, "/api/drafts");
    ASSERT_EQ(names.size(), 30u);
    // The first two filenames in sorted order are two different drafts: one is rewritten during
    // the backup, the other is promoted and must come back unchanged.
    const std::string busy = names.begin()->first;
    const std::string promoted = std::next(names.begin())->first;
    const std::string package(
        boost::json::parse(postJson(server, "/api/drafts/promote", {{"filename", promoted}}))
            .at("package")
            .as_string());

    const std::string boundary = "----backupBoundary";
    const std::string media(300000, 'm');
    auto up = server.request({"POST",
                              "/api/media/upload",
                              multipartBody(boundary, {formField("idea", "Idea 5 été"),
                                                       formFile("file", "voice.bin", media)}),
                              {{"Content-Type", "multipart/form-data; boundary=" + boundary}}});
    ASSERT_EQ(up.status, 200u) << up.body;
    // This is here to leave a job in the list. Whether the fetch succeeds does not matter, as only
    // job ids are compared later.
    postJson(server, "/api/media/ingest",
             {{"url", "http://127.0.0.1:9/nothing"}, {"idea", "Idea 6 été"}});

    const std::string admin = api.login("admin", kAdminPassword);
    const std::string edId = api.createUser(admin, "ed", kLongPassword, "editor");
    const std::string ed = api.login("ed", kLongPassword);
    api.send("POST", "/api/shares", admin,
             {{"entity_type", "draft"},
              {"entity_id", promoted},
              {"shared_with_user", edId},
              {"permission", "comment"}},
             201);
    api.send("POST", "/api/comments", ed,
             {{"entity_type", "draft"}, {"entity_id", promoted}, {"content", "Nice one"}}, 201);

    // These listings are taken before the writer starts, so none of its saves is in them and they
    // can serve as the fixed side of the comparisons.
    const auto historyBefore =
        answer(server.get("/api/history?filename=" + package + "&kind=package"));
    const auto jobsBefore = answer(server.get("/api/jobs"));
    const auto ledgerBefore = answer(server.get("/api/sync/ledger?after=0&limit=1000"));
    const auto draftsBefore = drafts(server, "/api/drafts");
    const auto packagesBefore = drafts(server, "/api/packages");

    // Saves of one draft go on while the backup runs.
    std::atomic<bool> stop{false};
    // The texts the writer can send are prepared in advance, for versions 0 to 99999. The thread
    // thus never touches the set, and no lock is needed.
    std::set<std::string> written;
    for (int i = 0; i < 100000; ++i)
        written.insert("# Busy\n\nversion " + std::to_string(i) + "\n");
    // The answers are ignored: a save that fails merely leaves the previous text in place, which
    // the check below accepts too.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            server.request({"POST",
                            "/api/drafts/save",
                            json::serialize(json::object{
                                {"filename", busy},
                                {"content", "# Busy\n\nversion " + std::to_string(i) + "\n"}}),
                            {{"Content-Type", "application/json"}}});
    });
    const fs::path archive = root.path() / "full.tar.zst";
    const CommandRun made =
        runServerCommand({"--app-dir", app.string(), "--backup", archive.string()});
    // The writer is stopped and joined before the first ASSERT. A failing ASSERT returns from the
    // test, and destroying a thread that is still joinable would end the whole program.
    stop = true;
    writer.join();
    ASSERT_EQ(made.code, 0) << made.output;
    EXPECT_NE(made.output.find("Backup written: "), std::string::npos) << made.output;

    const CommandRun verified = runServerCommand({"--verify", archive.string()});
    EXPECT_EQ(verified.code, 0) << verified.output;

    // A folder of its own, so that nothing of the running server's data can make a missing record
    // look restored.
    const fs::path restoredApp = root.path() / "restored";
    const CommandRun restored =
        runServerCommand({"--restore", archive.string(), "--app-dir", restoredApp.string()});
    ASSERT_EQ(restored.code, 0) << restored.output;

    server.stop();
    ServerProcess again(restoredApp, {});
    UsersApi againApi(again);
    auto draftsAfter = drafts(again, "/api/drafts");
    ASSERT_EQ(draftsAfter.count(busy), 1u);
    // The backup may have caught the draft before the first save or after some later one, so the
    // old text and any complete version pass. A mixture of two versions matches neither.
    EXPECT_TRUE(draftsAfter[busy] == draftsBefore.at(busy) || written.count(draftsAfter[busy]))
        << "a torn or unknown text: " << draftsAfter[busy];
    // The busy draft is taken out on both sides, and the remaining drafts must then match exactly.
    draftsAfter.erase(busy);
    auto expectedDrafts = draftsBefore;
    expectedDrafts.erase(busy);
    EXPECT_EQ(draftsAfter, expectedDrafts);
    EXPECT_EQ(drafts(again, "/api/packages"), packagesBefore);

    // The idea's name, percent-encoded: a space is %20 and "é" is its two UTF-8 bytes, %C3%A9.
    auto file = again.get("/media/Idea%205%20%C3%A9t%C3%A9/original/voice.bin");
    EXPECT_EQ(file.status, 200u) << file.body.substr(0, 200);
    // Compared as a plain condition, so that a failure does not print 300,000 bytes twice.
    EXPECT_TRUE(file.body == media) << "the media file came back changed";

    const auto jobsAfter = answer(again.get("/api/jobs"));
    std::set<std::int64_t> before, after;
    for (const auto& j : jobsBefore.as_array()) before.insert(j.at("id").as_int64());
    for (const auto& j : jobsAfter.as_array()) after.insert(j.at("id").as_int64());
    EXPECT_FALSE(before.empty());
    // std::includes needs sorted ranges, which the sets provide. More jobs afterwards are allowed:
    // ids {1} before and {1, 2} after pass, while {2} alone fails.
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));

    // Every ledger entry made before the backup began is there, unchanged.
    const auto ledgerAfter = answer(again.get("/api/sync/ledger?after=0&limit=1000"));
    const auto& entriesBefore = ledgerBefore.at("entries").as_array();
    const auto& entriesAfter = ledgerAfter.at("entries").as_array();
    // The restored ledger may be longer, since saves went on during the backup. The ASSERT also
    // keeps the loop below from reading past its end.
    ASSERT_GE(entriesAfter.size(), entriesBefore.size());
    ASSERT_FALSE(entriesBefore.empty());
    for (std::size_t i = 0; i < entriesBefore.size(); ++i)
        EXPECT_EQ(entriesAfter[i], entriesBefore[i]);

    const auto historyAfter =
        answer(again.get("/api/history?filename=" + package + "&kind=package"));
    EXPECT_FALSE(historyBefore.at("versions").as_array().empty());
    // The package was not touched by the writer, so its history must be equal and not merely
    // contained.
    EXPECT_EQ(historyAfter, historyBefore) << "every version is there";

    // Logging in again with the old password shows that the account and its stored hash came
    // through the restore.
    const std::string edAgain = againApi.login("ed", kLongPassword);
    auto comments = againApi.get("/api/comments?entity=draft&id=" + promoted, edAgain);
    ASSERT_EQ(comments.at("comments").as_array().size(), 1u) << json::serialize(comments);
    EXPECT_EQ(comments.at("comments").as_array()[0].at("content"), "Nice one");
    EXPECT_EQ(again.token(), server.token()) << "the same server token";
}

// Checks that an archive cut short is refused with exit code 1 and a reason, and that a backup of
// a folder without a configuration is refused too.
TEST(BackupRestore, ADamagedArchiveIsRefusedByVerifyAndRestore) {
    TempDir root;
    const fs::path app = root.path() / "app";
    {
        // The server lives in this block only, so this backup is made from its folder after the
        // server object is gone.
        ServerProcess server(app, {});
        postJson(server, "/api/drafts/new", {{"title", "Keep me"}});
    }
    const fs::path archive = root.path() / "b.tar.gz";
    ASSERT_EQ(runServerCommand({"--app-dir", app.string(), "--backup", archive.string()}).code, 0);
    std::string bytes;
    {
        std::ifstream in(archive, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Keeps the first two thirds, 2000 of 3000 bytes, say: the beginning is intact and the end is
    // missing.
    bytes.resize(bytes.size() * 2 / 3);
    const fs::path cut = root.path() / "cut.tar.gz";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the command reads it.
    std::ofstream(cut, std::ios::binary) << bytes;
    const CommandRun verified = runServerCommand({"--verify", cut.string()});
    EXPECT_EQ(verified.code, 1);
    EXPECT_NE(verified.output.find("Backup damaged: "), std::string::npos) << verified.output;
    const CommandRun restored =
        runServerCommand({"--restore", cut.string(), "--app-dir", (root.path() / "r").string()});
    EXPECT_EQ(restored.code, 1);
    EXPECT_NE(restored.output.find("Restore failed: "), std::string::npos) << restored.output;
    // A refused restore must leave nothing half-written: the target is either absent or empty.
    EXPECT_TRUE(!fs::exists(root.path() / "r") || fs::is_empty(root.path() / "r"));
    const CommandRun none = runServerCommand({"--app-dir", (root.path() / "nothing").string(),
                                              "--backup", (root.path() / "x.tar.zst").string()});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.output.find("No Zephrahold configuration"), std::string::npos) << none.output;
}

TEST(BackupRestore, ScheduledBackupsKeepTheNewestAndReportTheLast) {
    TempDir root;
    const fs::path app = root.path() / "app";
    ServerProcess::Options o;
    // Every 4 seconds, keeping two.
    o.configJson = R"({"backup": {"every_hours": 0.0011, "keep": 2}})";
    ServerProcess server(app, o);
    EXPECT_NE(server.console().find("[OK] Backups every 0.0011 hours into"), std::string::npos)
        << server.console();
    postJson(server, "/api/drafts/new", {{"title", "Scheduled"}});
    json::object status;
    for (int i = 0; i < 200; ++i) {
        status = answer(server.get("/api/backup")).as_object();
        std::size_t count = 0;
        // Searching from position 0 backwards makes this a test for the prefix, so other files in
        // the folder are not counted.
        for (const auto& e : fs::directory_iterator(app / "backups"))
            count += e.path().filename().string().rfind("zephrahold-backup-", 0) == 0;
        // Two archives alone do not show that older ones are removed, so the loop also sleeps at
        // least 61 times 100 ms, 6.1 seconds, longer than one interval of 0.0011 × 3600 = 3.96
        // seconds. It gives up after 200 rounds.
        if (count == 2 && status.at("last").is_object() && i > 60) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(status.at("last").is_object()) << json::serialize(status);
    const auto& last = status.at("last").as_object();
    EXPECT_EQ(last.at("ok"), true);
    EXPECT_EQ(last.at("error"), "");
    EXPECT_GT(last.at("bytes").as_int64(), 0);
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(app / "backups"))
        kept.push_back(e.path().filename());
    // Counts everything in the folder, unlike the loop above, so a leftover partial file would
    // fail here as well.
    EXPECT_EQ(kept.size(), 2u) << "older archives removed";
    // The status gives the bare file name, which is joined to the backups folder to check that the
    // archive it reports is a sound one.
    EXPECT_EQ(
        runServerCommand(
            {"--verify", (app / "backups" / std::string(last.at("file").as_string())).string()})
            .code,
        0);

    // Asked for now while another runs or not: started, or refused as running.
    auto now = server.request({"POST", "/api/backup", "", {}});
    EXPECT_TRUE(now.status == 202u || now.status == 409u) << now.body;
}

TEST(BackupRestore, AFailedBackupIsShownWithItsReasonAndNoServerPath) {
    TempDir root;
    const fs::path app = root.path() / "app";
    ServerProcess::Options o;
    // The backup folder is a file: every backup fails.
    o.configJson = R"({"backup": {"dir": "blocked"}})";
    ServerProcess server(app, o);
    // Written before the backup is asked for, so the relative folder name "blocked" in the app
    // directory already belongs to a plain file.
    std::ofstream(app / "blocked") << "not a folder";
    auto started = server.request({"POST", "/api/backup", "", {}});
    // The request is answered with 202 although the backup will fail: it runs on its own, and the
    // outcome shows up in the status, hence the polling for up to about 10 seconds.
    ASSERT_EQ(started.status, 202u) << started.body;
    json::object status;
    for (int i = 0; i < 100; ++i) {
        status = answer(server.get("/api/backup")).as_object();
        if (status.at("last").is_object()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(status.at("last").is_object());
    EXPECT_EQ(status.at("last").at("ok"), false);
    const std::string error(status.at("last").at("error").as_string());
    EXPECT_FALSE(error.empty());
    // The reason is sent to clients, so it must not reveal where the server keeps its files. The
    // failure is also expected on the console.
    EXPECT_EQ(error.find(app.string()), std::string::npos) << error;
    EXPECT_NE(server.console().find("[--] Backup failed: "), std::string::npos);
}
