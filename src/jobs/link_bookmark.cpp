/*
 * Writes links into an idea's draft and keeps web pages as bookmarks. addLinkSource edits the
 * draft text itself when a Source section exists and leaves making one to the store.
 * keepAsBookmark reads the private-address setting, fetches the page, escapes its text, saves it
 * to a file and then offers the draft a shorter section; the result message tells which place got
 * it. bookmarkFailureReason puts the exception of a failed fetch into words for whoever caught it.
 */
#include "jobs/link_bookmark.h"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <vector>

#include "core/fs.h"
#include "core/text.h"
#include "core/version.h"
#include "jobs/job_queue.h"
#include "jobs/media_files.h"
#include "jobs/pipeline_processors.h"
#include "net/http_client.h"
#include "net/web_page.h"
#include "tools/tool_output.h"

namespace zephra {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDraftTextChars = 3000;
constexpr std::string_view kSourceHeading = "## Source";

// An address as one line of Markdown: control characters and spaces percent-encoded.
std::string addressLine(std::string_view url) {
    std::string out;
    for (const char ch : url) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the <= 0x20 test
        // and be escaped. As unsigned it is kept, while a space becomes %20 and a newline %0A, so
        // the address stays on its list line.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) {
            out += fmt::format("%{:02X}", c);
        } else {
            out += ch;
        }
    }
    return out;
}

// Text from a page never opens a section of its own in the draft (a "## Tags" in the page would
// keep the real tags out).
std::string withoutHeadings(std::string_view text) {
    return replaceAll(text, "##", "\\#\\#");
}

std::string draftText(std::string_view text) {
    // The limit counts characters, not bytes; a text of exactly 3000 stays uncut, and the note
    // comes on top of the limit.
    if (characterCount(text) <= kDraftTextChars) return std::string(text);
    return firstCharacters(text, kDraftTextChars) + "\n\n*[...cut — the whole text is in MEDIA/]*";
}

fs::path freePageFile(const fs::path& dir) {
    std::error_code ec;
    // Tries page.txt, page_1.txt, page_2.txt and so on. The name is not reserved, so
    // keepAsBookmark writes the file with no co_await after the choice.
    for (int n = 0;; ++n) {
        const fs::path candidate = dir / (n == 0 ? "page.txt" : fmt::format("page_{}.txt", n));
        if (!fs::exists(candidate, ec)) return candidate;
    }
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Three parts give "its title, description and 900 characters of text", two give "its
        // title and description".
        if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
        out += parts[i];
    }
    return out;
}

}  // namespace

bool addLinkSource(const ideas::IdeaStore& store, std::string_view idea, std::string_view url) {
    const std::string line = "- " + addressLine(url);
    const auto draft = store.findDraftFile(idea);
    if (!draft) return store.appendSection(idea, "Source", line);
    std::string content = readFile(*draft);
    // Drafts get the escaped form, so that is the form to look for; a job that runs again then
    // leaves the draft alone.
    if (content.find(addressLine(url)) != std::string::npos) return false;
    const std::size_t heading = content.find(std::string(kSourceHeading) + "\n");
    if (heading == std::string::npos) return store.appendSection(idea, "Source", line);
    // Another address joins the section's list, after its last line.
    std::size_t end = content.find("\n## ", heading + kSourceHeading.size());
    // Without a later heading the section runs to the end of the file. The loop below steps back
    // over line ends: in "## Source\n- a\n\n## Tags" end moves from 14 to 13, right after "- a",
    // so the new line joins the list and the blank line stays before Tags.
    if (end == std::string::npos) end = content.size();
    while (end > heading && (content[end - 1] == '\n' || content[end - 1] == '\r')) --end;
    content.insert(end, "\n" + line);
    writeFileAtomic(*draft, content);
    store.noteDraftChange("update", *draft);
    return true;
}

bool allowPrivateLinkAddresses(const AppConfig& config) {
    const json::value* v = config._nested("links", "allow_private_addresses");
    if (!v || v->is_null()) return false;
    if (!v->is_bool())
        throw ConfigTypeError("'links.allow_private_addresses' must be true or false");
    return v->get_bool();
}

