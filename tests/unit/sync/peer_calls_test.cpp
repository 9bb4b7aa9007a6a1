// The requests of calls to a sync peer: a peer that vanishes while the network is cut must not
// hold a call (and every later sync cycle) for ever.
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "sync/peer_calls.h"

using namespace zephra;

TEST(PeerCalls, ACallGivesUpWhenThePeerStopsSendingAndCarriesTheToken) {
    const HttpRequest request = peerRequest("GET", "10.0.0.2", 8004, "/api/sync/status", "tok");
    EXPECT_EQ(request.url, "http://10.0.0.2:8004/api/sync/status");
    EXPECT_EQ(request.connectTimeout, std::chrono::seconds(10));
    EXPECT_GT(request.stallTimeout.count(), 0) << "zero waits for ever on a dead connection";
    EXPECT_LE(request.stallTimeout, std::chrono::seconds(60));
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].second, "Bearer tok");
    EXPECT_TRUE(peerRequest("GET", "h", 1, "/", "").headers.empty());
}
