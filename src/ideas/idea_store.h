// IdeaStore: the one owner of the data folder. Built once from the configuration at start, it
// knows the folder layout (drafts, packages, trash, archive, media, template and clarification
// files), finds an idea's draft, adds sections to drafts, moves drafts to the trash or archive,
// creates drafts from the template and keeps the cached catalogue. The routes, the job pipeline,
// uploads, import and sync reach the files through it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.h"
#include "ideas/draft_template.h"
#include "ideas/idea_catalogue.h"

namespace zephra::ideas {

namespace fs = std::filesystem;

// A draft's name (file name without ".md") and its title.
struct DraftTitle {
    std::string name;
    std::string title;
};

class IdeaStore {
  public:
    // Told of every draft the routes and the pipeline change: "create" or "update" after the
    // write, "delete" (to the trash) or "archive" before the move. The device-sync layer records
    // these when asked to.
    using DraftObserver = std::function<void(std::string_view action, const fs::path& draft)>;

    // The data directory is data_dir from the configuration, else appDir. The media directory that
    // is listed and served is fixed here; media.storage_path is read again by currentMediaDir().
    IdeaStore(const AppConfig& config, const fs::path& appDir, fs::path bundleDir);
    ~IdeaStore();

    // Creates the drafts, packages, trash, archive and media folders when missing; throws
    // "Creation failed, path = '...'" naming the folder that could not be made.
    void createFolders() const;

    const fs::path& dataDir() const { return dataDir_; }
    const fs::path& draftsDir() const { return draftsDir_; }
    const fs::path& packagesDir() const { return packagesDir_; }
    const fs::path& trashDir() const { return trashDir_; }
    const fs::path& archiveDir() const { return archiveDir_; }
    // The media directory as it was at start (listed and served).
    const fs::path& mediaDir() const { return mediaDir_; }
    const fs::path& templateFile() const { return templateFile_; }
    const fs::path& needClarificationFile() const { return needClarificationFile_; }
    const fs::path& clarifiedFile() const { return clarifiedFile_; }

    // The media directory for new files: media.storage_path read now; an absolute setting names
    // the folder itself.
    fs::path currentMediaDir() const;
    // The idea's folder inside currentMediaDir(). An idea text that would lead outside it
    // (".." segments, absolute paths, links out) fails with std::invalid_argument.
    fs::path ideaMediaDir(std::string_view idea) const;

    // The template text: <data>/000_TEMPLATE.md, else the bundled one, else the built-in one.
    std::string templateText() const;
    // Writes the filled template as a new draft (numbered when the name is taken); returns the
    // file name.
    std::string createDraftFromTemplate(const DraftFields& fields) const;

    // DRAFTS/{idea}.md, then DRAFTS/{titleToFilename(idea)}, then the first ".md" file whose
    // first 5 lines hold a "# " line containing the idea text (any letter case).
    std::optional<fs::path> findDraftFile(std::string_view idea) const;
    // Appends "\n\n## {heading}\n\n{body}\n" to the idea's draft unless it already contains
    // "## {heading}"; without a draft it logs and does nothing. True when the draft changed.
    bool appendSection(std::string_view idea, std::string_view heading,
                       std::string_view body) const;
    // Every draft's name and title (its first "# " line within 5 lines, else the name with
    // underscores as spaces).
    std::vector<DraftTitle> draftTitles() const;

    // Moves a draft into the trash or the archive under its own name, numbered when the name is
    // taken there (never replacing a file); returns the name used.
    std::string moveToTrash(const fs::path& draft) const;
    std::string moveToArchive(const fs::path& draft) const;

    void setDraftObserver(DraftObserver observer) { observer_ = std::move(observer); }
    const DraftObserver& draftObserver() const { return observer_; }
    // Hands one change of a draft in the drafts folder to the observer (when one is set).
    void noteDraftChange(std::string_view action, const fs::path& draft) const;

    // The cached catalogue of the drafts and packages folders (made on first use).
    IdeaCatalogue& catalogue();

  private:
    const AppConfig& config_;
    fs::path bundleDir_;
    fs::path dataDir_;
    fs::path draftsDir_;
    fs::path packagesDir_;
    fs::path trashDir_;
    fs::path archiveDir_;
    fs::path mediaDir_;
    fs::path templateFile_;
    fs::path needClarificationFile_;
    fs::path clarifiedFile_;
    std::unique_ptr<IdeaCatalogue> catalogue_;
    DraftObserver observer_;
};

}  // namespace zephra::ideas
