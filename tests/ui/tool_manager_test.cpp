// The tool and model managers on a real in-process server whose release and model hosts are a
// loopback server: tool cards, an update that installs the served program, a failed install,
// model download with its result, delete with its confirmation, and the model groups.
#include <QApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QScopeGuard>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "app/desktop_context.h"
#include "app/desktop_model_manager.h"
#include "app/desktop_tool_manager.h"
#include "core/tokens.h"
#include "support/http_client.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "tools/tool_bundler.h"
#include "tools/tool_sources.h"
#include "ui/widgets/page_stack.h"
#include "ui_test_support.h"

using namespace zephra;
using namespace zephra::desktop;
using zephra::test::findButton;
using zephra::test::freePort;
using zephra::test::showsText;
namespace fs = std::filesystem;

namespace {

// The path must begin with "/gh", because the fixture sets github_url to the loopback host plus
// that prefix. A file served under another prefix would not be found and the install would get a
// 404.
const std::string kRelease = "/gh/yt-dlp/yt-dlp/releases/latest/download/";

// The asset name depends on the processor architecture, so it is looked up for the machine running
// the test. The file served is then the one the installer asks for, and its name also goes into
// the checksum list.
std::string ytdlpAsset() {
    return *toolAssetName(*findToolSource("yt-dlp"), {"linux", ToolBundler::currentArch()});
}

// A running in-process server whose download hosts are `hosts`.
struct Fixture {
    // Members are destroyed in reverse order: the stack goes first, then the context whose bridge
    // the pages use, and last the folder and the hosts that the server works with. Keep this order
    // when adding members.
    test::LoopbackHttpServer hosts;
    test::TempDir appDir;
    ui::ThemeNotifier theme;
    std::unique_ptr<DesktopContext> context;
    ui::PageStack stack;

    Fixture() {
        // The config is written before the context is built, so the addresses are in place
        // whenever the server reads them. Each kind of download gets its own prefix on the one
        // loopback host: "/gh" for release files, "/api" for release data, "/w" for whisper models
        // and "/v" for Vosk models.
        appDir.write("zephrahold_config.json", R"({"tools": {"github_url": ")" + hosts.url("/gh") +
                                                   R"(", "github_api_url": ")" + hosts.url("/api") +
                                                   R"("}, "stt": {"whisper_models_url": ")" +
                                                   hosts.url("/w") + R"(", "vosk_models_url": ")" +
                                                   hosts.url("/v") + R"("}})");
        StartupOptions options;
        options.appDir = appDir.path();
        options.port = freePort();
        options.bind = "127.0.0.1";
        context = std::make_unique<DesktopContext>(theme, options);
        stack.resize(700, 1200);
        stack.show();
    }

    // The connection is made before start(), so the signal is caught even if it comes at once.
    // Waiting runs the event loop, and the result is false if the server has not started within 60
    // seconds.
    bool startServer() {
        bool up = false;
        QObject::connect(&context->serverBridge(), &ServerBridge::started, &stack,
                         [&] { up = true; });
        context->serverBridge().start();
        return QTest::qWaitFor([&] { return up; }, 60000);
    }
};

// Reads the token from the config on disk. The fixture writes no "server" section, so call this
// only after startServer() has succeeded; a missing entry gives an empty string.
std::string configToken(const fs::path& appDir) {
    std::ifstream in(appDir / "zephrahold_config.json");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return QJsonDocument::fromJson(QByteArray::fromStdString(text))
        .object()["server"]
        .toObject()["auth_token"]
        .toString()
        .toStdString();
}

// Wraps either kind of top-level JSON in one comparable value. Text that does not parse becomes an
// empty object, since a null document is not an array.
QJsonValue jsonOf(const std::string& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// Finds a card at any depth by its object name, such as "tool-ffmpeg" or "model-tiny", and gives
// null if there is none. Look a card up again after a reload instead of keeping the old pointer.
QWidget* cardOf(QWidget* page, const QString& name) {
    return page->findChild<QWidget*>(name);
}

}  // namespace

