// The server's cached view of its idea files: the drafts and packages folders and the media
// folders counted for both. All three share one set of change notices (one inotify instance), so
// a listing with nothing changed touches nothing on disk; without notices (or where a folder
// cannot be watched) every listing checks the folders as they are.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/folder_watch.h"
#include "ideas/draft_catalogue.h"
#include "ideas/media_counter.h"

namespace zephra::ideas {

// Whether the catalogue follows change notices or checks the folders at every listing.
enum class ChangeNotices { Watch, None };

class IdeaCatalogue {
  public:
    IdeaCatalogue(const fs::path& draftsDir, const fs::path& packagesDir, const fs::path& mediaDir,
                  std::chrono::nanoseconds trustMargin = kDefaultTrustMargin,
                  ChangeNotices notices = ChangeNotices::Watch)
        : watch_(notices == ChangeNotices::Watch ? std::make_shared<FolderWatch>() : nullptr),
          media_(mediaDir, trustMargin, watch_),
          drafts_(draftsDir, true, trustMargin, watch_),
          packages_(packagesDir, false, trustMargin, watch_) {}

    std::string draftsJson() { return drafts_.listingJson(media_); }
    std::string packagesJson() { return packages_.listingJson(media_); }
    DraftCatalogue::Listing draftsListing() { return drafts_.listing(media_); }
    DraftCatalogue::Listing packagesListing() { return packages_.listing(media_); }

    DraftCatalogue& drafts() { return drafts_; }
    DraftCatalogue& packages() { return packages_; }
    MediaCounter& media() { return media_; }

  private:
    std::shared_ptr<FolderWatch> watch_;
    MediaCounter media_;
    DraftCatalogue drafts_;
    DraftCatalogue packages_;
};

}  // namespace zephra::ideas
