// Who may call which collaboration route: one server, one account per role, and a table of
// (caller, route, body) → status and message, including which error wins when several apply.
#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "users_test_support.h"

using namespace zephra::test;
namespace json = boost::json;

namespace {

// One server process and the tokens and ids gathered from it, shared by the UsersPermissions
// tests. SetUpTestSuite fills it and the tests only read it, though their requests do change the
// data held by the server.
struct World {
    std::unique_ptr<ServerProcess> server;
    std::map<std::string, std::string> sessions;  // caller → Authorization token
    std::map<std::string, std::string> ids;       // placeholder → id
};

// Set only between SetUpTestSuite and TearDownTestSuite. googletest builds a new fixture object
// for each test, so anything that must outlive a single test has to live outside the object.
World* world = nullptr;

// Swaps placeholders for ids known only at run time: with ids["editor"] set, "/api/users/{editor}"
// becomes "/api/users/" plus that id. The braces of a JSON body survive because a key matches only
// as a brace, the exact name and a brace, so in {"user_id": "{viewer}"} just the inner part
// changes. A misspelled placeholder is sent as it stands.
std::string fill(std::string text) {
    for (const auto& [name, id] : world->ids) {
        const std::string key = "{" + name + "}";
        // The search restarts from the beginning after each replacement, which handles repeated
        // placeholders but would never end if an id contained its own key.
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), id);
    }
    return text;
}

}  // namespace

// Starting a server and creating accounts happens once for the suite, not once per test. Tests
// added here must therefore cope with rows that other tests have already written.
class UsersPermissions : public ::testing::Test {
  protected:
    // The order matters: the admin token is needed to create the two accounts, the accounts must
    // exist before they can log in, and the editor's session is needed for the group and the
    // comment.
    static void SetUpTestSuite() {
        world = new World;
        world->server = std::make_unique<ServerProcess>(usersServerOptions());
        UsersApi api(*world->server);
        const std::string admin = api.login("admin", kAdminPassword);
        // Placeholders and callers are keyed by role while the username is "editor1", so
        // "{editor}" in the table stands for the id of editor1.
        world->ids["editor"] = api.createUser(admin, "editor1", "editor pw", "editor");
        world->ids["viewer"] = api.createUser(admin, "viewer1", "viewer pw", "viewer");
        world->sessions["admin"] = admin;
        world->sessions["editor"] = api.login("editor1", "editor pw");
        world->sessions["viewer"] = api.login("viewer1", "viewer pw");
        // Stored beside the session tokens so that a table row can present it as a caller and show
        // that the users routes refuse it.
        world->sessions["server-token"] = world->server->token();
        // A made-up token instead of one returned by login, for the row where a credential is
        // present but belongs to no session.
        world->sessions["unknown"] = std::string(64, 'a');
        // Takes the first entry of the list as the administrator. Three accounts exist by now, so
        // this depends on the order in which the server lists them; with another order, the
        // "Cannot deactivate yourself" row would aim at a different account.
        world->ids["admin"] =
            std::string(api.get("/api/users", admin).at("users").at(0).at("id").as_string());
        // The name is used again in the malformed-body test, where creating a second "Writers"
        // must answer 409.
        world->ids["group"] = std::string(
            api.send("POST", "/api/groups", world->sessions["editor"], {{"name", "Writers"}}, 201)
                .at("id")
                .as_string());
        // Written by the editor on purpose: the viewer is then a stranger to it and gets 403, the
        // editor passes the ownership check and reaches the content check, and the admin may
        // change it although someone else wrote it.
        world->ids["comment"] = std::string(
            api.send("POST", "/api/comments", world->sessions["editor"],
                     {{"entity_type", "draft"}, {"entity_id", "d1"}, {"content", "by the editor"}},
                     201)
                .at("id")
                .as_string());
    }
    // Runs after the last test of the suite. Resetting the pointer makes a late use hit null
    // instead of freed memory.
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
};

