/*
 * Answers requests for the draft listing as JSON: the whole list, a sorted and filtered page, or
 * one draft, with ETags that turn an unchanged answer into a 304. answer() hands paging requests
 * to page(); otherwise it refreshes the catalogue, has build() write the listing when the stored
 * one is out of date, and compress() make its gzip form on demand. The catalogue and the stored
 * forms are handled on the loop, while long file work, sorting and compression go to the pool
 * through offload(). Scans take turns at scanGate_ and compressions at gzipGate_; whoever enters a
 * gate must leave it.
 */
#include "server/listing_cache.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "core/log.h"
#include "core/offload.h"
#include "core/text.h"
#include "http/compression.h"
#include "http/etag.h"
#include "ideas/draft_listing.h"
#include "ideas/draft_parser.h"
#include "ideas/file_names.h"

// GCC 12 takes the coroutine frame's own operator delete for a mismatched one in some of the
// coroutines below once it inlines their frame allocation (the false warning the sanitizer
// build silences for all files).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace zephra {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using ideas::DraftCatalogue;

namespace {

// Changes A to Z only, whatever the locale; the bytes of multi-byte UTF-8 characters pass through
// untouched, so other letters still compare by exact case.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Scans reading this many files or fewer run on the loop: a hop to the pool would cost more.
constexpr std::size_t kInlineChecks = 32;
// The largest page.
constexpr std::int64_t kMaxLimit = 100000;

// A file descriptor closed at the end of its scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Two copies would close the same number twice, and by the second close it may already belong
    // to another open file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Writes all the bytes or throws. write() may take only part of them, so the view is cut by what
// was taken and the rest is tried again; a call interrupted by a signal is repeated.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "listing cache write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads a file whole; nothing when it cannot be read.
std::optional<std::string> readText(const fs::path& file) {
    // The descriptor is closed on each return below. An empty file gives an empty string, not
    // nothing, so callers can tell it from a file that could not be read.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return std::nullopt;
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// gzip (level 1, as the server compresses its other answers) of one file into another.
std::uint64_t gzipFile(const fs::path& from, const fs::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) throw std::system_error(errno, std::generic_category(), "listing cache read");
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.fd < 0) throw std::system_error(errno, std::generic_category(), "listing cache");
    z_stream zs{};
    // Window bits of 15 plus 16 make zlib write a gzip header and trailer in place of its own
    // format, as Content-Encoding: gzip needs.
    if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::vector<unsigned char> input(256 * 1024);
    std::vector<unsigned char> output(256 * 1024);
    std::uint64_t written = 0;
    int flush = Z_NO_FLUSH;
    // The descriptors close themselves but the zlib state does not, so failures pass through the
    // catch block, which frees it before throwing on.
    try {
        do {
            ssize_t n = ::read(in.fd, input.data(), input.size());
            // In a do-while loop continue jumps to the condition; flush is still Z_NO_FLUSH at
            // this point, so the read is simply tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::system_error(errno, std::generic_category(), "listing read");
            zs.next_in = input.data();
            zs.avail_in = static_cast<uInt>(n);
            // A read of 0 bytes is the end of the file: deflate is then called with no input and
            // Z_FINISH, which drains what it still holds and writes the trailer.
            flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
            do {
                zs.next_out = output.data();
                zs.avail_out = static_cast<uInt>(output.size());
                // A full output buffer means more may be waiting, so the loop goes round again. If
                // nothing was left after all, deflate reports Z_BUF_ERROR, which is harmless;
                // hence only Z_STREAM_ERROR counts as a failure.
                if (deflate(&zs, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate");
                const std::size_t have = output.size() - zs.avail_out;
                writeAll(out.fd, std::string_view(reinterpret_cast<char*>(output.data()), have));
                written += have;
            } while (zs.avail_out == 0);
        } while (flush != Z_FINISH);
    } catch (...) {
        deflateEnd(&zs);
        throw;
    }
    deflateEnd(&zs);
    // The compressed size, which the caller stores and Stored::valid() later compares with the
    // size of the file on disk.
    return written;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

// Only the text is lowered while comparing, so the needle must already be in lower case; a needle
// with a capital A to Z would never match. An empty needle matches everything.
bool containsIgnoringCase(std::string_view text, std::string_view lowerNeedle) {
    if (lowerNeedle.empty()) return true;
    if (text.size() < lowerNeedle.size()) return false;
    // Tries each start that leaves room for the whole needle: for "Hello" and "lo" those are 0 to
    // 3, and the match is found at 3.
    for (std::size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < lowerNeedle.size() && asciiLower(text[i + j]) == lowerNeedle[j]) ++j;
        if (j == lowerNeedle.size()) return true;
    }
    return false;
}

// The page a request asks for.
struct PageQuery {
    std::int64_t offset = 0;
    std::int64_t limit = kMaxLimit;
    unsigned fields = ideas::kAllFields;
    DraftCatalogue::Order order = DraftCatalogue::Order::Name;
    std::string status;
    std::string q;  // lower case
    std::string canonical;
};

// One of these keys is enough, even with an empty value, to get a page object instead of the whole
// array. Other parameters do not change the kind of answer.
bool isPageRequest(const http::Request& request) {
    for (const auto& [key, value] : request.query) {
        if (key == "limit" || key == "offset" || key == "fields" || key == "status" ||
            key == "sort" || key == "q") {
            return true;
        }
    }
    return false;
}

std::optional<std::int64_t> parseCount(std::string_view text) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Refuses an empty text, trailing characters, numbers beyond 64 bits and negative ones: "10"
    // gives 10, while "10x" and "-1" give nothing.
    if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
    return v;
}

// Reads the paging parameters; the error message when one is malformed.
std::variant<PageQuery, std::string> readPageQuery(const http::Request& request) {
    PageQuery q;
    if (auto v = request.queryParam("offset")) {
        auto n = parseCount(*v);
        if (!n) return std::string("Invalid offset");
        q.offset = *n;
    }
    if (auto v = request.queryParam("limit")) {
        auto n = parseCount(*v);
        // Too large a limit is an error and is not cut down: 100000 passes, 100001 is refused. A
        // limit of 0 is accepted and gives a page without items but with its total.
        if (!n || *n > kMaxLimit) return std::string("Invalid limit");
        q.limit = *n;
    }
    if (auto v = request.queryParam("fields")) {
        auto fields = ideas::parseFieldList(*v);
        if (!fields) return std::string("Invalid fields");
        q.fields = *fields;
    }
    if (auto v = request.queryParam("sort")) {
        using Order = DraftCatalogue::Order;
        static constexpr std::pair<std::string_view, Order> kSorts[] = {
            {"name", Order::Name},   {"newest", Order::Newest}, {"oldest", Order::Oldest},
            {"title", Order::Title}, {"status", Order::Status}, {"score", Order::Score},
            {"media", Order::Media}};
        bool known = false;
        for (const auto& [text, order] : kSorts) {
            if (*v == text) {
                q.order = order;
                known = true;
            }
        }
        if (!known) return std::string("Invalid sort");
    }
    if (auto v = request.queryParam("status")) q.status = std::string(trimText(*v));
    if (auto v = request.queryParam("q")) {
        // Lowered here once because containsIgnoringCase() expects a lower-case needle. The status
        // keeps its case, as equalsIgnoringCase() lowers both sides.
        for (char c : trimText(*v)) q.q += asciiLower(c);
    }
    // Built from the parsed values with the defaults filled in, so the order of the parameters in
    // the request does not matter, and q=Cat and q=cat give the same text. page() hashes it into
    // its ETag, so a new parameter that changes the answer must be added here too.
    q.canonical = fmt::format("{}:{}:{}:{}:{}:{}", q.offset, q.limit, q.fields,
                              static_cast<int>(q.order), q.status, q.q);
    return q;
}

// Both filters must hold, and an empty one lets everything through. The status must be equal as a
// whole, while q may appear anywhere in the title, the file name or one of the tags.
bool matches(const ideas::DraftSummary& s, const PageQuery& q) {
    if (!q.status.empty() && !equalsIgnoringCase(s.status(), q.status)) return false;
    if (q.q.empty()) return true;
    if (containsIgnoringCase(s.title(), q.q) || containsIgnoringCase(s.filename(), q.q))
        return true;
    for (const auto tag : s.tags()) {
        if (containsIgnoringCase(tag, q.q)) return true;
    }
    return false;
}

// Used for full answers and for 304s alike, so both carry the same caching headers.
http::Response cachedAnswerHeaders(std::string etag) {
    http::Response r;
    r.headers.emplace_back("ETag", std::move(etag));
    r.headers.emplace_back("Vary", "Accept-Encoding");
    // Kept by browsers but asked about again each time: the answer is then 304 or the new text.
    r.headers.emplace_back("Cache-Control", "private, no-cache");
    return r;
}

// Work on the loop that grows with the number of drafts is done in slices of this many, each on
// a turn of its own, so that other requests are answered in between.
constexpr std::size_t kSlice = 2000;
// Idea folders per slice (each is a few calls into the kernel: a watch, a state).
constexpr std::size_t kMediaSlice = 250;

asio::awaitable<void> nextTurn() {
    // post() never runs its handler inside the call, so the coroutine really gives up the thread
    // here and other work waiting on the executor can run.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// The first count of the media folders reads every idea's folder: done on the pool, once.
asio::awaitable<void> primeMedia(ideas::MediaCounter& media) {
    if (!media.cold()) co_return;
    media.beginPass();  // the media folder watched first: folders made meanwhile are noticed
    // The folder and the margin are captured by value, so the pool thread works without touching
    // the counter, which stays with the loop.
    auto work = [dir = media.mediaDir(), margin = media.trustMargin()] {
        return ideas::MediaCounter::readForest(dir, margin);
    };
    const auto forest = co_await offload(std::move(work));
    while (!media.adopt(*forest, kMediaSlice)) co_await nextTurn();
}

// Takes a scan's result in, a slice at a time.
asio::awaitable<void> applyInSlices(DraftCatalogue& catalogue, const DraftCatalogue::ScanPlan& plan,
                                    DraftCatalogue::ScanResult result) {
    // The last entries, up to kSlice of them, are left to applyScan(). With 4500 changed drafts, 0
    // to 1999 and 2000 to 3999 are applied here with a turn after each, then applyScan() finishes;
    // with 2000 or fewer the loop does not run at all.
    for (std::size_t from = 0; from + kSlice < result.changed.size(); from += kSlice) {
        catalogue.applyChanged(plan, result, from, from + kSlice);
        co_await nextTurn();
    }
    catalogue.applyScan(plan, std::move(result));
}

// The catalogue's generation, its media counts made a slice at a time.
asio::awaitable<std::uint64_t> generationInSlices(DraftCatalogue& catalogue,
                                                  ideas::MediaCounter& media) {
    while (!catalogue.countMedia(media, kSlice)) co_await nextTurn();
    // Reached only when countMedia() has reported that it is done, so asking for the generation
    // does not set off the whole count in one go.
    co_return catalogue.generation(media);
}

}  // namespace

// One holder at a time; the others wait. The timer never expires on its own; cancelling it wakes
// the waiters, who look again.
struct ListingCache::Gate {
    bool busy = false;
    std::shared_ptr<asio::steady_timer> wake;

