// The server's cached view of its idea files: the drafts and packages folders and the media
// folders counted for both.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "ideas/draft_catalogue.h"
#include "ideas/media_counter.h"

namespace zephra::ideas {

class IdeaCatalogue {
  public:
    IdeaCatalogue(const fs::path& draftsDir, const fs::path& packagesDir, const fs::path& mediaDir,
                  std::chrono::nanoseconds trustMargin = kDefaultTrustMargin)
        : media_(mediaDir, trustMargin),
          drafts_(draftsDir, true, trustMargin),
          packages_(packagesDir, false, trustMargin) {}

    std::string draftsJson() { return drafts_.listingJson(media_); }
    std::string packagesJson() { return packages_.listingJson(media_); }

    DraftCatalogue& drafts() { return drafts_; }
    DraftCatalogue& packages() { return packages_; }
    MediaCounter& media() { return media_; }

  private:
    MediaCounter media_;
    DraftCatalogue drafts_;
    DraftCatalogue packages_;
};

}  // namespace zephra::ideas
