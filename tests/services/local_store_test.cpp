// LocalStore on real SQLite files in a temporary folder: the caches, the queue's order, keys and
// record form, damaged entries, reopening, and a store that cannot open.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include "services/box_store.h"
#include "services/local_store.h"

using namespace zephra::services;

// Each test opens a LocalStore in its own temporary folder. Values go in through the store and
// come back through it, while a Box opened on the same folder reads or plants the raw text
// underneath, which is how damaged entries are made. Cached values sit under fixed keys, and
// queued actions under keys built from the time of queueing, so key order is queue order. Reading
// tolerates missing, damaged or unopened storage, while writing to a store that is not open
// throws.
class LocalStoreTest : public QObject {
    Q_OBJECT

  private slots:
    void initCreatesOneFilePerBox();
    void cachesRoundTripAndReportPresence();
    void damagedCachesReadAsEmptyValues_data();
    void damagedCachesReadAsEmptyValues();
    void queueReadsBackOldestFirstAndSurvivesReopening();
    void actionsQueuedWithinOneMicrosecondAllStay();
    void actionRecordHasItsFiveMembersInOrder();
    void missingMembersTakeTheirDefaults();
    void updateAndRemoveWorkByKey();
    void undecodableEntriesArePassedOverButCounted();
    void aStoreThatCannotOpenReportsItAndReadsEmpty();
};

void LocalStoreTest::initCreatesOneFilePerBox() {
    QTemporaryDir dir;
    LocalStore store;
    store.init(dir.path());
    store.init(dir.path());  // a second call does nothing
    QVERIFY(store.isOpen());
    const QDir folder(dir.filePath("zephrahold_local"));
    for (const char* box : {"drafts_cache", "stats_cache", "jobs_cache", "pending_actions"}) {
        QVERIFY2(folder.exists(QString(box) + ".sqlite"), box);
    }
}

void LocalStoreTest::cachesRoundTripAndReportPresence() {
    QTemporaryDir dir;
    LocalStore store;
    store.init(dir.path());
    QVERIFY(!store.hasCachedDrafts());
    QVERIFY(!store.hasCachedStats());
    QVERIFY(!store.hasCachedJobs());
    // Reading before anything was cached gives an empty object, so only the hasCached methods tell
    // "nothing saved" from "saved but empty".
    QCOMPARE(store.getCachedStats(), QJsonObject());

    const QJsonArray drafts{QJsonObject{{"filename", "A.md"}, {"title", "Café"}}};
    const QJsonObject stats{{"total_drafts", 1}, {"total_packages", 0}};
    // A null member must survive the round trip as null and not vanish from the object.
    const QJsonArray jobs{QJsonObject{{"id", 3}, {"params", QJsonValue::Null}}};
    store.cacheDrafts(drafts);
    store.cacheStats(stats);
    store.cacheJobs(jobs);
    QCOMPARE(store.getCachedDrafts(), drafts);
    QCOMPARE(store.getCachedStats(), stats);
    QCOMPARE(store.getCachedJobs(), jobs);
    QVERIFY(store.hasCachedDrafts() && store.hasCachedStats() && store.hasCachedJobs());

    // The time of the fetch sits beside each value.
    Box box(store.folder(), "drafts_cache");
    const auto cachedAt = box.get("cached_at");
    QVERIFY(cachedAt);
    QVERIFY(QDateTime::fromString(*cachedAt, Qt::ISODateWithMs).isValid());
    // There is no zone mark at the end, so the time is written as local time, and Qt reads it back
    // as such.
    QVERIFY(!cachedAt->endsWith('Z'));
}

// The rows plant JSON of the wrong kind (null, an object for a list, an array for the stats) and
// one text that breaks off.
void LocalStoreTest::damagedCachesReadAsEmptyValues_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("drafts null") << "drafts_cache"
                                 << "all"
                                 << "null";
    QTest::newRow("drafts object") << "drafts_cache"
                                   << "all"
                                   << "{\"a\":1}";
    QTest::newRow("jobs garbage") << "jobs_cache"
                                  << "all"
                                  << "[1,";
    QTest::newRow("stats array") << "stats_cache"
                                 << "data"
                                 << "[]";
}

