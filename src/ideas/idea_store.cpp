/*
 * Holds the folder layout of the idea files and offers the operations on drafts: find, create,
 * append to, list, trash and archive. The constructor fixes the paths without creating anything;
 * createFolders makes the folders. Creating and moving files is left to the draft operations, and
 * a change to a draft is passed through noteDraftChange to an observer, if one is set. The
 * catalogue is built on first use.
 */
#include "ideas/idea_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "ideas/draft_operations.h"
#include "ideas/file_names.h"

namespace zephra::ideas {

namespace {

// Only headings within the first five lines serve to find or title a draft.
constexpr size_t kTitleLines = 5;

void log(const std::string& message) {
    moduleLog("media_worker", message);
}

void createFolder(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    fs::create_directories(dir, ec);
    if (ec) {
        throw std::runtime_error(
            fmt::format("Creation failed, path = '{}' ({})", dir.string(), ec.message()));
    }
}

bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Calls fn(path, name) for every regular "*.md" file of dir, name without ".md"; stops when fn
// returns true.
template <typename Fn>
void forEachMarkdown(const fs::path& dir, Fn fn) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc)) continue;
        const std::string fileName = it->path().filename().string();
        // The length test keeps the offset given to compare from wrapping below zero.
        if (fileName.size() < 3 || fileName.compare(fileName.size() - 3, 3, ".md") != 0) continue;
        if (fn(it->path(), fileName.substr(0, fileName.size() - 3))) return;
    }
}

// The "# " lines among the first lines of a draft; nothing when it is not readable text.
std::optional<std::vector<std::string>> headingLines(const fs::path& file) {
    std::string text;
    try {
        text = readTextFile(file);
    } catch (const std::exception&) {
        // An unreadable file gives no value, a readable one without a heading near the top an
        // empty list.
        return std::nullopt;
    }
    std::vector<std::string> headings;
    const auto lines = splitLines(text);
    for (size_t i = 0; i < lines.size() && i < kTitleLines; ++i) {
        if (lines[i].substr(0, 2) == "# ") headings.emplace_back(lines[i]);
    }
    return headings;
}

}  // namespace

IdeaStore::IdeaStore(const AppConfig& config, const fs::path& appDir, fs::path bundleDir)
    : config_(config), bundleDir_(std::move(bundleDir)) {
    const std::string configured = config_.dataDir();
    // dataDir_ must be set first, since the paths below and currentMediaDir are built from it.
    dataDir_ = configured.empty() ? appDir : fs::path(configured);
    draftsDir_ = dataDir_ / "DRAFTS";
    packagesDir_ = dataDir_ / "PACKAGES";
    trashDir_ = dataDir_ / "_TRASH";
    archiveDir_ = dataDir_ / "_ARCHIVE";
    mediaDir_ = currentMediaDir();
    templateFile_ = dataDir_ / "000_TEMPLATE.md";
    needClarificationFile_ = dataDir_ / "NEEDCLARIFICATION.md";
    clarifiedFile_ = dataDir_ / "clarified.md";
}

IdeaStore::~IdeaStore() = default;

void IdeaStore::createFolders() const {
    for (const auto* dir : {&draftsDir_, &packagesDir_, &trashDir_, &archiveDir_, &mediaDir_}) {
        createFolder(*dir);
    }
}

// Asks config_ at each call, while mediaDir_ keeps the value from construction. ideaMediaDir uses
// this one; createFolders and the catalogue use mediaDir_.
fs::path IdeaStore::currentMediaDir() const {
    // operator/ keeps an absolute right-hand side as it is.
    return dataDir_ / config_.mediaStoragePath();
}

fs::path IdeaStore::ideaMediaDir(std::string_view idea) const {
    auto dir = confineTo(currentMediaDir(), idea);
    if (idea.empty() || !dir) {
        throw std::invalid_argument("Invalid idea name: " + std::string(idea));
    }
    return *dir;
}

std::string IdeaStore::templateText() const {
    return ideas::templateText(dataDir_, bundleDir_);
}