// Qt Test runs each private slot as a test of its own, and a failed QVERIFY or QCOMPARE returns
// from the slot at once. Cleanup therefore has to sit in destructors or scope guards, not at the
// end of a test.
class ToolManagerTest : public QObject {
    Q_OBJECT
  private slots:
    void toolCardsAndAnUpdateThatInstalls() {
        // A search path without yt-dlp, so that the served release is what gets installed.
        test::TempDir bin;
        // The narrowed search path still needs these helper programs, so they are linked in one by
        // one. The error code keeps a link that cannot be made from throwing.
        for (const char* program : {"which", "chmod", "uname", "sh", "tar", "unzip", "env"}) {
            std::error_code ec;
            fs::create_symlink(fs::path("/usr/bin") / program, bin.path() / program, ec);
        }
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(bin.path().string()));
        // Declared before the fixture, so the old path comes back only after the server is gone,
        // and also when a check fails halfway.
        auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });
        Fixture f;
        const std::string program = "#!/bin/sh\necho 2099.01.01\n";
        f.hosts.serve(kRelease + ytdlpAsset(), program);
        // The hash is computed from the very bytes served above, in the usual layout of hash, two
        // spaces and file name.
        f.hosts.serve(kRelease + "SHA2-256SUMS", sha256Hex(program) + "  " + ytdlpAsset());
        f.hosts.serve("/api/repos/yt-dlp/yt-dlp/releases/latest", R"({"tag_name": "2099.01.01"})");
        QVERIFY(f.startServer());

        auto* page = new ToolManagerPage(f.context->serverBridge());
        f.stack.push(page);
        QVERIFY(page->loading());
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 30000);
        for (const char* name : {"ffmpeg", "yt-dlp", "whisper"}) {
            QVERIFY(cardOf(page, QStringLiteral("tool-") + name));
        }
        // Every card matches what the bundler reported.
        for (const QString name : {"ffmpeg", "yt-dlp", "whisper"}) {
            QWidget* card = cardOf(page, "tool-" + name);
            const QVariantMap info = page->toolInfo().value(name).toMap();
            const bool installed = !info.value("path").toString().isEmpty();
            QCOMPARE(showsText(card, "Not installed"), !installed);
            QCOMPARE(showsText(card, "check_circle"), installed);
            if (installed) QVERIFY(showsText(card, info.value("path").toString()));
            const bool update = info.value("updateAvailable").toBool();
            QCOMPARE(card->findChild<QLabel*>("updateChip") != nullptr, update);
            QCOMPARE(findButton(card, "Update") != nullptr, update);
            // "Install" shows only for a tool that is missing and has no update on offer. When an
            // update is reported, "Update" takes its place.
            QCOMPARE(findButton(card, "Install") != nullptr, !installed && !update);
        }

        // yt-dlp is not on the search path: "Not installed" and "Install", which installs the
        // served program into the tools folder.
        QWidget* ytdlp = cardOf(page, "tool-yt-dlp");
        QVERIFY(showsText(ytdlp, "Not installed"));
        QAbstractButton* button = findButton(ytdlp, "Install");
        QVERIFY(button);
        button->click();
        // No event loop has run since the click, so these two checks prove that the page marks the
        // download as started before any answer arrives.
        QCOMPARE(page->statusText().value("yt-dlp"), QStringLiteral("Downloading..."));
        QVERIFY(page->progress().contains("yt-dlp"));
        // Both conditions matter: the progress entry goes when the job ends, but toolInfo() has
        // the new path and version only after the reload that follows.
        QTRY_VERIFY_WITH_TIMEOUT(!page->progress().contains("yt-dlp") && !page->loading(), 30000);
        QCOMPARE(page->statusText().value("yt-dlp"), QStringLiteral("Installed"));
        const fs::path installed = f.appDir.path() / "tools" / "yt-dlp";
        QVERIFY(fs::exists(installed));
        const QVariantMap info = page->toolInfo().value("yt-dlp").toMap();
        QCOMPARE(info.value("path").toString(), QString::fromStdString(installed.string()));
        QCOMPARE(info.value("source").toString(), QStringLiteral("bundled"));
        QCOMPARE(info.value("version").toString(), QStringLiteral("2099.01.01"));
        ytdlp = cardOf(page, "tool-yt-dlp");
        QVERIFY(showsText(ytdlp, "Installed"));
        QVERIFY(showsText(ytdlp, "v2099.01.01 (bundled)"));
        // The installed version equals the served tag, so no update may be offered.
        QVERIFY(!findButton(ytdlp, "Update"));
    }

    void aFailedInstallSaysFailed() {
        Fixture f;  // the hosts serve nothing: every download answers 404
        QVERIFY(f.startServer());
        auto* page = new ToolManagerPage(f.context->serverBridge());
        f.stack.push(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 30000);
        // Called directly because the search path is not narrowed here: on a machine that has
        // whisper, the card would show no "Install" button to click.
        page->_installTool("whisper");
        QTRY_VERIFY_WITH_TIMEOUT(!page->progress().contains("whisper") && !page->loading(), 30000);
        QCOMPARE(page->statusText().value("whisper"), QStringLiteral("Failed"));
        QVERIFY(showsText(cardOf(page, "tool-whisper"), "Failed"));
    }

    void modelsDownloadAndDelete() {
        Fixture f;
        const std::string model(4096, 'm');
        f.hosts.serve("/w/ggml-tiny.bin", model);
        QVERIFY(f.startServer());
        auto* tools = new ToolManagerPage(f.context->serverBridge());
        f.stack.push(tools);
        findButton(tools, "STT Models")->click();
        auto* page = qobject_cast<ModelManagerPage*>(f.stack.top());
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 30000);
        // Cards added to a shown page are shown from the event loop, after the redraw.
        QTRY_VERIFY(showsText(page, "Active Backend"));
        QVERIFY(showsText(page, "Whisper Models"));
        QVERIFY(showsText(page, "Vosk Models"));
        const QString backend = page->sttStatus().value("active_backend", "none").toString();
        QVERIFY(
            showsText(page, backend == "none" ? QStringLiteral("No backend available") : backend));
        // Every whisper and Vosk model has its card, and nothing else does.
        int cards = 0;
        for (const QVariant& m : page->models()) {
            const QString backendOf = m.toMap().value("backend").toString();
            // The pointer turns into a bool, so each card found adds one to the count below.
            const bool shown = cardOf(page, "model-" + m.toMap().value("name").toString());
            QCOMPARE(shown, backendOf == "whisper_inproc" || backendOf == "vosk");
            cards += shown;
        }
        // Keeps the loop from passing on an empty or nearly empty model list: at least three cards
        // must have been found.
        QVERIFY(cards > 2);

        QWidget* tiny = cardOf(page, "model-tiny");
        QAbstractButton* download = tiny->findChild<ui::IconButton*>("download");
        QVERIFY(download && download->isVisibleTo(tiny));
        QVERIFY(static_cast<ui::IconButton*>(download)->caption().startsWith("Download ("));
        download->click();
        QVERIFY(page->progress().contains("tiny"));
        QTRY_VERIFY_WITH_TIMEOUT(!page->progress().contains("tiny") && !page->loading(), 30000);
        QCOMPARE(page->statusText().value("tiny"), QStringLiteral("Downloaded"));
        const fs::path file = f.appDir.path() / "models" / "whisper" / "ggml-tiny.bin";
        // All 4096 served bytes must have arrived, not just a file of the right name.
        QCOMPARE(fs::file_size(file), model.size());
        tiny = cardOf(page, "model-tiny");
        QVERIFY(showsText(tiny, "Downloaded"));
        QVERIFY(!tiny->findChild<ui::IconButton*>("download"));

        // Delete asks first: "Cancel" keeps the file, "Delete" removes it.
        QStringList asked;
        // A replacement answer stands in for the modal dialog, which would block the test. It
        // records the name asked about and returns false, as "Cancel" would.
        page->setDeleteConfirmation([&](QWidget*, const QString& name) {
            asked << name;
            return false;
        });
        tiny->findChild<QToolButton*>("delete")->click();
        // That nothing happens cannot be polled for, so a fixed wait gives a mistaken delete time
        // to show itself.
        QTest::qWait(200);
        QCOMPARE(asked, QStringList{"tiny"});
        QVERIFY(fs::exists(file));
        page->setDeleteConfirmation([](QWidget*, const QString&) { return true; });
        page->_deleteModel("tiny");
        QTRY_VERIFY_WITH_TIMEOUT(!fs::exists(file), 10000);
        // The card is looked up on every poll because the reload may replace it, and the null
        // check guards the moment when it is absent.
        QTRY_VERIFY(!page->loading() && cardOf(page, "model-tiny") &&
                    cardOf(page, "model-tiny")->findChild<ui::IconButton*>("download"));
    }

    void aFailedModelDownloadShowsTheError() {
        Fixture f;  // nothing served: 404
        QVERIFY(f.startServer());
        auto* page = new ModelManagerPage(f.context->serverBridge());
        f.stack.push(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 30000);
        page->_downloadModel("base");
        QTRY_VERIFY_WITH_TIMEOUT(!page->progress().contains("base") && !page->loading(), 30000);
        QCOMPARE(page->statusText().value("base"),
                 QStringLiteral("Failed: HTTP 404 downloading model"));
        QVERIFY(showsText(cardOf(page, "model-base"), "Failed: HTTP 404 downloading model"));
    }

    // The screens speak the server's HTTP API through the bridge: each request answers exactly
    // what the same request over a socket with the server's token answers.
    void bridgeRequestsAnswerAsTheHttpApiDoes() {
        Fixture f;
        QVERIFY(f.startServer());
        const std::string token = configToken(f.appDir.path());
        struct Case {
            QString method, target;
            QJsonObject body;
        };
        // Each case runs twice, first through the bridge and then over the socket, so a new one
        // must give the same answer both times. Deleting "nothing-here", for instance, leaves
        // nothing changed for the second call.
        const QList<Case> cases = {
            {"GET", "/api/tools/bundled", {}},
            {"GET", "/api/stt/models", {}},
            {"GET", "/api/stt/status", {}},
            {"POST", "/api/tools/install", {}},
            {"POST", "/api/stt/models/delete", {{"model", "nothing-here"}}},
            {"GET", "/api/jobs/999", {}},
            {"GET", "/api/drafts?limit=1", {}},
        };
        for (const Case& c : cases) {
            LocalReply local;
            bool answered = false;
            f.context->serverBridge().request(&f.stack, c.method, c.target, c.body,
                                              [&](LocalReply r) {
                                                  local = r;
                                                  answered = true;
                                              });
            QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
            test::HttpCall call;
            call.method = c.method.toStdString();
            call.target = c.target.toStdString();
            // The bridge call passes no token, while the socket call has to send it as a Bearer
            // header.
            call.headers = {{"Authorization", "Bearer " + token},
                            {"Content-Type", "application/json"}};
            if (c.method == "POST") {
                call.body = QJsonDocument(c.body).toJson(QJsonDocument::Compact).toStdString();
            }
            const auto remote = test::httpRequest(
                static_cast<std::uint16_t>(*f.context->serverBridge().options().port), call);
            QCOMPARE(local.status, static_cast<int>(remote.status));
            // Parsed values are compared, so spacing and key order in the text do not matter.
            QCOMPARE(local.json(), jsonOf(remote.body));
        }
    }

    void deleteDialogTexts() {
        // confirmModelDelete() blocks until the dialog closes, so the click is scheduled
        // beforehand and runs from the dialog's own event loop. Each call needs its own timer.
        QTimer::singleShot(200, [] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Delete Model?"));
            QVERIFY(showsText(dialog, "Delete \"tiny\"? You can re-download it later."));
            findButton(dialog, "Cancel")->click();
        });
        QVERIFY(!confirmModelDelete(nullptr, "tiny"));
        QTimer::singleShot(200, [] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            findButton(dialog, "Delete")->click();
        });
        QVERIFY(confirmModelDelete(nullptr, "tiny"));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(ToolManagerTest)
#include "tool_manager_test.moc"