void LocalStoreTest::damagedCachesReadAsEmptyValues() {
    QFETCH(QString, box);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QTemporaryDir dir;
    LocalStore store;
    store.init(dir.path());
    // The Box is a temporary that writes past the store's own encoding while the store is open.
    // The store must see the planted text on its next read.
    Box(store.folder(), box).put(key, text);
    if (box == "drafts_cache") {
        // The presence check looks for the key and does not judge the text, so it stays true for a
        // value that reads as empty.
        QVERIFY(store.hasCachedDrafts());
        QCOMPARE(store.getCachedDrafts(), QJsonArray());
    } else if (box == "jobs_cache") {
        QVERIFY(store.hasCachedJobs());
        QCOMPARE(store.getCachedJobs(), QJsonArray());
    } else {
        QVERIFY(store.hasCachedStats());
        QCOMPARE(store.getCachedStats(), QJsonObject());
    }
}

void LocalStoreTest::queueReadsBackOldestFirstAndSurvivesReopening() {
    QTemporaryDir dir;
    {
        // The first store is closed and destroyed before the second one opens, so the actions
        // below can only come from the files.
        LocalStore store;
        store.init(dir.path());
        store.enqueue(PendingAction::create("createDraft", {{"title", "first"}}));
        store.enqueue(PendingAction::create("ingest", {{"url", "u"}, {"idea", "second"}}));
        store.close();
        QVERIFY(!store.isOpen());
    }
    LocalStore store;
    store.init(dir.path());
    const auto actions = store.getPendingActions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(store.pendingCount(), 2);
    QCOMPARE(actions[0].type, QStringLiteral("createDraft"));
    QCOMPARE(actions[0].payload.value("title").toString(), QStringLiteral("first"));
    QCOMPARE(actions[1].type, QStringLiteral("ingest"));
    QVERIFY(actions[0].key && actions[0].key->startsWith("action_"));
    // Keys are compared as text. This agrees with their age because the numbers after the prefix
    // have the same length.
    QVERIFY(*actions[0].key < *actions[1].key);
    // The key is the time of queueing in microseconds.
    const qint64 micros = actions[0].key->mid(7).toLongLong();
    // The prefix "action_" is seven characters long, so mid(7) leaves the number. Dividing it by
    // 1000 gives milliseconds, which must lie within a minute of the present.
    QVERIFY(qAbs(micros / 1000 - QDateTime::currentMSecsSinceEpoch()) < 60000);
}

void LocalStoreTest::actionsQueuedWithinOneMicrosecondAllStay() {
    QTemporaryDir dir;
    LocalStore store;
    store.init(dir.path());
    QStringList keys;
    // The loop can queue several actions within the same microsecond. If the key were the bare
    // clock reading, a later action would overwrite an earlier one and fewer than 300 would
    // remain.
    for (int i = 0; i < 300; ++i) {
        keys << store.enqueue(PendingAction::create("ingest", {{"idea", QString::number(i)}}));
    }
    QCOMPARE(store.pendingCount(), 300);
    const auto actions = store.getPendingActions();
    for (int i = 0; i < 300; ++i) {
        // The payload numbers show that the order of queueing is kept even where the clock did not
        // advance, and the keys must be the ones enqueue() returned.
        QCOMPARE(actions[i].payload.value("idea").toString(), QString::number(i));
        QCOMPARE(*actions[i].key, keys[i]);
    }
}

void LocalStoreTest::actionRecordHasItsFiveMembersInOrder() {
    PendingAction action = PendingAction::create("saveDraft", {{"filename", "A.md"}});
    // A fixed time makes the exact text below possible. The 89 milliseconds must appear padded to
    // three digits, as ".089".
    action.createdAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    // The bytes are compared, so the order of members counts. QJsonObject sorts its keys and would
    // put created_at first, so the record cannot simply be written from one.
    QCOMPARE(action.toJson(), QByteArray(R"({"type":"saveDraft","payload":{"filename":"A.md"},)"
                                         R"("created_at":"2026-03-04T05:06:07.089","fail_count":0,)"
                                         R"("last_error":null})"));
    QCOMPARE(action.toString(),
             QStringLiteral("PendingAction(saveDraft, 2026-03-04T05:06:07.089)"));
    action.failCount = 2;
    action.lastError = "API error 500: x";
    // The key is not part of the record. It is passed in separately, as it comes from the entry's
    // place in the box.
    const auto back = PendingAction::fromJson(QJsonDocument::fromJson(action.toJson()).object(),
                                              QStringLiteral("action_1"));
    QCOMPARE(back.failCount, 2);
    QCOMPARE(*back.lastError, QStringLiteral("API error 500: x"));
    QCOMPARE(back.createdAt, action.createdAt);
    QCOMPARE(*back.key, QStringLiteral("action_1"));
}

