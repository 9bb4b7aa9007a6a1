// Downloading and deleting speech models against a loopback server: progress reports, resume,
// Vosk archives (and archives that try to leave their folder), failures.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/fs.h"
#include "net/http_client.h"
#include "support/fake_request.h"
#include "support/loopback_http_server.h"
#include "support/media_fixtures.h"
#include "unit/stt/stt_fixture.h"

using namespace zephra;
using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// Downloads and deletes models with both model hosts pointed at a local server. A test registers a
// reply, calls download or failure, then looks at three things: the files under the models folder,
// the requests the server saw, and the progress gathered in reports_. Data goes to a .partial file
// first; a whisper model then takes its final name, and a Vosk archive is unpacked into its
// folder. reports_ grows over the downloads of one test, so checks from its end refer to the
// latest one.
class ModelDownload : public SttFixture {
  protected:
    SttService& hosted() {
        // The service is built at the first use and then kept, so the calls of one test work on
        // the same object. If service_ is already set it is returned as it is, with whatever hosts
        // it was given.
        if (!service_) {
            service_ = std::make_unique<SttService>(
                app_ / "models", resolver_, "base",
                ModelHosts{server_.url("/whisper"), server_.url("/vosk")});
        }
        return *service_;
    }
    std::string download(const std::string& name) {
        return runAwaitable(hosted().downloadModel(
            name, [&](double f, const std::string& m) { reports_.emplace_back(f, m); }));
    }
    // Returns the failure's text, or a fixed phrase when the download succeeds, so an unexpected
    // success shows up in the comparison.
    std::string failure(const std::string& name) {
        try {
            download(name);
        } catch (const std::exception& e) {
            return failureText(e);
        }
        return "(no failure)";
    }
    // A zip of folder (made under a scratch folder) served as the model's archive.
    void serveZip(const std::string& model, const std::string& makeTree, const std::string& options,
                  const std::string& files) {
        // The counter gives each archive a new scratch folder; zip adds to an existing archive, so
        // reusing one would mix the entries of two calls.
        const auto scratch = temp_.path() / ("zip-" + std::to_string(++zips_));
        fs::create_directories(scratch / "inner");
        // The commands run in inner and the archive is written beside it. That lets a test name a
        // file one level up and so get an entry starting with "../".
        runShell("cd '" + (scratch / "inner").string() + "' && " + makeTree + " && zip -q " +
                 options + " ../archive.zip " + files);
        server_.serve("/vosk/" + model + ".zip", readFile(scratch / "archive.zip"));
    }

    int zips_ = 0;
    LoopbackHttpServer server_;
    std::vector<std::pair<double, std::string>> reports_;
};

std::string bytes(size_t n) {
    std::string s(n, '\0');
    // The pattern repeats after 251 bytes, a prime, so it does not line up with power-of-two
    // buffers: a lost, doubled or shifted block changes the content.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 % 251);
    return s;
}

}  // namespace

TEST_F(ModelDownload, WhisperModelIsStreamedToItsPlaceWithProgress) {
    // The extra five bytes make sure the body does not end on a buffer boundary.
    const std::string body = bytes(3 * 1048576 + 5);
    server_.serve("/whisper/ggml-tiny.bin", body);
    const std::string path = download("tiny");
    const fs::path local = app_ / "models" / "whisper" / "ggml-tiny.bin";
    EXPECT_EQ(path, local.string());
    EXPECT_EQ(readFile(local), body);
    EXPECT_FALSE(fs::exists(local.string() + ".partial"));
    EXPECT_EQ(server_.requestsTo("/whisper/ggml-tiny.bin")[0].header("user-agent"),
              "Zephrahold-SttService");

    // The least possible is the start, one piece and the completion; how many pieces come between
    // depends on how the data arrives.
    ASSERT_GE(reports_.size(), 3u);
    EXPECT_EQ(reports_.front(), std::make_pair(0.0, std::string("Starting download...")));
    EXPECT_EQ(reports_.back(), std::make_pair(1.0, std::string("Download complete")));
    const auto& lastPiece = reports_[reports_.size() - 2];
    EXPECT_DOUBLE_EQ(lastPiece.first, 1.0);
    EXPECT_EQ(lastPiece.second, "Downloading... 3.0 MB");
    // Starts at 2 and stops before the last report, so pieces are compared with pieces and the
    // opening and closing messages stay out.
    for (size_t i = 2; i + 1 < reports_.size(); ++i) {
        EXPECT_GE(reports_[i].first, reports_[i - 1].first);
    }
    EXPECT_EQ(hosted().listModels()[0].at("downloaded"), true);
}

