/*
 * Turns typed tags and notes into edits of a draft's text and carries them through the server.
 * captureDraft either creates a draft or takes the name of an existing one, then hands over to
 * fillDraft, which lists the drafts, finds the text by file name, runs it through draftWithNotes
 * and saves it if it changed. The text helpers are pure string functions and touch no shared
 * state. Each request starts in the callback of the one before it, and the first failure ends the
 * chain with its error text.
 */
#include "services/draft_capture.h"

#include <QJsonArray>
#include <QRegularExpression>

#include "services/api_client.h"

namespace zephra::services {

namespace {

const QRegularExpression& tagsLine() {
    static const QRegularExpression re(QStringLiteral("^\\*\\*Tags:\\*\\*(.*)$"),
                                       QRegularExpression::MultilineOption);
    return re;
}

// Fills the last tags line if it is blank, otherwise leaves the text alone. With no tags line at
// all, the new one goes below the first status line, or to the very top when that is missing too.
QString withTags(const QString& text, const QString& tags) {
    const QString line = QStringLiteral("**Tags:** ") + tags;
    // The last tags line is the one the server reads.
    QRegularExpressionMatch last;
    for (auto it = tagsLine().globalMatch(text); it.hasNext();) last = it.next();
    if (last.hasMatch()) {
        // Tags the server already wrote are kept.
        if (!last.captured(1).trimmed().isEmpty()) return text;
        return text.left(last.capturedStart()) + line + text.mid(last.capturedEnd());
    }
    static const QRegularExpression status(QStringLiteral("^\\*\\*Status:\\*\\*.*$"),
                                           QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = status.match(text);
    if (m.hasMatch()) return text.left(m.capturedEnd()) + '\n' + line + text.mid(m.capturedEnd());
    return line + '\n' + text;
}

// Appends to what the section already holds instead of replacing it. With notes "new", "##
// Notes\n\nold\n\n## Links" becomes "## Notes\n\nold\n\nnew\n\n## Links".
QString withNotesSection(const QString& text, const QString& notes) {
    static const QRegularExpression heading(QStringLiteral("^## Notes[ \\t]*$"),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = heading.match(text);
    if (!m.hasMatch()) {
        QString base = text;
        while (base.endsWith('\n')) base.chop(1);
        return base + QStringLiteral("\n\n## Notes\n\n") + notes + '\n';
    }
    // Under an existing heading: at the end of its section, before the next heading.
    static const QRegularExpression next(QStringLiteral("^## "),
                                         QRegularExpression::MultilineOption);
    // The search starts at the end of the notes heading, so that heading cannot match itself. A
    // "### " subheading does not match either and stays part of the section.
    const QRegularExpressionMatch n = next.match(text, m.capturedEnd());
    const qsizetype end = n.hasMatch() ? n.capturedStart() : text.size();
    QString section = text.mid(m.capturedEnd(), end - m.capturedEnd());
    while (section.endsWith('\n')) section.chop(1);
    const QString rest = text.mid(end);
    return text.left(m.capturedEnd()) + section + QStringLiteral("\n\n") + notes + '\n' +
           (rest.isEmpty() ? QString() : QStringLiteral("\n") + rest);
}

}  // namespace

QString draftWithNotes(const QString& text, const QString& tags, const QString& notes) {
    QString out = text;
    // Blank input skips its step, so text with nothing to add comes back identical; fillDraft
    // relies on that to avoid a needless save.
    if (!tags.trimmed().isEmpty()) out = withTags(out, tags.trimmed());
    if (!notes.trimmed().isEmpty()) out = withNotesSection(out, notes.trimmed());
    return out;
}

namespace {

void fillDraft(ApiClient& api, const QString& filename, const QString& tags, const QString& notes,
               QObject* context, std::function<void(const CaptureOutcome&)> done) {
    if (tags.trimmed().isEmpty() && notes.trimmed().isEmpty()) {
        // Here `done` runs before fillDraft returns, not from a later reply.
        done({filename, std::nullopt});
        return;
    }
    // The listing is the one place the client reads a draft's text from.
    api.getDrafts(
        context, [&api, filename, tags, notes, context, done](const ApiResult<QJsonArray>& listed) {
            if (!listed.ok()) {
                // The file name goes out with the error: the draft exists, and a caller can pass
                // the name back as `existingFilename` to fill it in without creating a second one.
                done({filename, listed.error->text()});
                return;
            }
            for (const QJsonValue& entry : listed.value) {
                const QJsonObject draft = entry.toObject();
                if (draft.value(QStringLiteral("filename")).toString() != filename) continue;
                const QString text = draft.value(QStringLiteral("content")).toString();
                const QString filled = draftWithNotes(text, tags, notes);
                if (filled == text) {
                    done({filename, std::nullopt});
                    return;
                }
                // `context` goes to every request in the chain, while `api` is captured by
                // reference and must still exist when a reply arrives.
                api.saveDraft(filename, filled, context,
                              [filename, done](const ApiResult<QJsonObject>& saved) {
                                  done({filename, saved.ok() ? std::nullopt
                                                             : std::optional(saved.error->text())});
                              });
                return;
            }
            done({filename,
                  QStringLiteral("The new draft %1 is not in the server's list").arg(filename)});
        });
}

}  // namespace

void captureDraft(ApiClient& api, const QString& title, const QString& tags, const QString& notes,
                  const QString& existingFilename, QObject* context,
                  std::function<void(const CaptureOutcome&)> done) {
    if (!existingFilename.isEmpty()) {
        fillDraft(api, existingFilename, tags, notes, context, std::move(done));
        return;
    }
    api.createDraft(title, tags, context,
                    [&api, tags, notes, context, done](const ApiResult<QJsonObject>& created) {
                        if (!created.ok()) {
                            done({QString(), created.error->text()});
                            return;
                        }
                        const QJsonValue name = created.value.value(QStringLiteral("filename"));
                        if (!name.isString() || name.toString().isEmpty()) {
                            // Nothing to fill in: the creation is all there is.
                            done({QString(), std::nullopt});
                            return;
                        }
                        // The tags were already sent with the creation; passing them again only
                        // matters if the tags line came back blank or absent, since withTags keeps
                        // filled ones.
                        fillDraft(api, name.toString(), tags, notes, context, done);
                    });
}

}  // namespace zephra::services
