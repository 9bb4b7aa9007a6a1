// Uploads over HTTP to a real server: stored names, numbering, jobs for videos and voice memos,
// every refusal in its order, the two size limits, and nothing left behind by a refused upload.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/json_util.h"
#include "support/multipart_body.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// In the body each delimiter is "--" plus this text, so it starts with six dashes. The 33
// characters count in the size sums further down.
const std::string kBoundary = "----zephraBoundary7MA4YWxkTrZu0gW";

// The body and the header must carry the same boundary. Tests that need them to differ call
// request() directly.
HttpAnswer upload(const ServerProcess& server, const std::vector<FormPart>& parts,
                  const std::string& boundary = kBoundary) {
    return server.request({"POST",
                           "/api/media/upload",
                           multipartBody(boundary, parts),
                           {{"Content-Type", "multipart/form-data; boundary=" + boundary}}});
}

// Copies the string out of a JSON value. A value of another type throws, which fails the test at
// that place.
std::string text(const boost::json::value& v) {
    return std::string(v.as_string());
}

// Opened in binary so that CR, LF and zero bytes compare exactly. A missing file reads as "".
std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every path below root, relative, sorted. The server may be removing files while the tree is
// read (an aborted upload's clean-up): a folder that vanishes under the walk starts it again.
std::vector<std::string> tree(const fs::path& root) {
    // The list is made anew on each attempt, so a walk that broke off leaves no half-read entries
    // in the result.
    for (int attempt = 0;; ++attempt) {
        std::vector<std::string> out;
        try {
            for (const auto& e : fs::recursive_directory_iterator(root)) {
                out.push_back(e.path().lexically_relative(root).generic_string());
            }
        } catch (const fs::filesystem_error&) {
            // Up to 20 new tries with 10 ms between them, about 200 ms in all. An error that lasts
            // longer, such as a root that does not exist, is passed on to the test.
            if (attempt == 20) throw;
            usleep(10000);
            continue;
        }
        std::sort(out.begin(), out.end());
        return out;
    }
}

// Bytes that look like multipart framing, to show the file comes through untouched.
std::string trickyBytes() {
    // The text has the shape of a delimiter but carries only the first 10 characters of the
    // boundary. A parser that stops at the first "\r\n--" would cut the file here.
    std::string s = "\r\n--" + kBoundary.substr(0, 10) + "\r\n\r\n--\r\n";
    // 7 and 256 share no factor, so the 3000 steps run through all byte values, including zero, CR
    // and LF.
    for (int i = 0; i < 3000; ++i) s.push_back(static_cast<char>(i * 7 % 256));
    // This line break belongs to the file, though it stands right before the one that opens the
    // real delimiter. The total is 22 + 3000 + 2 = 3024 bytes, the size the first upload test
    // expects.
    return s + "\r\n";
}

