// The readers of other tools' exports and the drafts they become, on small exports written here
// from the formats' descriptions.
#include <gtest/gtest.h>

#include <map>

#include "backup/archive_io.h"
#include "core/fs.h"
#include "core/tokens.h"
#include "ideas/draft_parser.h"
#include "ideas/draft_template.h"
#include "importers/note_import.h"
#include "importers/note_text.h"
#include "support/temp_dir.h"

namespace zephra::importers {
namespace {

using test::TempDir;

// A zip with the given members (name -> bytes).
fs::path makeZip(const TempDir& dir, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& members) {
    // The archive lies inside the caller's temporary folder, so that folder must outlive its use.
    // Member names go to the writer as given, which lets a test ask for names such as
    // "../escape.md".
    const fs::path zip = dir.path() / name;
    backup::ArchiveWriter w(zip, backup::ArchiveFormat::zip);
    for (const auto& [member, bytes] : members) w.addBytes(member, bytes);
    // The archive has to be finished before its path is handed out for reading.
    w.finish();
    return zip;
}

// The maps are keyed by source: the member path for a zip, the file name for a single file, and
// "file #1: title" for a note inside an ENEX export. A problem with an attachment has a key of its
// own, "note -> link". The work folder is gone by the time this is returned, so files unpacked
// there can no longer be opened.
struct Imported {
    UploadNotes read;
    std::map<std::string, std::string> drafts;   // source -> draft text
    std::map<std::string, std::string> names;    // source -> draft file name
    std::map<std::string, std::string> reasons;  // skipped source -> reason
};

// Reads the upload and writes its notes into drafts/ and media/ under root.
Imported importInto(const TempDir& root, const fs::path& upload, const std::string& name,
                    NoteFormat format = NoteFormat::automatic) {
    const fs::path work = root.path() / "work";
    fs::create_directories(work);
    // The media folder is not created here, so that tests can see whether an import made one.
    fs::create_directories(root.path() / "drafts");
    Imported out;
    out.read = readUpload(upload, name, format, work);
    // The fixed date is what a note without a usable date of its own gets, which is why 2030-01-02
    // turns up in so many expectations.
    DraftWriter writer(root.path() / "drafts", root.path() / "media",
                       std::string(ideas::kBuiltInTemplate), "2030-01-02");
    std::vector<Outcome> problems;
    for (const auto& note : out.read.read.notes) {
        // Happens while the work folder still exists, since a note's attachments may have been
        // unpacked there. Whatever goes wrong for a single note is added to problems.
        const std::string file = writer.write(note, problems);
        out.names[note.source] = file;
        out.drafts[note.source] = readFile(root.path() / "drafts" / file);
    }
    // Reasons from reading and from writing end up in one map; if both have the same source, the
    // one from writing replaces the other.
    for (const auto& s : out.read.read.skipped) out.reasons[s.source] = s.reason;
    for (const auto& s : problems) out.reasons[s.source] = s.reason;
    fs::remove_all(work);
    return out;
}

ideas::DraftRecord record(const TempDir& root, const std::string& file) {
    auto r = ideas::parseDraft(root.path() / "drafts" / file, root.path() / "media");
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. On
    // failure an empty record is returned, so the caller's comparisons fail instead of reading a
    // missing value.
    EXPECT_TRUE(r.has_value()) << file;
    return r.value_or(ideas::DraftRecord{});
}

// ---- Markdown notes: front matter, titles, tags, dates ----

struct MarkdownCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* label;
    const char* file;
    const char* text;
    const char* title;
    std::vector<std::string> tags;
    const char* date;
    const char* bodyHas;  // text the Notes section must hold ("" for no Notes section)
};

class MarkdownNotes : public ::testing::TestWithParam<MarkdownCase> {};

// Each case goes all the way: zipped, imported, written as a draft and parsed again. What is
// compared is therefore what the catalogue's own parser finds in the file, not what the importer
// meant to write.
TEST_P(MarkdownNotes, MapOntoTheDraftHeader) {
    const MarkdownCase& c = GetParam();
    TempDir root;
    const fs::path zip = makeZip(root, "vault.zip", {{std::string("vault/") + c.file, c.text}});
    const Imported imp = importInto(root, zip, "vault.zip");
    ASSERT_EQ(imp.read.format, NoteFormat::markdown);
    // Fatal, because the code below dereferences begin() of the map. If the note was skipped, the
    // message shows the first reason.
    ASSERT_EQ(imp.names.size(), 1u) << (imp.reasons.empty() ? "" : imp.reasons.begin()->second);
    const std::string file = imp.names.begin()->second;
    const auto rec = record(root, file);
    EXPECT_EQ(rec.title, c.title);
    EXPECT_EQ(rec.tags, c.tags);
    EXPECT_EQ(rec.date, c.date);
    EXPECT_EQ(rec.status, "Draft");
    EXPECT_TRUE(rec.hasScorecard);
    const std::string& text = imp.drafts.begin()->second;
    if (std::string(c.bodyHas).empty()) {
        EXPECT_EQ(text.find("## Notes"), std::string::npos) << text;
    } else {
        // The body is searched for from this heading on, so a match in the header or the
        // template's sections above it does not count.
        const auto notes = text.find("\n## Notes\n\n");
        ASSERT_NE(notes, std::string::npos) << text;
        EXPECT_NE(text.find(c.bodyHas, notes), std::string::npos) << text;
    }
}

// The tag cases show the forms accepted: a YAML list, a flow list with the hash sign dropped,
// commas with empty items dropped, and spaces when there is no comma. February 30 is no date, so
// the import date is used. In the last case lines of the body that look like a title or a status
// get a leading space, even within a code block; without it the parser could take them for the
// draft's own.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownNotes,
    ::testing::Values(
        MarkdownCase{"list_tags",
                     "Garden.md",
                     "---\ntitle: Balcony garden\ntags:\n  - plants\n  - home\ncreated: "
                     "2023-04-05T10:11:12Z\n---\nGrow tomatoes.\n",
                     "Balcony garden",
                     {"plants", "home"},
                     "2023-04-05",
                     "Grow tomatoes."},
        MarkdownCase{"comma_tags_and_date_key",
                     "a.md",
                     "---\ntitle: \"Quoted: title\"\ntags: ai, , tools ,\ndate: 2021-12-31\n---\n"
                     "Body\n",
                     "Quoted: title",
                     {"ai", "tools"},
                     "2021-12-31",
                     "Body"},
        MarkdownCase{"flow_list_and_hash_tags",
                     "b.md",
                     "---\ntitle: Flow\ntags: [\"#one\", two]\n---\nx\n",
                     "Flow",
                     {"one", "two"},
                     "2030-01-02",
                     "x"},
        MarkdownCase{"space_separated_tags",
                     "c.md",
                     "---\ntags: red green\n---\nText\n",
                     "c",
                     {"red", "green"},
                     "2030-01-02",
                     "Text"},
        MarkdownCase{"no_front_matter_heading_title",
                     "Whatever.md",
                     "# Heading title\n\nSee [[Other Note]] and [[Deep#Part|alias]].\n",
                     "Heading title",
                     {},
                     "2030-01-02",
                     "See [[Other Note]] and [[Deep#Part|alias]]."},
        MarkdownCase{"missing_title_uses_file_name",
                     "Shopping list.md",
                     "---\ntags: []\n---\nmilk\n",
                     "Shopping list",
                     {},
                     "2030-01-02",
                     "milk"},
        MarkdownCase{"unclosed_front_matter_is_text",
                     "d.md",
                     "---\nnot closed\n",
                     "d",
                     {},
                     "2030-01-02",
                     "not closed"},
        MarkdownCase{"invalid_date_ignored",
                     "e.md",
                     "---\ncreated: 2023-02-30\n---\nz\n",
                     "e",
                     {},
                     "2030-01-02",
                     "z"},
        MarkdownCase{"empty_body_no_notes_section",
                     "f.md",
                     "---\ntitle: Only a title\n---\n",
                     "Only a title",
                     {},
                     "2030-01-02",
                     ""},
        MarkdownCase{"body_heading_does_not_take_over_title",
                     "g.md",
                     "---\ntitle: Real\n---\nintro\n# Inner heading\n**Status:** done\n```\n# "
                     "shell comment\n```\n",
                     "Real",
                     {},
                     "2030-01-02",
                     " # Inner heading\n **Status:** done\n```\n # shell comment\n```"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- attachments, wikilinks, links out ----

TEST(MarkdownAttachments, LinkedFilesAreCopiedIntoTheIdeasMediaFolder) {
    TempDir root;
    const std::string png = "\x89PNG\r\n\x1a\nfake image bytes";
    // One link of each kind: a relative path with %20 for a space, an embed by bare name whose
    // file lies in another folder, a link to another note, a web address, a path that climbs out
    // of the vault, and a file that does not exist.
    const fs::path zip = makeZip(
        root, "vault.zip",
        {{"vault/notes/Trip.md",
          "---\ntitle: Trip plan\n---\n![map](../assets/map%20v2.png)\n![[ticket.pdf]]\n"
          "[[Packing]] and [site](https://example.org/a.png)\n[secret](../../../outside.txt) "
          "[gone](missing.png)\n"},
         {"vault/assets/map v2.png", png},
         {"vault/files/ticket.pdf", "%PDF-1.4 tiny"},
         {"vault/notes/Packing.md", "socks\n"},
         {"vault/unused.bin", "nobody links here"},
         {"vault/.obsidian/app.json", "{}"}});
    const Imported imp = importInto(root, zip, "vault.zip");
    ASSERT_EQ(imp.names.size(), 2u);
    const std::string trip = imp.names.at("vault/notes/Trip.md");
    EXPECT_EQ(trip, "TRIP_PLAN.md");
    // The media folder carries the draft's file name without its extension, so the title "Trip
    // plan" decides both names.
    const fs::path original = root.path() / "media" / "TRIP_PLAN" / "original";
    EXPECT_EQ(readFile(original / "map v2.png"), png);
    EXPECT_EQ(readFile(original / "ticket.pdf"), "%PDF-1.4 tiny");
    // Only the picture and the PDF count; the link that leads out and the missing file add
    // nothing.
    EXPECT_EQ(record(root, trip).mediaCount, 2);
    // The note that links to nothing has no media folder; the link text stays as written.
    EXPECT_FALSE(fs::exists(root.path() / "media" / "PACKING"));
    EXPECT_NE(imp.drafts.at("vault/notes/Trip.md").find("[[Packing]]"), std::string::npos);
    EXPECT_EQ(imp.reasons.at("vault/notes/Trip.md -> ../../../outside.txt"),
              "the link leads out of the imported folder");
    EXPECT_EQ(imp.reasons.at("vault/unused.bin"), "not a note, and no note links to it");
    // Files in a folder whose name starts with a dot, here the app's settings, are left out
    // without being reported, unlike unused.bin.
    EXPECT_EQ(imp.reasons.count("vault/.obsidian/app.json"), 0u);
}

TEST(ZipMembers, PathsLeavingTheArchiveFolderAreRefused) {
    TempDir root;
    // The second path looks harmless at its start: "notes/.." is back at the archive's root, and
    // the next ".." leaves it. The last member is an ordinary one, to show that refused members do
    // not stop the rest from being imported.
    const fs::path zip = makeZip(root, "evil.zip",
                                 {{"../escape.md", "# Out\n"},
                                  {"notes/../../also.md", "# Out too\n"},
                                  {"/abs.md", "# Abs\n"},
                                  {"ok/fine.md", "# Fine\n"}});
    const Imported imp = importInto(root, zip, "evil.zip");
    EXPECT_EQ(imp.names.size(), 1u);
    EXPECT_EQ(imp.names.at("ok/fine.md"), "FINE.md");
    for (const char* bad : {"../escape.md", "notes/../../also.md", "/abs.md"}) {
        // Looks the key up with count first, so a missing reason shows as an empty string in the
        // failure message instead of at() throwing and ending the loop.
        EXPECT_EQ(imp.reasons.count(bad) ? imp.reasons.at(bad) : "",
                  "the path leads out of the archive's folder")
            << bad;
    }
    // The work folder lies directly under root, so a member "../escape.md" unpacked as written
    // would land here.
    EXPECT_FALSE(fs::exists(root.path() / "escape.md"));
    EXPECT_FALSE(fs::exists(root.path() / "also.md"));
    EXPECT_FALSE(fs::exists(root.path() / "work" / "escape.md"));
    EXPECT_FALSE(fs::exists(root.path() / "work" / "also.md"));
}

TEST(BrokenInput, IsReportedAsSkippedWithItsReason) {
    TempDir root;
    // The second note opens a YAML list that is not closed. The third is Latin-1: a lone E9
    // followed by a line break is not a valid UTF-8 sequence.
    const fs::path zip = makeZip(root, "mixed.zip",
                                 {{"good.md", "# Good\n"},
                                  {"bad_yaml.md", "---\ntitle: [unclosed\n---\ntext\n"},
                                  {"latin1.txt", std::string("caf\xe9\n")}});
    const Imported imp = importInto(root, zip, "mixed.zip");
    EXPECT_EQ(imp.names.size(), 1u);
    // rfind with position 0 tests for a prefix; what follows it is detail that the test does not
    // pin down.
    EXPECT_EQ(imp.reasons.at("bad_yaml.md").rfind("front matter is not valid YAML", 0), 0u)
        << imp.reasons.at("bad_yaml.md");
    EXPECT_EQ(imp.reasons.at("latin1.txt"), "not UTF-8 text");

    TempDir other;
    // Begins with the signature of a zip member but holds nothing usable after it. An archive that
    // cannot be read at all throws, whereas one bad note inside a good archive is only listed as
    // skipped.
    const fs::path damaged = other.write("cut.zip", "PK\x03\x04 this is not really a zip");
    // Made by hand because readUpload is called directly here, without importInto, which otherwise
    // creates the folder.
    fs::create_directories(other.path() / "work");
    EXPECT_THROW(readUpload(damaged, "cut.zip", NoteFormat::automatic, other.path() / "work"),
                 std::exception);
}

// ---- names: never overwrite, numbered ----

TEST(DraftNames, CollisionsAreNumberedAndExistingDraftsKept) {
    TempDir root;
    root.write("drafts/IDEA.md", "mine, keep me\n");
    root.write("drafts/IDEA_1.md", "mine too\n");
    // "Idea" and "idea!" both come down to IDEA, as case and punctuation do not survive in the
    // file name. IDEA and IDEA_1 are taken already, so the two notes get the numbers 2 and 3 in
    // the order they are read.
    const fs::path zip = makeZip(root, "n.zip",
                                 {{"a/idea.md", "---\ntitle: Idea\n---\none\n"},
                                  {"b/idea.md", "---\ntitle: idea!\n---\ntwo\n"},
                                  {"c.md", "---\ntitle: \"日本\"\n---\nthree\n"}});
    const Imported imp = importInto(root, zip, "n.zip");
    EXPECT_EQ(imp.names.at("a/idea.md"), "IDEA_2.md");
    EXPECT_EQ(imp.names.at("b/idea.md"), "IDEA_3.md");
    // A title without ASCII letters or digits still gets a draft of its own.
    EXPECT_EQ(imp.names.at("c.md"), "IMPORTED_NOTE.md");
    // Only the file name is reduced to ASCII; the title inside the draft keeps its characters.
    EXPECT_EQ(record(root, "IMPORTED_NOTE.md").title, "日本");
    EXPECT_EQ(readFile(root.path() / "drafts" / "IDEA.md"), "mine, keep me\n");
    EXPECT_EQ(readFile(root.path() / "drafts" / "IDEA_1.md"), "mine too\n");
}

// ---- plain text ----

TEST(PlainText, TitleFromTheFirstLineElseTheFileName) {
    TempDir root;
    // The empty first line is passed over and the spaces around the title are trimmed. The title
    // line is then taken out of the body, so the Notes section starts with the second sentence.
    const fs::path one = root.write("Call mum.txt", "\n  Call mum on Sunday  \nabout the trip\n");
    Imported imp = importInto(root, one, "Call mum.txt");
    EXPECT_EQ(imp.read.format, NoteFormat::text);
    const auto& file = imp.names.at("Call mum.txt");
    EXPECT_EQ(record(root, file).title, "Call mum on Sunday");
    EXPECT_NE(imp.drafts.at("Call mum.txt").find("## Notes\n\nabout the trip\n"),
              std::string::npos);

    TempDir other;
    // With automatic detection the extension makes this Markdown, where a first line that is no
    // heading stays in the body and the file name gives the title.
    const fs::path md = other.write("Loose thought.md", "just some text\n");
    imp = importInto(other, md, "Loose thought.md");
    EXPECT_EQ(record(other, imp.names.at("Loose thought.md")).title, "Loose thought");
    // Asked as text, a Markdown file's first line is its title too.
    TempDir third;
    const fs::path md2 = third.write("x.md", "first line\nsecond\n");
    // A format named by the caller wins over the one the extension suggests.
    imp = importInto(third, md2, "x.md", NoteFormat::text);
    EXPECT_EQ(record(third, imp.names.at("x.md")).title, "first line");
}

// ---- ENEX ----

std::string enexNote(const std::string& title, const std::string& enml, const std::string& extra) {
    // The content is an XML document of its own, wrapped in CDATA. Broken markup in enml therefore
    // leaves the export around it well-formed, which the test with the unclosed div needs. The
    // title is inserted without escaping, so it must not hold markup characters; extra takes the
    // elements after the content, such as the creation time, tags and resources.
    return "<note><title>" + title +
           "</title><content><![CDATA[<?xml version=\"1.0\" "
           "encoding=\"UTF-8\"?><!DOCTYPE en-note SYSTEM "
           "\"http://xml.evernote.com/pub/enml2.dtd\"><en-note>" +
           enml + "</en-note>]]></content>" + extra + "</note>";
}

TEST(Enex, NotesWithResourcesBecomeDraftsWithMedia) {
    TempDir root;
    const std::string image = "\x89PNG\r\n\x1a\nsmall picture";
    // An en-media element names its picture by the MD5 of the bytes, not by file name, so the hash
    // must be computed from the same data that is encoded into the resource.
    const std::string hash = md5Hex(image);
    const std::string enex =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-export SYSTEM "
        "\"http://xml.evernote.com/pub/evernote-export3.dtd\">\n<en-export>" +
        enexNote("Recipe ideas",
                 "<div>Soup&nbsp;first</div><div><br/></div><ul><li>leeks</li><li>"
                 "<b>potatoes</b></li></ul><div><en-todo checked=\"true\"/>buy pot</div>"
                 "<div><en-todo/>cook</div><div><a href=\"https://example.org\">site</a></div>"
                 "<en-media hash=\"" +
                     hash + "\" type=\"image/png\"/><font color=\"red\">plain</font>",
                 "<created>20230615T080000Z</created><tag>food</tag><tag>home</tag>"
                 "<resource><data encoding=\"base64\">\n" +
                     base64Encode(image, false, false) +
                     "\n</data><mime>image/png</mime><resource-attributes><file-name>soup.png"
                     "</file-name></resource-attributes></resource>") +
        enexNote("Second", "<p>para one</p><p>para two</p>", "") + "</en-export>\n";
    const fs::path file = root.write("My Notes.enex", enex);
    const Imported imp = importInto(root, file, "My Notes.enex");
    ASSERT_EQ(imp.read.format, NoteFormat::enex);
    ASSERT_EQ(imp.names.size(), 2u);
    // Notes are numbered from 1 in the order of the export, which keeps two notes with the same
    // title apart.
    const std::string src = "My Notes.enex #1: Recipe ideas";
    const auto rec = record(root, imp.names.at(src));
    EXPECT_EQ(rec.title, "Recipe ideas");
    EXPECT_EQ(rec.tags, (std::vector<std::string>{"food", "home"}));
    EXPECT_EQ(rec.date.size(), 10u);
    // The day is left open: the draft gets the local date, and 08:00 UTC on June 15 is still June
    // 14 in the westernmost time zones. The month is the same everywhere.
    EXPECT_EQ(rec.date.substr(0, 7), "2023-06");
    EXPECT_EQ(readFile(root.path() / "media" / "RECIPE_IDEAS" / "original" / "soup.png"), image);
    const std::string& text = imp.drafts.at(src);
    // 10 is the length of the heading with its two line breaks, so body starts at the note's first
    // character.
    const std::string body = text.substr(text.find("## Notes\n\n") + 10);
    // The non-breaking space is kept as its two UTF-8 bytes. The literal is split after them
    // because the "f" of "first" is a hex digit and would be read as part of the escape. Further
    // on, the checkboxes become list items, the picture is linked by the resource's file name, and
    // the font element goes while its text stays.
    EXPECT_EQ(body,
              "Soup\xc2\xa0"
              "first\n\n- leeks\n- **potatoes**\n\n- [x] buy pot\n- [ ] cook\n"
              "[site](https://example.org)\n![soup.png](soup.png)plain\n");
    const std::string& second = imp.drafts.at("My Notes.enex #2: Second");
    EXPECT_NE(second.find("## Notes\n\npara one\n\npara two\n"), std::string::npos) << second;
}

TEST(Enex, BrokenXmlKeepsTheNotesBeforeItAndSaysWhere) {
    TempDir root;
    // Two kinds of damage. In the second note only the inner document is broken, so that note
    // alone is skipped, and it still uses up number 2. The third breaks off the export itself,
    // which is reported under the file's name as no complete note is there to name.
    const std::string enex = "<en-export>" + enexNote("Fine", "<div>ok</div>", "") +
                             enexNote("Bad content", "<div>unclosed", "") + "<note><title>cut";
    const fs::path file = root.write("broken.enex", enex);
    const Imported imp = importInto(root, file, "broken.enex");
    ASSERT_EQ(imp.names.size(), 1u);
    EXPECT_TRUE(imp.names.count("broken.enex #1: Fine"));
    EXPECT_EQ(imp.reasons.at("broken.enex #2: Bad content")
                  .rfind("the note's content is not well-formed XML", 0),
              0u);
    EXPECT_EQ(imp.reasons.at("broken.enex").rfind("not well-formed XML at line", 0), 0u);
}

// The empty input is padding only, and the 80 digits are longer than MD5's block of 64 bytes, so
// the step from one block to the next is covered as well.
TEST(NoteText, Md5MatchesKnownDigests) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(
        md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
        "57edf4a22be3c955ac49da2e2107b67a");
}

// ---- Keep ----

TEST(Keep, TextAndListNotesWithLabelsAndAttachments) {
    TempDir root;
    // The timestamps are microseconds, once as a number and once as a string, and both forms must
    // be read. In the raw literals the \n stays a backslash and a letter, so it is JSON's own
    // escape and becomes a line break only when the file is parsed.
    const fs::path zip = makeZip(
        root, "takeout.zip",
        {{"Takeout/Keep/Groceries.json",
          R"({"color":"DEFAULT","isTrashed":false,"isArchived":false,"title":"Groceries",)"
          R"("listContent":[{"text":"eggs","isChecked":false},{"text":"bread","isChecked":true}],)"
          R"("labels":[{"name":"Shopping"},{"name":"Home, family"}],"createdTimestampUsec":1700000000000000})"},
         {"Takeout/Keep/Groceries.html", "<html>copy</html>"},
         {"Takeout/Keep/Idea.json",
          R"({"title":"","textContent":"Startup idea: plant sitter\nmore text",)"
          R"("createdTimestampUsec":"1600000000000000","attachments":[{"filePath":"pic.jpeg","mimetype":"image/jpeg"},)"
          R"({"filePath":"gone.png","mimetype":"image/png"}]})"},
         {"Takeout/Keep/pic.jpg", "JPEGBYTES"},
         {"Takeout/Keep/Old.json",
          R"({"title":"Old","textContent":"x","isTrashed":true,"createdTimestampUsec":1})"},
         {"Takeout/Keep/Broken.json", "{not json"},
         {"Takeout/Keep/Labels.txt", "Shopping\n"}});
    const Imported imp = importInto(root, zip, "takeout.zip");
    ASSERT_EQ(imp.read.format, NoteFormat::keep);
    // Four JSON files are notes by name, but one is in the trash and one does not parse.
    ASSERT_EQ(imp.names.size(), 2u);
    const auto groceries = record(root, imp.names.at("Takeout/Keep/Groceries.json"));
    EXPECT_EQ(groceries.title, "Groceries");
    // The tags line of a draft is separated by commas, so the comma inside the label "Home,
    // family" is dropped; otherwise the label would come back as two tags.
    EXPECT_EQ(groceries.tags, (std::vector<std::string>{"Shopping", "Home family"}));
    EXPECT_NE(
        imp.drafts.at("Takeout/Keep/Groceries.json").find("## Notes\n\n- [ ] eggs\n- [x] bread\n"),
        std::string::npos);
    const auto idea = record(root, imp.names.at("Takeout/Keep/Idea.json"));
    // The title is empty in the export, so the first line of the text takes its place.
    EXPECT_EQ(idea.title, "Startup idea: plant sitter");
    // 1600000000 seconds is in September 2020, far enough from New Year for the year to hold in
    // any time zone.
    EXPECT_EQ(idea.date.substr(0, 4), "2020");
    // The note asks for pic.jpeg while the archive holds pic.jpg. The two spellings of the
    // extension are matched, and the copy keeps the name found in the archive.
    EXPECT_EQ(
        readFile(root.path() / "media" / fs::path(imp.names.at("Takeout/Keep/Idea.json")).stem() /
                 "original" / "pic.jpg"),
        "JPEGBYTES");
    EXPECT_EQ(imp.reasons.at("Takeout/Keep/Idea.json -> gone.png"),
              "the attachment is not in the export");
    EXPECT_EQ(imp.reasons.at("Takeout/Keep/Old.json"), "in the trash of the exporting app");
    EXPECT_EQ(imp.reasons.at("Takeout/Keep/Broken.json"), "not valid JSON");
    EXPECT_EQ(imp.reasons.at("Takeout/Keep/Labels.txt"), "not a note, and no note refers to it");
    // The HTML file is a second copy of a note already read from its JSON, so it is passed over
    // without a reason, while Labels.txt is reported.
    EXPECT_EQ(imp.reasons.count("Takeout/Keep/Groceries.html"), 0u);
}

TEST(Formats, NamesAndDetection) {
    EXPECT_EQ(formatFromText("auto"), NoteFormat::automatic);
    EXPECT_EQ(formatFromText("keep"), NoteFormat::keep);
    EXPECT_FALSE(formatFromText("word").has_value());
    // Each named format must survive the way to text and back; automatic is left out of the loop
    // and checked only in the reading direction above.
    for (auto f : {NoteFormat::markdown, NoteFormat::enex, NoteFormat::keep, NoteFormat::text})
        EXPECT_EQ(formatFromText(formatText(f)), f);
    EXPECT_EQ(splitTags("a, b ,,c"), (std::vector<std::string>{"a", "b", "c"}));
    // Takes a date from the start of a text and ignores the time behind it. A month of 13 gives an
    // empty string, not an error.
    EXPECT_EQ(leadingDate("2024-03-05 10:00"), "2024-03-05");
    EXPECT_EQ(leadingDate("2024-13-05"), "");
    // ENEX writes its times in the compact form 20230615T080000Z; a date with dashes is not
    // accepted and gives an empty string.
    EXPECT_EQ(localDateFromEnex("2024-03-05"), "");
}

// The template's tags placeholder is filled when there is one; the built-in template gets its
// tags line set.
TEST(DraftText, TagsGoIntoTheTemplate) {
    ImportedNote note;
    note.title = "T";
    note.tags = {"x", "y"};
    // Here the tags go into the placeholder, and the exact comparison below shows that no second
    // tags line is added and that a note without text gets no Notes section.
    const std::string withPlaceholder =
        draftText(note, "# [Idea Name]\n**Date:** {date}\n**Tags:** [comma, separated, tags]\n",
                  "2030-01-01");
    EXPECT_EQ(withPlaceholder, "# T\n**Date:** 2030-01-01\n**Tags:** x, y\n");
    const std::string builtIn = draftText(note, ideas::kBuiltInTemplate, "2030-01-01");
    EXPECT_NE(builtIn.find("**Status:** Draft\n**Tags:** x, y\n\n## The Pitch"), std::string::npos);
    // With neither a placeholder nor a tags line, the line is inserted right after the status, so
    // the tags are not lost. The date "d" leaves no trace because this template has no place for
    // one.
    const std::string noTagsLine = draftText(note, "# [Idea Name]\n**Status:** Draft\nend\n", "d");
    EXPECT_EQ(noTagsLine, "# T\n**Status:** Draft\n**Tags:** x, y\nend\n");
}

}  // namespace
}  // namespace zephra::importers
