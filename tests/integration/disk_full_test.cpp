// A full disk is the server's condition, not a crash: every write route answers 507 with "No
// space left on device" (or its own error with that reason) in JSON, no answer names a server
// path, the files already there stay whole, and writes work again once there is room. The data
// directory is a small tmpfs mounted for the test (needs root; skipped otherwise).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <filesystem>
#include <string>

#include "core/fs.h"
#include "support/multipart_body.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "users_test_support.h"

using namespace zephra::test;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// A tmpfs of the given size at a fresh folder, unmounted when it goes.
class SmallDisk {
  public:
    explicit SmallDisk(const char* size) {
        path_ = temp_.path() / "data";
        fs::create_directories(path_);
        const std::string options = std::string("size=") + size + ",mode=0755";
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const fs::path& path() const { return path_; }

    // Writes a filler file until the disk refuses more.
    void fill() {
        const int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(64 * 1024, 'f');
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0) break;
        }
        // The last bytes that fit a partial block.
        for (;;) {
            if (::write(fd, block.data(), 1) != 1) break;
        }
        ::close(fd);
    }
    void makeRoom() { fs::remove(path_ / "filler"); }

  private:
    TempDir temp_;
    fs::path path_;
    bool mounted_ = false;
};

std::string errorOf(const HttpAnswer& a) {
    boost::system::error_code ec;
    auto v = json::parse(a.body, ec);
    if (ec || !v.is_object() || !v.as_object().contains("error")) return "<no JSON error>";
    return std::string(v.at("error").as_string());
}

HttpCall post(const std::string& target, const std::string& body) {
    return {"POST", target, body, {{"Content-Type", "application/json"}}};
}

}  // namespace

TEST(DiskFull, WriteRoutesAnswer507WithoutServerPaths) {
    SmallDisk disk("2m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    ServerProcess::Options options = usersServerOptions();
    options.extraArgs = {"--data-dir", disk.path().string()};
    ServerProcess server(options);
    UsersApi users(server);
    const std::string admin = users.login("admin", kAdminPassword);
    const std::string original = "# Kept\n\nThe text that was there before.\n";
    ASSERT_EQ(server
                  .post("/api/drafts/save", json::serialize(json::object{{"filename", "Kept.md"},
                                                                         {"content", original}}))
                  .status,
              200u);
    const std::string big(64 * 1024, 'b');
    disk.fill();

    struct Case {
        const char* what;
        HttpCall call;
        bool session;
        std::string error;
    };
    const std::string boundary = "b0undary";
    const Case cases[] = {
        {"save a new draft",
         post("/api/drafts/save",
              json::serialize(json::object{{"filename", "New.md"}, {"content", big}})),
         false, "No space left on device"},
        {"overwrite a draft",
         post("/api/drafts/save",
              json::serialize(json::object{{"filename", "Kept.md"}, {"content", big}})),
         false, "No space left on device"},
        {"new draft", post("/api/drafts/new", R"({"title": "Fresh idea"})"), false,
         "No space left on device"},
        {"score", post("/api/drafts/score", R"({"filename": "Kept.md", "ease": 5})"), false,
         "No space left on device"},
        {"clarification",
         post("/api/clarification/add", json::serialize(json::object{{"text", big}})), false,
         "No space left on device"},
        {"import",
         post("/api/import",
              json::serialize(json::object{
                  {"drafts", json::array{json::object{{"filename", "I.md"}, {"content", big}}}}})),
         false, "No space left on device"},
        {"upload",
         {"POST",
          "/api/media/upload",
          multipartBody(boundary, {formField("idea", "Kept"), formFile("file", "clip.bin", big)}),
          {{"Content-Type", "multipart/form-data; boundary=" + boundary}}},
         false,
         "Failed to write file: No space left on device"},
        {"group",
         post("/api/groups",
              json::serialize(json::object{{"name", "G"}, {"description", big + big}})),
         true, "No space left on device"},
    };
    for (const auto& c : cases) {
        HttpCall call = c.call;
        if (c.session) call.headers.emplace_back("Authorization", "Bearer " + admin);
        const HttpAnswer a = server.request(call, !c.session);
        EXPECT_EQ(a.status, 507u) << c.what << ": " << a.body;
        EXPECT_EQ(errorOf(a), c.error) << c.what << ": " << a.body;
        EXPECT_EQ(a.body.find(disk.path().string()), std::string::npos) << c.what;
        EXPECT_EQ(a.body.find(server.appDir().string()), std::string::npos) << c.what;
    }
    // A capture that could not be stored is not kept as queued.
    const HttpAnswer capture =
        server.post("/api/sync/capture",
                    json::serialize(json::object{{"entity_type", "draft"},
                                                 {"entity_id", "Captured.md"},
                                                 {"metadata", json::object{{"content", big}}}}));
    EXPECT_EQ(capture.status, 507u) << capture.body;
    EXPECT_EQ(errorOf(capture), "No space left on device");
    EXPECT_EQ(server.get("/api/sync/queue").json().at("count").as_int64(), 0);

    // What was there stays whole; nothing half-written is left behind.
    EXPECT_EQ(zephra::readFile(disk.path() / "DRAFTS" / "Kept.md"), original);
    EXPECT_FALSE(fs::exists(disk.path() / "DRAFTS" / "New.md"));
    EXPECT_FALSE(fs::exists(disk.path() / "DRAFTS" / "I.md"));

    disk.makeRoom();
    EXPECT_EQ(
        server.post("/api/drafts/save", R"({"filename": "New.md", "content": "# New"})").status,
        200u);
    EXPECT_EQ(users.call("POST", "/api/groups", admin, R"({"name": "G"})").status, 201u);
}