std::string bookmarkFailureReason(const std::exception& e) {
    const auto* http = dynamic_cast<const HttpError*>(&e);
    if (!http) return "it could not be fetched";
    const std::string message = http->what();
    switch (http->kind()) {
        case HttpError::Kind::Refused:
            // Refused covers two cases that only the message text tells apart, so this phrase must
            // match the wording of the HTTP client.
            if (message.find("loopback or private") != std::string::npos) {
                return "it is on this machine or a private network, which the setting "
                       "links.allow_private_addresses does not allow";
            }
            return "only http and https addresses can be fetched";
        case HttpError::Kind::Timeout:
            return "it did not answer in time";
        case HttpError::Kind::TooLarge:
            return "the page is too large";
        case HttpError::Kind::Status: {
            const std::string prefix = "The server answered ";
            // Fits the message into a running sentence: "The server answered 404" becomes "the
            // server answered 404". Other wordings get the general text.
            if (message.rfind(prefix, 0) == 0)
                return "the server answered " + message.substr(prefix.size());
            return "the server answered with an error";
        }
        case HttpError::Kind::Network:
            break;
    }
    return "it could not be reached";
}

// The strings are taken by value because the coroutine still uses them after it has been
// suspended.
asio::awaitable<json::object> keepAsBookmark(JobQueue& queue, std::string idea, std::string url,
                                             std::string why) {
    WebPageLimits limits;
    limits.allowPrivateAddresses = allowPrivateLinkAddresses(queue.config());
    HttpClient http(co_await asio::this_coro::executor, fmt::format("Zephrahold/{}", appVersion));
    workerLog("Keeping the page as a bookmark: " + url);
    const WebPage page = co_await fetchWebPage(http, url, std::move(limits));

    const std::string title = withoutHeadings(page.title);
    const std::string description = withoutHeadings(page.description);
    const std::string text = withoutHeadings(page.text);

    // Folder and file are made only after the fetch, so a failed fetch leaves nothing on disk.
    const fs::path file = freePageFile(ensureDir(queue.ideas().ideaMediaDir(idea) / "pages"));
    std::string saved = title.empty() ? page.url : title;
    saved += "\n" + page.url + "\n";
    if (!description.empty()) saved += "\n" + description + "\n";
    if (!text.empty()) saved += "\n" + text + "\n";
    writeFileAtomic(file, saved);

    std::string section;
    std::vector<std::string> kept;
    if (!title.empty()) {
        section += "**Title:** " + title + "\n";
        kept.emplace_back("its title");
    }
    if (!description.empty()) {
        section += "**Description:** " + description + "\n";
        kept.emplace_back("description");
    }
    if (page.url != url) section += "**Address:** " + addressLine(page.url) + "\n";
    if (page.mediaType != "text/html" && page.mediaType != "application/xhtml+xml") {
        section += fmt::format("**Type:** {} ({})\n", page.mediaType, humanSize(page.size));
    }
    if (!text.empty()) {
        section += "\n" + draftText(text) + "\n";
        kept.push_back(fmt::format("{} characters of text", characterCount(text)));
    }
    while (!section.empty() && section.back() == '\n') section.pop_back();
    // Only an HTML page at the very address asked for, without title, description and text, ends
    // up here; an Address or Type line would have filled the section.
    if (section.empty()) section = "*The page has no title or text.*";

    std::string message;
    // The text file is already written, so nothing is lost when the draft does not take the
    // section; the message then names the file instead.
    if (queue.ideas().appendSection(idea, "Web Page", section)) {
        message = kept.empty()
                      ? fmt::format("{}, so the page was kept as a bookmark in the draft", why)
                      : fmt::format(
                            "{}, so the page was kept as a bookmark: {} went into "
                            "the draft",
                            why, joined(kept));
    } else {
        message = fmt::format(
            "{}, so the page was kept as a bookmark in {} (the draft was not "
            "found or already has a Web Page section)",
            why, file.filename().string());
    }
    workerLog(
        fmt::format("Bookmark saved: {} ({} bytes, {})", file.string(), page.size, page.mediaType));
    json::object result;
    result["file"] = file.string();
    result["bookmark"] = true;
    result["url"] = page.url;
    result["title"] = page.title;
    result["message"] = message;
    co_return result;
}

}  // namespace zephra
