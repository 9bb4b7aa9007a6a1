/*
 * Turns a stored action, a type name with a JSON payload, into the matching ApiClient call and
 * reports the result as an ActionOutcome. Callers can ask knownActionType() beforehand, and pass a
 * failure to unreachable() to choose between queueing and giving up. Creating a draft is the one
 * action that can end half done, and its outcome then carries a payload to resume from.
 */
#include "services/action_replay.h"

#include <QFile>

#include "services/api_client.h"
#include "services/draft_capture.h"

namespace zephra::services {

namespace {

// A missing member or one that is not a string gives an empty string, so an incomplete payload is
// still sent and the server judges it.
QString text(const QJsonObject& payload, const char* name) {
    return payload.value(QLatin1String(name)).toString();
}

}  // namespace

bool knownActionType(const QString& type) {
    // Keep in step with the branches of performAction(): a type listed here without a branch there
    // would be reported as done though nothing was sent.
    static const QStringList known{"createDraft", "ingest",       "saveDraft",    "deleteDraft",
                                   "scoreDraft",  "archiveDraft", "promoteDraft", "uploadMedia"};
    return known.contains(type);
}

bool unreachable(const ApiError& error) {
    // 502 to 504 are the gateway errors, where a proxy answers in place of a server it could not
    // reach. A 500 or a 404 counts as an answer.
    return error.kind == ApiErrorKind::Network || error.kind == ApiErrorKind::Timeout ||
           (error.kind == ApiErrorKind::Status && error.status >= 502 && error.status <= 504);
}

void performAction(ApiClient& api, const PendingAction& action, QObject* context,
                   std::function<void(const ActionOutcome&)> done) {
    const QJsonObject& p = action.payload;
    auto finish = [done](const ApiResult<QJsonObject>& result) {
        done({result.error, std::nullopt, result.value});
    };
    const QString& type = action.type;
    if (type == QLatin1String("createDraft")) {
        // The content goes into the new draft's notes, keeping the header the server wrote.
        captureDraft(api, text(p, "title"), text(p, "tags"), text(p, "content"),
                     text(p, "filename"), context, [done, p](const CaptureOutcome& outcome) {
                         ActionOutcome out;
                         out.reply = QJsonObject{{"filename", outcome.filename}};
                         if (!outcome.ok()) {
                             // The Network kind makes unreachable() true for this error, so the
                             // action qualifies for queueing.
                             out.error = ApiError{ApiErrorKind::Network, 0, *outcome.error};
                             // A file name means the draft already exists. Carrying it in the
                             // payload lets the retry continue with that draft instead of making a
                             // second one.
                             if (!outcome.filename.isEmpty()) {
                                 QJsonObject resumed = p;
                                 resumed.insert(QStringLiteral("filename"), outcome.filename);
                                 out.resumePayload = resumed;
                             }
                         }
                         done(out);
                     });
    } else if (type == QLatin1String("ingest")) {
        api.ingest(text(p, "idea"), text(p, "url"), context, finish);
    } else if (type == QLatin1String("saveDraft")) {
        api.saveDraft(text(p, "filename"), text(p, "content"), context, finish);
    } else if (type == QLatin1String("deleteDraft")) {
        api.deleteDraft(text(p, "filename"), context, finish);
    } else if (type == QLatin1String("scoreDraft")) {
        api.scoreDraft(text(p, "filename"), p.value("scores").toObject(), context, finish);
    } else if (type == QLatin1String("archiveDraft")) {
        api.archiveDraft(text(p, "filename"), context, finish);
    } else if (type == QLatin1String("promoteDraft")) {
        api.promoteDraft(text(p, "filename"), context, finish);
    } else if (type == QLatin1String("uploadMedia")) {
        const QString path = text(p, "path");
        const bool kept = p.value("kept").toBool();
        api.uploadMedia(text(p, "idea"), path, text(p, "name"), context,
                        [done, path, kept](const ApiResult<QJsonObject>& result) {
                            // The copy kept with the offline store goes once the server has it.
                            if (result.ok() && kept) QFile::remove(path);
                            done({result.error, std::nullopt, result.value});
                        });
    } else {
        // An outcome without an error is ok(), so the caller sees success, and sees it before this
        // function returns.
        done({});
    }
}

}  // namespace zephra::services
