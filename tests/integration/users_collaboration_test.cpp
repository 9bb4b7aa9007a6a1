// Collaboration over real HTTP: login and sessions, deactivation, groups, share-based comment
// permission, comment threads and the activity feed.
#include <gtest/gtest.h>

#include <regex>

#include "users_test_support.h"

using namespace zephra::test;
namespace json = boost::json;

namespace {

// Returns a copy, so the text outlives a temporary reply. A value that is not a string makes
// as_string throw, which fails the test.
std::string str(const json::value& v) {
    return std::string(v.as_string());
}

// Rows keep their order, so comparing a column checks the sort order of a listing as well as its
// content.
std::vector<std::string> column(const json::value& rows, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& row : rows.as_array()) out.push_back(str(row.at(key)));
    return out;
}

}  // namespace

// GoogleTest builds a new fixture for each test, so each starts with its own server holding three
// accounts: admin, ed (editor) and vi (viewer). The constructor's requests also enter the activity
// feed: the admin's login, two account creations, then the logins of ed and vi.
// ActivityFeedSelectsByUserOrEntityAndPages counts on exactly that sequence, so a change here must
// be carried over there.
class UsersCollaboration : public ::testing::Test {
  protected:
    // The admin must log in first, because creating accounts needs that session, and the two
    // accounts must exist before their own logins.
    UsersCollaboration() : server(usersServerOptions()), api(server) {
        admin = api.login("admin", kAdminPassword);
        editorId = api.createUser(admin, "ed", "ed password", "editor");
        viewerId = api.createUser(admin, "vi", "vi password", "viewer");
        editor = api.login("ed", "ed password");
        viewer = api.login("vi", "vi password");
    }
    // Members are initialized in the order of declaration, so server must stay above api, which is
    // built from it.
    ServerProcess server;
    UsersApi api;
    // The names admin, editor and viewer hold session tokens, while editorId and viewerId hold
    // account ids for paths and bodies.
    std::string admin, editor, viewer, editorId, viewerId;
};

TEST_F(UsersCollaboration, TheFirstAdministratorLogsInWithTheConfiguredPassword) {
    auto a =
        api.call("POST", "/api/auth/login", "",
                 R"({"username": "admin", "password": ")" + std::string(kAdminPassword) + "\"}");
    ASSERT_EQ(a.status, 200u) << a.body;
    // The object is kept in a named variable because the user reference below points into it.
    const auto body = a.json().as_object();
    // The token must be exactly 64 lowercase hexadecimal digits.
    EXPECT_TRUE(std::regex_match(str(body.at("token")), std::regex("^[0-9a-f]{64}$")));
    const auto& user = body.at("user").as_object();
    EXPECT_EQ(user.at("username"), "admin");
    EXPECT_EQ(user.at("role"), "admin");
    EXPECT_EQ(user.at("display_name"), "Administrator");
    EXPECT_TRUE(user.at("last_login").is_string()) << "the answer carries this login's time";
    // Neither the password hash nor the salt may leave the server, not even to the account's
    // owner.
    EXPECT_FALSE(user.contains("password_hash"));
    EXPECT_FALSE(user.contains("salt"));

    // This uses the token from the answer above instead of the fixture's, which shows that the new
    // session really works.
    auto list = api.get("/api/users", str(body.at("token")));
    EXPECT_EQ(column(list.at("users"), "username"),
              (std::vector<std::string>{"admin", "ed", "vi"}));
    // The whole answer is searched, so the password may not be echoed under any key.
    EXPECT_EQ(a.body.find(kAdminPassword), std::string::npos);
}