TEST_F(ModelDownload, PresentModelIsNotFetchedAgain) {
    addWhisperModel("base");
    addVoskModel("vosk-model-small-en-us-0.15");
    EXPECT_EQ(download("base"), (app_ / "models" / "whisper" / "ggml-base.bin").string());
    EXPECT_EQ(download("vosk-model-small-en-us-0.15"),
              (app_ / "models" / "vosk" / "vosk-model-small-en-us-0.15").string());
    // A model already present gives one report at 1.0, with no opening message and no request to
    // the server.
    EXPECT_EQ(reports_, (std::vector<std::pair<double, std::string>>{{1.0, "Already downloaded"},
                                                                     {1.0, "Already downloaded"}}));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelDownload, UnknownLengthIsMeasuredAgainstTheCatalogueSize) {
    LoopbackRoute route;
    route.body = bytes(786432);  // 1% of the catalogue's 75 MB
    route.noContentLength = true;
    server_.set("/whisper/ggml-tiny.bin", route);
    download("tiny");
    const auto& lastPiece = reports_[reports_.size() - 2];
    // Without a length the catalogue size is the divisor: 786432 / 78643200 = 0.01. The text shows
    // the bytes received, 0.75 MB rounded to 0.8.
    EXPECT_NEAR(lastPiece.first, 0.01, 1e-9);
    EXPECT_EQ(lastPiece.second, "Downloading... 0.8 MB");
}

TEST_F(ModelDownload, PartialFileIsResumed) {
    const std::string body = bytes(500000);
    server_.serve("/whisper/ggml-small.bin", body);
    // The cut falls inside the 251-byte pattern (123456 % 251 = 215), so joining the rest at a
    // wrong place would change the content.
    temp_.write("app/models/whisper/ggml-small.bin.partial", body.substr(0, 123456));
    download("small");
    // The request starts at the first missing byte, which is the size of the partial file.
    EXPECT_EQ(server_.requestsTo("/whisper/ggml-small.bin")[0].header("range"), "bytes=123456-");
    EXPECT_EQ(readFile(app_ / "models" / "whisper" / "ggml-small.bin"), body);
}

TEST_F(ModelDownload, FailedReplyKeepsThePartialFile) {
    LoopbackRoute gone;
    gone.status = 404;
    server_.set("/whisper/ggml-medium.bin", gone);
    temp_.write("app/models/whisper/ggml-medium.bin.partial", "first part");
    EXPECT_EQ(failure("medium"), "HTTP 404 downloading model");
    // The body of an error reply must not be added to the partial file, nor may the file be
    // emptied, so a later attempt can continue from it.
    EXPECT_EQ(readFile(app_ / "models" / "whisper" / "ggml-medium.bin.partial"), "first part");
    EXPECT_FALSE(fs::exists(app_ / "models" / "whisper" / "ggml-medium.bin"));
}

TEST_F(ModelDownload, UnknownNameListsTheCatalogue) {
    EXPECT_EQ(failure("large"),
              "Invalid argument(s): Unknown model: large. Available: tiny, base, small, medium, "
              "vosk-model-small-en-us-0.15, vosk-model-en-us-0.22");
    // An unknown name makes a download throw, while deleting it just returns false.
    EXPECT_FALSE(hosted().deleteModel("large"));
}

