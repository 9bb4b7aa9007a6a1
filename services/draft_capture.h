// A new draft made from what the user typed: the server's template is created with the title and
// tags, then the typed text goes into that file's notes section, so every header line the server
// wrote (title, date, status, tags, scorecard) stays. Used by the capture screen and by the
// replay of a queued "createDraft".
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace zephra::services {

class ApiClient;

// The draft's text with `tags` written into an empty "**Tags:**" line (or added after the status
// line when there is none) and `notes` placed under its "## Notes" heading (a section added at
// the end when there is none). Empty tags or notes change nothing of their part.
QString draftWithNotes(const QString& text, const QString& tags, const QString& notes);

struct CaptureOutcome {
    // The file the server made; empty when the creation itself failed.
    QString filename;
    // Why the capture is not complete; none when it is.
    std::optional<QString> error;
    bool ok() const { return !error; }
};

// Creates the draft (unless `existingFilename` names one made earlier whose notes are still to be
// written), then fills in tags and notes. `done` runs once on the client's thread unless
// `context` was destroyed first.
void captureDraft(ApiClient& api, const QString& title, const QString& tags, const QString& notes,
                  const QString& existingFilename, QObject* context,
                  std::function<void(const CaptureOutcome&)> done);

}  // namespace zephra::services