std::string IdeaStore::createDraftFromTemplate(const DraftFields& fields) const {
    std::string name = createDraft(draftsDir_, templateText(), fields, todayLocalDate());
    // Reported after the write, because noteDraftChange passes on only files that exist.
    noteDraftChange("create", draftsDir_ / name);
    return name;
}

void IdeaStore::noteDraftChange(std::string_view action, const fs::path& draft) const {
    std::error_code ec;
    // The parent must equal draftsDir_ as a path, so files in other folders, such as packages, are
    // not reported.
    if (observer_ && draft.parent_path() == draftsDir_ && fs::is_regular_file(draft, ec)) {
        observer_(action, draft);
    }
}

std::optional<fs::path> IdeaStore::findDraftFile(std::string_view idea) const {
    // The idea text is used as a file name only where it stays inside the drafts folder.
    if (auto exact = confineTo(draftsDir_, std::string(idea) + ".md"); exact && isFile(*exact)) {
        return exact;
    }
    // "my big idea" becomes MY_BIG_IDEA.md here. When that is no file either, the headings are
    // searched without regard to case, and the first draft met whose heading contains the idea
    // text is taken.
    if (fs::path byTitle = draftsDir_ / titleToFilename(idea); isFile(byTitle)) return byTitle;
    const std::string lowerIdea = toLowerText(idea);
    std::optional<fs::path> found;
    forEachMarkdown(draftsDir_, [&](const fs::path& file, const std::string&) {
        const auto headings = headingLines(file);
        if (!headings) return false;  // not readable as text: skipped
        for (const auto& line : *headings) {
            if (toLowerText(line).find(lowerIdea) != std::string::npos) {
                found = file;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool IdeaStore::appendSection(std::string_view idea, std::string_view heading,
                              std::string_view body) const {
    auto draft = findDraftFile(idea);
    if (!draft) {
        log(fmt::format("No draft file found for \"{}\", skipping append", idea));
        return false;
    }
    std::string content = readFile(*draft);
    // An existing section is left alone, so a repeated call does not add it twice. False covers
    // both this case and a missing draft.
    if (content.find(fmt::format("## {}", heading)) != std::string::npos) {
        log(fmt::format("Draft already has \"{}\" section, skipping", heading));
        return false;
    }
    content += fmt::format("\n\n## {}\n\n{}\n", heading, body);
    writeFileAtomic(*draft, content);
    noteDraftChange("update", *draft);
    log(fmt::format("Appended \"{}\" to {}", heading, draft->string()));
    return true;
}

std::vector<DraftTitle> IdeaStore::draftTitles() const {
    std::vector<DraftTitle> drafts;
    forEachMarkdown(draftsDir_, [&](const fs::path& file, const std::string& name) {
        std::string title;
        if (const auto headings = headingLines(file); headings && !headings->empty()) {
            // headingLines keeps only lines that begin with "# ", so two characters can be cut
            // off. Without a heading, the name MY_IDEA gives the title "MY IDEA".
            title = std::string(trimText(std::string_view(headings->front()).substr(2)));
        } else {
            title = name;
            std::replace(title.begin(), title.end(), '_', ' ');
        }
        drafts.push_back({name, std::move(title)});
        return false;
    });
    return drafts;
}

std::string IdeaStore::moveToTrash(const fs::path& draft) const {
    // Reported before the move: afterwards the draft is gone from its folder and noteDraftChange
    // would drop the notice. moveToArchive keeps the same order.
    noteDraftChange("delete", draft);
    return moveDraft(draft, trashDir_);
}

std::string IdeaStore::moveToArchive(const fs::path& draft) const {
    noteDraftChange("archive", draft);
    return moveDraft(draft, archiveDir_);
}

IdeaCatalogue& IdeaStore::catalogue() {
    // Later calls return the same object, so its cached readings carry over from one listing to
    // the next.
    if (!catalogue_) {
        catalogue_ = std::make_unique<IdeaCatalogue>(draftsDir_, packagesDir_, mediaDir_);
    }
    return *catalogue_;
}

}  // namespace zephra::ideas
