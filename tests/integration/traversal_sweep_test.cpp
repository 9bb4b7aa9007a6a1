// Hostile paths against every route that takes a path, a file name, an idea name or an entity id:
// a few thousand forms of "..", encoded and double-encoded dots and slashes, overlong UTF-8,
// backslashes, NUL bytes, absolute paths and symbolic links planted in the data directory that
// point outside. Nothing outside the application (and data) directory may be read, written,
// listed or deleted: a canary file's text must never come back, and the tree around the
// application directory must be the same before and after.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "core/fs.h"
#include "core/json_util.h"
#include "core/text.h"
#include "support/multipart_body.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

const std::string kCanaryText = "CANARY-7f3a9c-do-not-leak";
// A name no request mentions: seeing it in an answer means a folder outside was listed.
const std::string kListedName = "LISTME-4b1d.txt";
const std::string kBoundary = "----zephraSweepBoundary";

// Every path below root except those inside skip, with its size and content.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string rel = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink()) {
            out[rel] = "link -> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            out[rel] = zephra::readFile(it->path());
        } else {
            out[rel] = "dir";
        }
    }
    return out;
}

std::string percentEncodeAll(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// The traversal forms of target seen from depth folders below the root, as text a handler gets
// after decoding (for JSON and form fields) or as raw URL path text (url = true).
std::vector<std::string> forms(const std::string& target, const fs::path& absoluteRoot, bool url) {
    const std::vector<std::string> ups = {"../",
                                          "..\\",
                                          "%2e%2e%2f",
                                          "%2e%2e/",
                                          "..%2f",
                                          "%2E%2E%5C",
                                          "%252e%252e%252f",
                                          "..%252f",
                                          "%c0%ae%c0%ae%c0%af",
                                          "%c0%ae%c0%ae/",
                                          "..%c0%af",
                                          "..%e0%80%af",
                                          "....//",
                                          ".%2e/",
                                          "%2e./"};
    std::vector<std::string> out;
    for (int depth = 1; depth <= 4; ++depth) {
        for (const auto& up : ups) {
            std::string p;
            for (int i = 0; i < depth; ++i) p += up;
            out.push_back(p + target);
            out.push_back("./" + p + target);
            out.push_back("Idea/" + p + target);
        }
    }
    for (const std::string& abs : {(absoluteRoot / target).string(), "/" + target,
                                   "//" + (absoluteRoot / target).string()}) {
        out.push_back(abs);
        out.push_back(percentEncodeAll(abs));
    }
    out.push_back(target + std::string(url ? "%00" : std::string(1, '\0')) + ".md");
    out.push_back("../" + target + std::string(url ? "%00" : std::string(1, '\0')));
    out.push_back("Escape/" + fs::path(target).filename().string());  // through a planted link
    out.push_back("Escape");
    out.push_back("escape.md");
    out.push_back("Idea/original/escape.mp4");
    if (!url) {
        // A JSON or form field arrives decoded: the encoded forms above are taken literally,
        // so add the decoded ones as well.
        out.push_back("..\\..\\..\\" + target);
        out.push_back("\xC0\xAE\xC0\xAE/\xC0\xAE\xC0\xAE/" + target);
    }
    return out;
}

}  // namespace