    // The state is looked at again after each wake-up, because leave() wakes all the waiters at
    // once and only the first to run finds the gate free; the others wait again. Nothing here is
    // locked: enter() and leave() must run on the same loop.
    asio::awaitable<void> enter() {
        while (busy) {
            if (!wake) {
                wake = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                            asio::steady_timer::time_point::max());
            }
            // An own reference keeps the timer alive during the wait, since leave() drops the
            // gate's reference while the waiters are still suspended on it.
            const auto waiting = wake;
            // Being cancelled is the normal way to wake up; as_tuple hands over the error code as
            // a value, where use_awaitable alone would throw it.
            co_await waiting->async_wait(asio::as_tuple(asio::use_awaitable));
        }
        busy = true;
    }
    void leave() {
        // Cleared before the waiters are woken, so that the first of them finds the gate free. The
        // used timer is dropped, and the next coroutine that has to wait makes a new one.
        busy = false;
        if (wake) {
            wake->cancel();
            wake.reset();
        }
    }
};

// Generation 0 marks an empty slot. A listing held in memory has no path and needs only its text;
// one on disk must still be there with exactly the size recorded when it was written.
bool ListingCache::Stored::valid() const {
    if (generation == 0) return false;
    if (path.empty()) return memory != nullptr;
    // The file may have been removed behind the server's back (a cleaned data folder).
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size;
}