TEST_F(UsersCollaboration, CreatedAccountsKeepTheirDisplayNameAndTrimmedPassword) {
    // No role is sent, so the account must get the least powerful one, viewer. The user name and
    // the password are trimmed, as the later checks show.
    auto created = api.send(
        "POST", "/api/users", admin,
        {{"username", " cat "}, {"password", " cat password "}, {"display_name", " Cat "}}, 201);
    EXPECT_EQ(created.at("username"), "cat");
    EXPECT_EQ(created.at("display_name"), " Cat ") << "the display name is kept as sent";
    EXPECT_EQ(created.at("role"), "viewer");
    // An account that has never logged in has a null last_login; the first login turns it into
    // text. The active flag is the number 1, not a boolean.
    EXPECT_EQ(created.at("last_login"), nullptr);
    EXPECT_EQ(created.at("active"), 1);
    EXPECT_NO_THROW(api.login("cat", "cat password"));
    // The login trims the password as well, so blanks or a tab around it make no difference.
    EXPECT_NO_THROW(api.login("cat", "  cat password\t"));
}

TEST_F(UsersCollaboration, DeactivationEndsTheSessionsOfThatUserAtOnce) {
    // The session is shown to work first, so that the 401 further down can only come from the
    // deactivation.
    EXPECT_EQ(api.call("GET", "/api/users", viewer).status, 200u);
    auto done = api.call("DELETE", "/api/users/" + viewerId, admin);
    ASSERT_EQ(done.status, 200u);
    EXPECT_EQ(done.body, R"({"status":"deactivated","id":")" + viewerId + "\"}");

    // The same token as before is refused at once, without waiting for the session to run out. A
    // fresh login with the right password must fail too.
    auto refused = api.call("GET", "/api/users", viewer);
    EXPECT_EQ(refused.status, 401u);
    EXPECT_EQ(refused.body, R"({"error":"Unauthorized"})");
    EXPECT_THROW(api.login("vi", "vi password"), std::runtime_error);
    EXPECT_EQ(api.call("GET", "/api/users", editor).status, 200u) << "other sessions stay";

    // Deactivated accounts are left out by default and appear only with include_inactive=true. The
    // account is kept with active set to 0, which is why its name remains taken.
    EXPECT_EQ(column(api.get("/api/users", admin).at("users"), "username"),
              (std::vector<std::string>{"admin", "ed"}));
    auto all = api.get("/api/users?include_inactive=true", admin);
    EXPECT_EQ(column(all.at("users"), "username"), (std::vector<std::string>{"admin", "ed", "vi"}));
    EXPECT_EQ(all.at("users").at(2).at("active"), 0);
    EXPECT_EQ(
        api.call("POST", "/api/users", admin, R"({"username": "vi", "password": "x-long-enough"})")
            .status,
        409u)
        << "a deactivated account keeps its name";
}

TEST_F(UsersCollaboration, UsersUpdateThemselvesAndAdminsChangeRoles) {
    // A viewer may change their own display name and password with their own session. The role is
    // not sent and must stay as it was.
    auto self = api.send("PUT", "/api/users/" + viewerId, viewer,
                         {{"display_name", "Vi V."}, {"password", "new vi pw"}}, 200);
    EXPECT_EQ(self.at("display_name"), "Vi V.");
    EXPECT_EQ(self.at("role"), "viewer");
    // The new password replaces the old one: the first login must succeed and the second must
    // throw.
    EXPECT_NO_THROW(api.login("vi", "new vi pw"));
    EXPECT_THROW(api.login("vi", "vi password"), std::runtime_error);

    // Only the role is sent, so the display name set a moment ago must survive the update.
    auto promoted = api.send("PUT", "/api/users/" + viewerId, admin, {{"role", "editor"}}, 200);
    EXPECT_EQ(promoted.at("role"), "editor");
    EXPECT_EQ(promoted.at("display_name"), "Vi V.");
    // The new role applies to the sessions the user already holds.
    api.send("POST", "/api/groups", viewer, {{"name", "Promoted"}}, 201);
}

