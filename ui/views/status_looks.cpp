/*
 * Maps connection states, draft and job statuses and file counts to the text, tone or icon name to
 * display, and works out the width of a list column. Each function depends on its arguments alone
 * and keeps no state, so calls can come in any order. The two connection looks share one helper
 * that appends the number of pending actions, and both test for syncing before anything else. A
 * status that no branch knows gets a neutral fallback rather than an error.
 */
#include "ui/views/status_looks.h"

#include <algorithm>
#include <cmath>

namespace zephra::ui {

using services::SyncState;

namespace {

// Zero leaves the word bare; with n = 3, "Connected" becomes "Connected (3 pending)".
QString counted(const QString& word, int n) {
    return n == 0 ? word : QStringLiteral("%1 (%2 pending)").arg(word).arg(n);
}

}  // namespace

Look connectionIndicatorLook(bool isConnected, SyncState syncState, int n) {
    // Tested first so that a running sync hides both the connection flag and the pending count.
    if (syncState == SyncState::syncing) return {QStringLiteral("Syncing..."), "warning"};
    // Either condition is enough: a synced state counts as connected even when `isConnected` is
    // false, and a live connection outranks the offline state below.
    if (isConnected || syncState == SyncState::synced) {
        return {counted(QStringLiteral("Connected"), n), "success"};
    }
    if (syncState == SyncState::offline) {
        return {n == 0 ? QStringLiteral("Offline (cached)") : counted(QStringLiteral("Offline"), n),
                "warning"};
    }
    return {counted(QStringLiteral("Disconnected"), n), "error"};
}

Look miniDotLook(bool isConnected, SyncState syncState, int n) {
    if (syncState == SyncState::syncing) return {QStringLiteral("Syncing..."), "warning"};
    if (isConnected) return {counted(QStringLiteral("Connected"), n), "success"};
    // The pending count picks the word here: 0 gives "Disconnected", 2 gives "Offline (2
    // pending)", both in the error tone.
    return {n == 0 ? QStringLiteral("Disconnected") : counted(QStringLiteral("Offline"), n),
            "error"};
}

QString draftStatusTone(const QString& status) {
    const QString s = status.toLower();
    if (s == QLatin1String("approved")) return QStringLiteral("success");
    if (s == QLatin1String("rejected")) return QStringLiteral("error");
    if (s == QLatin1String("review")) return QStringLiteral("warning");
    return QStringLiteral("muted");
}

// The match is case-sensitive, unlike draftStatusTone: "Done" falls through to muted.
QString jobStatusTone(const QString& status) {
    if (status == QLatin1String("done")) return QStringLiteral("success");
    if (status == QLatin1String("failed")) return QStringLiteral("error");
    if (status == QLatin1String("running")) return QStringLiteral("accent");
    if (status == QLatin1String("queued")) return QStringLiteral("warning");
    return QStringLiteral("muted");
}

QString jobStatusIcon(const QString& status) {
    if (status == QLatin1String("done")) return QStringLiteral("check_circle");
    if (status == QLatin1String("failed")) return QStringLiteral("error");
    if (status == QLatin1String("running")) return QStringLiteral("sync");
    if (status == QLatin1String("queued")) return QStringLiteral("schedule");
    return QStringLiteral("help_outline");
}

QString mediaCountText(int count) {
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

int listColumnWidth(int viewWidth, double fraction, int min, int max) {
    const int wanted = static_cast<int>(std::floor(viewWidth * fraction));
    // std::clamp requires min <= max. A width of 1001 at 0.25 floors to 250, which limits of 280
    // and 400 raise to 280.
    return std::clamp(wanted, min, max);
}

}  // namespace zephra::ui