ListingCache::ListingCache(std::string instance)
    : instance_(std::move(instance)),
      scanGate_(std::make_unique<Gate>()),
      gzipGate_(std::make_unique<Gate>()) {}

ListingCache::~ListingCache() {
    forget(plain_);
    forget(gzip_);
}

std::string ListingCache::etag(std::uint64_t generation) const {
    // Weak: the plain and the gzip form are the same listing under one tag.
    return fmt::format("W/\"{}-{}\"", instance_, generation);
}

void ListingCache::forget(Stored& stored) {
    if (!stored.path.empty()) {
        std::error_code ec;
        // The error code form does not throw when the file is already gone, which matters because
        // the destructor calls this as well.
        fs::remove(stored.path, ec);
    }
    // Back to generation 0, which valid() refuses. A text held in memory lives on for as long as
    // an answer being sent still shares it.
    stored = Stored{};
}

void ListingCache::removeStale(const fs::path& cacheFolder, const std::string& prefix) {
    if (staleRemoved_) return;
    // Set before the work, so it is tried once per object. It has to come before this object's
    // first file is written: a later run would delete the current listing, whose name starts with
    // the same prefix.
    staleRemoved_ = true;
    // Files an earlier run left (a crash, a kill): ours are remade anyway.
    std::error_code ec;
    for (fs::directory_iterator it(cacheFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix + "-")) {
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
}

// Brings the catalogue up to date without writing a listing. Failures are logged and not passed
// on, so callers continue with the catalogue as it stands.
asio::awaitable<void> ListingCache::refresh(DraftCatalogue& catalogue, ideas::MediaCounter& media) {
    co_await scanGate_->enter();
    // Shared with the pool thread that runs it: it outlives this frame if the server stops first.
    std::shared_ptr<DraftCatalogue::ScanPlan> plan;
    try {
        co_await primeMedia(media);
        if (auto made = catalogue.planScan(false, true)) {
            plan = std::make_shared<DraftCatalogue::ScanPlan>(std::move(*made));
        }
        if (plan) {
            // Up to 32 checks run right here; 33 of them, or a sweep of any size, go to the pool,
            // and their result is then taken in by slices.
            if (!plan->sweep && plan->checks.size() <= kInlineChecks) {
                catalogue.applyScan(*plan, DraftCatalogue::runScan(*plan, nullptr));
            } else {
                auto work = [p = plan] { return DraftCatalogue::runScan(*p, nullptr); };
                auto result = co_await offload(std::move(work));
                co_await applyInSlices(catalogue, *plan, std::move(result));
                auto trim = [] { return ::malloc_trim(0); };  // as after a whole listing
                co_await offload(std::move(trim));
            }
        }
    } catch (const std::exception& e) {
        // A plan that was made but not carried through has to be given back to the catalogue. If
        // planning itself failed, there is nothing to give back.
        if (plan) catalogue.abandonScan(*plan);
        errorLine(fmt::format("Listing of {} failed: {}", catalogue.folder().string(), e.what()));
    }
    scanGate_->leave();
}

// Writes the whole listing and replaces the stored one. The text is made on the pool under a
// temporary name, the scan's findings are applied to the catalogue, and only then does the new
// listing take the place of the old. An error is logged and the previous listing stays unless it
// was already forgotten, so callers must check plain_.valid() afterwards.
asio::awaitable<void> ListingCache::build(DraftCatalogue& catalogue, ideas::MediaCounter& media,
                                          const fs::path& cacheFolder) {
    co_await scanGate_->enter();
    // Shared with the pool thread that runs it: it outlives this frame if the server stops first.
    std::shared_ptr<DraftCatalogue::ScanPlan> plan;
    try {
        // Another request may have written it while this one waited.
        if (plain_.generation != 0 || !catalogue.sweepDue()) {
            if (auto p = catalogue.planScan(false, false)) {
                catalogue.applyScan(*p, DraftCatalogue::runScan(*p, nullptr));
            }
            // Only a holder of this gate replaces plain_, so it stays the same while the counting
            // suspends.
            if (plain_.generation == co_await generationInSlices(catalogue, media) &&
                plain_.valid()) {
                // This return skips the leave() at the end of the function; without this call the
                // next request would wait forever.
                scanGate_->leave();
                co_return;
            }
        }
        const std::string prefix = catalogue.folder().filename().string();
        std::error_code ec;
        // A failure is not fatal: the files below then cannot be opened, and the listing is kept
        // in memory.
        fs::create_directories(cacheFolder, ec);
        removeStale(cacheFolder, prefix);
        // The name is the same for each build of this instance, which works because the gate
        // admits one build at a time. It lies in the same folder as the final file, so the rename
        // stays within one folder.
        const fs::path temp = cacheFolder / fmt::format("{}-{}-next.tmp", prefix, instance_);
        // The media folders not read yet: read on the pool, their counts used for the listing,
        // and taken in by the counter after it.
        std::shared_ptr<ideas::MediaCounter::Forest> forest;
        std::unordered_map<std::string, std::int64_t> mediaCounts;
        if (media.cold()) {
            media.beginPass();  // the media folder watched first
            auto read = [dir = media.mediaDir(), margin = media.trustMargin()] {
                return ideas::MediaCounter::readForest(dir, margin);
            };
            forest = co_await offload(std::move(read));
            mediaCounts = ideas::MediaCounter::forestCounts(*forest);
        } else {
            media.beginPass();
            const auto folders = media.folderNames();
            for (std::size_t i = 0; i < folders.size(); ++i) {
                media.count(folders[i]);  // kept for this pass: nonEmptyCounts() only looks up
                // Gives up the thread after the folders 249, 499 and so on, that is after each
                // full slice of 250.
                if (i % kMediaSlice == kMediaSlice - 1) co_await nextTurn();
            }
            mediaCounts = media.nonEmptyCounts();
        }
        if (auto made = catalogue.planScan(true, true)) {
            plan = std::make_shared<DraftCatalogue::ScanPlan>(std::move(*made));
        }
        if (!plan) throw std::runtime_error("a scan is under way");
        // Put in before the plan is shared with the pool; from then on the loop leaves the plan
        // alone until the work has come back.
        plan->media = std::move(mediaCounts);
        struct Built {
            DraftCatalogue::ScanResult result;
            std::uint64_t size = 0;
            std::shared_ptr<const std::string> memory;
        };
        auto work = [p = plan, temp] {
            Built built;
            const fs::path second = temp.string() + "2";
            Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            Fd fd2(::open(second.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            if (fd.fd >= 0 && fd2.fd >= 0) {
                // Two halves at once, the second into a file of its own, copied after the first.
                std::uint64_t secondSize = 0;
                // Bytes are counted as they are written, because this size is later compared with
                // the file's real size. Whatever goes into the file must be counted, the copied
                // second half included.
                const DraftCatalogue::Sink sink = [&](std::string_view piece) {
                    writeAll(fd.fd, piece);
                    built.size += piece.size();
                };
                const DraftCatalogue::Sink sink2 = [&](std::string_view piece) {
                    writeAll(fd2.fd, piece);
                    secondSize += piece.size();
                };
                DraftCatalogue::ScanResult half;
                // An exception that leaves a thread's function ends the process, so a failure of
                // the helper is carried over in this pointer and thrown again after the join.
                std::exception_ptr halfFailed;
                std::thread helper([&] {
                    try {
                        half = DraftCatalogue::runScan(*p, &sink2, 1, 2);
                    } catch (...) {
                        halfFailed = std::current_exception();
                    }
                });
                try {
                    sink("[");
                    built.result = DraftCatalogue::runScan(*p, &sink, 0, 2);
                } catch (...) {
                    // The helper uses variables of this scope by reference, and destroying a
                    // thread that was not joined ends the process, so it is waited for before the
                    // error goes on.
                    helper.join();
                    std::error_code ec;
                    fs::remove(second, ec);
                    throw;
                }
                helper.join();
                std::error_code ec;
                // Only the name goes away: the open descriptor still reaches the data, which is
                // copied below. No later failure can leave this file behind.
                fs::remove(second, ec);
                if (halfFailed) std::rethrow_exception(halfFailed);
                // Each half puts commas only between its own drafts, so the one in the middle is
                // added here, and only if both halves listed something. Two empty halves give
                // "[]".
                if (built.result.listed > 0 && half.listed > 0) sink(",");
                loff_t from = 0;
                while (static_cast<std::uint64_t>(from) < secondSize) {
                    // The kernel may copy less than asked and moves the offset on by what it
                    // copied: of 5000 bytes, a first call copying 3000 leaves 2000 for the next.
                    // The null output offset means writing at the file's current position, right
                    // behind the first half.
                    const ssize_t n =
                        ::copy_file_range(fd2.fd, &from, fd.fd, nullptr, secondSize - from, 0);
                    if (n <= 0) {
                        if (n < 0 && errno == EINTR) continue;
                        throw std::system_error(errno, std::generic_category(), "listing copy");
                    }
                    built.size += static_cast<std::uint64_t>(n);
                }
                sink("]");
                built.result.merge(std::move(half));
            } else {
                // No cache folder: the listing is kept in memory instead.
                auto text = std::make_shared<std::string>();
                const DraftCatalogue::Sink sink = [&](std::string_view piece) { *text += piece; };
                built.result = DraftCatalogue::runScan(*p, &sink);
                built.size = text->size();
                built.memory = std::move(text);
            }
            return built;
        };
        Built built = co_await offload(std::move(work));
        co_await applyInSlices(catalogue, *plan, std::move(built.result));
        // The scan has been taken in, so the catch block must not abandon it if a later step
        // throws.
        plan.reset();
        if (forest) {
            while (!media.adopt(*forest, kMediaSlice)) co_await nextTurn();
        }
        // Asked for only now that the scan and the media counts are both in, since the listing is
        // stored and tagged under this number.
        const std::uint64_t generation = co_await generationInSlices(catalogue, media);
        // Forgotten before the rename, not after it: when a listing is remade because its file had
        // vanished, the generation and so the path can be the same, and forgetting later would
        // delete the new file.
        forget(plain_);
        forget(gzip_);
        plain_.generation = generation;
        plain_.size = built.size;
        if (built.memory) {
            plain_.memory = std::move(built.memory);
        } else {
            plain_.path = cacheFolder / fmt::format("{}-{}-{}.json", prefix, instance_, generation);
            // The final name appears only with the complete text behind it, so an unfinished
            // listing is never found under it.
            fs::rename(temp, plain_.path);
        }
        ++builds_;
        // The pass's own buffers and name lists are freed by now; hand their pages back (on the
        // pool: the trim walks every arena).
        auto trim = [] { return ::malloc_trim(0); };
        co_await offload(std::move(trim));
    } catch (const std::exception& e) {
        if (plan) catalogue.abandonScan(*plan);
        errorLine(fmt::format("Listing of {} failed: {}", catalogue.folder().string(), e.what()));
    }
    scanGate_->leave();
}

// Makes the gzip form of the current listing unless there is one already. It reports nothing back;
// the caller compares the generation of gzip_ and falls back to the plain text.
asio::awaitable<void> ListingCache::compress(const fs::path& cacheFolder,
                                             const std::string& prefix) {
    co_await gzipGate_->enter();
    try {
        // A copy, because scanGate_ is not held here and a build may replace plain_ while the
        // compression is awaited.
        const Stored source = plain_;
        if (!(gzip_.generation == source.generation && gzip_.valid()) && source.valid()) {
            ++compressions_;
            Stored made;
            made.generation = source.generation;
            if (source.memory) {
                // Sharing the text keeps it alive on the pool even if the listing is forgotten
                // meanwhile.
                auto work = [text = source.memory] {
                    return std::make_shared<const std::string>(http::gzipCompress(*text));
                };
                made.memory = co_await offload(std::move(work));
                made.size = made.memory->size();
            } else {
                const fs::path to = cacheFolder / fmt::format("{}-{}-{}.json.gz", prefix, instance_,
                                                              source.generation);
                auto work = [from = source.path, to] { return gzipFile(from, to); };
                made.size = co_await offload(std::move(work));
                made.path = to;
            }
            // Kept only while the listing it was made of is still the current one.
            if (plain_.generation == made.generation) {
                forget(gzip_);
                gzip_ = std::move(made);
            } else if (!made.path.empty()) {
                std::error_code ec;
                fs::remove(made.path, ec);
            }
        }
    } catch (const std::exception& e) {
        errorLine(fmt::format("Listing compression failed: {}", e.what()));
    }
    gzipGate_->leave();
}

// Serves the whole listing. The client's tag is checked twice: after the refresh, where a hit
// avoids making a listing at all, and again after a possible build, which may have moved on to a
// newer generation.
asio::awaitable<http::Response> ListingCache::answer(const http::Request& request,
                                                     DraftCatalogue& catalogue,
                                                     ideas::MediaCounter& media,
                                                     const fs::path& cacheFolder) {
    if (isPageRequest(request)) co_return co_await page(request, catalogue, media);
    const std::string_view ifNoneMatch = request.header("If-None-Match");
    // Without a listing yet, a sweep that is due is the pass that writes it.
    if (plain_.generation != 0 || !catalogue.sweepDue()) {
        co_await refresh(catalogue, media);
        const std::uint64_t generation = co_await generationInSlices(catalogue, media);
        if (!ifNoneMatch.empty() && http::ifNoneMatchHits(ifNoneMatch, etag(generation))) {
            http::Response r = cachedAnswerHeaders(etag(generation));
            r.status = http::bhttp::status::not_modified;
            co_return r;
        }
        if (!(plain_.generation == generation && plain_.valid())) {
            co_await build(catalogue, media, cacheFolder);
        }
    } else {
        co_await build(catalogue, media, cacheFolder);
    }
    // build() only logs its errors, so this is where a failure shows. If an older listing is still
    // valid it is sent, under its own tag.
    if (!plain_.valid()) co_return http::errorResponse(500, "The listing could not be made");
    http::Response r = cachedAnswerHeaders(etag(plain_.generation));
    if (http::ifNoneMatchHits(ifNoneMatch, etag(plain_.generation))) {
        r.status = http::bhttp::status::not_modified;
        co_return r;
    }
    r.contentType = http::kJsonType;
    r.compressible = false;  // compressed here, once per generation
    Stored body = plain_;
    if (body.size >= http::kMinCompressSize &&
        http::acceptsGzip(request.header("Accept-Encoding"))) {
        // Remembered before the wait, since plain_ may be replaced during it. The gzip form is
        // used only if it is of this generation; otherwise the body would not belong to the ETag
        // already set.
        const std::uint64_t generation = plain_.generation;
        co_await compress(cacheFolder, catalogue.folder().filename().string());
        if (gzip_.generation == generation && gzip_.valid()) {
            r.headers.emplace_back("Content-Encoding", "gzip");
            body = gzip_;
        }
    }
    if (body.memory) {
        r.sharedBody = body.memory;
    } else {
        r.file = http::FileSlice{body.path, 0, body.size};
    }
    co_return r;
}

asio::awaitable<http::Response> ListingCache::page(const http::Request& request,
                                                   DraftCatalogue& catalogue,
                                                   ideas::MediaCounter& media) {
    auto parsed = readPageQuery(request);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        co_return http::errorResponse(400, *error);
    }
    const PageQuery& q = std::get<PageQuery>(parsed);
    co_await refresh(catalogue, media);
    const std::uint64_t generation = co_await generationInSlices(catalogue, media);
    // Ties the tag to the generation, the order version and the query, so two different pages of
    // one generation do not share a tag, hash collisions aside. It is known before any sorting or
    // reading, which a 304 then saves.
    const std::string tag =
        fmt::format("W/\"{}-{}.{}-{:x}\"", instance_, generation, catalogue.orderVersion(),
                    std::hash<std::string>{}(q.canonical));
    http::Response r = cachedAnswerHeaders(tag);
    if (http::ifNoneMatchHits(request.header("If-None-Match"), tag)) {
        r.status = http::bhttp::status::not_modified;
        co_return r;
    }
    auto items = catalogue.cachedItems(q.order);
    if (!items) {
        // Sorted on the pool: the summaries are shared and never changed.
        const std::uint64_t version = catalogue.orderVersion();
        // The list is the work's own copy and is sorted in place, then moved out, which is why the
        // lambda is mutable.
        auto work = [list = catalogue.listedItems(), order = q.order]() mutable {
            DraftCatalogue::sortItems(list, order);
            return std::make_shared<const std::vector<DraftCatalogue::Item>>(std::move(list));
        };
        items = co_await offload(std::move(work));
        // The catalogue may have changed while the pool was sorting. The list still serves this
        // answer, but it is kept for later requests only if the version is the same.
        if (catalogue.orderVersion() == version) catalogue.keepItems(q.order, version, items);
    }
    std::vector<DraftCatalogue::Item> chosen;
    std::int64_t total = 0;
    const bool filtered = !q.status.empty() || !q.q.empty();
    if (!filtered) {
        total = static_cast<std::int64_t>(items->size());
        for (std::int64_t i = q.offset; i < total && i < q.offset + q.limit; ++i) {
            chosen.push_back((*items)[static_cast<std::size_t>(i)]);
        }
    } else {
        for (const auto& item : *items) {
            if (!matches(*item.summary, q)) continue;
            if (total >= q.offset && total < q.offset + q.limit) chosen.push_back(item);
            // Counted whether or not the draft is on this page: with offset 2 and limit 2 over 5
            // matches, the third and fourth are chosen and the total is still 5.
            ++total;
        }
    }
    std::vector<std::optional<std::string>> texts;
    if (q.fields & ideas::kFieldContent) {
        // The paths are put together on the loop so that the pool thread need not touch the
        // catalogue. The texts come back in the same order, so texts[i] belongs to chosen[i].
        std::vector<fs::path> files;
        files.reserve(chosen.size());
        for (const auto& item : chosen)
            files.push_back(catalogue.folder() / item.summary->filename());
        auto work = [files = std::move(files)] {
            std::vector<std::optional<std::string>> read;
            read.reserve(files.size());
            for (const auto& f : files) read.push_back(readText(f));
            return read;
        };
        texts = co_await offload(std::move(work));
    }
    std::string body;
    body.reserve(64 + chosen.size() * 256);
    body += "{\"items\":[";
    bool first = true;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const ideas::DraftSummary* summary = chosen[i].summary.get();
        std::string_view content;
        // Declared outside the block below because summary may point to it until the record has
        // been appended.
        ideas::DraftSummary fresh;
        if (!texts.empty()) {
            // Gone or no longer UTF-8 since the catalogue looked: left out of this page.
            if (!texts[i] || !isValidUtf8(*texts[i])) continue;
            content = *texts[i];
            // Changed since: the record is made of the text read now.
            fresh = ideas::summaryOf(ideas::parseDraftText(summary->filename(), content),
                                     summary->mtimeNs);
            if (!fresh.sameRecord(*summary)) summary = &fresh;
        }
        // A flag and not the index, because drafts can be skipped: if the first one is, testing
        // the index would put a comma right after the opening bracket.
        if (!first) body += ',';
        first = false;
        ideas::appendSummaryJson(body, *summary, q.fields, content, chosen[i].media);
    }
    // The total comes from the catalogue, so it still includes drafts left out while reading, and
    // a page can hold fewer items than the numbers suggest. Doubled braces stand for single ones
    // in the format string.
    body += fmt::format("],\"total\":{},\"offset\":{},\"limit\":{}}}", total, q.offset, q.limit);
    r.contentType = http::kJsonType;
    r.body = std::move(body);
    co_return r;
}

asio::awaitable<http::Response> ListingCache::one(const http::Request& request,
                                                  DraftCatalogue& catalogue,
                                                  ideas::MediaCounter& media,
                                                  std::string_view name) {
    const auto file = ideas::bareFilePath(catalogue.folder(), name);
    // The name comes from the request, so it is checked before it is used to look up or read
    // anything.
    if (!file || !ideas::isListedName(name)) co_return http::errorResponse(400, "Invalid filename");
    unsigned fields = ideas::kAllFields;
    if (auto v = request.queryParam("fields")) {
        auto parsed = ideas::parseFieldList(*v);
        if (!parsed) co_return http::errorResponse(400, "Invalid fields");
        fields = *parsed;
    }
    co_await refresh(catalogue, media);
    // Called for the counting it does in slices; the number itself is not needed, as the tag below
    // is made from the body.
    co_await generationInSlices(catalogue, media);
    const auto summary = catalogue.find(name);
    if (!summary) co_return http::errorResponse(404, "Draft not found");
    auto work = [path = *file] { return readText(path); };
    const std::optional<std::string> text = co_await offload(std::move(work));
    if (!text || !isValidUtf8(*text)) co_return http::errorResponse(404, "Draft not found");
    // The record is made from the text just read, so it agrees with the content sent beside it;
    // only the modification time is taken from the catalogue.
    const ideas::DraftSummary now =
        ideas::summaryOf(ideas::parseDraftText(name, *text), summary->mtimeNs);
    const std::int64_t mediaCount = media.count(ideas::ideaName(name));
    std::string body;
    body.reserve(text->size() + 512);
    ideas::appendSummaryJson(body, now, fields, *text, mediaCount);
    // Hashing the body keeps the tag the same when only other drafts change, which a generation
    // would not. The price is that the draft is read and the body built even when the answer is a
    // 304.
    const std::string tag =
        fmt::format("W/\"{}-f{:x}\"", instance_, std::hash<std::string>{}(body));
    http::Response r = cachedAnswerHeaders(tag);
    if (http::ifNoneMatchHits(request.header("If-None-Match"), tag)) {
        r.status = http::bhttp::status::not_modified;
        co_return r;
    }
    r.contentType = http::kJsonType;
    r.body = std::move(body);
    co_return r;
}

}  // namespace zephra