TEST_F(UsersPermissions, EachRoleGetsTheAnswerOfItsRule) {
    // The body is raw text, not a JSON value, so a row can send "not json" or nothing at all. Both
    // target and body may hold placeholders.
    struct Case {
        std::string caller;  // key of world->sessions, or "" for no credentials
        std::string method;
        std::string target;
        std::string body;
        unsigned status;
        std::string error;  // expected {"error": ...}; empty for success answers
    };
    // The inside of a JSON object without its braces. Rows add the braces and further fields, so
    // "{" + share + "}" is a well-formed request that names no recipient.
    const std::string share = R"("entity_type": "draft", "entity_id": "d9")";
    // Rows run top to bottom on one server and some leave data behind, such as the user "fresh"
    // and a share of collection c1. The viewer's 403 on commenting on draft d1 needs that viewer
    // to have no comment permission there yet. Two rows are wrong-password logins; the last test
    // shows refusals starting at the sixth, so many more such rows could turn an expected 401 into
    // 429. Several rows break two rules at once to pin which one answers: a viewer creating a
    // group with an empty name gets 403, not 400.
    const Case cases[] = {
        // Session tokens only: no credentials, the server token, an unknown token.
        {"", "GET", "/api/users", "", 401, "Unauthorized"},
        {"server-token", "GET", "/api/users", "", 401, "Unauthorized"},
        {"server-token", "POST", "/api/groups", R"({"name": "x"})", 401, "Unauthorized"},
        {"unknown", "GET", "/api/activity", "", 401, "Unauthorized"},
        {"", "DELETE", "/api/comments/{comment}", "", 401, "Unauthorized"},
        {"", "GET", "/api/shares", "", 401, "Unauthorized"},
        // Login needs no session.
        {"", "POST", "/api/auth/login", "", 400, "Missing username or password"},
        {"", "POST", "/api/auth/login", R"({"username": "admin", "password": "  "})", 400,
         "Missing username or password"},
        {"", "POST", "/api/auth/login", R"({"username": "admin", "password": "nope"})", 401,
         "Invalid username or password"},
        {"", "POST", "/api/auth/login", R"({"username": "ghost", "password": "nope"})", 401,
         "Invalid username or password"},
        {"", "POST", "/api/auth/login", R"({"username": " viewer1 ", "password": " viewer pw\n"})",
         200, ""},
        // Creating users: admins only, checked before the body is read.
        {"editor", "POST", "/api/users", "not json", 403, "Admin access required"},
        {"viewer", "POST", "/api/users", R"({"username": "x", "password": "y"})", 403,
         "Admin access required"},
        {"admin", "POST", "/api/users", R"({"username": "  ", "password": "y"})", 400,
         "Missing username or password"},
        {"admin", "POST", "/api/users", R"({"username": "x", "password": "y", "role": "owner"})",
         400, "Invalid role. Must be admin, editor, or viewer"},
        {"admin", "POST", "/api/users", R"({"username": "editor1", "password": "y"})", 409,
         "Username already exists"},
        {"admin", "POST", "/api/users", R"({"username": "fresh", "password": "y"})", 201, ""},
        // Reading users: anyone signed in.
        {"viewer", "GET", "/api/users/{editor}", "", 200, ""},
        {"viewer", "GET", "/api/users/no-such-user", "", 404, "User not found"},
        // Updating users: self or admin; roles by admins only.
        {"viewer", "PUT", "/api/users/{editor}", "not json", 403, "Cannot update other users"},
        {"editor", "PUT", "/api/users/{viewer}", R"({"display_name": "x"})", 403,
         "Cannot update other users"},
        {"viewer", "PUT", "/api/users/{viewer}", R"({"role": "viewer"})", 403,
         "Only admins can change roles"},
        {"viewer", "PUT", "/api/users/{viewer}", R"({"role": null})", 403,
         "Only admins can change roles"},
        {"viewer", "PUT", "/api/users/{viewer}", R"({"display_name": "Vee"})", 200, ""},
        {"admin", "PUT", "/api/users/{viewer}", R"({"role": "boss"})", 400, "Invalid role"},
        {"admin", "PUT", "/api/users/no-such-user", R"({"display_name": "x"})", 404,
         "User not found"},
        // Deactivating: admins only, never themselves.
        {"editor", "DELETE", "/api/users/{viewer}", "", 403, "Admin access required"},
        {"admin", "DELETE", "/api/users/{admin}", "", 400, "Cannot deactivate yourself"},
        {"admin", "DELETE", "/api/users/no-such-user", "", 404, "User not found"},
        // Groups: admins and editors manage them; only admins delete.
        {"viewer", "POST", "/api/groups", R"({"name": ""})", 403, "Viewers cannot create groups"},
        {"editor", "POST", "/api/groups", R"({"name": " \t "})", 400, "Missing group name"},
        {"viewer", "GET", "/api/groups/{group}", "", 200, ""},
        {"viewer", "GET", "/api/groups/no-such-group", "", 404, "Group not found"},
        {"viewer", "PUT", "/api/groups/{group}", R"({"name": "x"})", 403,
         "Insufficient permissions"},
        {"editor", "PUT", "/api/groups/no-such-group", "{}", 404, "Group not found"},
        {"editor", "DELETE", "/api/groups/{group}", "", 403, "Admin access required"},
        {"admin", "DELETE", "/api/groups/no-such-group", "", 404, "Group not found"},
        {"viewer", "POST", "/api/groups/{group}/members", R"({"user_id": "{viewer}"})", 403,
         "Insufficient permissions"},
        {"editor", "POST", "/api/groups/{group}/members", R"({"user_id": "  "})", 400,
         "Missing user_id"},
        {"editor", "POST", "/api/groups/no-such-group/members", R"({"user_id": "{viewer}"})", 404,
         "Group not found"},
        {"editor", "POST", "/api/groups/{group}/members", R"({"user_id": "no-such-user"})", 404,
         "User not found"},
        {"viewer", "DELETE", "/api/groups/{group}/members/{viewer}", "", 403,
         "Insufficient permissions"},
        // Shares: admins and editors create them.
        {"viewer", "POST", "/api/shares", "{" + share + R"(, "shared_with_user": "{viewer}"})", 403,
         "Viewers cannot share"},
        {"editor", "POST", "/api/shares", R"({"entity_type": "draft", "entity_id": " "})", 400,
         "Missing entity_type or entity_id"},
        {"editor", "POST", "/api/shares", R"({"entity_type": "note", "entity_id": "x"})", 400,
         "Invalid entity_type. Must be draft, package, or collection"},
        {"editor", "POST", "/api/shares", "{" + share + "}", 400,
         "Must specify shared_with_user or shared_with_group"},
        {"editor", "POST", "/api/shares",
         "{" + share + R"(, "shared_with_user": "{viewer}", "permission": "own"})", 400,
         "Invalid permission. Must be view, comment, or edit"},
        {"editor", "POST", "/api/shares",
         R"({"entity_type": " collection ", "entity_id": " c1 ", "shared_with_user": "{viewer}"})",
         201, ""},
        {"viewer", "DELETE", "/api/shares/no-such-share", "", 404, "Share not found"},
        // Comments.
        {"viewer", "POST", "/api/comments", R"({"content": "x"})", 400,
         "Missing entity_type or entity_id"},
        {"viewer", "POST", "/api/comments", R"({"entity_type": "draft", "entity_id": "d1"})", 400,
         "Missing content"},
        {"viewer", "POST", "/api/comments",
         R"({"entity_type": "collection", "entity_id": "c1", "content": "x"})", 400,
         "Invalid entity_type. Must be draft or package"},
        {"viewer", "POST", "/api/comments",
         R"({"entity_type": "draft", "entity_id": "d1", "content": "x"})", 403,
         "No comment permission on this entity"},
        {"editor", "POST", "/api/comments",
         R"({"entity_type": "draft", "entity_id": "d1", "content": "x", "parent_id": "nope"})", 404,
         "Parent comment not found"},
        {"viewer", "GET", "/api/comments?entity=draft", "", 400,
         "Missing entity or id query parameter"},
        {"viewer", "GET", "/api/comments?entity=draft&id=d1", "", 200, ""},
        {"viewer", "PUT", "/api/comments/no-such-comment", R"({"content": "x"})", 404,
         "Comment not found"},
        {"viewer", "PUT", "/api/comments/{comment}", "not json", 403,
         "Cannot edit another user's comment"},
        {"editor", "PUT", "/api/comments/{comment}", R"({"content": "  "})", 400,
         "Missing content"},
        {"viewer", "DELETE", "/api/comments/{comment}", "", 403,
         "Cannot delete another user's comment"},
        {"viewer", "DELETE", "/api/comments/no-such-comment", "", 404, "Comment not found"},
        {"admin", "PUT", "/api/comments/{comment}", R"({"content": " moderated "})", 200, ""},
        // Reading lists: anyone signed in.
        {"viewer", "GET", "/api/users", "", 200, ""},
        {"viewer", "GET", "/api/groups", "", 200, ""},
        {"viewer", "GET", "/api/shares", "", 200, ""},
        {"viewer", "GET", "/api/activity", "", 200, ""},
    };
    UsersApi api(*world->server);
    for (const auto& c : cases) {
        // at() throws for a caller missing from the map, so a typo in a row fails loudly instead
        // of running as an anonymous request.
        const std::string session = c.caller.empty() ? "" : world->sessions.at(c.caller);
        const std::string target = fill(c.target);
        auto a = api.call(c.method, target, session, fill(c.body));
        // Built from the unfilled target and body, so a failure message shows "{editor}" as in the
        // table and the row is easy to find.
        const std::string what = (c.caller.empty() ? "anonymous" : c.caller) + " " + c.method +
                                 " " + c.target + " " + c.body;
        // EXPECT, not ASSERT, lets the loop go on, so one run reports all the rows that differ.
        EXPECT_EQ(a.status, c.status) << what << " → " << a.body;
        // Checked for refusals and successes alike.
        EXPECT_EQ(a.header("Content-Type"), "application/json") << what;
        if (!c.error.empty()) {
            // Compares the whole body, so an extra field beside "error" would fail too.
            EXPECT_EQ(a.body, json::serialize(json::object{{"error", c.error}})) << what;
        } else if (a.status < 300) {
            // Reached only by rows that expect success. If such a row was refused, the status
            // check has already reported it, and parsing the body could add only noise.
            EXPECT_TRUE(a.json().is_object()) << what;
        }
    }
}

