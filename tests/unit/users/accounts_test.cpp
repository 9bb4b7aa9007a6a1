// Users store: opening, the first administrator, accounts, password hashes and sessions.
#include <sys/stat.h>

#include <regex>

#include "core/tokens.h"
#include "users/password_hash.h"
#include "users_test_fixture.h"

using namespace zephra;
using namespace zephra::test;
using namespace std::chrono_literals;

namespace {

// A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with 8, 9,
// a or b.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

}  // namespace

TEST_F(UsersStoreTest, OpeningAnEmptyStoreCreatesOneAdministratorOnce) {
    EXPECT_TRUE(users->createdInitialAdmin());
    auto all = users->listUsers(true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].username, "admin");
    EXPECT_EQ(all[0].role, "admin");
    EXPECT_EQ(all[0].displayName, "Administrator");
    EXPECT_EQ(all[0].active, 1);
    // Exact equality works because the store takes its time from the test's own clock, which
    // stands still until a test advances it.
    EXPECT_EQ(all[0].createdAt, isoUtc(now));
    EXPECT_FALSE(all[0].lastLogin);
    EXPECT_TRUE(users->authenticate("admin", kFirstAdminPassword));

    // Once a user exists the password setting is not asked for.
    users.reset();
    // The first store is released beforehand because make_unique builds the new object before the
    // assignment destroys the old one, and both would have the file open. The callback fails the
    // test if it is ever called.
    users = std::make_unique<UsersService>(dbPath(), []() -> std::string {
        ADD_FAILURE() << "the initial password was read again";
        return "";
    });
    EXPECT_FALSE(users->createdInitialAdmin());
    EXPECT_EQ(users->listUsers(true).size(), 1u);
}

TEST(UsersStoreOpen, AnEmptyStoreWithoutTheInitialPasswordFailsToOpen) {
    TempDir dir;
    // Two ways of having no password: a source that returns an empty string, and, for the null
    // pointer, no source at all.
    for (const char* password : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
        UsersService::PasswordSource source;
        if (password) source = [password] { return std::string(password); };
        EXPECT_THROW(UsersService(dir.path() / "users.db", source), std::runtime_error);
    }
}

TEST(UsersStoreOpen, AFileThatIsNoDatabaseFailsToOpen) {
    TempDir dir;
    // A full 4096 bytes of text, so the file is neither empty, which SQLite would accept as a new
    // database, nor does it start with the SQLite header.
    dir.write("users.db", std::string(4096, 'x'));
    EXPECT_ANY_THROW(UsersService(dir.path() / "users.db", [] { return std::string("pw"); }));
    // Here the parent folder is absent. SQLite creates a missing file but not a missing folder.
    EXPECT_ANY_THROW(
        UsersService(dir.path() / "missing" / "users.db", [] { return std::string("pw"); }));
}

