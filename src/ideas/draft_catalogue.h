// The cached catalogue of one folder of draft files. Every listing looks at the folder as it is on
// disk (files added, changed or removed behind the server's back show at once), but a file whose
// identity, size and change times are those of its last reading is not read or parsed again.
// Given a FolderWatch, the folder is watched: a listing then reads only the files named in the
// change notices that arrived since the last one, and touches nothing else on disk when none
// came. The whole folder is swept (every entry checked) at the first listing, after the kernel's
// notice queue overflowed, and on every listing while the folder cannot be watched.
//
// What is kept per draft is its summary: the record without its text. A listing with the text
// reads the files again as it is written (the page cache holds them), checking each text against
// the hash of the one the summary was made from.
//
// The disk work is split so that it can run off the thread that owns the catalogue: planScan()
// (owner's thread) says what to look at, runScan() (any thread, touches nothing of the
// catalogue's) looks and may write the listing as it goes, applyScan() (owner's thread) takes the
// result in. refresh() does all three at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/folder_watch.h"
#include "ideas/draft_record.h"
#include "ideas/draft_summary.h"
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

    // One reading of a file.
    struct Reading {
        FileState state;
        bool readOk = false;   // the text was read
        bool trusted = false;  // the state stands for the text (see FileState::settledBefore)
        bool link = false;
        std::uint64_t textHash = 0;
        std::shared_ptr<const DraftSummary> summary;  // nothing when not listed (not UTF-8)
    };

    // What runScan looks at.
    struct ScanPlan {
        fs::path folder;
        bool skipTemplate = true;
        std::chrono::nanoseconds trustMargin{};
        // List the folder whole (else look only at the checks).
        bool sweep = false;
        // Read every listed file and write the listing's JSON to the sink on the way.
        bool writeListing = false;
        bool offThread = false;
        struct Check {
            std::string name;
            std::optional<Reading> known;
            bool forced = false;  // named by a notice: read again whatever its state says
        };
        std::vector<Check> checks;  // sorted by name
        // Media counts by idea name (only those above 0) for the written listing.
        std::unordered_map<std::string, std::int64_t> media;
    };
    struct ScanResult {
        std::vector<std::pair<std::string, Reading>> changed;
        std::vector<std::string> removed;
        std::vector<std::string> links;  // a sweep's links
        std::uint64_t parsed = 0;
        std::uint64_t textsRead = 0;
        std::uint64_t listed = 0;  // records written

        // Adds the result of another part of the same plan.
        void merge(ScanResult other);
    };
    using Sink = std::function<void(std::string_view)>;

    // Takes the notices queued so far. Nothing when the catalogue is up to date and no listing is
    // to be written, or while a scan planned with offThread is under way (its result is awaited
    // then). With writeListing every known file is checked (and the folder swept when due).
    std::optional<ScanPlan> planScan(bool writeListing, bool offThread = false);
    // Looks at the disk as planned; safe on any thread. A plan may be run in parts (part of parts,
    // on several threads at once; each looks at its share of the names in order): a part writes
    // its records separated by commas, without the brackets around the whole, and the results
    // are merged before they are applied.
    static ScanResult runScan(const ScanPlan& plan, const Sink* sink, std::size_t part = 0,
                              std::size_t parts = 1);
    void applyScan(const ScanPlan& plan, ScanResult result);
    // A planned scan that failed: nothing is taken in, and the next one sweeps.
    void abandonScan(const ScanPlan& plan);
    // True while the next scan sweeps the whole folder.
    bool sweepDue();

    // Brings the cache in line with the folder (on the calling thread).
    void refresh();
    // The generation of the listing's text: one generation always stands for the same text, and a
    // text that differs gets a new one. Counts the media of drafts whose count is not known; does
    // not refresh.
    std::uint64_t generation(MediaCounter& media);
    // The media count part of generation(), at most budget drafts at a time: false while some
    // are left (call again; the loop may answer others in between).
    bool countMedia(MediaCounter& media, std::size_t budget);
    // Changes whenever the drafts' order by time may have changed (with the generation, or when
    // only a modification time moved).
    std::uint64_t orderVersion() const { return orderVersion_; }

    // Name: the listing's order. Newest / Oldest: by the draft's time (see DraftSummary). Title
    // (letter case aside), Status, Score (scored first) and Media (most first) break ties by
    // title; every order ends with the file name.
    enum class Order { Name, Newest, Oldest, Title, Status, Score, Media };
    static constexpr int kOrders = 7;
    struct Item {
        std::shared_ptr<const DraftSummary> summary;
        std::int64_t media = 0;
    };
    // The listed drafts in that order, as of the last refresh and generation() (both called by
    // the caller first). Shared and never changed, so it may be read on other threads.
    std::shared_ptr<const std::vector<Item>> items(Order order);
    // items() in its steps, for sorting elsewhere: the cached list (nothing when it is not up to
    // date), the listed drafts in name order, the sort itself (any thread) and the keeping of a
    // sorted list made at orderVersion() version.
    std::shared_ptr<const std::vector<Item>> cachedItems(Order order) const;
    std::vector<Item> listedItems() const;
    static void sortItems(std::vector<Item>& items, Order order);
    void keepItems(Order order, std::uint64_t version,
                   std::shared_ptr<const std::vector<Item>> items);
    // applyScan in parts: the changed readings from..to first (each part on its own turn of the
    // loop), then applyScan with the rest.
    void applyChanged(const ScanPlan& plan, ScanResult& result, std::size_t from, std::size_t to);

    // The listing's JSON text with its generation, made here in memory (tests and small callers;
    // the server streams its listings from a file, see server/listing_cache). The text is kept
    // until the generation changes.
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
    // One listed draft's summary as of the last refresh; nothing when not listed.
    std::shared_ptr<const DraftSummary> find(std::string_view name) const;
    const fs::path& folder() const { return folder_; }

    // Files parsed (or found unreadable) since construction; for tests and benchmarks.
    std::uint64_t filesRead() const { return filesRead_; }
    // Texts read for listings without parsing them; for tests and benchmarks.
    std::uint64_t textsRead() const { return textsRead_; }
    // Sweeps of the whole folder since construction; for tests and benchmarks.
    std::uint64_t sweeps() const { return sweeps_; }
    // True while change notices cover the folder.
    bool watched() const { return watchId_ >= 0; }

  private:
    struct Entry {
        Reading reading;
        std::int64_t media = -1;  // not counted yet
    };

    void drainNotices();
    bool isCatalogued(std::string_view name) const;
    void onEvent(const FolderEvent& event);

    fs::path folder_;
    bool skipTemplate_;
    std::chrono::nanoseconds trustMargin_;
    std::shared_ptr<FolderWatch> watch_;
    int watchId_ = -1;
    bool sweepNeeded_ = true;
    bool scanning_ = false;
    // Names the notices since the last refresh named.
    std::set<std::string> noticed_;
    // Names that are links: their targets may lie outside the folder, where no notice comes
    // from, so they are checked at every refresh.
    std::set<std::string> links_;
    std::map<std::string, Entry> entries_;  // in name order
    std::vector<std::string> uncounted_;    // media count wanted
    bool recounting_ = false;               // every media count is being checked
    std::string recountFrom_;
    // Something listed changed since the generation was last given.
    bool changed_ = true;
    bool orderChanged_ = true;
    std::uint64_t generation_ = 0;
    std::uint64_t mediaGeneration_ = 0;
    std::uint64_t orderVersion_ = 0;
    std::uint64_t filesRead_ = 0;
    std::uint64_t textsRead_ = 0;
    std::uint64_t sweeps_ = 0;
    std::shared_ptr<const std::vector<Item>> ordered_[kOrders];
    std::uint64_t orderedVersion_[kOrders] = {};
    std::shared_ptr<const std::string> listing_;
    std::uint64_t listingGeneration_ = 0;
};

}  // namespace zephra::ideas