// Sent as the admin, so no role rule can answer first and the body itself decides the result.
TEST_F(UsersPermissions, MalformedBodiesAndWrongFieldTypesAnswer4xx) {
    // These answered a plain 500 before: each is the client's mistake.
    UsersApi api(*world->server);
    // Here the answer is the complete response text, not just the message as in the table above.
    struct Case {
        std::string method, target, body;
        unsigned status;
        std::string answer;
    };
    // "[1, 2]" is valid JSON but no object, while the second body breaks off after the colon, so
    // the two give different messages. The last two rows are well formed and fail only against
    // stored data: an unknown user and the group made in SetUpTestSuite.
    const Case cases[] = {
        {"POST", "/api/groups", "[1, 2]", 400,
         R"({"error":"Invalid JSON body: not a JSON object"})"},
        {"POST", "/api/groups", "{\"name\": ", 400,
         R"({"error":"Invalid JSON body: incomplete JSON"})"},
        {"POST", "/api/groups", R"({"name": 5})", 400, R"({"error":"'name' must be text"})"},
        {"POST", "/api/users", R"({"username": "u", "password": true})", 400,
         R"({"error":"'password' must be text"})"},
        {"POST", "/api/shares",
         R"({"entity_type": "draft", "entity_id": "d", "shared_with_user": "no-such-user"})", 404,
         R"({"error":"User not found"})"},
        {"POST", "/api/groups", R"({"name": "Writers"})", 409,
         R"({"error":"Group name already exists"})"},
    };
    for (const auto& c : cases) {
        auto a = api.call(c.method, c.target, world->sessions.at("admin"), c.body);
        EXPECT_EQ(a.status, c.status) << c.target << " " << c.body << " → " << a.body;
        EXPECT_EQ(a.body, c.answer) << c.target << " " << c.body;
    }
    // The server is unharmed.
    EXPECT_EQ(api.call("GET", "/api/groups", world->sessions.at("viewer")).status, 200u);
}