// Sends a request head and then body pieces from next() on a plain socket, reading whatever the
// server answers meanwhile; returns the answer text once the server has answered and closed, or
// all pieces are sent and the answer complete.
std::string sendStreaming(std::uint16_t port, const std::string& head,
                          const std::function<std::string()>& next) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "no connection";
    // The head is simply the first piece to be sent. After it, `pending` is refilled from next().
    std::string pending = head;
    size_t offset = 0;
    std::string answer;
    bool sending = true;
    for (;;) {
        // POLLOUT is asked for only while there is something to send. An idle socket is nearly
        // always writable, so the loop would otherwise spin while it waits for the answer.
        pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        // After 30 seconds without any event, or on an error, the loop gives up and returns what
        // has arrived so far.
        if (::poll(&p, 1, 30000) <= 0) break;
        // Reading goes before sending, so a refusal that comes in the middle of the body is
        // collected before more is sent. Hang-up and error events come here too, because recv()
        // then reports the end.
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[65536];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero means that the server has closed the connection, a negative value that it
            // broke. Both end the exchange.
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (sending && (p.revents & POLLOUT)) {
            // A new piece is fetched only when the last one has gone out completely. An empty
            // piece from next() means that the body is over, and from then on the loop just reads.
            if (offset == pending.size()) {
                pending = next();
                offset = 0;
            }
            if (pending.empty()) {
                sending = false;
                continue;
            }
            // MSG_NOSIGNAL is needed because a server that refuses may close early. Writing then
            // would raise SIGPIPE and end the whole test program instead of returning an error.
            ssize_t n = ::send(fd, pending.data() + offset, pending.size() - offset, MSG_NOSIGNAL);
            if (n < 0) {
                // A failed send does not end the exchange: the server's answer may already be
                // waiting to be read.
                sending = false;
                continue;
            }
            // send() may take fewer bytes than offered, so the rest goes out on a later round.
            offset += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return answer;
}

// One piece in chunked transfer coding: the length in hex, the bytes, and a line break after each.
// "abc" becomes "3\r\nabc\r\n". An empty string would give the chunk that ends the body, so
// callers pass text that is not empty.
std::string chunk(const std::string& bytes) {
    std::ostringstream ss;
    ss << std::hex << bytes.size() << "\r\n" << bytes << "\r\n";
    return ss.str();
}

}  // namespace

TEST(MediaUpload, StoresTheFileNumbersDuplicatesAndQueuesVideoJobs) {
    ServerProcess server;
    const std::string bytes = trickyBytes();
    // The spaces around the idea are there to be trimmed: the folder and the answer both say "My
    // Idea".
    auto first = upload(server, {formField("idea", "  My Idea "),
                                 formFile("file", "clip.mp4", bytes, "video/mp4")});
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    // Compared as a whole, so the order of the fields counts. 3024 bytes are 2.95 KB, shown as
    // 3.0. On a fresh server the job numbers start at 1.
    EXPECT_EQ(first.body,
              R"({"status":"uploaded","file":{"path":"MEDIA/My Idea/original/clip.mp4",)"
              R"("filename":"clip.mp4","size":3024,"size_human":"3.0 KB","type":"video/mp4",)"
              R"("idea":"My Idea"},"queued_jobs":[1,2]})");
    // The same name again must be stored beside the first file, not over it. This part states no
    // content type, and the jobs are still queued.
    auto second =
        upload(server, {formField("idea", "My Idea"), formFile("file", "clip.mp4", "second")});
    ASSERT_EQ(second.status, 200u);
    EXPECT_EQ(second.json().at("file").at("filename"), "clip_1.mp4");
    // The numbers are taken from the answer and looked up, which ties each one to its job: audio
    // extraction first, then the thumbnail.
    const auto ids = second.json().at("queued_jobs").as_array();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(server.get("/api/jobs/" + std::to_string(ids[0].as_int64())).json().at("type"),
              "extract_audio");
    EXPECT_EQ(server.get("/api/jobs/" + std::to_string(ids[1].as_int64())).json().at("type"),
              "thumbnail");

    const fs::path folder = server.appDir() / "MEDIA" / "My Idea" / "original";
    EXPECT_EQ(fileText(folder / "clip.mp4"), bytes);
    EXPECT_EQ(fileText(folder / "clip_1.mp4"), "second");
    // The exact tree also shows that no temporary file outlives a successful upload.
    EXPECT_EQ(tree(server.appDir() / "MEDIA"),
              (std::vector<std::string>{"My Idea", "My Idea/original", "My Idea/original/clip.mp4",
                                        "My Idea/original/clip_1.mp4"}));

    // The two jobs are audio extraction, then the thumbnail, both on the stored file.
    auto job1 = server.get("/api/jobs/1").json();
    auto job2 = server.get("/api/jobs/2").json();
    // A job keeps its parameters as JSON text inside a string, so the expected object is
    // serialized by the same function and compared as text. The source is the real path on disk,
    // not the "MEDIA/..." path of the answer.
    const std::string params =
        zephra::toJson(boost::json::object{{"source", (folder / "clip.mp4").string()}});
    EXPECT_EQ(job1.at("type"), "extract_audio");
    EXPECT_EQ(text(job1.at("params")), params);
    EXPECT_EQ(job2.at("type"), "thumbnail");
    EXPECT_EQ(text(job2.at("params")), params);
    EXPECT_EQ(job1.at("idea"), "My Idea");

    auto pdf =
        upload(server, {formField("idea", "My Idea"), formFile("file", "notes.pdf", "%PDF")});
    ASSERT_EQ(pdf.status, 200u);
    // With no job to run, the key is left out altogether instead of holding an empty list.
    EXPECT_FALSE(pdf.json().as_object().contains("queued_jobs"));
    EXPECT_EQ(pdf.json().at("file").at("type"), "application/pdf");
    auto unknown =
        upload(server, {formField("idea", "My Idea"), formFile("file", "data.xyz", "x")});
    EXPECT_EQ(unknown.json().at("file").at("type"), "application/octet-stream");
    // A capital extension still counts as a video, so both jobs are queued.
    auto upper = upload(server, {formField("idea", "My Idea"), formFile("file", "LOUD.MOV", "v")});
    EXPECT_EQ(upper.json().at("queued_jobs").as_array().size(), 2u);
}

