// What the tokenizer makes findable: Chinese, Japanese and Korean text typed as any part of two or
// more characters (and one character as a prefix), words across a line break, mixed scripts,
// full- and half-width forms; snippets that mark the matched characters; bm25's length
// normalisation; the page when many files match; an index of an older layout made again.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "search/search_index.h"
#include "search/snippet.h"
#include "support/temp_dir.h"

using namespace zephra::search;
using zephra::test::TempDir;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

void putNote(SearchIndex& index, const std::string& name, const std::string& title,
             const std::string& text, const std::string& tags = "") {
    DocumentFields fields;
    fields.status = "Draft";
    fields.title = title;
    fields.text = text;
    fields.tags = tags;
    index.put({DocKind::Draft, name, {}, true}, fields);
}

Names sortedNames(const SearchPage& page) {
    Names out;
    for (const SearchHit& hit : page.hits) out.push_back(hit.name);
    std::sort(out.begin(), out.end());
    return out;
}

const SearchHit* hitNamed(const SearchPage& page, const std::string& name) {
    for (const SearchHit& hit : page.hits) {
        if (hit.name == name) return &hit;
    }
    return nullptr;
}

struct TextFixture {
    TempDir dir;
    SearchIndex index{dir.path() / "search.db"};

    TextFixture() {
        index.begin();
        // Chinese
        putNote(index, "zh1", "天气预报", "明天北京的天气很好。\n我们去颐和园散步吧。");
        putNote(index, "zh2", "上海的天气", "今天上海下雨，气温十五度。我用iPhone手机拍照。");
        putNote(index, "zh3", "历史", "中华人民共\n和国成立了。北京和上海都很大。");
        // Japanese: kanji, hiragana, katakana; half-width katakana and full-width Latin
        putNote(index, "ja1", "東京タワー",
                "東京都に行きました。ひらがなとカタカナを勉強しています。");
        putNote(index, "ja2", "ｶﾀｶﾅ", "ﾃﾞｰﾀﾍﾞｰｽの設計");
        putNote(index, "ja3", "会議", "ＺＥＰＨＹＲ２０２７は東京で開かれます。");
        // Korean
        putNote(index, "ko1", "한국어 공부", "오늘은 한국어를 공부했습니다.");
        putNote(index, "ko2", "서울 날씨", "서울은 오늘 맑습니다.");
        // Latin, as before: accents and case folded
        putNote(index, "la1", "Café", "Crème brûlée recipe");
        index.commit();
    }
};

