// The words, tones and icons of the client views' states: the connection badge and dot of the
// shell, the colours of draft and job statuses, and the width rules of the side-by-side layouts.
#pragma once

#include <QString>
#include <optional>

#include "services/sync_engine.h"

namespace zephra::ui {

// A text and the tone it is drawn in ("success", "warning", "error", "muted", "accent").
struct Look {
    QString text;
    QString tone;
    bool operator==(const Look&) const = default;
};

// The shell's wide status badge; first matching rule wins.
Look connectionIndicatorLook(bool isConnected, services::SyncState syncState, int pendingCount);
// The compact layout's dot (its tooltip); ignores the synced and offline states.
Look miniDotLook(bool isConnected, services::SyncState syncState, int pendingCount);

// Lower-cased "approved" → success, "rejected" → error, "review" → warning, else muted.
QString draftStatusTone(const QString& status);
// "done" → success, "failed" → error, "running" → accent, "queued" → warning, else muted.
QString jobStatusTone(const QString& status);
// The Material icon of a job status.
QString jobStatusIcon(const QString& status);

// "1 file", "{n} files".
QString mediaCountText(int count);

// The list column of a side-by-side view: `fraction` of the width kept within [min, max].
int listColumnWidth(int viewWidth, double fraction, int min, int max);

}  // namespace zephra::ui