TEST(MediaUpload, VoiceMemosAreQueuedForTranscriptionWhenItIsOn) {
    // Each setting gets its own server, because the configuration is handed over when the server
    // starts. Testing "off" as well shows that the job comes from the setting and not from the
    // file type alone.
    for (const bool on : {true, false}) {
        ServerProcess::Options options;
        options.configJson = on ? R"({"auto_transcribe": true})" : R"({"auto_transcribe": false})";
        ServerProcess server(options);
        auto memo = upload(server, {formField("idea", "Kite Lab"),
                                    formFile("file", "Memo 1.M4A", "m4a bytes", "audio/mp4")});
        ASSERT_EQ(memo.status, 200u) << memo.body;
        if (!on) {
            EXPECT_FALSE(memo.json().as_object().contains("queued_jobs")) << memo.body;
            continue;
        }
        const auto ids = memo.json().at("queued_jobs").as_array();
        // A memo brings one job, where a video brings two.
        ASSERT_EQ(ids.size(), 1u) << memo.body;
        const auto job = server.get("/api/jobs/" + std::to_string(ids[0].as_int64())).json();
        EXPECT_EQ(job.at("type"), "transcribe");
        EXPECT_EQ(job.at("idea"), "Kite Lab");
        // The source keeps the capitals and the space of "Memo 1.M4A": the extension is recognised
        // whatever its case, but the stored name is not changed to match.
        EXPECT_EQ(
            text(job.at("params")),
            zephra::toJson(boost::json::object{
                {"source",
                 (server.appDir() / "MEDIA" / "Kite Lab" / "original" / "Memo 1.M4A").string()}}));
    }
}