TEST(TextSearch, FindsChineseJapaneseKoreanAndMixedText) {
    TextFixture f;
    struct Case {
        const char* query;
        Names expected;
        const char* marked;  // in the snippet of the first expected file, when given
    };
    const Case cases[] = {
        // Chinese: two, three and four characters; a word wrapped onto the next line; a
        // one-character prefix (here also the last character of a run); phrase and exclusion;
        // pairs that stand apart in the text do not match together.
        {"天气", {"zh1", "zh2"}, "<mark>天气</mark>"},
        {"颐和园", {"zh1"}, "<mark>颐和园</mark>"},
        {"天气预报", {"zh1"}, "<mark>天气预报</mark>"},
        {"共和国", {"zh3"}, "<mark>共和国</mark>"},
        {"气", {"zh1", "zh2"}, nullptr},
        {"\"上海的天气\"", {"zh2"}, "<mark>上海的天气</mark>"},
        {"北京 -上海", {"zh1"}, "<mark>北京</mark>"},
        {"北京上海", {}, nullptr},
        // Mixed scripts in one word and as two words.
        {"iPhone手机", {"zh2"}, "<mark>iPhone手机</mark>"},
        {"手机 IPHONE", {"zh2"}, nullptr},
        // Japanese: kanji, kana, mixed; half-width katakana in the file or in the query.
        {"東京", {"ja1", "ja3"}, "<mark>東京</mark>"},
        {"勉強", {"ja1"}, "<mark>勉強</mark>"},
        {"ひらがな", {"ja1"}, "<mark>ひらがな</mark>"},
        {"カタカナ", {"ja1", "ja2"}, "<mark>カタカナ</mark>"},
        {"データベース", {"ja2"}, "<mark>ﾃﾞｰﾀﾍﾞｰｽ</mark>"},
        {"ﾃﾞｰﾀ", {"ja2"}, "<mark>ﾃﾞｰﾀ</mark>"},
        // Full-width Latin and digits fold to the plain ones, either way round.
        {"zephyr2027", {"ja3"}, "<mark>ＺＥＰＨＹＲ２０２７</mark>"},
        {"ＺＥＰＨＹＲ２０２７", {"ja3"}, nullptr},
        // Korean
        {"한국어", {"ko1"}, "<mark>한국어</mark>"},
        {"국어", {"ko1"}, nullptr},
        {"맑습니다", {"ko2"}, "<mark>맑습니다</mark>"},
        {"서울 -공부", {"ko2"}, nullptr},
        // Latin as before.
        {"creme BRULEE", {"la1"}, "<mark>Crème</mark> <mark>brûlée</mark>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const SearchPage page = f.index.search(parseQuery(c.query), std::nullopt, 50, 0);
        EXPECT_EQ(sortedNames(page), c.expected);
        EXPECT_EQ(page.total, static_cast<std::int64_t>(c.expected.size()));
        if (c.marked && !c.expected.empty()) {
            const SearchHit* hit = hitNamed(page, c.expected.front());
            ASSERT_NE(hit, nullptr);
            EXPECT_NE(hit->snippet.find(c.marked), std::string::npos) << hit->snippet;
        }
    }
}

TEST(TextSearch, OneCharacterMarksThatCharacterOnly) {
    TextFixture f;
    const SearchPage page = f.index.search(parseQuery("气"), std::nullopt, 10, 0);
    ASSERT_EQ(page.hits.size(), 2u);
    // Found as the start of a pair ("气预") and as the last character of a run ("天气").
    EXPECT_EQ(hitNamed(page, "zh1")->snippet, "天<mark>气</mark>预报");
    EXPECT_EQ(hitNamed(page, "zh2")->snippet, "上海的天<mark>气</mark>");
}

TEST(TextSearch, LongTextGivesAWindowAroundTheMatch) {
    TempDir dir;
    SearchIndex index(dir.path() / "search.db");
    std::string text;
    for (int i = 0; i < 40; ++i) text += "甲乙丙丁";
    text += "颐和园";
    for (int i = 0; i < 40; ++i) text += "戊己庚辛";
    putNote(index, "long", "长文", text);
    const SearchPage page = index.search(parseQuery("颐和园"), std::nullopt, 10, 0);
    ASSERT_EQ(page.hits.size(), 1u);
    const std::string& snippet = page.hits[0].snippet;
    EXPECT_EQ(page.hits[0].field, "text");
    EXPECT_EQ(snippet.rfind("…", 0), 0u) << snippet;
    EXPECT_NE(snippet.find("<mark>颐和园</mark>"), std::string::npos) << snippet;
    EXPECT_EQ(snippet.size() - snippet.rfind("…"), std::string("…").size()) << snippet;
    EXPECT_LT(snippet.size(), 120u) << snippet;
}

// bm25's length term: a short note about the word comes before long notes that mention it once
// among thousands of other words (without it, one mention scores the same in both).
TEST(TextSearch, ShortNoteAboutTheWordRanksAboveLongNotesMentioningItOnce) {
    TempDir dir;
    SearchIndex index(dir.path() / "search.db");
    std::mt19937 rng(3);
    const char* filler[] = {"river", "stone", "market", "window", "garden", "ladder", "copper"};
    index.begin();
    // The long notes come first, so they would win a tie.
    for (int n = 0; n < 5; ++n) {
        std::string text;
        for (int w = 0; w < 3000; ++w) {
            if (w == 1500) text += "kombucha ";
            text += filler[rng() % std::size(filler)];
            text += ' ';
        }
        putNote(index, "long" + std::to_string(n), "Notes " + std::to_string(n), text);
    }
    putNote(index, "short", "Notes", "Brewing kombucha at home.");
    index.commit();
    const SearchPage page = index.search(parseQuery("kombucha"), std::nullopt, 10, 0);
    ASSERT_EQ(page.hits.size(), 6u);
    EXPECT_EQ(page.hits[0].name, "short");
    EXPECT_GT(page.hits[0].score, page.hits[1].score);
}

// Over kTieredMatches matches the page is ranked from the matches in title or tags first; it must
// be the page a ranking of every match gives (which a page larger than those matches takes).
TEST(TextSearch, PageOfManyMatchesIsThePageOfTheWholeRanking) {
    TempDir dir;
    SearchIndex index(dir.path() / "search.db");
    std::mt19937 rng(11);
    index.begin();
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int words = 5 + static_cast<int>(rng() % 200);
        for (int w = 0; w < words; ++w) text += (rng() % 7 == 0 ? "lantern " : "pebble ");
        text += "lantern";
        const bool inTitle = i % 97 == 3;
        const bool inTags = i % 89 == 5;
        putNote(index, "n" + std::to_string(i), inTitle ? "Lantern " + std::to_string(i) : "Note",
                text, inTags ? "lantern" : "misc");
    }
    index.commit();
    for (const char* q : {"lantern", "lantern pebble", "lant*", "lantern -nothing"}) {
        SCOPED_TRACE(q);
        const auto query = parseQuery(q);
        // Some 60 files hold it in title or tags: a page of 20 is ranked from those, a page of
        // 100 from every match.
        const SearchPage whole = index.search(query, std::nullopt, 100, 0);
        const SearchPage first = index.search(query, std::nullopt, 20, 0);
        const SearchPage second = index.search(query, std::nullopt, 20, 20);
        ASSERT_EQ(whole.total, 3000);
        EXPECT_EQ(first.total, 3000);
        ASSERT_EQ(whole.hits.size(), 100u);
        ASSERT_EQ(first.hits.size(), 20u);
        ASSERT_EQ(second.hits.size(), 20u);
        for (std::size_t i = 0; i < 20; ++i) {
            EXPECT_EQ(first.hits[i].name, whole.hits[i].name) << i;
            EXPECT_EQ(second.hits[i].name, whole.hits[20 + i].name) << i;
            EXPECT_DOUBLE_EQ(first.hits[i].score, whole.hits[i].score);
        }
        for (std::size_t i = 1; i < whole.hits.size(); ++i) {
            EXPECT_GE(whole.hits[i - 1].score, whole.hits[i].score);
        }
        // Ranked in ranges of rows on several connections at once: the same pages.
        index.setSplitRows(1);
        for (const auto& [offset, limit] :
             {std::pair{0, 20}, std::pair{20, 20}, std::pair{0, 100}}) {
            const SearchPage split = index.search(query, std::nullopt, limit, offset);
            EXPECT_EQ(split.total, 3000);
            ASSERT_EQ(split.hits.size(), static_cast<std::size_t>(limit));
            for (std::size_t i = 0; i < split.hits.size(); ++i) {
                EXPECT_EQ(split.hits[i].name, whole.hits[static_cast<std::size_t>(offset) + i].name)
                    << offset << " " << i;
            }
        }
        index.setSplitRows(SearchIndex::kSplitRows);
    }
}