TEST_F(UsersStoreTest, TheFileIsPrivateAndUsesWriteAheadLogging) {
    struct stat st {};
    ASSERT_EQ(::stat(dbPath().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
    // A write makes sure there is a write-ahead log to examine.
    users->createUser("ann", "pw", "viewer");
    ASSERT_EQ(::stat((dir.path() / "users.db-wal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600) << "the write-ahead log is as private as the database";
    std::vector<std::string> tables;
    auto db = raw();
    // Names starting with sqlite_ are SQLite's own, such as the automatic indexes behind unique
    // columns. Sorting by rowid lists the rest in the order they were created, so the expected
    // list also pins the order of the schema statements.
    SQLite::Statement s(db,
                        "SELECT name FROM sqlite_master WHERE type IN ('table','index') "
                        "AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    while (s.executeStep()) tables.push_back(s.getColumn(0).getString());
    EXPECT_EQ(tables, (std::vector<std::string>{
                          "users", "groups", "group_members", "shares", "comments", "activity_log",
                          "sessions", "idx_shares_entity", "idx_comments_entity",
                          "idx_activity_created", "idx_activity_user", "idx_sessions_user"}));
}

TEST_F(UsersStoreTest, CreateUserStoresAnArgon2HashAndAFreshSalt) {
    // Both accounts get the same password, so any difference between their stored hashes must come
    // from the salt.
    auto a = users->createUser("ann", "same password", "editor");
    auto b = users->createUser("bob", "same password", "viewer", std::string("Bobby"));
    EXPECT_EQ(a.displayName, "ann") << "the display name defaults to the username";
    EXPECT_EQ(b.displayName, "Bobby");
    EXPECT_EQ(a.createdAt, isoUtc(now));
    EXPECT_FALSE(a.lastLogin);
    EXPECT_EQ(a.active, 1);
    EXPECT_TRUE(std::regex_match(a.id, kUuid)) << a.id;
    EXPECT_TRUE(std::regex_match(b.id, kUuid)) << b.id;

    auto db = raw();
    SQLite::Statement s(db,
                        "SELECT password_hash, salt FROM users WHERE username IN ('ann','bob')");
    std::vector<std::pair<std::string, std::string>> rows;
    while (s.executeStep())
        rows.emplace_back(s.getColumn(0).getString(), s.getColumn(1).getString());
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& [hash, salt] : rows) {
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
        // The cost settings are part of the encoded hash: 19456 KiB of memory and two passes.
        EXPECT_NE(hash.find("m=19456,t=2"), std::string::npos) << hash;
        // Thirty-two hex digits, which is 16 bytes of salt. UpdateUserWritesOnlyTheGivenFields
        // relies on this length.
        EXPECT_TRUE(std::regex_match(salt, std::regex("^[0-9a-f]{32}$"))) << salt;
    }
    EXPECT_NE(rows[0].first, rows[1].first);
    EXPECT_NE(rows[0].second, rows[1].second);

    // Comparing the complete key list, not just looking for expected keys, also fails if the
    // password hash or salt ever slips into the JSON.
    const auto record = a.toJson();
    std::vector<std::string> keys;
    for (const auto& kv : record) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "username", "display_name", "role",
                                              "created_at", "last_login", "active"}));

    EXPECT_ANY_THROW(users->createUser("ann", "other", "viewer")) << "usernames are unique";
}

TEST_F(UsersStoreTest, LookupsByIdAndExactUsername) {
    auto ann = users->createUser("Ann", "pw", "viewer");
    EXPECT_EQ(users->getUser(ann.id)->username, "Ann");
    EXPECT_EQ(users->getUserByUsername("Ann")->id, ann.id);
    EXPECT_FALSE(users->getUserByUsername("ann")) << "usernames match case-sensitively";
    EXPECT_FALSE(users->getUser("no-such-id"));
}

TEST_F(UsersStoreTest, AuthenticateChecksPasswordAndActiveAccount) {
    auto ann = users->createUser("ann", "right", "viewer");
    EXPECT_FALSE(users->authenticate("ann", "wrong"));
    // An unknown name gives the same empty result as a wrong password, not an exception.
    EXPECT_FALSE(users->authenticate("nobody", "right"));
    EXPECT_FALSE(users->getUser(ann.id)->lastLogin) << "failed logins write nothing";

    // Moves the clock off the creation time, so the login time checked below cannot be a copy of
    // created_at.
    advance(90s);
    auto signedIn = users->authenticate("ann", "right");
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->lastLogin, isoUtc(now));
    EXPECT_EQ(users->getUser(ann.id)->lastLogin, isoUtc(now));

    ASSERT_TRUE(users->deactivateUser(ann.id));
    EXPECT_FALSE(users->authenticate("ann", "right"));
}

TEST_F(UsersStoreTest, OlderSaltedShaRowsVerifyAndAreRehashedOnLogin) {
    const std::string salt = "00112233445566778899aabbccddeeff";
    {
        // The block closes this separate connection and its statement before the store has to
        // write to the same file.
        auto db = raw();
        SQLite::Statement s(db,
                            "INSERT INTO users (id, username, display_name, password_hash, salt, "
                            "role, created_at, active) VALUES ('u-old', 'old', 'Old', ?, ?, "
                            "'editor', '2024-01-01T00:00:00.000Z', 1)");
        // The older format is the SHA-256 of salt, colon and password, as hex. The row is inserted
        // directly because createUser writes Argon2 hashes.
        s.bind(1, sha256Hex(salt + ":" + "legacy pw"));
        s.bind(2, salt);
        s.exec();
    }
    EXPECT_EQ(password_hash::legacyHash(salt, "legacy pw"), sha256Hex(salt + ":legacy pw"));
    // The extra trailing space must count: passwords are compared without trimming.
    EXPECT_FALSE(users->authenticate("old", "legacy pw "));
    EXPECT_EQ(scalar("SELECT salt FROM users WHERE id = 'u-old'"), salt)
        << "a failed login leaves the old hash";

    // The first successful login is the moment the plain password is known, so the store replaces
    // the old hash then. The checks below expect an Argon2 hash and a new salt in the same row.
    auto user = users->authenticate("old", "legacy pw");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id, "u-old");
    const std::string hash = scalar("SELECT password_hash FROM users WHERE id = 'u-old'");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    EXPECT_NE(scalar("SELECT salt FROM users WHERE id = 'u-old'"), salt);
    EXPECT_TRUE(users->authenticate("old", "legacy pw")) << "the new hash verifies";
    EXPECT_FALSE(users->authenticate("old", "other"));
}