TEST_F(ModelDownload, PlainHttpOutsideTheMachineIsRefused) {
    // The address lies in a range reserved for documentation. Plain http is accepted for the
    // loopback server in the other tests, so it is the host that makes the difference.
    SttService stt(app_ / "models", resolver_, "base",
                   ModelHosts{"http://203.0.113.7/w", "http://203.0.113.7/v"});
    EXPECT_THROW(runAwaitable(stt.downloadModel("tiny")), HttpError);
}

TEST_F(ModelDownload, VoskArchiveIsUnpackedIntoItsFolder) {
    serveZip("vosk-model-small-en-us-0.15",
             "mkdir -p vosk-model-small-en-us-0.15/am && echo conf > "
             "vosk-model-small-en-us-0.15/am/final.mdl",
             "-r", "vosk-model-small-en-us-0.15");
    const std::string path = download("vosk-model-small-en-us-0.15");
    const fs::path dir = app_ / "models" / "vosk" / "vosk-model-small-en-us-0.15";
    EXPECT_EQ(path, dir.string());
    // The line break comes from echo, which ends its output with one.
    EXPECT_EQ(readFile(dir / "am" / "final.mdl"), "conf\n");
    EXPECT_FALSE(fs::exists(dir.string() + ".partial"));
    // Unpacking is reported at 0.95, as the last step before the completion message.
    EXPECT_EQ(reports_[reports_.size() - 2], std::make_pair(0.95, std::string("Extracting...")));
    EXPECT_EQ(hosted()._getDownloadedModels(SttBackend::vosk),
              std::vector<std::string>{"vosk-model-small-en-us-0.15"});

    // A Vosk model is a folder, so deleting it has to take its content along; the second call
    // finds nothing and returns false.
    EXPECT_TRUE(hosted().deleteModel("vosk-model-small-en-us-0.15"));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(hosted().deleteModel("vosk-model-small-en-us-0.15"));
}

TEST_F(ModelDownload, ArchivesThatWouldLeaveTheirFolderAreNotUnpacked) {
    struct Case {
        const char* name;
        const char* tree;
        const char* options;
        const char* files;
    };
    // The y in -ry makes zip store the link itself. Without it zip would follow the link and pack
    // the files behind it, and no link would reach the unpacking.
    const Case cases[] = {
        {"climbing entry", "mkdir -p m && echo x > m/a && echo evil > ../evil.txt", "-r",
         "m ../evil.txt"},
        {"symbolic link", "mkdir -p m && ln -s /etc m/etc", "-ry", "m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveZip("vosk-model-en-us-0.22", c.tree, c.options, c.files);
        EXPECT_EQ(failure("vosk-model-en-us-0.22"), "Failed to extract model zip");
        EXPECT_FALSE(fs::exists(app_ / "models" / "evil.txt"));
        // The archive is refused as a whole: the harmless entries under m must not be left behind
        // either.
        EXPECT_FALSE(fs::exists(app_ / "models" / "vosk" / "m"));
        EXPECT_TRUE(fs::exists(app_ / "models" / "vosk" / "vosk-model-en-us-0.22.partial"))
            << "the download stays for inspection or another attempt";
        // Clears the kept download, so the next case starts without data from this one.
        fs::remove(app_ / "models" / "vosk" / "vosk-model-en-us-0.22.partial");
    }
}

TEST_F(ModelDownload, ArchiveWithoutTheModelFolderIsAFailure) {
    serveZip("vosk-model-en-us-0.22", "mkdir -p other && echo x > other/a", "-r", "other");
    EXPECT_EQ(failure("vosk-model-en-us-0.22"),
              "The model archive holds no folder named vosk-model-en-us-0.22");
    EXPECT_FALSE(hosted().listModels()[5].at("downloaded").as_bool());
    // Nothing of the archive is left among the models.
    EXPECT_TRUE(fs::is_empty(app_ / "models" / "vosk"));
}

TEST_F(ModelDownload, DeleteRemovesFilesAndFoldersOnly) {
    const auto file = addWhisperModel("tiny");
    EXPECT_TRUE(hosted().deleteModel("tiny"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(hosted().deleteModel("tiny"));
    // The name is not in the catalogue, so it is turned down and not used as a path.
    EXPECT_FALSE(hosted().deleteModel("../models"));
}
