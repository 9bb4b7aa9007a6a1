/*
 * Turns the text of one markdown draft into a DraftRecord. parseDraft reads the file, rejects what
 * is not UTF-8, hands the text to parseDraftText and then adds the media count, which needs the
 * disk. parseDraftText makes one pass over the lines for title, status, tags and date, and finds
 * the flags by searching the whole text. The score test works backwards from the end of a line:
 * trailing space, number, space, bold label.
 */
#include "ideas/draft_parser.h"

#include "core/fs.h"
#include "core/text.h"

namespace zephra::ideas {

namespace {

constexpr std::string_view kScorecard = "## Scorecard";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Position after skipping whitespace backwards from end (exclusive) down to begin.
std::size_t skipSpaceBackward(std::string_view text, std::size_t end) {
    // Steps over whole UTF-8 characters: bytes of the form 10xxxxxx continue a character, so start
    // moves back to its first byte before decoding. Testing single bytes would miss whitespace
    // encoded in several bytes.
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        if (!isWhiteSpace(decodeAt(text, probe))) break;
        end = start;
    }
    return end;
}

// The number starting at numberStart must be preceded by optional whitespace, "**", at least one
// character other than "*", and "**".
bool boldLabelBefore(std::string_view line, std::size_t numberStart) {
    // In "**Utility:** 7" the number starts at 13, p becomes 12 and close 10; k then runs back
    // from 9 to the star at 1, and the star at 0 completes the opening pair. An empty label, as in
    // "****7", fails at the close test.
    std::size_t p = skipSpaceBackward(line, numberStart);
    if (p < 2 || line[p - 1] != '*' || line[p - 2] != '*') return false;
    std::size_t close = p - 2;
    if (close == 0 || line[close - 1] == '*') return false;
    std::size_t k = close - 1;
    while (k > 0 && line[k] != '*') --k;
    if (line[k] != '*') return false;
    return k >= 1 && line[k - 1] == '*';
}

// One line against \*\*[^*]+\*\*\s*(\d+(?:\.\d+)?)\s*$
bool isScoreLine(std::string_view line) {
    std::size_t end = skipSpaceBackward(line, line.size());
    std::size_t digits = end;
    while (digits > 0 && isDigit(line[digits - 1])) --digits;
    if (digits == end) return false;
    // The last run of digits is tried as an integer first. For "**Utility:** 7.5" that run is "5"
    // with a dot before it, so the label test fails and the decimal branch moves back to the "7".
    if (boldLabelBefore(line, digits)) return true;
    // A decimal: digits "." digits.
    if (digits >= 2 && line[digits - 1] == '.' && isDigit(line[digits - 2])) {
        std::size_t whole = digits - 1;
        while (whole > 0 && isDigit(line[whole - 1])) --whole;
        return boldLabelBefore(line, whole);
    }
    return false;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> splitTags(std::string_view rest) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = rest.find(',', start);
        // Without a further comma the length computed from npos still reaches past the end, and
        // substr cuts it there. Blank parts are dropped: "a, ,b" gives "a" and "b".
        std::string_view part = trimText(rest.substr(start, comma - start));
        if (!part.empty()) tags.emplace_back(part);
        if (comma == std::string_view::npos) return tags;
        start = comma + 1;
    }
}

}  // namespace

std::string ideaName(std::string_view filename) {
    // The common case without building a path: "NAME.md" -> "NAME".
    if (filename.size() > 3 && filename.substr(filename.size() - 3) == ".md" &&
        filename.find('/') == std::string_view::npos) {
        return std::string(filename.substr(0, filename.size() - 3));
    }
    return fs::path(filename).stem().string();
}

std::optional<fs::path> mediaFolderFor(const fs::path& mediaDir, std::string_view filename) {
    std::string name = ideaName(filename);
    // The names "..md" and "...md" leave "." and "..", which would stand for the media directory
    // itself and its parent.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return mediaDir / name;
}

std::int64_t countMediaFiles(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    std::int64_t count = 0;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A separate error code keeps one entry whose type cannot be read from ending the walk; an
        // error in ec does end it, and the files counted so far are returned.
        std::error_code typeError;
        if (it->is_regular_file(typeError)) ++count;
    }
    return count;
}

bool isScoredText(std::string_view text) {
    std::size_t at = text.find(kScorecard);
    if (at == std::string_view::npos) return false;
    std::string_view section = text.substr(at);
    std::size_t next = section.find("\n## ", 1);
    if (next != std::string_view::npos) section = section.substr(0, next);
    for (std::string_view line : splitLines(section)) {
        if (isScoreLine(line)) return true;
    }
    return false;
}

DraftRecord parseDraftText(std::string_view filename, std::string_view text) {
    static constexpr std::string_view kStatus = "**Status:**";
    static constexpr std::string_view kTags = "**Tags:**";
    static constexpr std::string_view kDate = "**Date:**";
    DraftRecord r;
    r.filename = std::string(filename);
    r.title = ideaName(filename);
    // Where several lines carry the same marker the last one wins, and a marker counts only at the
    // very start of its line. The title begins as the idea name and stays so without a "# " line.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (!line.empty()) {
            switch (line[0]) {
                case '#':
                    if (startsWith(line, "# ")) r.title = std::string(trimText(line.substr(2)));
                    break;
                case '*':
                    if (startsWith(line, kStatus)) {
                        r.status = std::string(trimText(line.substr(kStatus.size())));
                    } else if (startsWith(line, kTags)) {
                        r.tags = splitTags(line.substr(kTags.size()));
                    } else if (startsWith(line, kDate)) {
                        r.date = std::string(trimText(line.substr(kDate.size())));
                    }
                    break;
                default:
                    break;
            }
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    r.hasScorecard = text.find(kScorecard) != std::string_view::npos;
    r.isScored = r.hasScorecard && isScoredText(text);
    r.hasOriginalFragment = text.find("## Original Fragment") != std::string_view::npos;
    r.isUncertain = text.find("UNCERTAIN INTERPRETATION") != std::string_view::npos;
    r.content = std::string(text);
    return r;
}

std::optional<DraftRecord> parseDraft(const fs::path& file, const fs::path& mediaDir) {
    std::string text;
    try {
        text = readFile(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // parseDraftText requires valid UTF-8, so the check must come before it.
    if (!isValidUtf8(text)) return std::nullopt;
    DraftRecord r = parseDraftText(file.filename().string(), text);
    if (auto folder = mediaFolderFor(mediaDir, r.filename)) r.mediaCount = countMediaFiles(*folder);
    return r;
}

}  // namespace zephra::ideas
