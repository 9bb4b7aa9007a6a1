// Users store: groups and members, shares, comment threads and the activity log.
#include "users_test_fixture.h"

using namespace zephra;
using namespace zephra::test;
using namespace std::chrono_literals;

namespace {

// Pulls one column out of the rows in row order, so a single comparison checks the values and the
// sorting together. A JSON null becomes "<null>" and keeps its place in the list, while at()
// throws when a row lacks the key.
std::vector<std::string> column(const std::vector<json::object>& rows, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        const auto& v = row.at(key);
        out.push_back(v.is_null() ? "<null>" : std::string(v.as_string()));
    }
    return out;
}

// For columns that hold a string; unlike column() it has no case for null.
std::string text(const json::object& row, std::string_view key) {
    return std::string(row.at(key).as_string());
}

}  // namespace

class CollaborationStoreTest : public UsersStoreTest {
  protected:
    // The base constructor has already opened the store, so the accounts can be added here. Only
    // their ids are kept, since the store's calls refer to people by id.
    CollaborationStoreTest() {
        ann = users->createUser("ann", "pw", "editor").id;
        bob = users->createUser("bob", "pw", "viewer").id;
    }
    std::string ann, bob;
};

TEST_F(CollaborationStoreTest, GroupsAreCreatedListedAndUpdatedFieldByField) {
    auto group = users->createGroup("Writers", std::string("people who write"), ann);
    std::vector<std::string> keys;
    for (const auto& kv : group) keys.emplace_back(kv.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "name", "description", "created_by", "created_at"}));
    // The clock stands still between calls to advance(), which lets stored times be compared
    // exactly instead of within a tolerance.
    EXPECT_EQ(group.at("created_at"), isoUtc(now).c_str());
    EXPECT_EQ(users->getGroup(text(group, "id")), group);
    // Added after "Writers" but expected before it, so the list must be sorted by name and not by
    // creation.
    users->createGroup("Artists", std::nullopt, ann);
    EXPECT_EQ(column(users->listGroups(), "name"),
              (std::vector<std::string>{"Artists", "Writers"}));
    EXPECT_ANY_THROW(users->createGroup("Writers", std::nullopt, ann)) << "group names are unique";

    const std::string id = text(group, "id");
    // A nullopt field means "leave as it is": only the name is passed, and the description must
    // survive.
    auto renamed = users->updateGroup(id, std::string("Authors"), std::nullopt);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->at("name"), "Authors");
    EXPECT_EQ(renamed->at("description"), "people who write");
    // An unknown id gives an empty result here, not an exception as the duplicate name above does.
    EXPECT_FALSE(users->updateGroup("no-such-group", std::string("x"), std::nullopt));
    EXPECT_FALSE(users->getGroup("no-such-group"));
}

TEST_F(CollaborationStoreTest, MembershipKeepsTheFirstAddAndGoesWithItsGroup) {
    const std::string writers = text(users->createGroup("Writers", std::nullopt, ann), "id");
    const std::string artists = text(users->createGroup("Artists", std::nullopt, ann), "id");
    users->addGroupMember(writers, bob);
    // Taken before the clock moves. Bob's second add comes 5 seconds later, so comparing his
    // added_at with this value shows that the repeat neither failed nor overwrote the first time.
    const std::string firstAdded = isoUtc(now);
    advance(5s);
    users->addGroupMember(writers, bob);
    users->addGroupMember(writers, ann);
    users->addGroupMember(artists, bob);

    auto members = users->getGroupMembers(writers);
    ASSERT_EQ(members.size(), 2u);
    // Ann was added after bob yet comes first, so members are ordered by username. This order is
    // also what makes members[1] bob in the next check.
    EXPECT_EQ(column(members, "username"), (std::vector<std::string>{"ann", "bob"}));
    EXPECT_EQ(members[1].at("added_at"), firstAdded.c_str());
    std::vector<std::string> keys;
    for (const auto& kv : members[0]) keys.emplace_back(kv.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "username", "display_name", "role", "added_at"}));
    EXPECT_EQ(column(users->getGroupsForUser(bob), "name"),
              (std::vector<std::string>{"Artists", "Writers"}));

    users->removeGroupMember(writers, bob);
    // Removing someone who is no longer a member must pass silently.
    users->removeGroupMember(writers, bob);
    EXPECT_EQ(column(users->getGroupMembers(writers), "username"),
              (std::vector<std::string>{"ann"}));

    EXPECT_TRUE(users->deleteGroup(writers));
    EXPECT_FALSE(users->deleteGroup(writers));
    // Ann was still a member when the group was deleted, so a count of 0 shows that the deletion
    // took her row along. The query goes through a second connection and sees the table itself,
    // not a filtered list from the store.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_members WHERE group_id = '" + writers + "'"), "0");
    EXPECT_ANY_THROW(users->addGroupMember("no-such-group", bob)) << "foreign keys are enforced";
}

