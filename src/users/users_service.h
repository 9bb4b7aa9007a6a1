// UsersService: the server's store of people and what they do together, in users.db: accounts
// with roles, password hashes and login sessions, groups and members, shares, comment threads and
// the activity log. One connection, used from the server loop only.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <SQLiteCpp/Database.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/attempt_throttle.h"
#include "core/time_format.h"
#include "users/user_record.h"

namespace zephra {

namespace asio = boost::asio;

namespace json = boost::json;

class UsersService {
  public:
    // The current time; tests hand in their own clock.
    using NowFunction = std::function<Clock::time_point()>;
    // Answers the first administrator's password; asked only when the store holds no user.
    using PasswordSource = std::function<std::string()>;

    static constexpr std::chrono::seconds kSessionLifetime{2592000};  // 30 days

    // Opens the database (created with mode 0600 when missing), switches on WAL and foreign keys,
    // creates the schema and makes sure an administrator exists. Throws when the file cannot be
    // opened or when the store is empty and no initial administrator password is set.
    UsersService(const std::filesystem::path& dbPath, PasswordSource initialAdminPassword,
                 NowFunction now = {});
    ~UsersService();
    UsersService(const UsersService&) = delete;
    UsersService& operator=(const UsersService&) = delete;

    void close();
    bool isOpen() const { return db_ != nullptr; }
    // True when this open created the first administrator.
    bool createdInitialAdmin() const { return createdInitialAdmin_; }

    // Accounts and sessions.
    UserRecord createUser(const std::string& username, const std::string& password,
                          const std::string& role,
                          const std::optional<std::string>& displayName = std::nullopt);
    std::optional<UserRecord> getUser(const std::string& id);
    std::optional<UserRecord> getUserByUsername(const std::string& username);
    std::vector<UserRecord> listUsers(bool includeInactive = false);
    std::optional<UserRecord> updateUser(const std::string& id,
                                         const std::optional<std::string>& displayName,
                                         const std::optional<std::string>& password,
                                         const std::optional<std::string>& role);
    bool deactivateUser(const std::string& id);
    std::optional<UserRecord> authenticate(const std::string& username,
                                           const std::string& password);
    // The same, with the password hashing done on the blocking pool so the loop keeps serving.
    asio::awaitable<std::optional<UserRecord>> authenticateOffLoop(const std::string& username,
                                                                   const std::string& password);
    std::string createSession(const std::string& userId);

    // Login back-off, on the store's clock: failures are counted per account name (known or
    // not, so both answer alike) and per address (core/attempt_throttle.h).
    // How long a login for the account from the address must still wait; zero: go ahead.
    std::chrono::milliseconds loginWait(const std::string& username,
                                        const std::string& address) const;
    // Counts the attempt as failed before the password is checked, so parallel guesses cannot
    // pass the limit together; loginSucceeded takes it back and clears the account's count.
    void loginAttempted(const std::string& username, const std::string& address);
    void loginSucceeded(const std::string& username, const std::string& address);
    std::optional<UserRecord> validateSession(std::string_view token);

    // Groups.
    json::object createGroup(const std::string& name, const std::optional<std::string>& description,
                             const std::string& createdBy);
    std::vector<json::object> listGroups();
    std::optional<json::object> getGroup(const std::string& id);
    std::optional<json::object> updateGroup(const std::string& id,
                                            const std::optional<std::string>& name,
                                            const std::optional<std::string>& description);
    bool deleteGroup(const std::string& id);
    void addGroupMember(const std::string& groupId, const std::string& userId);
    void removeGroupMember(const std::string& groupId, const std::string& userId);
    std::vector<json::object> getGroupMembers(const std::string& groupId);
    std::vector<json::object> getGroupsForUser(const std::string& userId);

    // Shares.
    json::object shareEntity(const std::string& entityType, const std::string& entityId,
                             const std::string& permission, const std::string& sharedBy,
                             const std::optional<std::string>& sharedWithUser,
                             const std::optional<std::string>& sharedWithGroup);
    bool unshare(const std::string& id);
    std::vector<json::object> getSharesForEntity(const std::string& entityType,
                                                 const std::string& entityId);
    std::vector<json::object> getSharedWithUser(const std::string& userId);

    // Comments.
    json::object addComment(const std::string& entityType, const std::string& entityId,
                            const std::string& userId, const std::string& content,
                            const std::optional<std::string>& parentId = std::nullopt);
    std::optional<json::object> getComment(const std::string& id);
    std::vector<json::object> getCommentsForEntity(const std::string& entityType,
                                                   const std::string& entityId);
    std::vector<json::object> getReplies(const std::string& commentId);
    std::optional<json::object> updateComment(const std::string& id, const std::string& content);
    bool deleteComment(const std::string& id);

    // Activity.
    void logActivity(const std::string& action, const std::string& userId,
                     const std::optional<std::string>& entityType = std::nullopt,
                     const std::optional<std::string>& entityId = std::nullopt,
                     const std::optional<json::object>& details = std::nullopt);
    std::vector<json::object> getRecentActivity(std::int64_t limit, std::int64_t offset);
    std::vector<json::object> getActivityForEntity(const std::string& entityType,
                                                   const std::string& entityId, std::int64_t limit,
                                                   std::int64_t offset);
    std::vector<json::object> getActivityForUser(const std::string& userId, std::int64_t limit,
                                                 std::int64_t offset);

  private:
    struct LoginCandidate {
        std::string id;
        std::string storedHash;
        std::string salt;
    };
    std::optional<LoginCandidate> findLoginCandidate(const std::string& username);
    // Records the login (and stores newHash, when given, as the password's new hash).
    std::optional<UserRecord> completeLogin(const LoginCandidate& candidate,
                                            const std::optional<std::string>& newHash);

    SQLite::Database& db();
    Clock::time_point now() const { return now_(); }
    std::string nowText() const { return isoUtc(now_()); }
    void ensureAdministrator(const PasswordSource& initialAdminPassword);
    std::optional<UserRecord> findUser(const char* sql, const std::string& key);
    std::vector<json::object> readActivity(const char* where, const std::vector<std::string>& keys,
                                           std::int64_t limit, std::int64_t offset);

    std::unique_ptr<SQLite::Database> db_;
    NowFunction now_;
    bool createdInitialAdmin_ = false;
    AttemptThrottle loginAccounts_;
    AttemptThrottle loginAddresses_;
};

}  // namespace zephra