TEST(MediaUpload, StoredNames) {
    ServerProcess server;
    struct Case {
        std::string idea;
        std::string filename;
        std::string stored;  // relative to MEDIA
    };
    // The rows share one server and build on each other: archive.tar_1.gz is expected only because
    // the row before it stored archive.tar.gz. The number goes before the last dot, or at the end
    // if there is none. Of a path with "/" the last part is kept, while each backslash and colon
    // becomes "_", so "C:\dir\a:b.mp3" turns into C__dir_a_b.mp3. "a/../Flat" is accepted because
    // it stays inside MEDIA.
    const Case cases[] = {
        {"N", "dir/sub/a.mp3", "N/original/a.mp3"},
        {"N", "C:\\dir\\a:b.mp3", "N/original/C__dir_a_b.mp3"},
        {"N", "archive.tar.gz", "N/original/archive.tar.gz"},
        {"N", "archive.tar.gz", "N/original/archive.tar_1.gz"},
        {"N", "archive.tar.gz", "N/original/archive.tar_2.gz"},
        {"N", "noext", "N/original/noext"},
        {"N", "noext", "N/original/noext_1"},
        {"N", "caf\xC3\xA9 clip.webm", "N/original/caf\xC3\xA9 clip.webm"},
        {"Deep/Nested", "x.txt", "Deep/Nested/original/x.txt"},
        {"a/../Flat", "y.txt", "Flat/original/y.txt"},
    };
    for (const auto& c : cases) {
        auto a = upload(server, {formField("idea", c.idea), formFile("file", c.filename, "data")});
        // Stops at the first failed row, since later rows may count on the file it should have
        // stored.
        ASSERT_EQ(a.status, 200u) << c.filename << ": " << a.body;
        EXPECT_TRUE(fs::is_regular_file(server.appDir() / "MEDIA" / c.stored)) << c.stored;
        EXPECT_EQ(text(a.json().at("file").at("filename")), fs::path(c.stored).filename().string());
        // The path in the answer repeats the idea as it was sent. For "a/../Flat" it reads
        // MEDIA/a/../Flat/original/y.txt, although the file lies under Flat.
        EXPECT_EQ(text(a.json().at("file").at("path")),
                  "MEDIA/" + c.idea + "/original/" + fs::path(c.stored).filename().string());
    }
}

TEST(MediaUpload, FieldOrderAndRepeatedFields) {
    ServerProcess::Options options;
    // A storage folder other than the default, to tell the place on disk apart from the path in
    // the answer.
    options.configJson = R"({"media": {"storage_path": "Clips"}})";
    ServerProcess server(options);
    // The file may come before the idea; the last idea and the last file count.
    auto a =
        upload(server, {formFile("file", "early.mp3", "first bytes"), formField("idea", "Wrong"),
                        formField("other", "ignored"), formFile("file", "late.mp3", "second bytes"),
                        formField("idea", "Right")});
    ASSERT_EQ(a.status, 200u) << a.body;
    // The answer says MEDIA/ even though the file is stored under Clips: the prefix is a fixed
    // public name, not the folder.
    EXPECT_EQ(a.json().at("file").at("path"), "MEDIA/Right/original/late.mp3");
    EXPECT_EQ(fileText(server.appDir() / "Clips" / "Right" / "original" / "late.mp3"),
              "second bytes");
    // Neither early.mp3 nor a folder for "Wrong" may remain, so the parts that were overruled
    // leave no trace on disk.
    EXPECT_EQ(tree(server.appDir() / "Clips"),
              (std::vector<std::string>{"Right", "Right/original", "Right/original/late.mp3"}));

    // The storage path is read at each upload.
    ASSERT_EQ(server.post("/api/config", R"({"media": {"storage_path": "Other"}})").status, 200u);
    auto b = upload(server, {formField("idea", "Right"), formFile("file", "z.mp3", "z")});
    ASSERT_EQ(b.status, 200u);
    // The new folder did not exist before. The upload creates it, with no restart after the change
    // of configuration.
    EXPECT_TRUE(fs::is_regular_file(server.appDir() / "Other" / "Right" / "original" / "z.mp3"));
}