TEST_F(CollaborationStoreTest, SharesNeedATargetAndListWithNamesNewestFirst) {
    const std::string writers = text(users->createGroup("Writers", std::nullopt, ann), "id");
    // Written as try and catch because the message is checked as well as the exception type.
    try {
        users->shareEntity("draft", "d1", "view", ann, std::nullopt, std::nullopt);
        FAIL() << "a share without a target was stored";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Must specify sharedWithUser or sharedWithGroup");
    }
    auto first = users->shareEntity("draft", "d1", "view", ann, bob, std::nullopt);
    EXPECT_EQ(first.at("shared_with_group"), nullptr);
    EXPECT_EQ(first.at("created_at"), isoUtc(now).c_str());
    // The gap gives the two shares different times; without it, newest first would not decide
    // their order.
    advance(1s);
    auto both = users->shareEntity("draft", "d1", "edit", ann, bob, writers);
    EXPECT_EQ(both.at("shared_with_user"), bob.c_str());
    EXPECT_EQ(both.at("shared_with_group"), writers.c_str());
    // Same type and same target but another entity id: it must stay out of the list for "d1",
    // which is why two rows are expected below.
    users->shareEntity("draft", "other", "view", ann, bob, std::nullopt);

    auto shares = users->getSharesForEntity("draft", "d1");
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0].at("id"), both.at("id"));
    EXPECT_EQ(shares[0].at("shared_by_username"), "ann");
    EXPECT_EQ(shares[0].at("shared_with_username"), "bob");
    EXPECT_EQ(shares[0].at("shared_with_group_name"), "Writers");
    // The first share names no group, and it must still be listed, with a null group name, instead
    // of being dropped for want of a matching group.
    EXPECT_EQ(shares[1].at("shared_with_group_name"), nullptr);

    EXPECT_ANY_THROW(
        users->shareEntity("draft", "d1", "view", ann, std::string("ghost"), std::nullopt));
    // Members go away with their group, but shares do not: the share held in "both" names Writers,
    // so the deletion is refused.
    EXPECT_ANY_THROW(users->deleteGroup(writers)) << "a share still points to the group";

    EXPECT_TRUE(users->unshare(text(first, "id")));
    EXPECT_FALSE(users->unshare(text(first, "id")));
}

TEST_F(CollaborationStoreTest, SharedWithUserListsDirectSharesThenEachGroupInNameOrder) {
    const std::string writers = text(users->createGroup("Writers", std::nullopt, ann), "id");
    const std::string artists = text(users->createGroup("Artists", std::nullopt, ann), "id");
    users->addGroupMember(writers, bob);
    users->addGroupMember(artists, bob);
    // Moves the clock before each share, so every share made through it is one second newer than
    // the one before and the expected order has no ties.
    auto share = [&](const std::string& entity, std::optional<std::string> user,
                     std::optional<std::string> group) {
        advance(1s);
        return text(users->shareEntity("draft", entity, "view", ann, user, group), "entity_id");
    };
    share("w1", std::nullopt, writers);
    share("direct1", bob, std::nullopt);
    share("a1", std::nullopt, artists);
    share("both", bob, writers);
    share("direct2", bob, std::nullopt);
    share("not-bob", ann, std::nullopt);

    auto shares = users->getSharedWithUser(bob);
    // Direct shares come first, newest first: direct2, both, direct1. Then come the groups by
    // name, Artists with a1 and Writers with both, w1, again newest first. "both" names bob and
    // Writers, so it is listed once for each route and duplicates are not merged. "not-bob" is
    // shared with ann alone and is absent.
    EXPECT_EQ(column(shares, "entity_id"),
              (std::vector<std::string>{"direct2", "both", "direct1", "a1", "both", "w1"}));
    EXPECT_EQ(shares[0].at("shared_by_username"), "ann");
}

