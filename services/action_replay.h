// How each kind of offline action is sent to the server: the one place that knows the calls of
// every action type, used by the sync engine's replay and by the screens that send an action at
// once and queue it when the server cannot be reached.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "services/api_error.h"
#include "services/pending_action.h"

namespace zephra::services {

class ApiClient;

struct ActionOutcome {
    std::optional<ApiError> error;  // none when the server took the action
    // The payload to keep for a retry when part of the action was done (a draft was made but its
    // notes are still to be written).
    std::optional<QJsonObject> resumePayload;
    QJsonObject reply;  // the server's last answer
    bool ok() const { return !error; }
};

// Action types and their payload members:
//   "createDraft"  title, tags, content (and filename once the draft exists)
//   "ingest"       url, idea
//   "saveDraft"    filename, content
//   "deleteDraft"  filename
//   "scoreDraft"   filename, scores (object)
//   "archiveDraft" filename
//   "promoteDraft" filename
//   "uploadMedia"  idea, path, name, kept (true: the file is a copy kept with the offline
//                  store, removed once sent)
// Whether this client knows how to send `type`.
bool knownActionType(const QString& type);

// Sends the action; `done` runs once unless `context` was destroyed first. An unknown type is
// done at once with no call.
void performAction(ApiClient& api, const PendingAction& action, QObject* context,
                   std::function<void(const ActionOutcome&)> done);

// True when the failure means the server was not reached (so queueing makes sense), false when it
// answered and refused.
bool unreachable(const ApiError& error);

}  // namespace zephra::services
