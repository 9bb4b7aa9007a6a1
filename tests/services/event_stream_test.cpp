// The event-stream reader: line splitting and "data: " parsing, and the reader on a scripted
// stream (events split across chunks, a body that ends, a connection that breaks, a consumer
// that closes).
#include <QSignalSpy>
#include <QTest>

#include "services/api_client.h"
#include "services/event_stream.h"
#include "support/fake_http_server.h"

using namespace zephra::services;
using namespace zephra::test;

// The tests go from the inside out. LineSplitter and parseEventLine are checked on tables of
// bytes, then a whole EventStream from ApiClient::eventStream reads what a FakeHttpServer is
// scripted to send. A stream emits opened, then event for each usable line, and finishes with
// either bodyEnded or failed. Each test deletes its stream by hand, because the client and the
// server are locals that go away when the test returns.
class EventStreamTest : public QObject {
    Q_OBJECT

  private slots:
    void splitsLinesOnEveryLineEnd_data();
    void splitsLinesOnEveryLineEnd();
    void onlyDataLinesWithAnObjectAreEvents_data();
    void onlyDataLinesWithAnObjectAreEvents();
    void deliversEventsInOrderAcrossChunks();
    void aBodyThatEndsEndsTheReadingWithoutAnError();
    void aBrokenConnectionIsDeliveredAsAnError();
    void aConsumerThatClosesGetsNothingMore();
};

void EventStreamTest::splitsLinesOnEveryLineEnd_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("lines");
    using L = QList<QByteArray>;
    QTest::newRow("lf") << L{"a\nb\n"} << L{"a", "b"};
    QTest::newRow("crlf") << L{"a\r\nb\r\n"} << L{"a", "b"};
    QTest::newRow("cr") << L{"a\rb\r"} << L{"a", "b"};
    QTest::newRow("blank lines kept") << L{"a\n\nb\n"} << L{"a", "", "b"};
    // The carriage return ends "a", and the line feed opening the next chunk belongs to the same
    // line end. The splitter must remember this across calls, or an extra empty line would appear
    // between "a" and "b".
    QTest::newRow("crlf cut between chunks") << L{"a\r", "\nb\n"} << L{"a", "b"};
    // Here the second chunk starts with another carriage return, so its "\r\n" is a line end of
    // its own and gives one empty line after "a".
    QTest::newRow("cr then empty line") << L{"a\r", "\r\n"} << L{"a", ""};
    QTest::newRow("line cut between chunks") << L{"da", "ta: 1", "\n"} << L{"data: 1"};
    QTest::newRow("unterminated rest at the end") << L{"a\nrest"} << L{"a", "rest"};
}

void EventStreamTest::splitsLinesOnEveryLineEnd() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, lines);
    LineSplitter splitter;
    QList<QByteArray> got;
    for (const auto& c : chunks) {
        for (auto& l : splitter.feed(c)) got << l;
    }
    // finish() hands over what is left without a line end, such as "rest" in the last row. For
    // texts that end in a line end it must add nothing, or the lists would differ by an empty
    // line.
    for (auto& l : splitter.finish()) got << l;
    QCOMPARE(got, lines);
}

void EventStreamTest::onlyDataLinesWithAnObjectAreEvents_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("event");
    QTest::newRow("data object") << QByteArray(R"(data: {"event":"running","job_id":3})") << true;
    // The prefix is matched together with its space, so a line that differs only there is not an
    // event.
    QTest::newRow("no space after colon") << QByteArray(R"(data:{"event":"running"})") << false;
    // This is valid JSON after the right prefix, but the top-level value must be an object.
    QTest::newRow("array") << QByteArray("data: [1,2]") << false;
    QTest::newRow("not JSON") << QByteArray("data: {oops") << false;
    QTest::newRow("keep-alive comment") << QByteArray(": keepalive") << false;
    QTest::newRow("event name") << QByteArray("event: done") << false;
    QTest::newRow("blank") << QByteArray("") << false;
}

void EventStreamTest::onlyDataLinesWithAnObjectAreEvents() {
    QFETCH(QByteArray, line);
    QFETCH(bool, event);
    // Only the presence of a result is compared here. The contents of parsed events are checked in
    // deliversEventsInOrderAcrossChunks.
    QCOMPARE(parseEventLine(line).has_value(), event);
}

namespace {

// The list is taken by value and moved in, so a caller can pass a braced list or keep its own copy
// for later requests.
FakeResponse stream(std::vector<QByteArray> chunks) {
    FakeResponse r;
    r.contentType = "text/event-stream";
    r.streamed = true;
    r.chunks = std::move(chunks);
    return r;
}

}  // namespace

