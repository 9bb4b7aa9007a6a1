// Client mistakes are answered as the client's: bodies that are no JSON, values of the wrong type
// (named in the answer), names that already exist, targets that do not, text that is no UTF-8 and
// configuration changes that would stop the next start. Never a 500, never plain text.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "core/fs.h"
#include "support/multipart_body.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "users_test_support.h"

using namespace zephra::test;
namespace json = boost::json;

namespace {

// Reads the status from a raw reply: in "HTTP/1.1 400 Bad Request" the prefix takes 9 characters
// and the code is the next 3. An empty or cut reply gives 0, which equals no real status, so the
// comparison fails with the reply shown.
unsigned statusOf(const std::string& reply) {
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
    return static_cast<unsigned>(std::stoi(reply.substr(9, 3)));
}

// The body begins after the first blank line, 4 characters past where "\r\n\r\n" starts. A reply
// without one gives an empty text.
std::string bodyOf(const std::string& reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

// Parses with an error code, so a body that is no JSON does not throw. The placeholder differs
// from every expected message, and a plain-text answer then shows up as an ordinary mismatch.
std::string errorOf(const HttpAnswer& a) {
    boost::system::error_code ec;
    auto v = json::parse(a.body, ec);
    if (ec || !v.is_object() || !v.as_object().contains("error")) return "<no JSON error>";
    return std::string(v.at("error").as_string());
}

}  // namespace

TEST(HostileInput, BodiesThatAreNoJsonObjectAre400) {
    ServerProcess server;
    struct Case {
        const char* what;
        std::string body;
        // Empty where the exact wording is not pinned down; only the common prefix is checked
        // then.
        std::string error;
    };
    const Case cases[] = {
        {"empty", "", "Invalid JSON body: the body is empty"},
        {"cut short", R"({"filename": "A.md", "content)", "Invalid JSON body: incomplete JSON"},
        {"not an object", R"(["A.md"])", "Invalid JSON body: not a JSON object"},
        {"a lone surrogate", R"({"filename": "A.md", "content": "\ud800"})", ""},
        {"a trailing surrogate alone", R"({"filename": "A.md", "content": "\udc00"})", ""},
        {"bytes that are no UTF-8", "{\"filename\": \"A.md\", \"content\": \"\xff\"}",
         "Invalid JSON body: syntax error"},
    };
    for (const auto& c : cases) {
        // The same bodies go to routes with different fields, since the check has to come before a
        // route looks at any of its own.
        for (const char* target : {"/api/drafts/save", "/api/import", "/api/config",
                                   "/api/clarification/add", "/api/tools/install"}) {
            const HttpAnswer a = server.post(target, c.body);
            EXPECT_EQ(a.status, 400u) << c.what << " " << target << ": " << a.body;
            EXPECT_EQ(a.header("Content-Type"), "application/json") << c.what << " " << target;
            // The parser's own words follow the prefix; the prefix is the contract.
            EXPECT_EQ(errorOf(a).rfind("Invalid JSON body: ", 0), 0u) << c.what << ": " << a.body;
            // The full message is compared on one route; the others are held to the prefix.
            if (std::string(target) == "/api/drafts/save" && !c.error.empty()) {
                EXPECT_EQ(errorOf(a), c.error) << c.what;
            }
        }
    }
    // A body shorter than its Content-Length: the client gave up half-way.
    const std::string head = "POST /api/drafts/save HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                             server.token() +
                             "\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n";
    // The head announces 200 bytes and 19 follow. It is written by hand because the promised
    // length has to differ from the body. It carries the token, so the answer concerns the body
    // and not the sign-in.
    const std::string reply =
        rawExchange(server.port(), head + R"({"filename": "A.md")", 5000, true);
    EXPECT_EQ(statusOf(reply), 400u) << reply;
    EXPECT_EQ(bodyOf(reply).rfind(R"({"error":"Invalid JSON body: )", 0), 0u) << reply;
    // This covers the whole test: several of the bodies above also named A.md, and none of them
    // may have left a file.
    EXPECT_FALSE(std::filesystem::exists(server.appDir() / "DRAFTS" / "A.md"));
}

TEST(HostileInput, ValuesOfTheWrongTypeAre400NamingTheField) {
    ServerProcess server;
    struct Case {
        const char* target;
        std::string body;
        std::string error;
    };
    // Elements of an array are named by their position from 0, so the second draft is 'drafts[1]'.
    // In that case the first draft is valid, which lets the check after the loop show that an
    // import is examined as a whole before anything is written.
    const Case cases[] = {
        {"/api/drafts/save", R"({"filename": 7, "content": "x"})", "'filename' must be text"},
        {"/api/drafts/save", R"({"filename": "A.md", "content": {"a": 1}})",
         "'content' must be text"},
        {"/api/drafts/new", R"({"title": ["T"]})", "'title' must be text"},
        {"/api/drafts/score", R"({"filename": "A.md", "ease": {"x": 1}})",
         "'ease' must be a number or text"},
        {"/api/clarification/save", R"({"clarified": 1})", "'clarified' must be text"},
        {"/api/import", R"({"drafts": "A.md"})", "'drafts' must be an array"},
        {"/api/import", R"({"drafts": [{"filename": "A.md", "content": "a"}, {"filename": 5}]})",
         "'drafts[1].filename' must be text"},
        {"/api/import", R"({"drafts": [{"filename": "B.md", "content": false}]})",
         "'drafts[0].content' must be text"},
        {"/api/tools/install", R"({"tool": 3})", "'tool' must be text"},
        {"/api/tools/install", R"({"tool": "nonsense"})",
         "Invalid argument(s): Unknown tool \"nonsense\". Supported: ffmpeg, yt-dlp, whisper"},
        {"/api/media/transcribe", R"({"idea": "I", "file": 12})", "'file' must be text"},
        {"/api/media/ingest", R"({"url": 1, "idea": "I"})", "'url' must be text"},
        {"/api/stt/models/delete", R"({"model": true})", "'model' must be text"},
        {"/api/users/setup", R"({"password": 5})", "'password' must be text"},
    };
    for (const auto& c : cases) {
        const HttpAnswer a = server.post(c.target, c.body);
        EXPECT_EQ(a.status, 400u) << c.target << " " << c.body << ": " << a.body;
        EXPECT_EQ(errorOf(a), c.error) << c.target << " " << c.body;
        // Error answers need this header as well, or a browser would keep a page from another
        // origin from reading the message.
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*") << c.target;
    }
    // An import with one bad element writes none of them.
    EXPECT_FALSE(std::filesystem::exists(server.appDir() / "DRAFTS" / "A.md"));
    // A model outside the catalogue is the client's mistake too; the parameter error keeps its
    // text.
    const HttpAnswer model = server.post("/api/stt/models/download", R"({"model": "large"})");
    EXPECT_EQ(model.status, 400u) << model.body;
    // The list after "Available: " is left open, so a change to the catalogue does not break the
    // test.
    EXPECT_EQ(errorOf(model).rfind("Invalid argument(s): Unknown model: large. Available: ", 0), 0u)
        << model.body;
}

TEST(HostileInput, CollaborationConflictsAndMissingTargets) {
    ServerProcess server(usersServerOptions());
    UsersApi users(server);
    const std::string admin = users.login("admin", kAdminPassword);
    const auto first = users.send("POST", "/api/groups", admin, {{"name", "Writers"}}, 201);
    const auto second = users.send("POST", "/api/groups", admin, {{"name", "Readers"}}, 201);
    // The id is read from the answer below, and at() would throw on an empty object.
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const std::string secondId(second.at("id").as_string());

    struct Case {
        const char* what;
        std::string method;
        std::string target;
        std::string body;
        unsigned status;
        std::string error;
    };
    // The names and ids above are used here, so both groups must exist first. " Writers "
    // conflicts because names are compared without the spaces around them. A null shared_with_user
    // counts as not given: without a group the request is incomplete (400), and with one the group
    // is looked up and not found (404).
    const Case cases[] = {
        {"a group name that exists", "POST", "/api/groups", R"({"name": "Writers"})", 409,
         "Group name already exists"},
        {"the same name with spaces around", "POST", "/api/groups", R"({"name": " Writers "})", 409,
         "Group name already exists"},
        {"renaming onto another group", "PUT", "/api/groups/" + secondId, R"({"name": "Writers"})",
         409, "Group name already exists"},
        {"a share to a user who does not exist", "POST", "/api/shares",
         R"({"entity_type": "draft", "entity_id": "A.md", "shared_with_user": "nobody"})", 404,
         "User not found"},
        {"a share to a group that does not exist", "POST", "/api/shares",
         R"({"entity_type": "draft", "entity_id": "A.md", "shared_with_group": "none"})", 404,
         "Group not found"},
        {"a share with shared_with_user null and no group", "POST", "/api/shares",
         R"({"entity_type": "draft", "entity_id": "A.md", "shared_with_user": null})", 400,
         "Must specify shared_with_user or shared_with_group"},
        {"a share with shared_with_user null to a missing group", "POST", "/api/shares",
         R"({"entity_type": "draft", "entity_id": "A.md", "shared_with_user": null,
             "shared_with_group": "none"})",
         404, "Group not found"},
        {"a group name of the wrong type", "POST", "/api/groups", R"({"name": 5})", 400,
         "'name' must be text"},
        {"a comment of the wrong type", "POST", "/api/comments",
         R"({"entity_type": "draft", "entity_id": "A.md", "content": [1]})", 400,
         "'content' must be text"},
        {"a body that is no JSON", "POST", "/api/groups", R"({"name": )", 400,
         "Invalid JSON body: incomplete JSON"},
    };
    for (const auto& c : cases) {
        const HttpAnswer a = users.call(c.method, c.target, admin, c.body);
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
        EXPECT_EQ(errorOf(a), c.error) << c.what;
    }
    // A group that shares still point to stays, and the client is told why.
    users.send("POST", "/api/shares", admin,
               {{"entity_type", "draft"}, {"entity_id", "A.md"}, {"shared_with_group", secondId}},
               201);
    // The share made just above is what blocks the deletion; without it this would be an ordinary
    // delete.
    const HttpAnswer shared = users.call("DELETE", "/api/groups/" + secondId, admin);
    EXPECT_EQ(shared.status, 409u) << shared.body;
    EXPECT_EQ(errorOf(shared), "Group is still shared");
    // Renaming a group to its own name is no conflict.
    users.send("PUT", "/api/groups/" + secondId, admin, {{"name", "Readers"}}, 200);
    const auto groups = users.get("/api/groups", admin).at("groups").as_array();
    // Still the two groups from the start: no refused request added one, and the refused deletion
    // removed none.
    EXPECT_EQ(groups.size(), 2u);
}

