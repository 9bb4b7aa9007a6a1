// Client-services benchmarks against real zephrahold-server processes on loopback:
//   client_bench events [N]  the ApiClient's event-stream reader while N jobs are enqueued by
//                            curl, against a raw socket reader of the same stream (the server's
//                            own sending rate); every event must arrive, in order.
//   client_bench replay [N]  the sync engine replaying N queued "createDraft" actions, against
//                            the same N requests sent by curl in a shell loop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "bench_server.h"
#include "raw_event_reader.h"
#include "services/api_client.h"
#include "services/event_stream.h"
#include "services/local_store.h"
#include "services/sync_engine.h"

using namespace zephra::services;
using Clock = std::chrono::steady_clock;

namespace {

// Spins the event loop until `done` holds or `ms` pass.
template <typename F>
bool spinUntil(F done, int ms) {
    // The condition is tested before the clock, so one that already holds returns true without
    // handling any event.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

double perSecond(const std::vector<Clock::time_point>& times) {
    if (times.size() < 2) return 0;
    // N arrivals span N - 1 intervals: 5 events over 2 seconds give 4 / 2 = 2 per second. Fewer
    // than two arrivals, or all at one instant, give 0 instead of a division by zero.
    const double seconds = std::chrono::duration<double>(times.back() - times.front()).count();
    return seconds > 0 ? double(times.size() - 1) / seconds : 0;
}

bool increasing(const std::vector<long>& ids) {
    for (size_t i = 1; i < ids.size(); ++i) {
        // Strict, so a repeated id fails as well as a late one: 3, 4, 4 is rejected. An empty list
        // passes, which is why callers also check the count.
        if (ids[i] <= ids[i - 1]) return false;
    }
    return true;
}

// A curl config that posts `count` ingests, for `curl --parallel -K`.
QString ingestConfig(const QTemporaryDir& dir, const BenchServer& server, int count) {
    const QString path = dir.filePath("ingest.curl");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    for (int i = 0; i < count; ++i) {
        // "next" separates entries; one after the last would start an entry without a URL.
        if (i > 0) file.write("next\n");
        // Both %3 places take the job's number, so entry 7 asks for /7.mp4 with the idea "bench-7"
        // and no two jobs share a URL.
        file.write(QStringLiteral("url = \"%1/api/media/ingest\"\n"
                                  "header = \"Authorization: Bearer %2\"\n"
                                  "header = \"Content-Type: application/json\"\n"
                                  "data = \"{\\\"url\\\":\\\"http://127.0.0.1:9/%3.mp4\\\","
                                  "\\\"idea\\\":\\\"bench-%3\\\"}\"\n"
                                  "output = \"/dev/null\"\n")
                       .arg(server.baseUrl(), server.token())
                       .arg(i)
                       .toUtf8());
    }
    return path;
}

int events(int count) {
    BenchServer server;
    QTemporaryDir dir;
    ApiClient api;
    api.configure(server.baseUrl(), server.token());

    std::vector<Clock::time_point> clientTimes;
    std::vector<long> clientIds;
    EventStream* stream = api.eventStream(nullptr);
    QObject::connect(stream, &EventStream::event, [&](const QJsonObject& e) {
        if (e.value("event").toString() != QLatin1String("enqueued")) return;
        // Taken when the event loop delivers the parsed event, so the client's rate includes its
        // own decoding and dispatch.
        clientTimes.push_back(Clock::now());
        clientIds.push_back(long(e.value("job_id").toDouble()));
    });
    RawEventReader raw(server.port(), server.token().toStdString(), count);
    // Both streams are registered before the first job is queued.
    spinUntil([&] { return raw.connected(); }, 10000);
    // This condition never holds, so the call simply runs the event loop for half a second. The
    // raw reader can say that it is connected; the client's stream gets this time instead.
    spinUntil([] { return false; }, 500);

    QProcess curl;
    curl.start("curl",
               {"-s", "--parallel", "--parallel-max", "8", "-K", ingestConfig(dir, server, count)});
    // Both readers have to finish. The raw reader's vectors are filled on its own thread without a
    // lock, and finished() is what tells that they will not change any more.
    const bool all =
        spinUntil([&] { return int(clientIds.size()) >= count && raw.finished(); }, 300000);
    curl.waitForFinished(60000);
    // Ends the client's stream before the figures are worked out, so no further event is appended
    // to the vectors its handler captured by reference.
    delete stream;

    const double clientRate = perSecond(clientTimes);
    const double serverRate = perSecond(raw.times());
    // A server rate of 0 leaves the ratio at 0, which fails the goal. For example 1900 against
    // 2000 events per second gives 0.95 and passes.
    const double ratio = serverRate > 0 ? clientRate / serverRate : 0;
    const bool ordered = increasing(clientIds) && increasing(raw.jobIds());
    std::printf("events: %d jobs enqueued by curl (8 in parallel)\n", count);
    std::printf("  raw socket reader (server's rate): %zu events, %.0f events/s\n",
                raw.jobIds().size(), serverRate);
    std::printf("  ApiClient event stream:           %zu events, %.0f events/s, %s\n",
                clientIds.size(), clientRate, ordered ? "in order" : "OUT OF ORDER");
    if (!clientIds.empty()) {
        std::printf("  job ids seen by the client: %ld..%ld\n", clientIds.front(),
                    clientIds.back());
    }
    std::printf("  ratio client/server: %.3f (goal >= 0.90)  %s\n", ratio,
                all && ordered && ratio >= 0.9 ? "PASS" : "FAIL");
    return all && ordered && ratio >= 0.9 ? 0 : 1;
}

int replay(int count) {
    QTemporaryDir dir;
    double engineSeconds = 0;
    bool complete = false;
    {
        BenchServer server;
        LocalStore store;
        store.init(dir.path());
        // The queue is filled before the clock starts, so the cost of storing the actions is not
        // part of the engine's time.
        for (int i = 0; i < count; ++i) {
            store.enqueue(PendingAction::create(
                "createDraft", {{"title", QStringLiteral("Replay %1").arg(i)}, {"tags", "bench"}}));
        }
        ApiClient api;
        api.configure(server.baseUrl(), server.token());
        SyncEngine engine(&api, &store);
        QElapsedTimer clock;
        clock.start();
        engine.syncNow();
        // The wait ends at the first state other than syncing, so it depends on syncNow() having
        // entered that state before it returns. A failed cycle also ends it, and the check below
        // tells the two apart.
        spinUntil([&] { return engine.state() != SyncState::syncing; }, 600000);
        engineSeconds = clock.nsecsElapsed() / 1e9;
        // The server began empty, so exactly count cached drafts must come back. Fewer would mean
        // lost actions and more would mean some were replayed twice, even with an empty queue.
        complete = engine.state() == SyncState::synced && store.pendingCount() == 0 &&
                   store.getCachedDrafts().size() == count;
    }
    double curlSeconds = 0;
    {
        // A second, empty server, so that curl's drafts do not land on top of the engine's. The
        // first one was stopped at the end of its block.
        BenchServer server;
        // The JSON sits in double quotes so that the shell expands $i in the title. The loop sends
        // one request at a time, each from a new curl process with its own connection, and that
        // cost belongs to the reference.
        const QString script =
            QStringLiteral(
                "for i in $(seq 1 %1); do curl -s -o /dev/null -X POST "
                "-H 'Authorization: Bearer %2' -H 'Content-Type: application/json' "
                "-d \"{\\\"title\\\":\\\"Curl $i\\\",\\\"tags\\\":\\\"bench\\\"}\" "
                "%3/api/drafts/new; done")
                .arg(count)
                .arg(server.token(), server.baseUrl());
        QProcess bash;
        QElapsedTimer clock;
        clock.start();
        bash.start("bash", {"-c", script});
        bash.waitForFinished(600000);
        curlSeconds = clock.nsecsElapsed() / 1e9;
    }
    // Lower is better here, unlike in events(): 6 s for the engine against 5 s for curl is 1.2 and
    // passes, while an incomplete replay fails at any speed.
    const double ratio = curlSeconds > 0 ? engineSeconds / curlSeconds : 0;
    std::printf("replay: %d queued createDraft actions\n", count);
    std::printf("  sync engine cycle (ping, replay, cache refresh): %.2f s%s\n", engineSeconds,
                complete ? "" : "  (INCOMPLETE)");
    std::printf("  curl in a shell loop, same requests:             %.2f s\n", curlSeconds);
    std::printf("  ratio engine/curl: %.3f (goal <= 1.50)  %s\n", ratio,
                complete && ratio <= 1.5 ? "PASS" : "FAIL");
    return complete && ratio <= 1.5 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? argv[1] : "";
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (mode == "events") return events(count);
    if (mode == "replay") return replay(count);
    std::fprintf(stderr, "usage: client_bench events|replay [count]\n");
    // 2 marks wrong usage, apart from the 0 and 1 with which the benchmarks report a goal met or
    // missed.
    return 2;
}
