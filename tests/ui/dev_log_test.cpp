// The developer log: the 2000-entry window, export file name, header and lines, the screenshot
// beside it, failures, and the screen (empty text, rows, clear, export messages).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>
#include <ctime>

#include "ui/dev_log/dev_log.h"
#include "ui/views/dev_log_page.h"
#include "ui/widgets/page_stack.h"
#include "ui_test_support.h"

using namespace zephra::ui;
using zephra::test::findButton;
using zephra::test::showsText;

namespace {

// Returns the file's text decoded as UTF-8. A file that cannot be opened reads as an empty string,
// so the content checks in the callers fail rather than this helper.
QString readAll(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// Turns a local calendar time into a time point. The month is given as 1 to 12, while std::tm
// counts years from 1900 and months from 0: 2025 and 1 are stored as 125 and 0.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int h, int m, int s,
                                                int micros) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = h;
    parts.tm_min = m;
    parts.tm_sec = s;
    // A negative value makes mktime work out whether daylight saving applies on that date. The
    // zero left by the initializer would claim standard time and could shift a summer date by an
    // hour.
    parts.tm_isdst = -1;
    // time_t is used here for whole seconds, so the fraction is added afterwards: 31250
    // microseconds become .031250.
    return std::chrono::system_clock::from_time_t(std::mktime(&parts)) +
           std::chrono::microseconds(micros);
}

}  // namespace

class DevLogTest : public QObject {
    Q_OBJECT
  private slots:
    // QtTest runs this before each test function. The log is one instance shared by the whole
    // process, so without clearing it the entry counts would include what earlier tests wrote.
    void init() { DevLog::instance().clear(); }

    void keepsTheNewest2000() {
        auto& log = DevLog::instance();
        // One entry more than the window holds: "1" drops out, which leaves "2" to "2001".
        for (int i = 1; i <= 2001; ++i) log.info(QString::number(i));
        const auto entries = log.entries();
        QCOMPARE(int(entries.size()), 2000);
        QCOMPARE(entries.front().message, QStringLiteral("2"));
        QCOMPARE(entries.back().message, QStringLiteral("2001"));
        QTemporaryDir dir;
        const QString text = readAll(log.exportLog(dir.path(), "Zephrahold", nullptr));
        QVERIFY(text.contains("\nEntries: 2000\n"));
    }

    // A list taken earlier must not grow when the log does: the copy still has one entry after the
    // second is logged.
    void entriesAreACopy() {
        auto& log = DevLog::instance();
        log.info("one");
        const auto copy = log.entries();
        log.error("two");
        QCOMPARE(int(copy.size()), 1);
        QCOMPARE(int(log.entries().size()), 2);
    }

    void timeTexts() {
        // Month, day, hour, minute and second all have one digit, so a missing leading zero would
        // show in each of the texts below.
        const auto t = localTime(2025, 1, 7, 9, 5, 3, 31250);
        QCOMPARE(exportStamp(t), QStringLiteral("20250107-090503"));
        QCOMPARE(clockTime(t), QStringLiteral("09:05:03"));
        QCOMPARE(isoLocal(t), QStringLiteral("2025-01-07T09:05:03.031250"));
        // 31000 microseconds are exactly 31 milliseconds, so the fraction has three digits; the
        // 31250 above needs all six.
        QCOMPARE(isoLocal(localTime(2025, 3, 1, 9, 45, 12, 31000)),
                 QStringLiteral("2025-03-01T09:45:12.031"));
        // Pads to at least two digits and never cuts: 7 becomes "07", 123 stays as it is.
        QCOMPARE(_pad(7), QStringLiteral("07"));
        QCOMPARE(_pad(123), QStringLiteral("123"));
        LogEntry entry{t, LogLevel::error, "boom"};
        QCOMPARE(DevLogPage::rowText(entry), QStringLiteral("09:05:03  \u25CF  boom"));
    }

    void exportWritesHeaderLinesAndScreenshot() {
        auto& log = DevLog::instance();
        log.info("Server started on 127.0.0.1:8004");
        log.error("Server start failed: Address in use");
        QTemporaryDir dir;
        const QString target = dir.filePath("new/nested");  // created on export
        // The label is never shown; the export has to render it at the size set here, which the
        // image size check at the end compares.
        QLabel shot("screenshot me");
        shot.resize(120, 40);
        const QString path = log.exportLog(target, "Zephrahold", &shot);

        // The captured group is the time stamp, needed again below to find the screenshot that
        // belongs to this text file.
        const QRegularExpression name("Zephrahold-linux-(\\d{8}-\\d{6})\\.txt$");
        const auto match = name.match(path);
        QVERIFY2(match.hasMatch(), qPrintable(path));
        const QStringList lines = readAll(path).split('\n');
        QCOMPARE(lines.size(), 9);  // six header lines, two entries, the final line feed
        QCOMPARE(lines[0], QStringLiteral("Zephrahold Dev Log"));
        // The fraction has three or six digits, as in timeTexts, because the real clock may land
        // on a whole millisecond.
        QVERIFY(QRegularExpression(
                    "^Exported: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$")
                    .match(lines[1])
                    .hasMatch());
        QCOMPARE(lines[2], QStringLiteral("Platform: linux"));
        QCOMPARE(lines[3], QStringLiteral("Entries: 2"));
        QCOMPARE(lines[4], QString(60, '='));
        QCOMPARE(lines[5], QString());
        QVERIFY(
            QRegularExpression("^\\[\\d{4}-[^\\]]+\\] \\[INFO\\] Server started on 127.0.0.1:8004$")
                .match(lines[6])
                .hasMatch());
        QVERIFY(lines[7].endsWith("] [ERROR] Server start failed: Address in use"));
        QCOMPARE(lines[8], QString());

        // Text and image share one stamp, so the pair can be matched by name even with several
        // exports in a folder.
        const QString png = target + "/Zephrahold-linux-" + match.captured(1) + ".png";
        QImage image(png);
        QVERIFY2(!image.isNull(), qPrintable(png));
        QCOMPARE(image.size(), QSize(120, 40));
    }

