// The server control screen driving a real in-process server: it starts by itself, answers HTTP
// from outside, shows its address, token and tools, stops, restarts on the same port, reports a
// failed start, and stops when the user goes back to the mode selector.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <fstream>

#include "app/desktop_context.h"
#include "app/desktop_mode_selector.h"
#include "app/desktop_server_control.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "tools/tool_resolver.h"
#include "ui/dev_log/dev_log.h"
#include "ui/widgets/page_stack.h"
#include "ui_test_support.h"

using namespace zephra;
using namespace zephra::desktop;
using zephra::test::findButton;
using zephra::test::freePort;
using zephra::test::showsText;

namespace {

// Works the server page through its own buttons and checks the outcome from outside it: over HTTP,
// in the config file, in the sync database and in the developer log. Each test of the page builds
// a Fixture, shows its page stack, which sets the server starting, and waits for running() before
// it goes on, except where the start is meant to fail. The QTRY waits keep the Qt event loop
// turning, while the HTTP helpers block the interface thread. The developer log is one object for
// the whole process, so init() empties it before each test.
constexpr int kStartTimeout = 60000;

test::HttpAnswer get(int port, std::string target) {
    test::HttpCall call;
    call.target = std::move(target);
    return test::httpRequest(static_cast<std::uint16_t>(port), call);
}

// A refused connection throws in the HTTP helper, and here that counts as "no answer" just like a
// status other than 200. Tests can therefore use this both to prove the server is up and to poll
// until it is gone.
bool answersPing(int port) {
    try {
        return get(port, "/api/ping").status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

// The device name in the server's sync ledger (read through a second connection).
QString ledgerDeviceName(const std::filesystem::path& appDir) {
    // Read-only, so the check cannot create or change the ledger of the running server. A missing
    // file throws instead of leaving an empty database behind.
    SQLite::Database db((appDir / "sync_ledger.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT device_name FROM device LIMIT 1");
    // No device row gives an empty string, which the caller rejects before it looks for the name
    // on the screen.
    return query.executeStep() ? QString::fromStdString(query.getColumn(0).getString()) : QString();
}

QString configToken(const std::filesystem::path& appDir) {
    std::ifstream in(appDir / "zephrahold_config.json");
    // The empty braces become the end-of-stream iterator, so the whole file is read. A missing
    // file gives empty text, then a null document, and the lookups below end in an empty token
    // rather than a crash.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return QJsonDocument::fromJson(QByteArray::fromStdString(text))
        .object()["server"]
        .toObject()["auth_token"]
        .toString();
}

// Matches the level exactly and the message by its beginning, so callers can leave out the part
// that varies, such as the directory after "App directory: ".
bool logHas(ui::LogLevel level, const QString& start) {
    for (const auto& entry : ui::DevLog::instance().entries()) {
        if (entry.level == level && entry.message.startsWith(start)) return true;
    }
    return false;
}

// One screen in a window's page stack, on a fresh application directory and a free port.
struct Fixture {
    test::TempDir appDir;
    int port = freePort();
    ui::ThemeNotifier theme;
    std::unique_ptr<DesktopContext> context;
    ui::PageStack stack;
    ServerControlPage* page = nullptr;

    Fixture() {
        // Written before the context exists, so the first load finds it. It holds no server
        // section: the auth_token that configToken() reads later is put into this same file during
        // the start. Both tool addresses are on the local machine, so lookups made through them
        // stay there.
        appDir.write("zephrahold_config.json",
                     R"({"tools": {"github_url": "http://127.0.0.1:9/gh",)"
                     R"( "github_api_url": "http://127.0.0.1:9/api"}})");
        StartupOptions options;
        options.appDir = appDir.path();
        options.port = port;
        options.bind = "127.0.0.1";
        context = std::make_unique<DesktopContext>(theme, options);
        // The factory captures this Fixture and reads context when it is called, so a Fixture must
        // stay at its address. The empty optional means a selector without an error, which the
        // back-to-selection test checks through "initError".
        context->makeModeSelector = [this]() -> QWidget* {
            return new ModeSelectorPage(*context, std::nullopt);
        };
        page = new ServerControlPage(*context);
        stack.resize(800, 900);
        // Pushed but not shown. The server stays stopped until a test calls stack.show(), which
        // leaves room to connect signals or occupy the port first.
        stack.push(page);
    }
};

}  // namespace

class ServerControlTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { ui::DevLog::instance().clear(); }

    void startsByItselfAndServesHttp() {
        Fixture f;
        QStringList details;
        // The detail texts replace one another during the start, so they are collected as they
        // pass. Neighbouring repeats are dropped, because stateChanged can come without a new
        // text. The connection has to exist before show() or early steps would be missed.
        connect(f.page, &ServerControlPage::stateChanged, f.page, [&] {
            if (details.isEmpty() || details.last() != f.page->statusDetail()) {
                details << f.page->statusDetail();
            }
        });
        QCOMPARE(f.page->status(), QStringLiteral("Stopped"));
        // The cards of a running server are made when it first runs, not before the first frame.
        QVERIFY(!f.page->findChild<QLabel*>("Web App"));
        f.stack.show();
        QTRY_COMPARE(f.page->status(), QStringLiteral("Starting..."));
        QTRY_VERIFY_WITH_TIMEOUT(f.page->running(), kStartTimeout);
        QCOMPARE(f.page->status(), QStringLiteral("Running"));
        QCOMPARE(f.page->statusDetail(), QString());
        for (const char* step :
             {"Preparing directories...", "Loading config...", "Resolving tools...",
              "Starting server...", "Initializing job queue...", "Starting HTTP server..."}) {
            // Checks that the step was seen at some point, not its place in the sequence. A
            // failure prints the whole recorded list.
            QVERIFY2(details.contains(step), qPrintable(details.join(" | ")));
        }

        // A client outside the interface thread's reach: a blocking request from this thread
        // is answered because the server runs on its own loop.
        const auto ping = get(f.port, "/api/ping");
        QCOMPARE(ping.status, 200u);
        const QString token = configToken(f.appDir.path());
        QCOMPARE(token.size(), 43);
        // The same route is asked without and with the token: 401 and then 200 show that the token
        // from the config file is the one the running server accepts, while the ping above needed
        // none.
        QCOMPARE(get(f.port, "/api/drafts").status, 401u);
        QCOMPARE(get(f.port, "/api/drafts?token=" + token.toStdString()).status, 200u);

        // What the screen shows.
        QCOMPARE(f.page->port(), f.port);
        QCOMPARE(f.page->authToken(), token);
        QVERIFY(
            showsText(f.page, QStringLiteral("http://%1:%2").arg(f.page->localIp()).arg(f.port)));
        QVERIFY(showsText(f.page, QString::number(f.port)));
        // Until the reveal button is clicked the screen carries the first eight characters and
        // dots. The full token is looked for before and after the click, so a page that showed it
        // from the start would fail.
        QVERIFY(showsText(f.page, token.left(8) + "..."));
        QVERIFY(!showsText(f.page, token));
        f.page->findChild<QToolButton*>("revealToken")->click();
        QVERIFY(showsText(f.page, token));
        // The sync card names this server's device as its ledger records it, with no peers yet.
        const QString device = ledgerDeviceName(f.appDir.path());
        QVERIFY(!device.isEmpty());
        QVERIFY(showsText(f.page, device));
        QVERIFY(!showsText(f.page, "N/A"));
        QVERIFY(findButton(f.page, "Stop Server"));
        QVERIFY(findButton(f.page, "Dashboard"));
        QVERIFY(findButton(f.page, "Dev Log"));
        QVERIFY(findButton(f.page, "Generate Pairing PIN"));

        // The tools card agrees with the resolver: tick and source when found, cross when not.
        ToolResolver resolver(f.appDir.path());
        const auto tools = resolver.checkAllTools();
        for (const char* name : {"ffmpeg", "yt-dlp", "whisper"}) {
            QWidget* row = f.page->findChild<QWidget*>(QStringLiteral("tool-") + name);
            QVERIFY(row);
            const bool ok = tools.at(name).as_bool();
            QVERIFY(showsText(row, ok ? "check_circle" : "cancel"));
            const std::string source(tools.at(std::string(name) + "_source").as_string());
            // Comparing with ok checks both directions: the source in brackets must be there for a
            // tool that was found and must be absent for one that was not.
            QCOMPARE(showsText(row, QStringLiteral("(%1)").arg(QString::fromStdString(source))),
                     ok);
        }

        // The developer log got the start-up lines.
        QVERIFY(logHas(ui::LogLevel::info, "App directory: "));
        QVERIFY(logHas(ui::LogLevel::info, QStringLiteral("Config loaded (port: %1)").arg(f.port)));
        QVERIFY(logHas(ui::LogLevel::info, "Server started on "));
        QCOMPARE(f.page->logDir(), QString::fromStdString((f.appDir.path() / "logs").string()));
    }

    void stopsAndRestartsOnTheSamePort() {
        Fixture f;
        f.stack.show();
        QTRY_VERIFY_WITH_TIMEOUT(f.page->running(), kStartTimeout);
        QVERIFY(answersPing(f.port));

        findButton(f.page, "Stop Server")->click();
        QTRY_COMPARE(f.page->status(), QStringLiteral("Stopped"));
        QVERIFY(!f.page->running());
        // Asked once, without a retry: when the page says "Stopped", the port must already have
        // ceased to answer.
        QVERIFY(!answersPing(f.port));
        QVERIFY(!findButton(f.page, "Dashboard"));
        QVERIFY(findButton(f.page, "Dev Log"));

        findButton(f.page, "Start Server")->click();
        // Compared straight after the click with no event loop in between, so the click itself has
        // to change the status before it returns.
        QCOMPARE(f.page->status(), QStringLiteral("Starting..."));
        QTRY_VERIFY_WITH_TIMEOUT(f.page->running(), kStartTimeout);
        QCOMPARE(f.page->port(), f.port);
        QVERIFY(answersPing(f.port));
        // The second run shows the same cards again: one of each, with this run's values.
        QCOMPARE(f.page->findChildren<QLabel*>("Web App").size(), 1);
        // Retried, unlike the heading above, because the tool rows may reach their final number
        // only after further events. Rows left from the first run would keep the count at two.
        QTRY_COMPARE(f.page->findChildren<QWidget*>("tool-ffmpeg").size(), 1);
        QVERIFY(showsText(f.page, QString::number(f.port)));
        QVERIFY(findButton(f.page, "Generate Pairing PIN"));
    }

    void aTakenPortEndsInError() {
        Fixture f;
        QTcpServer squatter;
        // The listener must hold the port before show(), since showing the page begins the start.
        // It uses the same address and port as the Fixture's options, so the server's own bind
        // collides with it.
        QVERIFY(squatter.listen(QHostAddress("127.0.0.1"), f.port));
        f.stack.show();
        QTRY_COMPARE_WITH_TIMEOUT(f.page->status(), QStringLiteral("Error"), kStartTimeout);
        QVERIFY(!f.page->running());
        QVERIFY(f.page->error().has_value() && !f.page->error()->isEmpty());
        QVERIFY(showsText(f.page, *f.page->error()));
        QVERIFY(findButton(f.page, "Start Server"));
        QVERIFY(findButton(f.page, "Dev Log"));
        QVERIFY(!findButton(f.page, "Dashboard"));
        QVERIFY(logHas(ui::LogLevel::error, "Server start failed: "));
        QVERIFY(logHas(ui::LogLevel::error, "Stack trace: "));

        // Once the port is free again, "Start Server" brings it up.
        squatter.close();
        // The same page object recovers from the error: no new Fixture is built, and the old error
        // text must be gone once it runs.
        findButton(f.page, "Start Server")->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.page->running(), kStartTimeout);
        QVERIFY(!f.page->error());
        QVERIFY(answersPing(f.port));
    }

    void backToModeSelectionStopsTheServer() {
        Fixture f;
        f.stack.show();
        QTRY_VERIFY_WITH_TIMEOUT(f.page->running(), kStartTimeout);
        findButton(f.page, "Back to mode selection")->click();
        QTRY_VERIFY(qobject_cast<ModeSelectorPage*>(f.stack.top()));
        // Depth 1 means the selector took the place of the server page instead of lying on top of
        // it. From the click on, the test uses the stack and the port but no longer the page.
        QTRY_COMPARE(f.stack.depth(), 1);
        QVERIFY(!f.stack.top()->findChild<QFrame*>("initError"));
        // The selector can appear before the server has finished stopping, so the port is polled
        // for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!answersPing(f.port), 10000);
    }

    void pairingPinDialogCountsDownRenewsAndRevokes() {
        Fixture f;
        f.stack.show();
        QTRY_VERIFY_WITH_TIMEOUT(f.page->running(), kStartTimeout);
        // Plays the other device: one pairing request over HTTP, returning the bare status. In
        // this test 200 means the PIN was taken and 403 that it was refused.
        auto pair = [&](const QString& pin) {
            test::HttpCall call;
            call.method = "POST";
            call.target = "/api/sync/pair";
            call.headers = {{"Content-Type", "application/json"}};
            call.body =
                QJsonDocument(
                    QJsonObject{{"device_id", "dev-1"}, {"device_name", "Phone"}, {"pin", pin}})
                    .toJson()
                    .toStdString();
            return test::httpRequest(static_cast<std::uint16_t>(f.port), call).status;
        };

        findButton(f.page, "Generate Pairing PIN")->click();
        // The dialog can exist before its PIN has arrived, so both are awaited. The pointer is
        // tested first because there is no dialog until the click has been handled.
        QTRY_VERIFY(f.page->pairingDialog() && !f.page->pairingDialog()->pin().isEmpty());
        PairingPinDialog* dialog = f.page->pairingDialog();
        QTRY_VERIFY(dialog->isVisible());
        const QString first = dialog->pin();
        QVERIFY2(QRegularExpression("^\\d{6}$").match(first).hasMatch(), qPrintable(first));
        QVERIFY(showsText(dialog, "Enter this PIN on the other device:"));
        QCOMPARE(dialog->expiryText(), QStringLiteral("Expires in 5 minutes"));
        const QString link = QStringLiteral("zephrahold://%1:%2?pin=%3")
                                 .arg(f.page->localIp())
                                 .arg(f.port)
                                 .arg(first);
        QVERIFY(showsText(dialog, link));
        QVERIFY(logHas(ui::LogLevel::info, "Pairing PIN generated"));
        for (const auto& entry : ui::DevLog::instance().entries()) {
            QVERIFY(!entry.message.contains(first));  // the digits never reach the log
        }

        // The countdown reaches the end: the dialog says so and offers a new PIN, which the
        // server then takes.
        dialog->showPin(first, 2);
        QCOMPARE(dialog->expiryText(), QStringLiteral("Expires in 2 seconds"));
        QVERIFY(!findButton(dialog, "New PIN"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->expired(), 5000);
        QCOMPARE(dialog->expiryText(), QStringLiteral("This PIN has expired"));
        QVERIFY(!showsText(dialog, link));
        findButton(dialog, "New PIN")->click();
        QTRY_VERIFY(!dialog->expired());
        const QString second = dialog->pin();
        QCOMPARE(dialog->expiryText(), QStringLiteral("Expires in 5 minutes"));
        QCOMPARE(pair(second), 200u);

        // "Cancel" revokes the PIN at once.
        dialog->close();
        findButton(f.page, "Generate Pairing PIN")->click();
        // The page may still hold the closed dialog for a moment. Waiting for a different pointer
        // and a filled PIN keeps the test from reading the old one.
        QTRY_VERIFY(f.page->pairingDialog() && f.page->pairingDialog() != dialog &&
                    !f.page->pairingDialog()->pin().isEmpty());
        dialog = f.page->pairingDialog();
        // Copied before "Cancel", so the digits are at hand whatever becomes of the dialog.
        const QString third = dialog->pin();
        findButton(dialog, "Cancel")->click();
        QTRY_COMPARE(pair(third), 403u);
    }

    // Minutes are rounded up and seconds take over below one minute: 241 s is just over four
    // minutes and reads as 5, 240 s reads as 4, and 59 s is given in seconds. The values 60 and 1
    // cover the singular forms.
    void pinExpiryTexts() {
        QCOMPARE(pinExpiryText(300), QStringLiteral("Expires in 5 minutes"));
        QCOMPARE(pinExpiryText(241), QStringLiteral("Expires in 5 minutes"));
        QCOMPARE(pinExpiryText(240), QStringLiteral("Expires in 4 minutes"));
        QCOMPARE(pinExpiryText(60), QStringLiteral("Expires in 1 minute"));
        QCOMPARE(pinExpiryText(59), QStringLiteral("Expires in 59 seconds"));
        QCOMPARE(pinExpiryText(1), QStringLiteral("Expires in 1 second"));
        QCOMPARE(pinExpiryText(0), QStringLiteral("This PIN has expired"));
    }

    void aPinRevokedByGuessesIsShownWithTheirAddress() {
        Fixture f;
        f.stack.show();
        QTRY_VERIFY_WITH_TIMEOUT(f.page->running(), kStartTimeout);
        auto* notice = f.page->findChild<QLabel*>("pinGuessed");
        QVERIFY(notice);
        QVERIFY(!notice->isVisible());
        const std::string token = configToken(f.appDir.path()).toStdString();
        const auto pin = get(f.port, "/api/sync/pin?token=" + token);
        QCOMPARE(pin.status, 200u);
        // Picks a guess that cannot match: "000000", unless that is the real PIN, in which case
        // "000001".
        const std::string wrong = pin.json().at("pin") == "000000" ? "000001" : "000000";
        for (int i = 0; i < 5; ++i) {
            test::HttpCall call;
            call.method = "POST";
            call.target = "/api/sync/pair";
            call.body = "{\"pin\": \"" + wrong + "\", \"device_id\": \"guesser\"}";
            call.headers = {{"Content-Type", "application/json"}};
            QCOMPARE(
                test::httpRequest(static_cast<std::uint16_t>(f.port), call, "127.0.0.7").status,
                403u);
        }
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 10000);
        QCOMPARE(
            notice->text(),
            QStringLiteral("A pairing PIN was revoked after 5 wrong attempts from 127.0.0.7."));
    }

    void devLogAndToolManagerOpenOnTop() {
        Fixture f;
        f.stack.show();
        QTRY_VERIFY_WITH_TIMEOUT(f.page->running(), kStartTimeout);
        findButton(f.page, "Dev Log")->click();
        // The new page lies on top, so the server page stays in the stack at depth 2 and is usable
        // again after pop(). The last check shows that the server ran on through both visits.
        QCOMPARE(f.stack.depth(), 2);
        QVERIFY(showsText(f.stack.top(), "Dev Log"));
        f.stack.pop();
        findButton(f.page, "Manage")->click();
        QCOMPARE(f.stack.depth(), 2);
        QVERIFY(showsText(f.stack.top(), "Tool Manager"));
        f.stack.pop();
        QVERIFY(f.page->running());
    }
};

// Creates the QApplication that the widgets need and runs the private slots. The class is declared
// in a .cpp file, so its generated meta-object code has to be included below.
QTEST_MAIN(ServerControlTest)
#include "server_control_test.moc"