TEST(HostileInput, UploadNamesThatAreNoUtf8Are400) {
    ServerProcess server;
    struct Case {
        const char* what;
        std::string idea;
        std::string filename;
        std::string error;
    };
    // 0xC3 opens a two-byte character, but 0x28 cannot continue it. 0xFF occurs nowhere in UTF-8.
    // 0xE2 0x82 are two bytes of a three-byte character. The file name travels in the part's
    // headers and the idea in a part's body, hence the different messages. When adding a case,
    // note that a \x escape swallows any hex digits that follow it; here a dot ends it.
    const Case cases[] = {
        {"idea", "Idea \xc3\x28", "clip.bin", "Field idea is not valid UTF-8"},
        {"filename", "Idea", "clip\xff.bin", "Multipart part headers are not valid UTF-8"},
        {"filename cut mid-character", "Idea", "clip\xe2\x82.bin",
         "Multipart part headers are not valid UTF-8"},
    };
    for (const auto& c : cases) {
        const std::string body = multipartBody(
            "b0undary", {formField("idea", c.idea), formFile("file", c.filename, "bytes")});
        const HttpAnswer a =
            server.request({"POST",
                            "/api/media/upload",
                            body,
                            {{"Content-Type", "multipart/form-data; boundary=b0undary"}}});
        EXPECT_EQ(a.status, 400u) << c.what << ": " << a.body;
        EXPECT_EQ(errorOf(a), c.error) << c.what;
    }
    // The server still answers after the refused uploads.
    EXPECT_EQ(server.get("/api/ping", false).status, 200u);
}

