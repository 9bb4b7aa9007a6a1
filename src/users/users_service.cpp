// Opening and closing the users store, the first administrator, accounts, passwords and sessions.
#include "users/users_service.h"

#include "core/sqlite_db.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/offload.h"
#include "core/sql_rows.h"
#include "core/tokens.h"
#include "users/password_hash.h"
#include "users/users_schema.h"

namespace zephra {

namespace {

// readUser reads these columns by position, 0 to 6, so a change of order here needs the same
// change there. The password hash and salt are left out, which keeps them from reaching a
// UserRecord.
constexpr const char* kUserColumns =
    "id, username, display_name, role, created_at, last_login, active";

UserRecord readUser(SQLite::Statement& s) {
    UserRecord u;
    u.id = s.getColumn(0).getString();
    u.username = s.getColumn(1).getString();
    u.displayName = sql::optionalText(s, 2);
    u.role = s.getColumn(3).getString();
    u.createdAt = sql::optionalText(s, 4);
    u.lastLogin = sql::optionalText(s, 5);
    u.active = s.getColumn(6).getInt64();
    return u;
}

// Sessions are kept under the SHA-256 of their token, so the file alone opens no session.
std::string sessionKey(std::string_view token) {
    return sha256Hex(token);
}

}  // namespace

// Members are initialised in the order the class declares them. now_ stands before the two
// throttles there, so they get the finished clock, either the caller's or the real one.
UsersService::UsersService(const std::filesystem::path& dbPath, PasswordSource initialAdminPassword,
                           NowFunction now)
    : now_(now ? std::move(now) : NowFunction([] { return Clock::now(); })),
      loginAccounts_(AttemptThrottle::Policy{}, now_),
      loginAddresses_(AttemptThrottle::Policy{}, now_) {
    db_ = openDatabase(dbPath, {.foreignKeys = true, .privateFile = true});
    // The tables must exist before the administrator check, which counts the rows of users.
    createUsersSchema(*db_);
    ensureAdministrator(initialAdminPassword);
}

UsersService::~UsersService() = default;

// Once the connection is gone, db() throws for each method that needs it. The login back-off lives
// in memory and does not go through db().
void UsersService::close() {
    db_.reset();
}

SQLite::Database& UsersService::db() {
    if (!db_) throw std::logic_error("Bad state: the users service is closed");
    return *db_;
}

// Deactivated accounts count too, so a store whose users are all deactivated gets no new
// administrator and does not ask for the password.
void UsersService::ensureAdministrator(const PasswordSource& initialAdminPassword) {
    SQLite::Statement count(db(), "SELECT COUNT(*) FROM users");
    count.executeStep();
    if (count.getColumn(0).getInt64() > 0) return;
    // An unset source is treated like an empty password. A source may also throw its own error,
    // which then leaves the constructor, as the one in openUsersService does with
    // NoAdministratorYet.
    const std::string password = initialAdminPassword ? initialAdminPassword() : std::string();
    if (password.empty()) {
        throw std::runtime_error(
            "users.initial_admin_password is not set; it is needed to create the first "
            "administrator");
    }
    createUser("admin", password, std::string(roles::kAdmin), std::string("Administrator"));
    // Set after the insert has succeeded, because openUsersService clears the configured password
    // on the strength of this flag.
    createdInitialAdmin_ = true;
}

// The record returned is built from the values that are inserted, not read back; its lastLogin
// stays empty to match the NULL in the row. Without a display name the username is used, but an
// empty display name is kept as given.
UserRecord UsersService::createUser(const std::string& username, const std::string& password,
                                    const std::string& role,
                                    const std::optional<std::string>& displayName) {
    UserRecord user;
    user.id = generateUuidV4();
    user.username = username;
    user.displayName = displayName.value_or(username);
    user.role = role;
    user.createdAt = nowText();
    user.active = 1;
    // The salt is not passed to hash(), since an Argon2id string carries its own. The column is
    // still filled, and verify receives it for rows in the older form.
    const std::string salt = password_hash::newSalt();
    SQLite::Statement insert(db(),
                             "INSERT INTO users (id, username, display_name, password_hash, salt, "
                             "role, created_at, last_login, active) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, 1)");
    insert.bind(1, user.id);
    insert.bind(2, user.username);
    insert.bind(3, *user.displayName);
    insert.bind(4, password_hash::hash(password));
    insert.bind(5, salt);
    insert.bind(6, user.role);
    insert.bind(7, *user.createdAt);
    insert.exec();
    return user;
}

// The statement must select kUserColumns in their order and have one placeholder, which takes the
// key. No row gives an empty result.
std::optional<UserRecord> UsersService::findUser(const char* sql, const std::string& key) {
    SQLite::Statement s(db(), sql);
    s.bind(1, key);
    if (!s.executeStep()) return std::nullopt;
    return readUser(s);
}

std::optional<UserRecord> UsersService::getUser(const std::string& id) {
    // Built once, on the first call. Just the fixed column list is formatted into the text; the id
    // is bound as a parameter.
    static const std::string sql = fmt::format("SELECT {} FROM users WHERE id = ?", kUserColumns);
    return findUser(sql.c_str(), id);
}

std::optional<UserRecord> UsersService::getUserByUsername(const std::string& username) {
    static const std::string sql =
        fmt::format("SELECT {} FROM users WHERE username = ?", kUserColumns);
    return findUser(sql.c_str(), username);
}

std::vector<UserRecord> UsersService::listUsers(bool includeInactive) {
    static const std::string all =
        fmt::format("SELECT {} FROM users ORDER BY username", kUserColumns);
    static const std::string active =
        fmt::format("SELECT {} FROM users WHERE active = 1 ORDER BY username", kUserColumns);
    SQLite::Statement s(db(), includeInactive ? all : active);
    std::vector<UserRecord> users;
    while (s.executeStep()) users.push_back(readUser(s));
    return users;
}

std::optional<UserRecord> UsersService::updateUser(const std::string& id,
                                                   const std::optional<std::string>& displayName,
                                                   const std::optional<std::string>& password,
                                                   const std::optional<std::string>& role) {
    // The check does not look at active, so a deactivated account can be changed as well. An
    // unknown id ends here, before a transaction is opened.
    if (!getUser(id)) return std::nullopt;
    // The given fields change together: if a statement throws before the commit, the transaction's
    // destructor rolls back those already done. An absent field leaves its column as it is.
    SQLite::Transaction transaction(db());
    if (displayName) {
        SQLite::Statement s(db(), "UPDATE users SET display_name = ? WHERE id = ?");
        s.bind(1, *displayName);
        s.bind(2, id);
        s.exec();
    }
    if (password) {
        SQLite::Statement s(db(), "UPDATE users SET password_hash = ?, salt = ? WHERE id = ?");
        s.bind(1, password_hash::hash(*password));
        s.bind(2, password_hash::newSalt());
        s.bind(3, id);
        s.exec();
    }
    if (role) {
        SQLite::Statement s(db(), "UPDATE users SET role = ? WHERE id = ?");
        s.bind(1, *role);
        s.bind(2, id);
        s.exec();
    }
    transaction.commit();
    return getUser(id);
}

// The row stays and is marked inactive, so getUser still finds it. For the same reason a second
// call for the same id answers true again.
bool UsersService::deactivateUser(const std::string& id) {
    if (!getUser(id)) return false;
    SQLite::Transaction transaction(db());
    SQLite::Statement deactivate(db(), "UPDATE users SET active = 0 WHERE id = ?");
    deactivate.bind(1, id);
    deactivate.exec();
    // validateSession does not check active itself; removing the rows here is what makes the
    // user's existing tokens stop working. Sharing the transaction keeps an inactive account from
    // being left with live sessions.
    SQLite::Statement sessions(db(), "DELETE FROM sessions WHERE user_id = ?");
    sessions.bind(1, id);
    sessions.exec();
    transaction.commit();
    return true;
}

// Unknown and deactivated names both give an empty result, so the callers treat them alike.
std::optional<UsersService::LoginCandidate> UsersService::findLoginCandidate(
    const std::string& username) {
    SQLite::Statement s(db(),
                        "SELECT id, password_hash, salt FROM users "
                        "WHERE username = ? AND active = 1");
    s.bind(1, username);
    if (!s.executeStep()) return std::nullopt;
    return LoginCandidate{s.getColumn(0).getString(), s.getColumn(1).getString(),
                          s.getColumn(2).getString()};
}

std::optional<UserRecord> UsersService::completeLogin(const LoginCandidate& candidate,
                                                      const std::optional<std::string>& newHash) {
    // The new hash and the login time are stored together or not at all. The record returned is
    // read after the commit and so shows the new last_login.
    SQLite::Transaction transaction(db());
    if (newHash) {
        SQLite::Statement rehash(db(), "UPDATE users SET password_hash = ?, salt = ? WHERE id = ?");
        rehash.bind(1, *newHash);
        rehash.bind(2, password_hash::newSalt());
        rehash.bind(3, candidate.id);
        rehash.exec();
    }
    SQLite::Statement login(db(), "UPDATE users SET last_login = ? WHERE id = ?");
    login.bind(1, nowText());
    login.bind(2, candidate.id);
    login.exec();
    transaction.commit();
    return getUser(candidate.id);
}

std::chrono::milliseconds UsersService::loginWait(const std::string& username,
                                                  const std::string& address) const {
    // Both waits must have passed: with 3 seconds left for the account and 10 for the address, the
    // answer is 10.
    return std::max(loginAccounts_.waitFor(username), loginAddresses_.waitFor(address));
}

void UsersService::loginAttempted(const std::string& username, const std::string& address) {
    loginAccounts_.recordFailure(username);
    loginAddresses_.recordFailure(address);
}

void UsersService::loginSucceeded(const std::string& username, const std::string& address) {
    loginAccounts_.reset(username);
    // The address gets back just this one attempt. With five counted, this login among them, four
    // remain, so a successful login to one account does not wipe out failed guesses at others.
    loginAddresses_.forgiveOne(address);
}

// Hashes on the calling thread, which is held up meanwhile. The back-off is not consulted or
// updated here; loginWait, loginAttempted and loginSucceeded are separate calls.
std::optional<UserRecord> UsersService::authenticate(const std::string& username,
                                                     const std::string& password) {
    auto candidate = findLoginCandidate(username);
    if (!candidate) {
        // Unknown and deactivated accounts take as long as a wrong password.
        password_hash::burnVerification(password);
        return std::nullopt;
    }
    if (!password_hash::verify(candidate->storedHash, candidate->salt, password))
        return std::nullopt;
    std::optional<std::string> newHash;
    // The plain password is at hand during a login, which makes this the moment to move a row from
    // the older form, or from other Argon2id parameters, to the current one.
    if (password_hash::needsRehash(candidate->storedHash)) newHash = password_hash::hash(password);
    return completeLogin(*candidate, newHash);
}

// The coroutine starts when it is awaited and takes its arguments by reference, so the caller's
// strings must live until then. Both are read before the co_await and not after it.
asio::awaitable<std::optional<UserRecord>> UsersService::authenticateOffLoop(
    const std::string& username, const std::string& password) {
    auto candidate = findLoginCandidate(username);
    // Verification (and a re-hash when due) runs on the pool on copies of the values.
    struct Outcome {
        bool ok = false;
        std::optional<std::string> newHash;
    };
    std::optional<std::string> stored, salt;
    if (candidate) {
        stored = candidate->storedHash;
        salt = candidate->salt;
    }
    // The work touches neither the service nor its connection, which belongs to the server loop.
    // The database is read before the co_await and written after it.
    auto work = [stored, salt, password]() {
        Outcome o;
        if (!stored) {
            password_hash::burnVerification(password);
            return o;
        }
        o.ok = password_hash::verify(*stored, *salt, password);
        if (o.ok && password_hash::needsRehash(*stored)) o.newHash = password_hash::hash(password);
        return o;
    };
    Outcome outcome = co_await offload(std::move(work));
    if (!candidate || !outcome.ok) co_return std::nullopt;
    co_return completeLogin(*candidate, outcome.newHash);
}

// The caller gets the plain token here and the table gets its hash, so a lost token cannot be read
// back from the store.
std::string UsersService::createSession(const std::string& userId) {
    const std::string token = randomHex(32);
    // One clock reading serves both columns, so they lie exactly 30 days apart: created on 1 March
    // at 12:00 UTC, expiring on 31 March at 12:00.
    const Clock::time_point created = now();
    SQLite::Statement s(db(),
                        "INSERT INTO sessions (token, user_id, created_at, expires_at) "
                        "VALUES (?, ?, ?, ?)");
    s.bind(1, sessionKey(token));
    s.bind(2, userId);
    s.bind(3, isoUtc(created));
    s.bind(4, isoUtc(created + kSessionLifetime));
    s.exec();
    return token;
}

std::optional<UserRecord> UsersService::validateSession(std::string_view token) {
    const std::string key = sessionKey(token);
    std::string userId, expiresAt;
    {
        // The block ends the SELECT before the DELETE below runs on the same table.
        SQLite::Statement s(db(), "SELECT user_id, expires_at FROM sessions WHERE token = ?");
        s.bind(1, key);
        if (!s.executeStep()) return std::nullopt;
        userId = s.getColumn(0).getString();
        expiresAt = s.getColumn(1).getString();
    }
    const auto expires = parseIsoUtc(expiresAt);
    // An expiry that cannot be read counts as past.
    if (!expires || now() > *expires) {
        SQLite::Statement remove(db(), "DELETE FROM sessions WHERE token = ?");
        remove.bind(1, key);
        remove.exec();
        return std::nullopt;
    }
    return getUser(userId);
}

}  // namespace zephra