// An index of an older layout (here the one before the tokenizer: unicode61, no lengths) is thrown
// away and made again once; the next opening keeps it.
TEST(TextSearch, IndexOfAnOlderLayoutIsMadeAgainOnce) {
    TempDir dir;
    const fs::path path = dir.path() / "search.db";
    {
        SQLite::Database old(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec(
            "CREATE TABLE docs (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, name TEXT NOT NULL, "
            "status TEXT NOT NULL, device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER "
            "NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, trusted INTEGER NOT "
            "NULL, UNIQUE (kind, name))");
        old.exec(
            "CREATE VIRTUAL TABLE fts USING fts5(title, text, tags, transcript, summary, "
            "comments, tokenize = 'unicode61 remove_diacritics 2', prefix = '1 2 3 4')");
        old.exec("INSERT INTO docs VALUES (1, 'draft', 'old.md', 'Draft', 1, 1, 10, 1, 1, 1)");
        old.exec("INSERT INTO fts (rowid, title, text) VALUES (1, '東京都', 'old words')");
        old.exec("PRAGMA user_version = 4");
    }
    {
        SearchIndex index(path);
        EXPECT_TRUE(index.rebuilt());
        EXPECT_EQ(index.documentCount(), 0);
        putNote(index, "new.md", "東京都", "new words");
        EXPECT_EQ(sortedNames(index.search(parseQuery("京都"), std::nullopt, 10, 0)),
                  Names{"new.md"});
    }
    SearchIndex again(path);
    EXPECT_FALSE(again.rebuilt());
    EXPECT_EQ(again.documentCount(), 1);
    EXPECT_EQ(sortedNames(again.search(parseQuery("東京"), std::nullopt, 10, 0)), Names{"new.md"});
}

}  // namespace