void LocalStoreTest::missingMembersTakeTheirDefaults() {
    // The fall-back for createdAt is the present time, so the lower bound is taken a second early
    // to leave room for rounding.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // Both given members are unusable: "yesterday" is not a date and 3 is not an object. They must
    // be treated like missing ones, giving the present time and an empty payload.
    const auto action =
        PendingAction::fromJson(QJsonObject{{"created_at", "yesterday"}, {"payload", 3}}, {});
    QCOMPARE(action.type, QStringLiteral("unknown"));
    QCOMPARE(action.failCount, 0);
    QVERIFY(!action.lastError);
    QCOMPARE(action.payload, QJsonObject());
    QVERIFY(action.createdAt >= before);
    QVERIFY(!action.key);
}

void LocalStoreTest::updateAndRemoveWorkByKey() {
    QTemporaryDir dir;
    LocalStore store;
    store.init(dir.path());
    PendingAction unsaved = PendingAction::create("ingest", {});
    store.updatePending(unsaved);  // no key: nothing written
    QCOMPARE(store.pendingCount(), 0);

    store.enqueue(PendingAction::create("ingest", {{"idea", "a"}}));
    // The action is read back from the store because that copy carries the key that
    // updatePending() and removePending() work by.
    PendingAction stored = store.getPendingActions().front();
    stored.failCount = 3;
    stored.lastError = "boom";
    store.updatePending(stored);
    QCOMPARE(store.getPendingActions().front().failCount, 3);
    // The update replaces the entry under its key. Adding a second entry would make the count 2.
    QCOMPARE(store.pendingCount(), 1);
    store.removePending(*stored.key);
    QCOMPARE(store.pendingCount(), 0);
}

void LocalStoreTest::undecodableEntriesArePassedOverButCounted() {
    QTemporaryDir dir;
    LocalStore store;
    store.init(dir.path());
    // One entry is not JSON at all, and the next is valid JSON but not an object. Both are planted
    // through the Box, since enqueue() writes only proper records.
    Box(store.folder(), "pending_actions").put("action_1", "not json");
    Box(store.folder(), "pending_actions").put("action_2", "[1]");
    store.enqueue(PendingAction::create("ingest", {}));
    QCOMPARE(store.getPendingActions().size(), 1);
    // pendingCount() counts entries without decoding them: two damaged and one good give 3, while
    // getPendingActions() returns 1. Code that uses both must not expect them to agree.
    QCOMPARE(store.pendingCount(), 3);
}

void LocalStoreTest::aStoreThatCannotOpenReportsItAndReadsEmpty() {
    QTemporaryDir dir;
    // A plain file where the folder should be.
    QFile blocker(dir.filePath("zephrahold_local"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LocalStore store;
    QVERIFY_THROWS_EXCEPTION(LocalStoreError, store.init(dir.path()));
    QVERIFY(!store.isOpen());
    // After the failed init() the reading methods still answer, with empty values, so callers need
    // no check of their own.
    QCOMPARE(store.getCachedDrafts(), QJsonArray());
    QVERIFY(!store.hasCachedStats());
    QCOMPARE(store.pendingCount(), 0);
    QVERIFY(store.getPendingActions().isEmpty());
    // Writing must throw instead, or the caller would believe that an action was queued when it is
    // lost.
    QVERIFY_THROWS_EXCEPTION(LocalStoreError, store.enqueue(PendingAction::create("ingest", {})));
    QVERIFY_THROWS_EXCEPTION(LocalStoreError, store.cacheDrafts({}));
}

QTEST_GUILESS_MAIN(LocalStoreTest)
#include "local_store_test.moc"
