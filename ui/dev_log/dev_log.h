// DevLog: the process-wide developer log for the person running the server: the newest 2000
// timestamped entries, watched through the `changed` signal, cleared and exported to a text file
// (with a screenshot of a chosen widget beside it). Used from the interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <deque>
#include <vector>

namespace zephra::ui {

enum class LogLevel { info, error };

struct LogEntry {
    std::chrono::system_clock::time_point timestamp;
    LogLevel level;
    QString message;
};

class DevLog : public QObject {
    Q_OBJECT
  public:
    static constexpr std::size_t kMaxEntries = 2000;

    // The single instance: created on first use, never destroyed.
    static DevLog& instance();

    void info(const QString& message) { _add(LogLevel::info, message); }
    void error(const QString& message) { _add(LogLevel::error, message); }
    // A copy taken now, oldest first; later additions do not change it.
    std::vector<LogEntry> entries() const { return {entries_.begin(), entries_.end()}; }
    void clear();

    // Writes "{appName}-{platform}-{stamp}.txt" into `directory` (created when missing) and, best
    // effort, a PNG of `screenshot` beside it. Returns the text file's path; throws
    // std::runtime_error with the path when the text file cannot be written.
    QString exportLog(const QString& directory, const QString& appName, QWidget* screenshot) const;

    void _add(LogLevel level, const QString& message);

  signals:
    void changed();

  private:
    DevLog() = default;
    std::deque<LogEntry> entries_;
};

// "linux" or "macos": the running system, as export file names carry it.
QString platformName();
// Decimal text of n, left-padded with "0" to two characters.
QString _pad(int n);
// Local time "YYYY-MM-DDTHH:MM:SS.mmm", with three more digits when the microseconds are not zero.
QString isoLocal(std::chrono::system_clock::time_point t);
// Local "hh:mm:ss".
QString clockTime(std::chrono::system_clock::time_point t);
// "{year}{MM}{DD}-{hh}{mm}{ss}" in local time.
QString exportStamp(std::chrono::system_clock::time_point t);
QString levelName(LogLevel level);

}  // namespace zephra::ui