TEST(MediaUpload, RefusalsInTheirOrder) {
    ServerProcess server;
    const std::string mp = "multipart/form-data; boundary=" + kBoundary;
    auto body = [](const std::vector<FormPart>& parts) { return multipartBody(kBoundary, parts); };
    struct Case {
        // A label for failure messages, since the bodies are too long and too binary to print.
        const char* what;
        std::string contentType;
        std::string body;
        unsigned status;
        std::string answer;
    };
    // A body that would be accepted under the right header. The rows that use it with another
    // Content-Type can therefore fail only because of that header.
    const std::string ok = body({formField("idea", "Refused"), formFile("file", "a.mp4", "x")});
    // Most rows spoil one thing in an otherwise good upload, so the message shows which check
    // refused it. A blank idea counts as missing and so does a file without bytes, even if an
    // earlier file part had some, because the last one counts. The hidden-name check looks at the
    // part after the last slash, so "ok/.env" fails too. An idea that leads out of MEDIA is the
    // one fault answered with 403. "\xC3" starts a two-byte UTF-8 character that never ends.
    const Case cases[] = {
        {"not multipart", "application/json", ok, 400,
         R"({"error":"Expected multipart/form-data"})"},
        {"no boundary", "multipart/form-data", ok, 400,
         R"({"error":"Missing or invalid boundary in Content-Type"})"},
        {"empty boundary", "multipart/form-data; boundary=", ok, 400,
         R"({"error":"Missing or invalid boundary in Content-Type"})"},
        {"other boundary", "multipart/form-data; boundary=nope", ok, 400,
         R"({"error":"No multipart parts found"})"},
        {"empty body", mp, "", 400, R"({"error":"No multipart parts found"})"},
        {"no idea", mp, body({formFile("file", "a.mp4", "x")}), 400,
         R"({"error":"Missing required field: idea"})"},
        {"blank idea", mp, body({formField("idea", " \t "), formFile("file", "a.mp4", "x")}), 400,
         R"({"error":"Missing required field: idea"})"},
        {"no file", mp, body({formField("idea", "Refused")}), 400,
         R"({"error":"Missing required field: file"})"},
        {"empty file", mp, body({formField("idea", "Refused"), formFile("file", "a.mp4", "")}), 400,
         R"({"error":"Missing required field: file"})"},
        {"last file part empty", mp,
         body({formField("idea", "Refused"), formFile("file", "a.mp4", "x"),
               formFile("file", "b.mp4", "")}),
         400, R"({"error":"Missing required field: file"})"},
        {"filename= before name=", mp,
         body({formField("idea", "Refused"),
               {"Content-Disposition: form-data; filename=\"a.mp4\"; name=\"file\"\r\n", "x"}}),
         400, R"({"error":"Missing required field: file"})"},
        {"no filename", mp,
         body({formField("idea", "Refused"),
               {"Content-Disposition: form-data; name=\"file\"\r\n", "x"}}),
         400, R"({"error":"Uploaded file has no filename"})"},
        {"empty filename", mp, body({formField("idea", "Refused"), formFile("file", "", "x")}), 400,
         R"({"error":"Uploaded file has no filename"})"},
        {"hidden name", mp, body({formField("idea", "Refused"), formFile("file", ".hidden", "x")}),
         400, R"({"error":"Invalid filename"})"},
        {"name ends in a slash", mp,
         body({formField("idea", "Refused"), formFile("file", "dir/", "x")}), 400,
         R"({"error":"Invalid filename"})"},
        {"dot after the slash", mp,
         body({formField("idea", "Refused"), formFile("file", "ok/.env", "x")}), 400,
         R"({"error":"Invalid filename"})"},
        {"idea climbs out", mp, body({formField("idea", "../x"), formFile("file", "a.mp4", "x")}),
         403, R"({"error":"Forbidden"})"},
        {"idea absolute", mp, body({formField("idea", "/tmp/x"), formFile("file", "a.mp4", "x")}),
         403, R"({"error":"Forbidden"})"},
        {"idea is the parent", mp, body({formField("idea", ".."), formFile("file", "a.mp4", "x")}),
         403, R"({"error":"Forbidden"})"},
        {"header not UTF-8", mp,
         body({formField("idea", "Refused"),
               {"Content-Disposition: form-data; name=\"file\"; filename=\"\xFF.mp4\"\r\n", "x"}}),
         400, R"({"error":"Multipart part headers are not valid UTF-8"})"},
        {"idea not UTF-8", mp,
         body({formField("idea", "bad \xC3"), formFile("file", "a.mp4", "x")}), 400,
         R"({"error":"Field idea is not valid UTF-8"})"},
    };
    for (const auto& c : cases) {
        auto a = server.request(
            {"POST", "/api/media/upload", c.body, {{"Content-Type", c.contentType}}});
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.body, c.answer) << c.what;
    }
    // Nothing was stored and no temporary file or empty folder was left behind.
    EXPECT_EQ(tree(server.appDir() / "MEDIA"), std::vector<std::string>{});
    // The idea "../x" would have made this folder beside MEDIA, where the tree above can't see it.
    EXPECT_FALSE(fs::exists(server.appDir() / "x"));
    // A refused video must not leave a job behind either.
    EXPECT_EQ(server.get("/api/jobs").body, "[]");
    // Refusals need the token like every media route.
    EXPECT_EQ(
        server.request({"POST", "/api/media/upload", ok, {{"Content-Type", mp}}}, false).status,
        401u);
}

