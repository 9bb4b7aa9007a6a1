// The directories known before the interface starts (the user's documents directory), the
// process-wide holder that main fills once, and the retry procedure for the platform lookup.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace zephra::desktop {

struct ResolvedPaths {
    QString documentsPath;
};

// A platform-service failure with its code ("channel-error" is retried).
class PlatformError : public std::runtime_error {
  public:
    PlatformError(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

  private:
    std::string code_;
};

// The process-wide holder. Reading it before main has set it throws std::logic_error
// "resolvedPathsProvider must be overridden with pre-resolved paths at startup".
class ResolvedPathsHolder {
  public:
    static const ResolvedPaths& read();
    static void set(ResolvedPaths paths);
    static void reset();  // tests only
};

// Calls `lookup`; a PlatformError with code "channel-error" is retried up to twice, after waits
// of 100 ms and then 200 ms (through `wait`). Any other failure, or a third "channel-error", is
// passed on unchanged.
QString _retryPathProvider(const std::function<QString()>& lookup,
                           const std::function<void(std::chrono::milliseconds)>& wait);

// The platform's documents directory (QStandardPaths), through the retry procedure.
QString resolveDocumentsDirectory();

}  // namespace zephra::desktop
