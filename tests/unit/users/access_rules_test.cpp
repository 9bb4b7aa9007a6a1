// Comment permission: roles first, then shares made to the user or to one of their groups.
#include "users/access_rules.h"
#include "users_test_fixture.h"

using namespace zephra;
using namespace zephra::test;

// Builds one account per situation, has the editor share six drafts, then runs a table of
// questions against canUserAccess.
TEST_F(UsersStoreTest, CommentPermissionFollowsRolesAndShares) {
    const std::string admin = users->getUserByUsername("admin")->id;
    const std::string editor = users->createUser("ed", "pw", "editor").id;
    const std::string viewer = users->createUser("vi", "pw", "viewer").id;
    const std::string member = users->createUser("me", "pw", "viewer").id;
    // An editor on purpose: once deactivated below, the refusal can only come from the account
    // being inactive, since the role alone would allow it.
    const std::string retired = users->createUser("re", "pw", "editor").id;
    const std::string team =
        std::string(users->createGroup("Team", std::nullopt, editor).at("id").as_string());
    // The viewer stays out of the team, which is what the refused team-comment row for that user
    // relies on.
    users->addGroupMember(team, member);
    ASSERT_TRUE(users->deactivateUser(retired));

    // Grants a share on a draft in the editor's name. Callers here fill in either the user or the
    // group and pass nullopt for the other.
    auto share = [&](const std::string& entity, const std::string& permission,
                     std::optional<std::string> user, std::optional<std::string> group) {
        users->shareEntity("draft", entity, permission, editor, user, group);
    };
    share("viewed", "view", viewer, std::nullopt);
    share("commented", "comment", viewer, std::nullopt);
    share("edited", "edit", viewer, std::nullopt);
    // A permission name outside view, comment and edit, stored to see how the check ranks it.
    share("odd", "owner", viewer, std::nullopt);
    share("team-comment", "comment", std::nullopt, team);
    share("team-view", "view", std::nullopt, team);

    struct Case {
        std::string user, type, entity, needed;
        bool allowed;
    };
    // A stronger share covers weaker needs: edit satisfies comment, but view does not. Shares are
    // bound to the entity type, so a comment share on a draft says nothing about a package of the
    // same name. The unknown permission "owner" does not reach comment, yet it meets an equally
    // unknown need.
    const Case cases[] = {
        {admin, "draft", "anything", "comment", true},
        {editor, "package", "anything", "edit", true},
        {retired, "draft", "anything", "comment", false},
        {"no-such-user", "draft", "viewed", "view", false},
        {viewer, "draft", "unshared", "comment", false},
        {viewer, "draft", "viewed", "comment", false},
        {viewer, "draft", "viewed", "view", true},
        {viewer, "draft", "commented", "comment", true},
        {viewer, "draft", "commented", "edit", false},
        {viewer, "draft", "edited", "comment", true},
        {viewer, "package", "commented", "comment", false},
        {viewer, "draft", "odd", "comment", false},
        {viewer, "draft", "odd", "anything", true},
        {viewer, "draft", "team-comment", "comment", false},
        {member, "draft", "team-comment", "comment", true},
        {member, "draft", "team-view", "comment", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canUserAccess(*users, c.user, c.type, c.entity, c.needed), c.allowed)
            << c.type << "/" << c.entity << " needing " << c.needed;
    }
}