// A change the next start would refuse is refused now, naming the setting, and the file keeps
// what it had; the server then still starts.
TEST(HostileInput, ConfigChangesThatWouldStopTheStartAre400) {
    // The folder belongs to the test and not to a server, because the second server has to start
    // on the files the first one left. It must outlive both.
    TempDir dir;
    const auto app = dir.path() / "app";
    std::filesystem::create_directories(app / "data");
    // An ordinary file for the data_dir case below: the path exists but cannot serve as a folder.
    zephra::writeFileAtomic(dir.path() / "a-file", "not a folder");
    std::string before;
    {
        ServerProcess server(app, {});
        // Read after the start, since the app folder held no configuration until the server wrote
        // one.
        before = zephra::readFile(app / "zephrahold_config.json");
        struct Case {
            std::string change;
            std::string setting;
        };
        // The values fail in different ways: wrong type, out of range (70000 is above the highest
        // port, 65535), or right type but unusable. A port given as the text "8004" is refused and
        // not converted. A storage path may not climb out, be absolute or be empty.
        const Case cases[] = {
            {R"({"http": {"max_connections": -1}})", "http.max_connections"},
            {R"({"http": {"idle_timeout_seconds": "soon"}})", "http.idle_timeout_seconds"},
            {R"({"http": "x"})", "http"},
            {R"({"sync_interval": {"every": 5}})", "sync_interval"},
            {R"({"sync_interval": 0})", "sync_interval"},
            {R"({"data_dir": ")" + (dir.path() / "a-file").string() + R"("})", "data_dir"},
            {R"({"data_dir": 5})", "data_dir"},
            {R"({"server": {"port": 70000}})", "server.port"},
            {R"({"server": {"port": "8004"}})", "server.port"},
            {R"({"server": {"bind": "not an address"}})", "server.bind"},
            {R"({"media": {"storage_path": "../outside"}})", "media.storage_path"},
            {R"({"media": {"storage_path": "/tmp/elsewhere"}})", "media.storage_path"},
            {R"({"media": {"storage_path": ""}})", "media.storage_path"},
            {R"({"sync": []})", "sync"},
            {R"({"auto_transcribe": "yes"})", "auto_transcribe"},
        };
        for (const auto& c : cases) {
            const HttpAnswer a = server.post("/api/config", c.change);
            EXPECT_EQ(a.status, 400u) << c.change << ": " << a.body;
            // The message has to contain the setting's dotted name; the rest of its wording is
            // free.
            EXPECT_NE(errorOf(a).find(c.setting), std::string::npos) << c.change << ": " << a.body;
            // Compared after every case, so a change that is refused but still written is reported
            // with the case that caused it.
            EXPECT_EQ(zephra::readFile(app / "zephrahold_config.json"), before) << c.change;
        }
        // Good changes still go through, the http section included.
        const HttpAnswer good = server.post(
            "/api/config",
            R"({"http": {"max_connections": 500}, "sync_interval": 30, "media": {"storage_path": "Clips"}})");
        EXPECT_EQ(good.status, 200u) << good.body;
        // The first server has to be down before another starts on the same folder.
        server.stop();
    }
    // This start reads the file that the accepted change produced, so it shows both that the file
    // is usable and, by the 30 below, that the change was stored and not merely held in memory.
    ServerProcess again(app, {});
    EXPECT_EQ(again.get("/api/ping", false).status, 200u);
    EXPECT_EQ(again.get("/api/config").json().at("sync_interval").as_int64(), 30);
}