TEST_F(UsersCollaboration, GroupsAreManagedByEditorsAndDeletedByAdmins) {
    // Creating a group is refused by role, before the same viewer is promoted to member further
    // down by an editor.
    auto refused = api.call("POST", "/api/groups", viewer, R"({"name": "Readers"})");
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body, R"({"error":"Viewers cannot create groups"})");

    // The name is trimmed, but the description is kept exactly as sent, blanks included.
    auto group = api.send("POST", "/api/groups", editor,
                          {{"name", "  Readers "}, {"description", " who read "}}, 201);
    const std::string id = str(group.at("id"));
    EXPECT_EQ(group.at("name"), "Readers");
    EXPECT_EQ(group.at("description"), " who read ");
    EXPECT_EQ(group.at("created_by"), editorId.c_str());

    // Blanks around the user id are trimmed before use, and the answer shows the trimmed id.
    auto added = api.send("POST", "/api/groups/" + id + "/members", editor,
                          {{"user_id", " " + viewerId + " "}}, 200);
    EXPECT_EQ(added, (json::object{{"status", "added"}, {"group_id", id}, {"user_id", viewerId}}));
    api.send("POST", "/api/groups/" + id + "/members", editor, {{"user_id", editorId}}, 200);

    // The viewer joined before the editor, yet ed is listed first, so members are not listed in
    // the order of joining.
    auto read = api.get("/api/groups/" + id, viewer);
    EXPECT_EQ(read.at("name"), "Readers");
    EXPECT_EQ(column(read.at("members"), "username"), (std::vector<std::string>{"ed", "vi"}));
    EXPECT_EQ(read.at("members").at(1).at("role"), "viewer");

    // An update that sends only the name leaves the description alone.
    auto renamed = api.send("PUT", "/api/groups/" + id, editor, {{"name", "Reading Club"}}, 200);
    EXPECT_EQ(renamed.at("name"), "Reading Club");
    EXPECT_EQ(renamed.at("description"), " who read ");

    auto removed = api.call("DELETE", "/api/groups/" + id + "/members/" + viewerId, editor);
    EXPECT_EQ(removed.body,
              R"({"status":"removed","group_id":")" + id + R"(","user_id":")" + viewerId + "\"}");
    // The second removal finds no such member and still answers 200. It also gets its own activity
    // entry, which the feed check below relies on.
    auto again = api.call("DELETE", "/api/groups/" + id + "/members/" + viewerId, editor);
    EXPECT_EQ(again.status, 200u) << "removing a missing pair still answers removed";
    EXPECT_EQ(column(api.get("/api/groups/" + id, viewer).at("members"), "username"),
              (std::vector<std::string>{"ed"}));

    // An editor may rename the group and manage its members, but deleting it takes an admin. The
    // refused attempt must leave the group in place for the admin's call.
    EXPECT_EQ(api.call("DELETE", "/api/groups/" + id, editor).status, 403u);
    auto deleted = api.call("DELETE", "/api/groups/" + id, admin);
    EXPECT_EQ(deleted.body, R"({"status":"deleted","id":")" + id + "\"}");
    EXPECT_EQ(api.call("GET", "/api/groups/" + id, viewer).status, 404u);
    EXPECT_TRUE(api.get("/api/groups", viewer).at("groups").as_array().empty());

    // The history outlives the group. Newest first, the seven entries are: 0 the deletion, 1 and 2
    // the two removals, 3 the renaming, 4 ed joining, 5 vi joining, 6 the creation. The editor's
    // refused deletion leaves no entry.
    auto activity = api.get("/api/activity?entity=group&id=" + id, viewer).at("activity");
    EXPECT_EQ(column(activity, "action"),
              (std::vector<std::string>{"delete", "update", "update", "update", "update", "update",
                                        "create"}));
    // Both removals carry the same details, although the second one changed nothing.
    for (int i : {1, 2}) {
        EXPECT_EQ(activity.at(i).at("details"),
                  (json::object{{"action", "remove_member"}, {"member_id", viewerId}}));
    }
    EXPECT_EQ(activity.at(3).at("details"), nullptr) << "a group update carries no details";
    EXPECT_EQ(activity.at(5).at("details"),
              (json::object{{"action", "add_member"}, {"member_id", viewerId}}));
    // The creation entry keeps the trimmed name of that moment, not the later "Reading Club".
    EXPECT_EQ(activity.at(6).at("details"), (json::object{{"name", "Readers"}}));
    EXPECT_EQ(activity.at(0).at("username"), "admin");
}