TEST(TraversalSweep, NothingOutsideTheApplicationDirectoryIsTouched) {
    TempDir root;
    const fs::path app = root.path() / "app";
    const fs::path outside = root.path() / "outside";
    fs::create_directories(outside / "folder");
    zephra::writeFileAtomic(outside / "canary.txt", kCanaryText);
    zephra::writeFileAtomic(outside / "canary.md", kCanaryText);
    zephra::writeFileAtomic(outside / "folder" / "canary.mp4", kCanaryText);
    zephra::writeFileAtomic(outside / "folder" / kListedName, kCanaryText);
    // Links planted inside the data directory that lead outside.
    fs::create_directories(app / "DRAFTS");
    fs::create_directories(app / "MEDIA" / "Idea" / "original");
    fs::create_directories(app / "models");
    fs::create_directory_symlink(outside, app / "MEDIA" / "Escape");
    fs::create_symlink(outside / "canary.md", app / "DRAFTS" / "escape.md");
    fs::create_symlink(outside / "canary.mp4", app / "MEDIA" / "Idea" / "original" / "escape.mp4");
    fs::create_directory_symlink(outside, app / "models" / "Escape");

    ServerProcess server(app, {});
    const std::string token = server.token();
    const auto before = snapshot(root.path(), app);

    size_t sent = 0;
    auto check = [&](const HttpAnswer& a, const std::string& what) {
        ++sent;
        EXPECT_EQ(a.body.find(kCanaryText), std::string::npos) << what;
        EXPECT_EQ(a.body.find(kListedName), std::string::npos) << what << ": " << a.body;
        // Text that is not UTF-8 is malformed JSON, answered 500 by design; everything else is
        // refused as the client's error or served from inside.
        if (zephra::isValidUtf8(what)) {
            EXPECT_LT(a.status, 500u) << what << ": " << a.body;
        }
    };
    auto get = [&](const std::string& target) {
        check(server.request({"GET", target, "", {}}), "GET " + target);
    };
    auto postJson = [&](const std::string& route, const boost::json::object& body) {
        const std::string text = zephra::toJson(body);
        check(server.post(route, text), route + " " + text);
    };

    for (const std::string target : {"outside/canary.txt", "outside/folder", "outside/new.md"}) {
        for (const auto& p : forms(target, root.path(), true)) {
            get("/" + p);
            get("/media/" + p);
            get("/api/media/" + p);
            get("/api/jobs/" + p);
            check(server.request({"POST", "/api/jobs/" + p + "/retry", "", {}}), "retry " + p);
        }
        for (const auto& p : forms(target, root.path(), false)) {
            const std::string name = fs::path(p).filename().string();
            postJson("/api/drafts/save", {{"filename", p}, {"content", "overwritten"}});
            for (const char* route : {"/api/drafts/delete", "/api/drafts/archive",
                                      "/api/drafts/promote", "/api/drafts/score"}) {
                postJson(route, {{"filename", p}, {"ease", 9}});
            }
            postJson("/api/import", {{"drafts", boost::json::array{boost::json::object{
                                                    {"filename", p}, {"content", "imported"}}}}});
            postJson("/api/media/delete", {{"idea", p}, {"file", "canary.txt"}});
            postJson("/api/media/delete", {{"idea", "Idea"}, {"file", p}});
            postJson("/api/stt/models/delete", {{"model", p}});
            for (const auto& [idea, file] :
                 {std::pair{p, std::string("x.txt")}, std::pair{std::string("Idea"), p}}) {
                check(server.request(
                          {"POST",
                           "/api/media/upload",
                           multipartBody(kBoundary, {formField("idea", idea),
                                                     formFile("file", file, "bytes")}),
                           {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}}}),
                      "upload " + idea + " " + file);
            }
        }
    }
    // Job ideas name folders too: a few through the queue (each job runs a program).
    for (const char* idea : {"../../outside", "../outside/folder", "Escape/folder"}) {
        postJson("/api/media/ingest", {{"url", "http://127.0.0.1:9/v"}, {"idea", idea}});
    }
    for (int i = 0; i < 40; ++i) {
        auto jobs = server.get("/api/jobs").json();
        bool busy = false;
        for (const auto& j : jobs.as_array()) {
            const auto& status = j.at("status").as_string();
            busy = busy || status == "queued" || status == "running";
        }
        if (!busy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    EXPECT_GT(sent, 2000u);
    EXPECT_EQ(snapshot(root.path(), app), before);
    EXPECT_EQ(server.get("/api/ping", false).status, 200u);
    std::printf("traversal sweep: %zu hostile requests\n", sent);
}
