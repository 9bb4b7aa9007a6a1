// Crash safety: over many rounds a real server is killed with SIGKILL at a random moment while
// clients save drafts, score, promote and archive them, change the configuration, upload media
// and enqueue jobs. After every restart: each draft, package and upload is one whole version some
// request wrote, every acknowledged write is there, the configuration parses, every database
// passes its integrity check, no temporary file is left, and a job caught running is failed as
// the job queue says. ZEPHRA_CRASH_ROUNDS sets the number of rounds (default 8).
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/fs.h"
#include "core/json_util.h"
#include "core/temp_files.h"
#include "support/multipart_body.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

constexpr int kSavedFiles = 4;
constexpr int kOpsDrafts = 3;
const std::string kBoundary = "----zephraCrashBoundary";

// What the clients of one round sent and what the server acknowledged.
struct Ledger {
    std::mutex mutex;
    // draft name -> every content sent (in order) and how many of them were acknowledged
    std::map<std::string, std::vector<std::string>> sent;
    std::map<std::string, size_t> acked;
    std::set<std::string> scoreValues{"[1-10]"};  // the template's placeholder
    std::vector<std::string> archivedAcked;       // contents whose archive was acknowledged
    std::vector<std::string> qualitiesSent;
    size_t qualitiesAcked = 0;
    std::map<std::string, std::string> uploadsSent;  // file name -> bytes
    std::set<std::string> uploadsAcked;
    size_t requestsAcked = 0;
};

std::string draftText(const std::string& title, const std::string& filler) {
    return "# " + title + "\n**Date:** 2026-01-01\n**Status:** Draft\n**Tags:** crash\n\n" +
           "## Scores\n*   **Ease to Create:** [1-10]\n*   **Utility:** [1-10]\n\n" + filler +
           "\nEND OF DRAFT\n";
}

class Client {
  public:
    Client(std::uint16_t port, std::string token) : port_(port), token_(std::move(token)) {}