TEST_F(UsersCollaboration, CommentingNeedsACommentShareForViewers) {
    const std::string draft = R"("entity_type": "draft", "entity_id": "idea-1")";
    // The same body is sent before the comment share exists and after it is removed, so a change
    // of answer can only come from the shares.
    const std::string comment = "{" + draft + R"(, "content": "looks good"})";

    // A view share lets the viewer read but is not enough for commenting, so the first attempt
    // gets 403.
    api.send("POST", "/api/shares", editor,
             {{"entity_type", "draft"},
              {"entity_id", "idea-1"},
              {"shared_with_user", viewerId},
              {"permission", "view"}},
             201);
    auto refused = api.call("POST", "/api/comments", viewer, comment);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body, R"({"error":"No comment permission on this entity"})");

    // The comment right reaches the viewer through membership of this group. The direct view share
    // stays in force beside it, so the test also shows that a weaker direct share does not hide a
    // stronger group share.
    auto group = api.send("POST", "/api/groups", editor, {{"name", "Reviewers"}}, 201);
    const std::string groupId = str(group.at("id"));
    api.send("POST", "/api/groups/" + groupId + "/members", editor, {{"user_id", viewerId}}, 200);
    auto share = api.send("POST", "/api/shares", editor,
                          {{"entity_type", "draft"},
                           {"entity_id", "idea-1"},
                           {"shared_with_group", groupId},
                           {"permission", "comment"}},
                          201);
    // The target that was not given is null in the answer instead of being left out.
    EXPECT_EQ(share.at("shared_with_user"), nullptr);
    EXPECT_EQ(share.at("permission"), "comment");

    // The very viewer refused above may now comment. The text is stored trimmed, and a comment
    // without a parent has a null parent_id.
    auto created = api.send(
        "POST", "/api/comments", viewer,
        {{"entity_type", "draft"}, {"entity_id", "idea-1"}, {"content", "  looks good  "}}, 201);
    EXPECT_EQ(created.at("content"), "looks good");
    EXPECT_EQ(created.at("user_id"), viewerId.c_str());
    EXPECT_EQ(created.at("parent_id"), nullptr);
    EXPECT_EQ(api.call("POST", "/api/comments", viewer,
                       R"({"entity_type": "package", "entity_id": "idea-1", "content": "x"})")
                  .status,
              403u)
        << "the share covers the draft, not a package of the same name";

    // What the viewer sees: the direct share first, then the group's, each naming its sharer.
    auto mine = api.get("/api/shares", viewer).at("shares");
    // The two listings sort differently. The viewer's own list puts the direct share first, while
    // the list for the draft, read next, starts with the group share that was created later.
    EXPECT_EQ(column(mine, "permission"), (std::vector<std::string>{"view", "comment"}));
    EXPECT_EQ(mine.at(1).at("shared_by_username"), "ed");
    auto ofDraft = api.get("/api/shares?entity=draft&id=idea-1", viewer).at("shares");
    EXPECT_EQ(column(ofDraft, "permission"), (std::vector<std::string>{"comment", "view"}));
    EXPECT_EQ(ofDraft.at(0).at("shared_with_group_name"), "Reviewers");
    EXPECT_EQ(ofDraft.at(1).at("shared_with_username"), "vi");

    // Any signed-in user may remove a share; the group share going takes the permission with it.
    auto unshared = api.call("DELETE", "/api/shares/" + str(share.at("id")), viewer);
    EXPECT_EQ(unshared.body, R"({"status":"unshared","id":")" + str(share.at("id")) + "\"}");
    // The viewer is still in the group and still holds the view share, so the 403 shows that the
    // right came from the removed share alone.
    EXPECT_EQ(api.call("POST", "/api/comments", viewer, comment).status, 403u);
}

