/*
 * Keeps the start-up directories in one process-wide value and looks up the documents directory
 * with retries. set() must come before the first read().
 */
#include "app/desktop_resolved_paths.h"

#include <QStandardPaths>
#include <optional>
#include <thread>

namespace zephra::desktop {

namespace {
// The optional tells "never set" apart from a set value whose path is empty.
std::optional<ResolvedPaths>& holder() {
    static std::optional<ResolvedPaths> paths;
    return paths;
}
}  // namespace

const ResolvedPaths& ResolvedPathsHolder::read() {
    if (!holder()) {
        throw std::logic_error(
            "resolvedPathsProvider must be overridden with pre-resolved paths at startup");
    }
    return *holder();
}

void ResolvedPathsHolder::set(ResolvedPaths paths) {
    holder() = std::move(paths);
}

void ResolvedPathsHolder::reset() {
    holder().reset();
}

QString _retryPathProvider(const std::function<QString()>& lookup,
                           const std::function<void(std::chrono::milliseconds)>& wait) {
    for (int attempt = 0;; ++attempt) {
        try {
            return lookup();
        } catch (const PlatformError& e) {
            // Attempt 0 waits 100 ms, attempt 1 waits 200 ms, and attempt 2 rethrows the original
            // exception.
            if (e.code() != "channel-error" || attempt >= 2) throw;
            wait(std::chrono::milliseconds((attempt + 1) * 100));
        }
    }
}

QString resolveDocumentsDirectory() {
    return _retryPathProvider(
        [] {
            const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            // An empty result becomes an error whose code is not "channel-error", so it is passed
            // on without a retry.
            if (dir.isEmpty()) throw PlatformError("no-directory", "No documents directory");
            return dir;
        },
        [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
}

}  // namespace zephra::desktop
