// What the capture writes into a new draft: the typed text under the notes heading and the tags
// in an empty tags line, every other line of the server's text left as it was.
#include <QTest>

#include "services/draft_capture.h"

using zephra::services::draftWithNotes;

namespace {

// The tags line ends in a space with nothing after it, which is the empty form that typed tags may
// fill.
const QString kTemplate = QStringLiteral(
    "# Kite\n**Date:** 2027-01-04\n**Status:** Draft\n**Tags:** \n\n## The Pitch\n*One sentence "
    "summary.*\n\n## Scorecard\n*   **Utility:** [0-10]\n\n## Action Items\n- [ ] Refine this "
    "document\n");

}  // namespace

class DraftCaptureTest : public QObject {
    Q_OBJECT
  private slots:
    void fills_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tags");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("expected");
        const QString head = QStringLiteral("# Kite\n**Date:** 2027-01-04\n**Status:** Draft\n");
        // The tail starts at the line break that ends the tags line, so head, tags line and tail
        // together give back the whole template.
        const QString tail = kTemplate.mid(kTemplate.indexOf("\n\n## The Pitch"));
        // Outer blanks of both inputs are trimmed: " air, wind " becomes "air, wind". The template
        // has no notes heading, so one is appended after a blank line.
        QTest::newRow("tags and notes into the template")
            << kTemplate << " air, wind "
            << "  line one\nline two \n"
            << head + "**Tags:** air, wind" + tail + "\n## Notes\n\nline one\nline two\n";
        // Notes made of blanks count as nothing, so no heading appears and even the trailing space
        // of the tags line stays.
        QTest::newRow("nothing typed changes nothing") << kTemplate << ""
                                                       << "  " << kTemplate;
        QTest::newRow("tags the server wrote are kept")
            << QStringLiteral("# A\n**Status:** Draft\n**Tags:** server, side\n") << "typed"
            << "" << QStringLiteral("# A\n**Status:** Draft\n**Tags:** server, side\n");
        QTest::newRow("no tags line: one after the status")
            << QStringLiteral("# A\n**Status:** Draft\n\n## Pitch\n") << "x"
            << "" << QStringLiteral("# A\n**Status:** Draft\n**Tags:** x\n\n## Pitch\n");
        // With no line to anchor to, the tags line goes to the very top.
        QTest::newRow("neither tags nor status line") << QStringLiteral("# A\n") << "x"
                                                      << "" << QStringLiteral("**Tags:** x\n# A\n");
        // New notes follow the earlier ones after a blank line, and the next heading keeps its own
        // blank line.
        QTest::newRow("under an existing notes heading, before the next section")
            << QStringLiteral("# A\n## Notes\n\nearlier\n\n## Action Items\n- [ ] go\n") << ""
            << "new"
            << QStringLiteral("# A\n## Notes\n\nearlier\n\nnew\n\n## Action Items\n- [ ] go\n");
        QTest::newRow("an empty notes section at the end")
            << QStringLiteral("# A\n## Notes\n") << ""
            << "new" << QStringLiteral("# A\n## Notes\n\nnew\n");
        // The missing line break is supplied first, so the heading cannot run on from "# A".
        QTest::newRow("a text without a final line break")
            << QStringLiteral("# A") << ""
            << "n" << QStringLiteral("# A\n\n## Notes\n\nn\n");
    }

    void fills() {
        QFETCH(QString, text);
        QFETCH(QString, tags);
        QFETCH(QString, notes);
        QFETCH(QString, expected);
        QCOMPARE(draftWithNotes(text, tags, notes), expected);
    }
};

QTEST_GUILESS_MAIN(DraftCaptureTest)
#include "draft_capture_test.moc"