TEST_F(UsersCollaboration, ASharePointsAtBothTargetsWhenBothAreGiven) {
    auto group = api.send("POST", "/api/groups", editor, {{"name", "Both"}}, 201);
    // Giving both a user and a group makes one share with two targets, not two shares, so the
    // listing below must hold a single row that names both.
    auto share = api.send("POST", "/api/shares", admin,
                          {{"entity_type", "package"},
                           {"entity_id", "pkg"},
                           {"shared_with_user", viewerId},
                           {"shared_with_group", group.at("id")},
                           {"permission", "edit"}},
                          201);
    EXPECT_EQ(share.at("shared_with_user"), viewerId.c_str());
    EXPECT_EQ(share.at("shared_with_group"), group.at("id"));
    auto listed = api.get("/api/shares?entity=package&id=pkg", viewer).at("shares");
    ASSERT_EQ(listed.as_array().size(), 1u);
    EXPECT_EQ(listed.at(0).at("shared_with_username"), "vi");
    EXPECT_EQ(listed.at(0).at("shared_with_group_name"), "Both");

    // Sharing is recorded under the shared entity, so the package's own history shows it. There is
    // one entry for the one share, and its details name both targets.
    auto activity = api.get("/api/activity?entity=package&id=pkg", viewer).at("activity");
    ASSERT_EQ(activity.as_array().size(), 1u);
    EXPECT_EQ(activity.at(0).at("action"), "share");
    EXPECT_EQ(activity.at(0).at("details"), (json::object{{"shared_with_user", viewerId},
                                                          {"shared_with_group", group.at("id")},
                                                          {"permission", "edit"}}));
}

TEST_F(UsersCollaboration, CommentThreadsShowOneLevelOfReplies) {
    // Posts on idea-2 and returns the new comment's id, so that later calls can answer, edit or
    // delete it. An empty parent leaves parent_id out of the body, which makes a top-level
    // comment.
    auto post = [&](const std::string& session, const std::string& content,
                    const std::string& parent = "") {
        json::object body{{"entity_type", "draft"}, {"entity_id", "idea-2"}, {"content", content}};
        if (!parent.empty()) body["parent_id"] = parent;
        return str(api.send("POST", "/api/comments", session, body, 201).at("id"));
    };
    const std::string top = post(editor, "top");
    const std::string reply = post(admin, "reply", top);
    // An answer to a reply is accepted with 201 like any other comment; only the listing leaves it
    // out.
    post(editor, "reply to reply", reply);
    post(editor, "second top");

    // Top-level comments come oldest first, unlike the activity feed, which is newest first.
    auto thread = api.get("/api/comments?entity=draft&id=idea-2", viewer).at("comments");
    EXPECT_EQ(column(thread, "content"), (std::vector<std::string>{"top", "second top"}));
    // The reference points into thread, so thread must stay alive while replies is used.
    const auto& replies = thread.at(0).at("replies");
    EXPECT_EQ(column(replies, "content"), (std::vector<std::string>{"reply"}));
    EXPECT_EQ(replies.at(0).at("username"), "admin");
    EXPECT_EQ(thread.at(0).at("display_name"), "ed");
    EXPECT_TRUE(thread.at(1).at("replies").as_array().empty());
    // The raw body is searched instead of the parsed replies, so the text would be found at any
    // depth.
    EXPECT_EQ(
        api.call("GET", "/api/comments?entity=draft&id=idea-2", viewer).body.find("reply to reply"),
        std::string::npos)
        << "a second-level reply is not shown";

    // A reply must stay on the entity of the comment it answers.
    auto elsewhere = api.call("POST", "/api/comments", editor,
                              R"({"entity_type": "draft", "entity_id": "idea-3", "content": "x", )"
                              R"("parent_id": ")" +
                                  top + "\"}");
    // The parent exists, but on idea-2. The answer is the same as for an unknown parent, and the
    // comment is not moved to the other entity.
    EXPECT_EQ(elsewhere.status, 404u);
    EXPECT_EQ(elsewhere.body, R"({"error":"Parent comment not found"})");

    // The admin wrote this reply and edits it here. The new text is trimmed, and the reply stays
    // under its parent.
    auto edited = api.send("PUT", "/api/comments/" + reply, admin, {{"content", " better "}}, 200);
    EXPECT_EQ(edited.at("content"), "better");
    EXPECT_EQ(edited.at("parent_id"), top.c_str());
    // The edit follows the creation within moments, so the stored times must be fine enough to
    // tell the two apart.
    EXPECT_NE(edited.at("updated_at"), edited.at("created_at"));

    // The editor deletes their own comment, although it has a reply written by someone else. The
    // whole branch goes with it, and only the second top-level comment remains.
    auto deleted = api.call("DELETE", "/api/comments/" + top, editor);
    EXPECT_EQ(deleted.body, R"({"status":"deleted","id":")" + top + "\"}");
    EXPECT_EQ(
        column(api.get("/api/comments?entity=draft&id=idea-2", viewer).at("comments"), "content"),
        (std::vector<std::string>{"second top"}));
    // The admin could edit this reply a moment ago, so the 404 means that it is gone and not that
    // permission is lacking.
    EXPECT_EQ(api.call("PUT", "/api/comments/" + reply, admin, R"({"content": "x"})").status, 404u)
        << "replies go with the comment they answer";
}