TEST(MediaUpload, DeclaredSizeAboveTheLimitIsRefusedBeforeReading) {
    ServerProcess server;
    // 600 MB announced, nothing sent: the answer comes at once, without a 100 Continue.
    const std::string head =
        "POST /api/media/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.token() +
        "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Expect: 100-continue\r\nContent-Length: 629145600\r\n\r\n";
    // Only the head is sent, so an answer can come only from a server that judges the declared
    // length without waiting for the body. 629145600 is 600 times 1024 * 1024.
    const std::string answer = rawExchange(server.port(), head, 5000);
    // rfind with position 0 looks at the very start only, so this tests how the answer begins.
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
    // A 100 Continue would invite the client to send the 600 MB that are about to be refused.
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos);
    EXPECT_NE(answer.find(R"({"error":"Upload too large: 600.0 MB exceeds limit of 500.0 MB"})"),
              std::string::npos)
        << answer;
    // One byte over the limit is enough.
    const std::string over =
        "POST /api/media/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.token() +
        "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: 524288001\r\n\r\n";
    // The limit is 524288000 bytes. One more still rounds to 500.0, so the message shows the same
    // figure twice.
    EXPECT_NE(rawExchange(server.port(), over, 5000)
                  .find("Upload too large: 500.0 MB exceeds limit of 500.0 MB"),
              std::string::npos);
}