TEST_F(UsersStoreTest, UpdateUserWritesOnlyTheGivenFields) {
    auto ann = users->createUser("ann", "pw", "viewer");
    // Hash and salt are joined into one value, so a change to either one shows in a single
    // comparison.
    const std::string hashBefore =
        scalar("SELECT password_hash || salt FROM users WHERE username='ann'");

    auto renamed = users->updateUser(ann.id, std::string("Ann A."), std::nullopt, std::nullopt);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->displayName, "Ann A.");
    EXPECT_EQ(renamed->role, "viewer");
    EXPECT_EQ(scalar("SELECT password_hash || salt FROM users WHERE username='ann'"), hashBefore);

    // The display name is left out this time and must keep the value from the previous update;
    // nullopt means unchanged, not cleared.
    auto changed =
        users->updateUser(ann.id, std::nullopt, std::string("new pw"), std::string("editor"));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->role, "editor");
    EXPECT_EQ(changed->displayName, "Ann A.");
    // The salt is the last 32 characters of the joined value, so this compares the old salt with
    // the new one: a password change must draw a fresh salt.
    EXPECT_NE(scalar("SELECT salt FROM users WHERE username='ann'"),
              hashBefore.substr(hashBefore.size() - 32));
    EXPECT_FALSE(users->authenticate("ann", "pw"));
    EXPECT_TRUE(users->authenticate("ann", "new pw"));

    // An unknown id yields an empty result and creates no account.
    EXPECT_FALSE(users->updateUser("no-such-id", std::string("x"), std::nullopt, std::nullopt));
}

TEST_F(UsersStoreTest, ListUsersIsOrderedAndHidesDeactivatedAccountsUnlessAsked) {
    // Created before bea, yet expected after her, so the list cannot be in order of creation.
    auto zed = users->createUser("zed", "pw", "viewer");
    users->createUser("bea", "pw", "editor");
    ASSERT_TRUE(users->deactivateUser(zed.id));
    auto names = [](const std::vector<UserRecord>& list) {
        std::vector<std::string> out;
        for (const auto& u : list) out.push_back(u.username);
        return out;
    };
    EXPECT_EQ(names(users->listUsers()), (std::vector<std::string>{"admin", "bea"}));
    EXPECT_EQ(names(users->listUsers(true)), (std::vector<std::string>{"admin", "bea", "zed"}));
    EXPECT_EQ(users->getUser(zed.id)->active, 0) << "deactivated accounts stay readable";
    EXPECT_FALSE(users->deactivateUser("no-such-id"));
}

TEST_F(UsersStoreTest, SessionsLastThirtyDaysAndExpiredOnesAreRemovedWhenPresented) {
    auto ann = users->createUser("ann", "pw", "viewer");
    const std::string token = users->createSession(ann.id);
    // The token is 64 hex digits, so it can be placed in the SQL text below without quoting.
    EXPECT_TRUE(std::regex_match(token, std::regex("^[0-9a-f]{64}$"))) << token;
    // 30 days of 86400 seconds make 2592000.
    EXPECT_EQ(scalar("SELECT expires_at FROM sessions"), isoUtc(now + 2592000s));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions WHERE token = '" + token + "'"), "0")
        << "the token itself is not stored";

    // Day 29 is inside the lifetime, one more day lands exactly on the expiry, and one more second
    // is past it. The successful checks on the way must not extend the session, or the last one
    // would still pass.
    advance(24h * 29);
    auto user = users->validateSession(token);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id, ann.id);
    advance(24h);
    EXPECT_TRUE(users->validateSession(token)) << "valid up to and including its expiry";
    advance(1s);
    EXPECT_FALSE(users->validateSession(token));
    // Presenting the expired token deleted its row; no separate cleanup ran.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions"), "0");
    EXPECT_FALSE(users->validateSession(""));
    // Well formed but never issued, so the refusal comes from the lookup and not from the token's
    // shape.
    EXPECT_FALSE(users->validateSession(std::string(64, 'a')));
}

TEST_F(UsersStoreTest, AnUnreadableExpiryEndsTheSession) {
    auto ann = users->createUser("ann", "pw", "viewer");
    const std::string token = users->createSession(ann.id);
    // Overwrites the expiry with text that is no timestamp. The session must then count as expired
    // and its row be removed, not stay valid for want of a date.
    raw().exec("UPDATE sessions SET expires_at = 'next tuesday'");
    EXPECT_FALSE(users->validateSession(token));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions"), "0");
}

TEST_F(UsersStoreTest, DeactivationEndsEverySessionOfThatUserOnly) {
    auto ann = users->createUser("ann", "pw", "viewer");
    auto bob = users->createUser("bob", "pw", "viewer");
    // Two sessions for ann show that deactivation does not stop at the first one, and bob's shows
    // that it is limited to the one user.
    const std::string first = users->createSession(ann.id);
    const std::string second = users->createSession(ann.id);
    const std::string other = users->createSession(bob.id);
    ASSERT_TRUE(users->deactivateUser(ann.id));
    EXPECT_FALSE(users->validateSession(first));
    EXPECT_FALSE(users->validateSession(second));
    EXPECT_TRUE(users->validateSession(other));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions"), "1");
}

TEST_F(UsersStoreTest, ClosedStoreRefusesWork) {
    // The object outlives its database here. Using it afterwards is treated as a programming error
    // and raises logic_error, where an empty list could be mistaken for a store without users.
    users->close();
    EXPECT_FALSE(users->isOpen());
    EXPECT_THROW(users->listUsers(), std::logic_error);
}
