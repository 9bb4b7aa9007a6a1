// A users store in a temporary folder with a clock the test moves by hand, and a second plain
// connection to look at what the store wrote.
#pragma once

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "users/users_service.h"

namespace zephra::test {

inline constexpr const char* kFirstAdminPassword = "first admin secret";

class UsersStoreTest : public ::testing::Test {
  protected:
    UsersStoreTest() { open(); }

    void open(std::string password = kFirstAdminPassword) {
        users.reset();
        users = std::make_unique<UsersService>(
            dbPath(), [password] { return password; }, [this] { return now; });
    }

    std::filesystem::path dbPath() const { return dir.path() / "users.db"; }

    // Reads the file through its own connection.
    SQLite::Database raw() const {
        return SQLite::Database(dbPath().string(), SQLite::OPEN_READWRITE);
    }

    std::string scalar(const std::string& sql) const {
        auto db = raw();
        return db.execAndGet(sql).getString();
    }

    void advance(std::chrono::seconds by) { now += by; }

    TempDir dir;
    // 2026-03-01T09:15:02.123456Z
    Clock::time_point now =
        Clock::time_point(std::chrono::seconds(1772356502)) + std::chrono::microseconds(123456);
    std::unique_ptr<UsersService> users;
};

}  // namespace zephra::test