TEST(MediaUpload, StreamedBodiesAreCountedAgainstTheLimit) {
    // No transcription of the accepted memo: the media tree below holds only what uploads wrote.
    ServerProcess::Options options;
    options.configJson = R"({"auto_transcribe": false})";
    ServerProcess server(options);
    // Chunked transfer declares no total size, so the server can only find out by counting as it
    // reads. "Connection: close" makes it close after the answer, which is what ends the read loop
    // in sendStreaming().
    const std::string head =
        "POST /api/media/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.token() +
        "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
        "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    // The count covers the whole decoded body, fields and delimiters included, but not the chunk
    // framing. The file itself has just three bytes, so it is not the file's size that reaches the
    // limit.
    const std::uint64_t limit = 524288000;
    // A body of exactly the limit: a small file part, then a large field the server ignores.
    const std::string start =
        multipartBody(kBoundary, {formField("idea", "Big"), formFile("file", "small.mp3", "abc")});
    // The large part is a plain field with a name the route does not use. It fills up the body
    // without putting half a gigabyte on disk as a media file.
    const std::string fieldHead =
        "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"filler\"\r\n\r\n";
    const std::string tail = "\r\n--" + kBoundary + "--\r\n";
    // Returns a producer for a body of exactly `total` bytes before chunking. The closing
    // delimiter cut from `start` is the boundary plus 6 characters, two dashes on each side and a
    // line break: 33 + 6 = 39. The total must be larger than prefix and tail together, or the
    // unsigned subtraction for the filler would wrap.
    auto bodyOf = [&](std::uint64_t total) {
        // The closing delimiter of the first body is dropped; the filler field ends the body.
        std::string prefix = start.substr(0, start.size() - (kBoundary.size() + 6)) + fieldHead;
        // Progress is held through shared pointers because the lambda captures by copy and its
        // call operator is const. Copies made by std::function then go on from the same state. The
        // value is 0 before the prefix, 1 while filler and tail are due, and 2 when the body is
        // done.
        auto sent = std::make_shared<std::uint64_t>(0);
        auto fillerLeft = std::make_shared<std::uint64_t>(total - prefix.size() - tail.size());
        return [=]() -> std::string {
            if (*sent == 0) {
                *sent = 1;
                return chunk(prefix);
            }
            if (*fillerLeft > 0) {
                // At most 1 MiB per chunk, so the 500 MB body is never held in memory at once.
                const std::uint64_t n = std::min<std::uint64_t>(*fillerLeft, 1 << 20);
                *fillerLeft -= n;
                return chunk(std::string(static_cast<size_t>(n), 'f'));
            }
            if (*sent == 1) {
                *sent = 2;
                // The tail closes the multipart body, and the zero-length chunk behind it closes
                // the HTTP body. Without that chunk the server would go on waiting for more.
                return chunk(tail) + "0\r\n\r\n";
            }
            // The empty string tells sendStreaming() that there is nothing left to send.
            return "";
        };
    };
    // Exactly the limit is still accepted. Together with the next request this pins the border to
    // one byte.
    const std::string accepted = sendStreaming(server.port(), head, bodyOf(limit));
    EXPECT_EQ(accepted.rfind("HTTP/1.1 200 OK", 0), 0u) << accepted.substr(0, 300);
    EXPECT_NE(accepted.find(R"("filename":"small.mp3")"), std::string::npos);

    const std::string refused = sendStreaming(server.port(), head, bodyOf(limit + 1));
    EXPECT_EQ(refused.rfind("HTTP/1.1 413", 0), 0u) << refused.substr(0, 300);
    // The wording differs from the refusal of a declared size: the server stops at the limit and
    // can't say how large the upload would have been.
    EXPECT_NE(refused.find(R"({"error":"Upload exceeds maximum size of 500.0 MB"})"),
              std::string::npos);
    // Only the accepted upload left a file.
    EXPECT_EQ(tree(server.appDir() / "MEDIA"),
              (std::vector<std::string>{"Big", "Big/original", "Big/original/small.mp3"}));
}

TEST(MediaUpload, AnAbortedUploadLeavesNothingBehind) {
    ServerProcess server;
    // The idea is complete, but the file part breaks off after 300000 bytes with no closing
    // delimiter, so the server has file data in hand when the connection ends.
    const std::string start = "--" + kBoundary +
                              "\r\nContent-Disposition: form-data; name=\"idea\"\r\n\r\nCut\r\n--" +
                              kBoundary +
                              "\r\nContent-Disposition: form-data; name=\"file\"; "
                              "filename=\"cut.mp4\"\r\n\r\n" +
                              std::string(300000, 'v');
    // The declared length is well below the size limit but far above what is sent, so the server
    // accepts the upload and is still waiting for bytes when the client leaves.
    const std::string head =
        "POST /api/media/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.token() +
        "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
        "\r\nContent-Length: 5000000\r\n\r\n";
    // The client goes away after a part of the body; the temporary file must go too.
    rawExchange(server.port(), head + start, 500);
    bool clean = false;
    // The server cleans up on its own time after the connection drops, so the test looks again
    // every 100 ms, for about 5 seconds at most. The tree must be quite empty: a left-over folder
    // for the idea would fail as well.
    for (int i = 0; i < 50 && !clean; ++i) {
        clean = tree(server.appDir() / "MEDIA").empty();
        if (!clean) usleep(100000);
    }
    // On failure the message lists what is still there.
    EXPECT_TRUE(clean) << ::testing::PrintToString(tree(server.appDir() / "MEDIA"));
    // The server must also have survived the broken connection. This route answers without a
    // token.
    EXPECT_EQ(server.get("/api/ping", false).status, 200u);
}
