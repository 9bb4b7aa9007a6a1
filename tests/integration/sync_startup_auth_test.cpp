// The sync ledger at server start: its console line, the device identity kept across restarts,
// and PIN-paired device tokens accepted by the token check until the device is removed.
#include <gtest/gtest.h>

#include <regex>

#include "support/server_process.h"
#include "support/temp_dir.h"
#include "sync/sync_ledger.h"

using namespace zephra;
using zephra::test::HttpCall;
using zephra::test::ServerProcess;
using zephra::test::TempDir;

namespace {

unsigned statsWithBearer(const ServerProcess& server, const std::string& token) {
    HttpCall call;
    call.target = "/api/stats";
    call.headers = {{"Authorization", "Bearer " + token}};
    return server.request(call, false).status;
}

}  // namespace

TEST(SyncStartup, PrintsTheDeviceAndKeepsItsIdentityAcrossRestarts) {
    TempDir app;
    std::string firstId;
    {
        ServerProcess server(app.path(), {});
        std::smatch m;
        const std::string console = server.console();
        ASSERT_TRUE(std::regex_search(console, m,
                                      std::regex(R"(  \[OK\] Sync engine \(device: ([^)]+)\))")))
            << console;
        SyncLedger ledger(app.path() / "sync_ledger.db");
        EXPECT_EQ(m[1].str(), ledger.deviceName());
        firstId = ledger.deviceId();
        EXPECT_EQ(server.stop(), 0);
    }
    ServerProcess again(app.path(), {});
    SyncLedger ledger(app.path() / "sync_ledger.db");
    EXPECT_EQ(ledger.deviceId(), firstId);
}

TEST(SyncStartup, AnUnusableLedgerFileLeavesTheServerRunningWithoutSync) {
    TempDir app;
    // A folder where the database file should be: the ledger cannot open.
    std::filesystem::create_directories(app.path() / "sync_ledger.db");
    ServerProcess server(app.path(), {});
    EXPECT_NE(server.console().find("  [--] Sync engine init failed: "), std::string::npos)
        << server.console();
    EXPECT_EQ(server.get("/api/stats").status, 200u);
}

TEST(SyncStartup, PairedDeviceTokensPassUntilTheDeviceIsRemoved) {
    TempDir app;
    ServerProcess server(app.path(), {});
    SyncLedger ledger(app.path() / "sync_ledger.db");
    const std::string token = "peer-token-0123456789abcdefghijklmnopqrstuvwxy";
    EXPECT_EQ(statsWithBearer(server, token), 401u);

    ledger.addPeer("device-a", "Laptop", "127.0.0.1", 8004, token);
    EXPECT_EQ(statsWithBearer(server, token), 200u);
    EXPECT_EQ(statsWithBearer(server, token + "x"), 401u);
    // Peer tokens are accepted in the header only.
    EXPECT_EQ(server.get("/api/stats?token=" + token, false).status, 401u);

    ledger.removePeer("device-a");
    EXPECT_EQ(statsWithBearer(server, token), 401u);
    // Pairing again brings the device back.
    ledger.addPeer("device-a", "Laptop", "127.0.0.1", 8004, token);
    EXPECT_EQ(statsWithBearer(server, token), 200u);
}
