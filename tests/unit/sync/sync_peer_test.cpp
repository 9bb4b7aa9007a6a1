// SyncPeer's JSON form: defaults, the epoch for a missing or unreadable last sync, the form
// without the token, and the members that must be there.
#include <gtest/gtest.h>

#include "core/json_util.h"
#include "sync/sync_peer.h"

using namespace zephra;
namespace json = boost::json;

// Passes hand-built and parsed JSON objects to SyncPeer::fromJson and checks the result by field
// and as serialized text. The expected text is one exact string, so a reordered, renamed or added
// member fails the test as surely as a wrong value. Inputs that fall back to a default are checked
// next to those that throw.
TEST(SyncPeer, ReadsDefaultsAndWritesItsMembersInOrder) {
    const SyncPeer minimal =
        SyncPeer::fromJson(json::object{{"device_id", "d"}, {"host", "10.0.0.2"}});
    EXPECT_EQ(minimal.port, 8004);
    EXPECT_EQ(minimal.platform, "unknown");
    EXPECT_TRUE(minimal.active);
    EXPECT_EQ(minimal.lastSync, Clock::time_point{});
    EXPECT_EQ(toJson(minimal.toJson()),
              R"({"device_id":"d","device_name":"","host":"10.0.0.2","port":8004,)"
              R"("platform":"unknown","token":"","last_sync":"1970-01-01T00:00:00.000Z",)"
              R"("active":true})");
    EXPECT_EQ(toJson(minimal.toJson(false)),
              R"({"device_id":"d","device_name":"","host":"10.0.0.2","port":8004,)"
              R"("platform":"unknown","last_sync":"1970-01-01T00:00:00.000Z","active":true})");

    const SyncPeer full = SyncPeer::fromJson(
        parseJson(R"({"device_id":"d","device_name":"Mac","host":"h","port":9000,"platform":"linux",
                      "token":"t","last_sync":"2025-03-01T09:30:12.345Z","active":false})")
            .as_object());
    // Compares JSON with JSON, so SyncPeer needs no equality of its own. toJson() without an
    // argument includes the token, so that is covered too.
    EXPECT_EQ(SyncPeer::fromJson(full.toJson()).toJson(), full.toJson());
    EXPECT_EQ(isoUtcMillis(full.lastSync), "2025-03-01T09:30:12.345Z");
    EXPECT_FALSE(full.active);

    // An unreadable timestamp falls back to the epoch instead of throwing.
    EXPECT_EQ(
        SyncPeer::fromJson(json::object{{"device_id", "d"}, {"host", "h"}, {"last_sync", "soon"}})
            .lastSync,
        Clock::time_point{});
    EXPECT_THROW(SyncPeer::fromJson(json::object{{"host", "h"}}), std::invalid_argument);
    // The port is text here: a wrong type is refused, neither converted nor replaced by 8004.
    EXPECT_THROW(
        SyncPeer::fromJson(json::object{{"device_id", "d"}, {"host", "h"}, {"port", "80"}}),
        std::invalid_argument);
}