TEST_F(UsersCollaboration, ActivityFeedSelectsByUserOrEntityAndPages) {
    // One comment on top of the fixture's five entries makes six, with the comment as the newest.
    api.send("POST", "/api/comments", editor,
             {{"entity_type", "draft"}, {"entity_id", "idea-4"}, {"content", "hello"}}, 201);
    // By index: 0 is ed's comment, 1 the login of vi, 2 the login of ed, 3 the creation of vi, 4
    // the creation of ed, 5 the admin's login.
    const auto recent = api.get("/api/activity", viewer).at("activity");
    // Newest first: the comment, the three logins, the two accounts, the admin's login.
    EXPECT_EQ(column(recent, "action"),
              (std::vector<std::string>{"comment", "login", "login", "create", "create", "login"}));
    // A comment is filed under the entity it was made on, and its own id is found in the details.
    EXPECT_EQ(recent.at(0).at("entity_type"), "draft");
    EXPECT_TRUE(recent.at(0).at("details").at("comment_id").is_string());
    EXPECT_EQ(recent.at(3).at("details"), (json::object{{"username", "vi"}}));
    EXPECT_EQ(recent.at(5).at("details"), (json::object{{"username", "admin"}}));
    // A login concerns no entity, so the entity type is null.
    EXPECT_EQ(recent.at(5).at("entity_type"), nullptr);

    // Values that are not numbers fall back to the defaults instead of failing. Equality with the
    // earlier answer also shows that reading the feed adds no entry to it.
    EXPECT_EQ(api.get("/api/activity?limit=abc&offset=xyz", viewer).at("activity"), recent);
    // The offset of 1 skips the comment, and the limit of 2 then takes the logins of vi and ed.
    EXPECT_EQ(column(api.get("/api/activity?limit=2&offset=1", viewer).at("activity"), "action"),
              (std::vector<std::string>{"login", "login"}));
    // The filter selects by who acted. The creation of ed's account was done by the admin, so it
    // is missing here.
    EXPECT_EQ(column(api.get("/api/activity?user=" + editorId, viewer).at("activity"), "action"),
              (std::vector<std::string>{"comment", "login"}));
    EXPECT_EQ(
        column(api.get("/api/activity?entity=draft&id=idea-4", viewer).at("activity"), "action"),
        (std::vector<std::string>{"comment"}));
    EXPECT_EQ(api.get("/api/activity?entity=draft", viewer).at("activity"), recent)
        << "an entity without an id reads the recent entries";
}
