// The cached catalogue of one folder of draft files. Every listing looks at the folder as it is on
// disk (files added, changed or removed behind the server's back show at once), but a file whose
// identity, size and change times are those of its last reading is not read or parsed again.
// Given a FolderWatch, the folder is watched: a listing then reads only the files named in the
// change notices that arrived since the last one, and touches nothing else on disk when none
// came. The whole folder is swept (every entry checked) at the first listing, after the kernel's
// notice queue overflowed, and on every listing while the folder cannot be watched.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/folder_watch.h"
#include "ideas/draft_record.h"
#include "ideas/file_state.h"
#include "ideas/media_counter.h"

namespace zephra::ideas {

namespace fs = std::filesystem;

class DraftCatalogue {
  public:
    // skipTemplate leaves "000_TEMPLATE.md" out (the drafts folder).
    DraftCatalogue(fs::path folder, bool skipTemplate,
                   std::chrono::nanoseconds trustMargin = kDefaultTrustMargin,
                   std::shared_ptr<FolderWatch> watch = nullptr);
    ~DraftCatalogue();
    DraftCatalogue(const DraftCatalogue&) = delete;
    DraftCatalogue& operator=(const DraftCatalogue&) = delete;

    struct Counts {
        std::int64_t total = 0;
        std::int64_t scored = 0;
        std::int64_t uncertain = 0;
    };

    // The listing's JSON text with its generation: one generation always stands for the same
    // text, and a text that differs from the previous one gets a new generation. The text is
    // shared, never changed after it is made, so it may be read on other threads.
    struct Listing {
        std::shared_ptr<const std::string> json;
        std::uint64_t generation = 0;
    };
    Listing listing(MediaCounter& media);

    // The JSON array of the folder's draft records, exactly as recordsJson(getAllDrafts(...)) or
    // recordsJson(getAllPackages(...)) would give it now.
    std::string listingJson(MediaCounter& media) { return *listing(media).json; }
    std::vector<DraftRecord> records(MediaCounter& media);
    // Record counts without touching the media folders.
    Counts counts();

    // Files read and parsed since construction; for tests and benchmarks.
    std::uint64_t filesRead() const { return filesRead_; }
    // Sweeps of the whole folder since construction; for tests and benchmarks.
    std::uint64_t sweeps() const { return sweeps_; }
    // True while change notices cover the folder.
    bool watched() const { return watchId_ >= 0; }

  private:
    struct Entry {
        FileState state;
        bool trusted = false;
        bool listed = false;  // parsed as UTF-8 text
        bool scored = false;
        bool uncertain = false;
        std::string jsonHead;  // recordJsonHead of the record
        std::uint64_t pass = 0;
    };

    // Brings the cache in line with the folder.
    void refresh();
    void sweep();
    void checkNames(const std::set<std::string>& names);
    bool isCatalogued(std::string_view name) const;
    void readEntry(int dirFd, const std::string& name, Entry& entry, std::int64_t passStartNs);
    void erase(std::map<std::string, Entry>::iterator it);
    void onEvent(const FolderEvent& event);

    fs::path folder_;
    bool skipTemplate_;
    std::chrono::nanoseconds trustMargin_;
    std::shared_ptr<FolderWatch> watch_;
    int watchId_ = -1;
    bool sweepNeeded_ = true;
    // Names the notices since the last refresh named.
    std::set<std::string> noticed_;
    // Names that are links: their targets may lie outside the folder, where no notice comes
    // from, so they are checked at every refresh.
    std::set<std::string> links_;
    std::map<std::string, Entry> entries_;  // in name order
    // Something listed changed since the listing was last made.
    bool changed_ = true;
    std::uint64_t pass_ = 0;
    std::uint64_t filesRead_ = 0;
    std::uint64_t sweeps_ = 0;
    std::shared_ptr<const std::string> listing_;
    std::uint64_t listingGeneration_ = 0;
    std::uint64_t listingMediaGeneration_ = 0;
};

}  // namespace zephra::ideas