void EventStreamTest::deliversEventsInOrderAcrossChunks() {
    FakeHttpServer server([](const FakeRequest&) {
        // The first event's line gets its line end only from the next chunk, which also starts the
        // second event and breaks it off at "runn". The following chunk completes it as "running".
        // The keep-alive comment and the line that is not JSON give no event, so three are left.
        return stream({": keepalive\n\n", R"(data: {"event":"enqueued","job_id":1})",
                       "\n\ndata: {\"event\":\"runn", "ing\",\"job_id\":1}\r\n\r\n",
                       "data: not json\n\n",
                       R"(data: {"event":"done","job_id":1,"result":{}})"
                       "\n\n"});
    });
    ApiClient client;
    client.configure(server.baseUrl(), QStringLiteral("tok"));
    EventStream* events = client.eventStream(this);
    QList<QJsonObject> got;
    // The listeners are attached before QTRY_COMPARE first runs the event loop. Network data is
    // delivered from that loop, so no early signal is missed.
    connect(events, &EventStream::event, this, [&](const QJsonObject& e) { got << e; });
    QSignalSpy opened(events, &EventStream::opened);
    QSignalSpy ended(events, &EventStream::bodyEnded);
    // bodyEnded comes after the last event, so the counts below are final once it has been seen.
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0].value("event").toString(), QStringLiteral("enqueued"));
    QCOMPARE(got[1].value("event").toString(), QStringLiteral("running"));
    QCOMPARE(got[2].value("event").toString(), QStringLiteral("done"));
    QCOMPARE(server.requests().at(0).target, QByteArray("/api/events"));
    QCOMPARE(server.requests().at(0).headers.value("authorization"), QByteArray("Bearer tok"));
    delete events;
}

void EventStreamTest::aBodyThatEndsEndsTheReadingWithoutAnError() {
    // The status is not examined: a 401 answer is a body without events that ends.
    FakeHttpServer server([](const FakeRequest&) {
        FakeResponse r;
        r.status = 401;
        r.body = R"({"error":"Unauthorized"})";
        return r;
    });
    ApiClient client;
    client.configure(server.baseUrl(), std::nullopt);
    EventStream* events = client.eventStream(this);
    QSignalSpy got(events, &EventStream::event);
    QSignalSpy failed(events, &EventStream::failed);
    QSignalSpy ended(events, &EventStream::bodyEnded);
    QTRY_COMPARE(ended.size(), 1);
    // The body is a JSON object, but its line lacks the "data: " prefix, so it is not taken for an
    // event.
    QCOMPARE(got.size(), 0);
    QCOMPARE(failed.size(), 0);
    delete events;
}

void EventStreamTest::aBrokenConnectionIsDeliveredAsAnError() {
    FakeHttpServer server([](const FakeRequest&) {
        FakeResponse r = stream({"data: {\"event\":\"enqueued\",\"job_id\":7}\n\n"});
        // The connection is cut after the chunk has been sent, so the reader first gets a complete
        // event and then the break.
        r.abortAfterChunks = true;
        return r;
    });
    ApiClient client;
    client.configure(server.baseUrl(), std::nullopt);
    EventStream* events = client.eventStream(this);
    QSignalSpy got(events, &EventStream::event);
    QSignalSpy failed(events, &EventStream::failed);
    QSignalSpy ended(events, &EventStream::bodyEnded);
    QTRY_COMPARE(failed.size(), 1);
    // The event that arrived before the break is still delivered. The break is reported through
    // failed alone, without bodyEnded.
    QCOMPARE(got.size(), 1);
    QCOMPARE(ended.size(), 0);
    delete events;

    // Nobody listening at all is an error too.
    client.configure(QStringLiteral("http://127.0.0.1:1"), std::nullopt);
    // The stream is created after the client was configured anew, so it goes to the new address.
    EventStream* refused = client.eventStream(this);
    QSignalSpy refusedFailed(refused, &EventStream::failed);
    QTRY_COMPARE(refusedFailed.size(), 1);
    delete refused;
}

void EventStreamTest::aConsumerThatClosesGetsNothingMore() {
    std::vector<QByteArray> chunks;
    // Five events are scripted and the consumer closes at the second, which leaves three that must
    // not reach it.
    for (int i = 1; i <= 5; ++i) {
        chunks.push_back(QByteArray("data: {\"event\":\"enqueued\",\"job_id\":") +
                         QByteArray::number(i) + "}\n\n");
    }
    // The handler refers to chunks by reference. That list is declared before the server and so
    // outlives it.
    FakeHttpServer server([&](const FakeRequest&) {
        FakeResponse r = stream(chunks);
        // The connection is held open so that neither an ending body nor a break can explain the
        // silence. Only close() can.
        r.keepOpen = true;
        return r;
    });
    ApiClient client;
    client.configure(server.baseUrl(), std::nullopt);
    EventStream* events = client.eventStream(this);
    int seen = 0;
    connect(events, &EventStream::event, this, [&](const QJsonObject&) {
        // close() is called from inside the event handler, while the stream may still hold further
        // lines it has already received. Those must be dropped too.
        if (++seen == 2) events->close();
    });
    QSignalSpy failed(events, &EventStream::failed);
    // The absence of further events cannot be polled for, so a fixed time is given for the
    // remaining chunks to arrive.
    QTest::qWait(300);
    QCOMPARE(seen, 2);
    QVERIFY(events->closed());
    // Closing on purpose is not reported as a failure.
    QCOMPARE(failed.size(), 0);
    delete events;
}

QTEST_GUILESS_MAIN(EventStreamTest)
#include "event_stream_test.moc"
