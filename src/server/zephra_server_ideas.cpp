// ZephraServer's idea-store members: the template, draft creation and the draft catalogue.
#include "ideas/draft_operations.h"
#include "ideas/draft_template.h"
#include "server/zephra_server.h"

namespace zephra {

std::string ZephraServer::_getTemplate() const {
    return ideas::templateText(dataDir(), bundleDir_);
}

// All four texts are strings placed by position, so swapping two of them still compiles; keep the
// order title, tags, pitch, originalFragment.
std::string ZephraServer::_createDraftFromTemplate(const std::string& title,
                                                   const std::string& tags,
                                                   const std::string& pitch,
                                                   const std::string& originalFragment) {
    return ideas::createDraft(draftsDir(), _getTemplate(), {title, tags, pitch, originalFragment},
                              ideas::todayLocalDate());
}

ideas::IdeaCatalogue& ZephraServer::ideaCatalogue() {
    // The catalogue is made on first use, with the folder paths of that moment, and then reused.
    // Nothing locks here, so first calls must not overlap on different threads.
    if (!ideaCatalogue_) {
        ideaCatalogue_ =
            std::make_unique<ideas::IdeaCatalogue>(draftsDir(), packagesDir(), mediaDir());
    }
    return *ideaCatalogue_;
}

}  // namespace zephra
