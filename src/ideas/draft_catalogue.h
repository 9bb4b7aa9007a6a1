// The cached catalogue of one folder of draft files. Every listing looks at the folder as it is on
// disk (files added, changed or removed behind the server's back show at once), but a file whose
// identity, size and change times are those of its last reading is not read or parsed again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "ideas/draft_record.h"
#include "ideas/file_state.h"
#include "ideas/media_counter.h"

namespace zephra::ideas {

namespace fs = std::filesystem;

class DraftCatalogue {
  public:
    // skipTemplate leaves "000_TEMPLATE.md" out (the drafts folder).
    DraftCatalogue(fs::path folder, bool skipTemplate,
                   std::chrono::nanoseconds trustMargin = kDefaultTrustMargin);

    struct Counts {
        std::int64_t total = 0;
        std::int64_t scored = 0;
        std::int64_t uncertain = 0;
    };

    // The JSON array of the folder's draft records, exactly as recordsJson(getAllDrafts(...)) or
    // recordsJson(getAllPackages(...)) would give it now.
    std::string listingJson(MediaCounter& media);
    std::vector<DraftRecord> records(MediaCounter& media);
    // Record counts without touching the media folders.
    Counts counts();

    // Files read and parsed since construction; for tests and benchmarks.
    std::uint64_t filesRead() const { return filesRead_; }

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

    // Brings the cache in line with the folder; returns the listed entries, in name order when
    // sorted is set.
    std::vector<std::pair<const std::string*, const Entry*>> refresh(bool sorted);
    void readEntry(int dirFd, const std::string& name, Entry& entry, std::int64_t passStartNs);

    fs::path folder_;
    bool skipTemplate_;
    std::chrono::nanoseconds trustMargin_;
    std::unordered_map<std::string, Entry> entries_;
    std::uint64_t pass_ = 0;
    std::uint64_t filesRead_ = 0;
    std::size_t lastListingSize_ = 0;
};

}  // namespace zephra::ideas
