/*
 * Keeps recent log entries in memory and exports them as a text file, with a screenshot beside it
 * on request. Adding and clearing both change the list first and then emit changed(), so listeners
 * read the finished state. An export takes the entries and one time stamp up front and uses that
 * stamp for the heading and the file names. The time helpers work in local time.
 */
#include "ui/dev_log/dev_log.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <ctime>
#include <stdexcept>

#include "core/fs.h"

namespace zephra::ui {

namespace {

// Whole seconds only, the fraction comes from microsOf(). localtime_r fills the caller's struct
// instead of a buffer shared between threads.
std::tm localParts(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

// The remainder keeps the sign of the dividend, so times before 1970 need the correction: -250000
// becomes 750000, and the result stays within 0 to 999999.
int microsOf(std::chrono::system_clock::time_point t) {
    auto since = t.time_since_epoch();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count() % 1000000;
    return static_cast<int>(micros < 0 ? micros + 1000000 : micros);
}

}  // namespace

DevLog& DevLog::instance() {
    static DevLog* log = new DevLog();  // never destroyed: outlives every screen
    return *log;
}

void DevLog::_add(LogLevel level, const QString& message) {
    entries_.push_back({std::chrono::system_clock::now(), level, message});
    // One entry comes in per call, so dropping one is enough to hold the limit.
    if (entries_.size() > kMaxEntries) entries_.pop_front();
    emit changed();
}

void DevLog::clear() {
    entries_.clear();
    emit changed();
}

// Returns the text file's path. It throws std::runtime_error when the directory or the text file
// cannot be written; a failed screenshot does not change the result.
QString DevLog::exportLog(const QString& directory, const QString& appName,
                          QWidget* screenshot) const {
    const auto entries = this->entries();  // read in one pass before any write
    if (!QDir().mkpath(directory)) {
        throw std::runtime_error("Cannot create directory " + directory.toStdString());
    }
    const auto now = std::chrono::system_clock::now();
    const QString base = QStringLiteral("%1-%2-%3").arg(appName, platformName(), exportStamp(now));
    const QString textPath = QDir(directory).filePath(base + ".txt");

    QString text;
    text += appName + " Dev Log\n";
    text += "Exported: " + isoLocal(now) + "\n";
    text += "Platform: " + platformName() + "\n";
    text += QStringLiteral("Entries: %1\n").arg(entries.size());
    text += QString(60, QLatin1Char('=')) + "\n";
    text += "\n";
    for (const auto& entry : entries) {
        // The three texts are filled in by one arg() call, so a "%1" inside a message is not taken
        // for a placeholder.
        text += QStringLiteral("[%1] [%2] %3\n")
                    .arg(isoLocal(entry.timestamp), levelName(entry.level), entry.message);
    }
    try {
        writeFileAtomic(textPath.toStdString(), text.toUtf8().toStdString());
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }

    // The screenshot is best effort: any failure leaves no file and no report.
    if (screenshot) {
        const QPixmap image = screenshot->grab();
        QByteArray png;
        QBuffer buffer(&png);
        // The image is encoded in memory first, so a failed encoding never touches the disk.
        if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG")) {
            try {
                writeFileAtomic(QDir(directory).filePath(base + ".png").toStdString(),
                                png.toStdString());
            } catch (const std::exception&) {
            }
        }
    }
    return textPath;
}

QString platformName() {
#ifdef __APPLE__
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

QString _pad(int n) {
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

// Milliseconds are always written, the other three digits only when they are not zero: 123456
// gives ".123456", 120000 gives ".120".
QString isoLocal(std::chrono::system_clock::time_point t) {
    const std::tm p = localParts(t);
    const int micros = microsOf(t);
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(QString::number(p.tm_year + 1900).rightJustified(4, QLatin1Char('0')),
                            _pad(p.tm_mon + 1), _pad(p.tm_mday), _pad(p.tm_hour), _pad(p.tm_min),
                            _pad(p.tm_sec))
                       .arg(micros / 1000, 3, 10, QLatin1Char('0'));
    if (micros % 1000 != 0)
        text += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    return text;
}

QString clockTime(std::chrono::system_clock::time_point t) {
    const std::tm p = localParts(t);
    return _pad(p.tm_hour) + ":" + _pad(p.tm_min) + ":" + _pad(p.tm_sec);
}

// Has no colons, so it fits in a file name, and sorts by time as text: 20260301-091502.
QString exportStamp(std::chrono::system_clock::time_point t) {
    const std::tm p = localParts(t);
    return QString::number(p.tm_year + 1900) + _pad(p.tm_mon + 1) + _pad(p.tm_mday) + "-" +
           _pad(p.tm_hour) + _pad(p.tm_min) + _pad(p.tm_sec);
}

QString levelName(LogLevel level) {
    return level == LogLevel::error ? QStringLiteral("ERROR") : QStringLiteral("INFO");
}

}  // namespace zephra::ui