    // Sends one request; false once the server is gone.
    bool post(const std::string& target, const std::string& body, unsigned& status,
              const std::string& type = "application/json") {
        try {
            HttpCall call{"POST",
                          target,
                          body,
                          {{"Authorization", "Bearer " + token_}, {"Content-Type", type}}};
            status = httpRequest(port_, call).status;
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

  private:
    std::uint16_t port_;
    std::string token_;
};

std::string saveBody(const std::string& name, const std::string& content) {
    return zephra::toJson(boost::json::object{{"filename", name}, {"content", content}});
}

// Saves the same few drafts over and over with growing versions.
void saver(Client client, Ledger& ledger, int round) {
    for (int v = 0;; ++v) {
        const std::string name = "SAVED_" + std::to_string(v % kSavedFiles) + ".md";
        const std::string content =
            draftText("Saved r" + std::to_string(round) + " v" + std::to_string(v),
                      std::string(16 * 1024 + v % 7 * 1000, static_cast<char>('a' + v % 26)));
        {
            std::lock_guard lock(ledger.mutex);
            ledger.sent[name].push_back(content);
        }
        unsigned status = 0;
        if (!client.post("/api/drafts/save", saveBody(name, content), status)) return;
        if (status != 200) ADD_FAILURE() << "save answered " << status;
        std::lock_guard lock(ledger.mutex);
        ledger.acked[name] = ledger.sent[name].size();
        ++ledger.requestsAcked;
    }
}

// Scores and promotes the OPS drafts; saves and archives fresh ARCH drafts.
void operator_(Client client, Ledger& ledger, int round) {
    for (int n = 0;; ++n) {
        unsigned status = 0;
        const std::string ops = "OPS_" + std::to_string(n % kOpsDrafts) + ".md";
        const std::string value = std::to_string(round * 1000 + n);
        {
            std::lock_guard lock(ledger.mutex);
            ledger.scoreValues.insert(value);
        }
        const std::string score = zephra::toJson(
            boost::json::object{{"filename", ops}, {"ease", value}, {"utility", value}});
        if (!client.post("/api/drafts/score", score, status)) return;
        if (!client.post("/api/drafts/promote",
                         zephra::toJson(boost::json::object{{"filename", ops}}), status)) {
            return;
        }
        const std::string arch = "ARCH_r" + std::to_string(round) + "_" + std::to_string(n) + ".md";
        const std::string content = draftText("Archived " + arch, std::string(4000, 'z'));
        {
            std::lock_guard lock(ledger.mutex);
            ledger.sent[arch].push_back(content);
        }
        if (!client.post("/api/drafts/save", saveBody(arch, content), status)) return;
        {
            std::lock_guard lock(ledger.mutex);
            ledger.acked[arch] = 1;
        }
        if (!client.post("/api/drafts/archive",
                         zephra::toJson(boost::json::object{{"filename", arch}}), status)) {
            return;
        }
        std::lock_guard lock(ledger.mutex);
        if (status == 200) ledger.archivedAcked.push_back(arch);
        ledger.requestsAcked += 4;
    }
}

// Changes the configuration, uploads videos (each queues two jobs) and ingests links.
void mediaClient(Client client, Ledger& ledger, int round) {
    std::mt19937 rng(static_cast<unsigned>(round));
    for (int n = 0;; ++n) {
        unsigned status = 0;
        const std::string quality = "q" + std::to_string(round) + "_" + std::to_string(n);
        {
            std::lock_guard lock(ledger.mutex);
            ledger.qualitiesSent.push_back(quality);
        }
        const std::string config =
            zephra::toJson(boost::json::object{{"ytdlp", {{"quality", quality}}}});
        if (!client.post("/api/config", config, status)) return;
        {
            std::lock_guard lock(ledger.mutex);
            ledger.qualitiesAcked = ledger.qualitiesSent.size();
        }
        const std::string name = "up_r" + std::to_string(round) + "_" + std::to_string(n) + ".mp4";
        std::string bytes(64 * 1024 + n * 4096, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        {
            std::lock_guard lock(ledger.mutex);
            ledger.uploadsSent[name] = bytes;
        }
        const std::string body =
            multipartBody(kBoundary, {formField("idea", "Crash"), formFile("file", name, bytes)});
        if (!client.post("/api/media/upload", body, status,
                         "multipart/form-data; boundary=" + kBoundary)) {
            return;
        }
        {
            std::lock_guard lock(ledger.mutex);
            if (status == 200) ledger.uploadsAcked.insert(name);
        }
        const std::string ingest = zephra::toJson(boost::json::object{
            {"url", "http://127.0.0.1:9/v" + std::to_string(n)}, {"idea", "Crash"}});
        if (!client.post("/api/media/ingest", ingest, status)) return;
        std::lock_guard lock(ledger.mutex);
        ledger.requestsAcked += 3;
    }
}

std::vector<std::int64_t> runningJobs(const fs::path& db) {
    std::vector<std::int64_t> ids;
    if (!fs::exists(db)) return ids;
    SQLite::Database d(db.string(), SQLite::OPEN_READWRITE);
    SQLite::Statement q(d, "SELECT id FROM jobs WHERE status = 'running'");
    while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
    return ids;
}

void checkDatabases(const fs::path& app) {
    for (const auto& e : fs::recursive_directory_iterator(app)) {
        if (e.path().extension() != ".db") continue;
        SQLite::Database d(e.path().string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(d.execAndGet("PRAGMA integrity_check").getString(), "ok") << e.path();
    }
}

void checkNoTemporaryFiles(const fs::path& app) {
    for (const auto& e : fs::recursive_directory_iterator(app)) {
        EXPECT_FALSE(zephra::isTemporaryName(e.path().filename().string())) << e.path();
    }
}

// A draft the operator rewrote (scored, promoted): one whole text with known score values.
void checkOpsText(const std::string& text, const Ledger& ledger, const std::string& what) {
    EXPECT_EQ(text.rfind("# Ops ", 0), 0u) << what;
    EXPECT_TRUE(text.size() > 13 && text.substr(text.size() - 13) == "END OF DRAFT\n") << what;
    for (const char* label : {"**Ease to Create:** ", "**Utility:** "}) {
        auto at = text.find(label);
        ASSERT_NE(at, std::string::npos) << what;
        at += std::string_view(label).size();
        const std::string value = text.substr(at, text.find('\n', at) - at);
        EXPECT_TRUE(ledger.scoreValues.count(value)) << what << ": " << value;
    }
}

void checkRound(const fs::path& app, Ledger& ledger) {
    const fs::path drafts = app / "DRAFTS";
    for (const auto& [name, versions] : ledger.sent) {
        const bool archivedName = name.rfind("ARCH_", 0) == 0;
        const fs::path file = drafts / name;
        if (!fs::exists(file)) {
            // Only an archive may take a draft away, and only one that was saved.
            EXPECT_TRUE(archivedName || ledger.acked[name] == 0) << name << " lost";
            continue;
        }
        const std::string text = zephra::readFile(file);
        auto it = std::find(versions.begin(), versions.end(), text);
        ASSERT_NE(it, versions.end()) << name << " holds no version that was sent";
        const size_t index = static_cast<size_t>(it - versions.begin()) + 1;
        EXPECT_GE(index, ledger.acked[name]) << name << " lost an acknowledged save";
    }
    for (const auto& arch : ledger.archivedAcked) {
        EXPECT_FALSE(fs::exists(drafts / arch)) << arch;
        EXPECT_TRUE(fs::exists(app / "_ARCHIVE" / arch)) << arch;
    }
    for (const auto& e : fs::directory_iterator(app / "_ARCHIVE")) {
        const std::string name = e.path().filename().string();
        ASSERT_TRUE(ledger.sent.count(name)) << name;
        const auto& versions = ledger.sent[name];
        EXPECT_NE(std::find(versions.begin(), versions.end(), zephra::readFile(e.path())),
                  versions.end())
            << name;
    }
    for (int i = 0; i < kOpsDrafts; ++i) {
        const std::string name = "OPS_" + std::to_string(i) + ".md";
        checkOpsText(zephra::readFile(drafts / name), ledger, name);
        const fs::path pkg = app / "PACKAGES" / ("PKG_" + name);
        if (fs::exists(pkg)) checkOpsText(zephra::readFile(pkg), ledger, pkg.string());
    }
    // The configuration parses and holds an acknowledged or later quality.
    const auto config = zephra::parseJson(zephra::readFile(app / "zephrahold_config.json"));
    EXPECT_FALSE(config.at("server").at("auth_token").as_string().empty());
    if (ledger.qualitiesAcked > 0) {
        const std::string quality(config.at("ytdlp").at("quality").as_string());
        auto it = std::find(ledger.qualitiesSent.begin(), ledger.qualitiesSent.end(), quality);
        ASSERT_NE(it, ledger.qualitiesSent.end()) << quality;
        EXPECT_GE(static_cast<size_t>(it - ledger.qualitiesSent.begin()) + 1,
                  ledger.qualitiesAcked);
    }
    // Every upload under its final name is whole; every acknowledged one is there.
    const fs::path media = app / "MEDIA" / "Crash" / "original";
    if (fs::is_directory(media)) {
        for (const auto& e : fs::directory_iterator(media)) {
            const std::string name = e.path().filename().string();
            ASSERT_TRUE(ledger.uploadsSent.count(name)) << name;
            EXPECT_TRUE(zephra::readFile(e.path()) == ledger.uploadsSent[name]) << name;
        }
    }
    for (const auto& name : ledger.uploadsAcked) EXPECT_TRUE(fs::exists(media / name)) << name;
}

}  // namespace

TEST(CrashSafety, KilledAtRandomMomentsLosesNothing) {
    const char* env = std::getenv("ZEPHRA_CRASH_ROUNDS");
    const int rounds = env ? std::atoi(env) : 8;
    TempDir root;
    const fs::path app = root.path() / "app";
    // Jobs find no downloader on a closed port and no real video: they fail quickly, so some
    // are caught running.
    ServerProcess::Options options;
    options.configJson = R"({"auto_transcribe": false})";
    Ledger ledger;
    {
        ServerProcess first(app, options);
        for (int i = 0; i < kOpsDrafts; ++i) {
            const std::string name = "OPS_" + std::to_string(i) + ".md";
            ASSERT_EQ(first
                          .post("/api/drafts/save",
                                saveBody(name, draftText("Ops " + std::to_string(i), "ops")))
                          .status,
                      200u);
        }
        first.stop();
    }
    std::mt19937 rng(20261215);
    size_t kills = 0;
    size_t interruptedJobs = 0;
    for (int round = 0; round < rounds; ++round) {
        ServerProcess server(app, {});
        const std::string token = server.token();
        std::vector<std::thread> clients;
        clients.emplace_back(saver, Client(server.port(), token), std::ref(ledger), round);
        clients.emplace_back(operator_, Client(server.port(), token), std::ref(ledger), round);
        clients.emplace_back(mediaClient, Client(server.port(), token), std::ref(ledger), round);
        // Up to 3 s, so that the job worker (every 2 s) is sometimes caught mid-job.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 2900));
        server.kill();
        ++kills;
        for (auto& t : clients) t.join();

        // What the dead server left: the jobs it was running, checked after the restart.
        const auto running = runningJobs(app / "zephrahold_jobs.db");
        ServerProcess restarted(app, {});
        ASSERT_EQ(restarted.get("/api/ping", false).status, 200u);
        checkRound(app, ledger);
        checkDatabases(app);
        checkNoTemporaryFiles(app);
        for (auto id : running) {
            auto job = restarted.get("/api/jobs/" + std::to_string(id)).json();
            EXPECT_EQ(job.at("status"), "failed") << id;
            EXPECT_EQ(job.at("error"), "Interrupted by server restart") << id;
            ++interruptedJobs;
        }
        restarted.stop();
        if (HasFailure()) break;
    }
    std::printf(
        "crash safety: %zu rounds, %zu kills, %zu acknowledged requests checked, %zu "
        "drafts, %zu uploads, %zu jobs caught running\n",
        static_cast<size_t>(rounds), kills, ledger.requestsAcked, ledger.sent.size(),
        ledger.uploadsSent.size(), interruptedJobs);
}
