// leadingArrayElements: the first elements of a JSON array text are cut at the right comma, and
// texts that hold no more than the asked-for elements give nothing.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "services/json_head.h"

using zephra::services::leadingArrayElements;

// Two tables of JSON texts are run through leadingArrayElements. In the first a cut is possible,
// and the result must match byte for byte and also decode to the same leading elements as the
// whole text. In the second an empty result is expected, meaning that no cut was made.
class JsonHeadTest : public QObject {
    Q_OBJECT

  private slots:
    void cutsAfterTheCountedElements_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("numbers") << QByteArray("[1,2,3]") << 2 << QByteArray("[1,2]");
        // The white space before the bracket is dropped, and the text is cut at the comma after 1
        // and closed again, giving "[1]".
        QTest::newRow("leading space") << QByteArray(" \n\t[1, 2, 3]") << 1 << QByteArray("[1]");
        // Only commas directly inside the outer array count. Those within "t" and between "t" and
        // "o" lie deeper, so the cut falls after the second object.
        QTest::newRow("objects with nested arrays")
            << QByteArray("[{\"t\":[1,2],\"o\":{\"a\":[]}},{\"t\":[]},{}]") << 2
            << QByteArray("[{\"t\":[1,2],\"o\":{\"a\":[]}},{\"t\":[]}]");
        QTest::newRow("commas and brackets inside strings")
            << QByteArray("[\"a,b]\",\"}{\",\",\",3]") << 3
            << QByteArray("[\"a,b]\",\"}{\",\",\"]");
        // The second string is a single escaped backslash. A scanner that only looked at the
        // character before a quote would take its closing quote for an escaped one and run past
        // the cut.
        QTest::newRow("escaped quote and backslash")
            << QByteArray("[\"say \\\"x,y\\\"\",\"\\\\\",0]") << 2
            << QByteArray("[\"say \\\"x,y\\\"\",\"\\\\\"]");
    }
    void cutsAfterTheCountedElements() {
        QFETCH(QByteArray, json);
        QFETCH(int, count);
        QFETCH(QByteArray, head);
        const QByteArray got = leadingArrayElements(json, count);
        QCOMPARE(got, head);
        // What comes back decodes to the first elements of the whole text.
        const QJsonArray whole = QJsonDocument::fromJson(json).array();
        const QJsonArray first = QJsonDocument::fromJson(got).array();
        QCOMPARE(first.size(), count);
        for (int i = 0; i < count; ++i) QCOMPARE(first[i], whole[i]);
    }

    void nothingWhenThereIsNothingToGain_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("count");
        // No comma follows the second element, so there is nothing to cut off.
        QTest::newRow("exactly count elements") << QByteArray("[1,2]") << 2;
        QTest::newRow("fewer elements") << QByteArray("[1]") << 5;
        QTest::newRow("empty array") << QByteArray("[]") << 1;
        // The text has a comma at its top level but does not open an array.
        QTest::newRow("an object") << QByteArray("{\"a\":1,\"b\":2}") << 1;
        QTest::newRow("empty text") << QByteArray() << 1;
        QTest::newRow("count zero") << QByteArray("[1,2,3]") << 0;
        // The only comma lies inside a string that never closes, so it does not end an element.
        QTest::newRow("cut-off text") << QByteArray("[{\"a\":\"x,") << 1;
    }
    void nothingWhenThereIsNothingToGain() {
        QFETCH(QByteArray, json);
        QFETCH(int, count);
        QVERIFY(leadingArrayElements(json, count).isEmpty());
    }
};

QTEST_GUILESS_MAIN(JsonHeadTest)
#include "json_head_test.moc"