TEST_F(CollaborationStoreTest, CommentThreadsNestAndDeleteWithTheirReplies) {
    auto top = users->addComment("draft", "d1", bob, "first");
    EXPECT_EQ(top.at("parent_id"), nullptr);
    // Equal times mark a comment that has not been edited; the edit further down makes them
    // differ.
    EXPECT_EQ(top.at("created_at"), top.at("updated_at"));
    advance(1s);
    auto reply = users->addComment("draft", "d1", ann, "a reply", text(top, "id"));
    advance(1s);
    auto deeper = users->addComment("draft", "d1", bob, "reply to reply", text(reply, "id"));
    advance(1s);
    users->addComment("draft", "d1", ann, "second");
    // Shares the id "d1" with the draft but has another type. An entity is identified by type and
    // id together, so this comment must not show up in the draft's thread.
    users->addComment("package", "d1", ann, "elsewhere");

    auto thread = users->getCommentsForEntity("draft", "d1");
    // Only top-level comments are returned, oldest first; replies are fetched level by level with
    // getReplies().
    EXPECT_EQ(column(thread, "content"), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(thread[0].at("username"), "bob");
    EXPECT_EQ(thread[0].at("display_name"), "bob");
    // Direct replies only: "reply to reply" hangs below "a reply" and is missing here.
    EXPECT_EQ(column(users->getReplies(text(top, "id")), "content"),
              (std::vector<std::string>{"a reply"}));
    EXPECT_EQ(column(users->getReplies(text(reply, "id")), "content"),
              (std::vector<std::string>{"reply to reply"}));

    // Moves the clock so that the edit's updated_at can be told apart from created_at.
    advance(1min);
    auto edited = users->updateComment(text(reply, "id"), "edited");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->at("content"), "edited");
    EXPECT_EQ(edited->at("updated_at"), isoUtc(now).c_str());
    EXPECT_NE(edited->at("created_at"), edited->at("updated_at"));
    EXPECT_FALSE(users->updateComment("no-such-comment", "x"));

    // Deleting the top comment must remove the whole chain, including the reply two levels down.
    // Of the five comments, "second" and "elsewhere" remain, hence the final count of 2.
    EXPECT_TRUE(users->deleteComment(text(top, "id")));
    EXPECT_FALSE(users->getComment(text(reply, "id")));
    EXPECT_FALSE(users->getComment(text(deeper, "id")));
    EXPECT_FALSE(users->deleteComment(text(top, "id")));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM comments"), "2");
}

TEST_F(CollaborationStoreTest, ActivityIsReadNewestFirstWithNamesAndDecodedDetails) {
    users->logActivity("login", bob, std::nullopt, std::nullopt, json::object{{"username", "bob"}});
    advance(1s);
    users->logActivity("comment", ann, std::string("draft"), std::string("d1"),
                       json::object{{"comment_id", "c1"}});
    advance(1s);
    // Logged without details, which must read back as null and not as an empty object.
    users->logActivity("update", ann, std::string("group"), std::string("g1"));

    auto recent = users->getRecentActivity(50, 0);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(column(recent, "action"), (std::vector<std::string>{"update", "comment", "login"}));
    EXPECT_EQ(recent[0].at("details"), nullptr);
    EXPECT_EQ(recent[1].at("details"), (json::object{{"comment_id", "c1"}}));
    EXPECT_EQ(recent[1].at("username"), "ann");
    EXPECT_EQ(recent[1].at("display_name"), "ann");
    EXPECT_EQ(recent[2].at("created_at"), isoUtc(now - 2s).c_str());
    // The column holds the details as compact JSON text; the object seen in the results is decoded
    // on reading.
    EXPECT_EQ(scalar("SELECT details FROM activity_log WHERE action = 'login'"),
              R"({"username":"bob"})");

    // The arguments are limit, then offset: skipping "update" and taking one row leaves "comment".
    EXPECT_EQ(column(users->getRecentActivity(1, 1), "action"),
              (std::vector<std::string>{"comment"}));
    EXPECT_EQ(column(users->getActivityForUser(ann, 50, 0), "action"),
              (std::vector<std::string>{"update", "comment"}));
    EXPECT_EQ(column(users->getActivityForEntity("draft", "d1", 50, 0), "action"),
              (std::vector<std::string>{"comment"}));
    EXPECT_TRUE(users->getActivityForEntity("draft", "d2", 50, 0).empty());
}

TEST_F(CollaborationStoreTest, ActivityKeepsUndecodableDetailsAsTextAndSkipsUnknownUsers) {
    {
        // The rows are inserted directly because logActivity() takes details as a JSON object and
        // could not produce this text. The block closes the connection before the store reads.
        auto db = raw();  // foreign keys are off on this plain connection
        db.exec(
            "INSERT INTO activity_log (user_id, action, details, created_at) VALUES "
            "('" +
            bob +
            "', 'odd', 'not json {', '2030-01-01T00:00:00.000000Z'), "
            "('ghost', 'orphan', NULL, '2030-01-02T00:00:00.000000Z')");
    }
    auto recent = users->getRecentActivity(50, 0);
    // The orphan row has the later date and would be first if it were listed. A size of 1 shows
    // that a row whose user does not exist is left out, while undecodable details do not cost a
    // row its place.
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].at("action"), "odd");
    EXPECT_EQ(recent[0].at("details"), "not json {");
}