    void emptyLogHasOnlyTheHeader() {
        QTemporaryDir dir;
        const QString text =
            readAll(DevLog::instance().exportLog(dir.path(), "Zephrahold", nullptr));
        // Five header lines and the blank one after the rule end in a line feed each, which makes
        // six.
        QCOMPARE(text.count('\n'), 6);
        QVERIFY(text.endsWith(QString(60, '=') + "\n\n"));
        QVERIFY(QDir(dir.path()).entryList({"*.png"}).isEmpty());
    }

    void unwritableFolderFails() {
        QTemporaryDir dir;
        // A plain file stands where the export needs a folder, so creating "file/sub" fails
        // whatever the user's permissions are.
        QFile blocker(dir.filePath("file"));
        blocker.open(QIODevice::WriteOnly);
        blocker.close();
        DevLog::instance().info("kept");
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            DevLog::instance().exportLog(dir.filePath("file/sub"), "Zephrahold", nullptr));
        // A failed export leaves the entries in place, so the user can try another folder.
        QCOMPARE(int(DevLog::instance().entries().size()), 1);
    }

    void backActionAndEscapeLeaveThePage() {
        PageStack stack;
        auto* below = new QWidget();
        stack.push(below);
        // Each round pushes a new page, because leaving takes the previous one off the stack.
        for (const bool escape : {false, true}) {
            auto* page = new DevLogPage("Zephrahold", nullptr);
            stack.push(page);
            stack.show();
            QVERIFY(QTest::qWaitForWindowExposed(&stack));
            QCOMPARE(stack.depth(), 2);
            if (escape) {
                // The key goes to the list, not the page, so Escape must also work while a child
                // widget has the focus.
                page->list()->setFocus();
                QTest::keyClick(page->list(), Qt::Key_Escape);
            } else {
                QAbstractButton* back = zephra::test::findButton(page, "Back");
                QVERIFY(back);
                back->click();
            }
            QTRY_COMPARE(stack.depth(), 1);
            QCOMPARE(stack.top(), below);
        }
    }

    // The page is already open when the entries are logged, so this also covers its live updates.
    void screenShowsRowsClearsAndExports() {
        DevLogPage page("Zephrahold", nullptr);
        page.resize(600, 400);
        page.show();
        QVERIFY(showsText(&page, "No log entries yet."));
        DevLog::instance().info("first");
        DevLog::instance().error("second");
        QVERIFY(!showsText(&page, "No log entries yet."));
        QCOMPARE(page.list()->count(), 2);
        QVERIFY(page.list()->item(1)->text().endsWith("second"));
        // The row carries its level as an int under Qt::UserRole, beside the text.
        QCOMPARE(page.list()->item(1)->data(Qt::UserRole).toInt(), int(LogLevel::error));

        // Export: cancelled chooser writes nothing; a chosen folder reports the path.
        QTemporaryDir dir;
        // An empty path stands for a cancelled chooser. Replacing the chooser also keeps a modal
        // dialog from blocking the test.
        page.setDirectoryChooser([](QWidget*) { return QString(); });
        page.exportLog();
        QVERIFY(QDir(dir.path()).isEmpty());
        QVERIFY(page.findChild<QLabel*>("snackBar") == nullptr);
        page.setDirectoryChooser([&](QWidget*) { return dir.path(); });
        page.exportLog();
        auto* snack = page.findChild<QLabel*>("snackBar");
        QVERIFY(snack);
        QVERIFY(snack->text().startsWith("Exported to: " + dir.path() + "/Zephrahold-linux-"));
        QCOMPARE(QDir(dir.path()).entryList({"*.txt"}).size(), 1);

        QFile blocker(dir.filePath("blocked"));
        blocker.open(QIODevice::WriteOnly);
        blocker.close();
        // "blocked" is a file, so the folder "blocked/x" cannot be made; the page must turn the
        // exception from the log into a message.
        page.setDirectoryChooser([&](QWidget*) { return dir.filePath("blocked/x"); });
        page.exportLog();
        // The label is looked up again on each try, because the pointer found earlier belongs to
        // the "Exported to" message and may no longer be the current one.
        QTRY_VERIFY((snack = page.findChild<QLabel*>("snackBar")) &&
                    snack->text().startsWith("Export failed: "));

        // Clearing in the page must empty the list and bring the placeholder text back.
        findButton(&page, "Clear log")->click();
        QVERIFY(showsText(&page, "No log entries yet."));
        QCOMPARE(page.list()->count(), 0);
    }
};

QTEST_MAIN(DevLogTest)
#include "dev_log_test.moc"