// The counterpart of the "server-token" rows above: neither kind of token stands in for the other,
// not even the admin's session.
TEST_F(UsersPermissions, SessionTokensDoNotOpenServerTokenRoutes) {
    UsersApi api(*world->server);
    auto a = api.call("GET", "/api/tools", world->sessions.at("admin"));
    EXPECT_EQ(a.status, 401u);
    EXPECT_EQ(a.body, R"({"error":"Unauthorized"})");
    // The token is a valid one and only the word before it differs, so the 401 shows that the
    // scheme is checked as well.
    auto scheme = world->server->request(
        {"GET", "/api/users", "", {{"Authorization", "Token " + world->sessions.at("admin")}}},
        false);
    EXPECT_EQ(scheme.status, 401u);
}

TEST_F(UsersPermissions, UsersRoutesSitBeforeTheCatchAll) {
    // GET /api/users/<id> must be answered by the users routes, HEAD like GET without a body.
    UsersApi api(*world->server);
    // The 200 shows which route answered, since a path that nobody serves would give 404.
    auto head =
        api.call("HEAD", "/api/users/" + world->ids.at("editor"), world->sessions.at("viewer"));
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.body, "");
    // Sent without credentials, as browsers send a CORS preflight. It must get 204 where a GET on
    // the same path gets 401.
    auto options = world->server->request({"OPTIONS", "/api/users", "", {}}, false);
    EXPECT_EQ(options.status, 204u);
}

// Uses a server of its own, so the failed attempts start from zero and do not lock the admin out
// of the shared one.
TEST(UsersLogin, GuessingIsSlowedDownFromTheSixthWrongPassword) {
    ServerProcess server(usersServerOptions());
    UsersApi api(server);
    const std::string body =
        boost::json::serialize(boost::json::object{{"username", "admin"}, {"password", "guess"}});
    // Zero means no refusal seen yet.
    int first429 = 0;
    // Going on to 30 shows that the refusal holds after it first appears: attempts 1 to 5 answer
    // 401, and 6 to 30 answer 429.
    for (int i = 1; i <= 30; ++i) {
        const HttpAnswer a = api.call("POST", "/api/auth/login", "", body);
        if (i <= 5) {
            EXPECT_EQ(a.status, 401u) << "attempt " << i;
            EXPECT_FALSE(a.hasHeader("Retry-After")) << "attempt " << i;
        } else {
            EXPECT_EQ(a.status, 429u) << "attempt " << i;
            // The same value is expected on each refusal, so it must not count down while the loop
            // runs.
            EXPECT_EQ(a.header("Retry-After"), "30") << "attempt " << i;
            EXPECT_EQ(a.json(),
                      json::parse(R"({"error":"Too many failed attempts, try again later"})"));
            // Still a CORS answer, so a browser page sees the refusal rather than a network error.
            EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
        }
        // Keeps only the first refusal; later ones find the value already set.
        if (a.status == 429 && !first429) first429 = i;
    }
    EXPECT_EQ(first429, 6);
    // The right password waits as well: it is not even tried.
    EXPECT_THROW(api.login("admin", kAdminPassword), std::runtime_error);
}
