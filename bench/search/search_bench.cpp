// Search at scale: 10,000 drafts of about 2 KB. Builds search.db from nothing (time, size, the
// longest single indexing step), then times one-word, two-word, phrase and prefix searches the
// way the search route runs them (catch up with the folders, parse, search, read the records of
// the page) against `grep -ril` over the same folder in the same run.
//
// It also reports what a restart on the current index and a sweep of the folders cost on the
// server loop and on the search service's worker thread.
//
//   bench_search [--drafts N] [--queries Q] [--greps G]
//   bench_search --write-corpus DIR [--drafts N]     (DIR/DRAFTS and DIR/PACKAGES only)
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/text.h"
#include "ideas/draft_parser.h"
#include "search/query_parser.h"
#include "search/search_index.h"
#include "search/search_indexer.h"
#include "search/search_service.h"
#include "search_corpus.h"

extern char** environ;

using namespace zephra;
using namespace zephra::search;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this thread in ms: what the work costs, whatever else the machine runs.
double cpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()));
    return v[i];
}

// Runs grep -ril -- pattern dir, output discarded; returns the time taken in ms.
double timeGrep(const std::string& pattern, const fs::path& dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"grep", "-ril", "--", pattern, dir.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot run grep");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = msSince(start);
    posix_spawn_file_actions_destroy(&actions);
    return ms;
}

struct QueryKind {
    std::string name;
    std::vector<std::string> queries;  // in our query language
    std::vector<std::string> greps;    // what grep looks for
};

std::vector<QueryKind> makeQueries(const bench::SearchCorpus& corpus, const fs::path& drafts,
                                   int count) {
    std::mt19937 rng(99);
    auto mid = [&](int low, int high) {
        return corpus.word(low + static_cast<int>(rng() % (high - low)));
    };
    QueryKind one{"one word", {}, {}}, two{"two words", {}, {}}, phrase{"phrase", {}, {}},
        prefix{"prefix", {}, {}}, typed{"as typed", {}, {}};
    for (int i = 0; i < count; ++i) {
        const std::string w = mid(100, 1000);
        one.queries.push_back(w);
        one.greps.push_back(w);
        const std::string a = mid(20, 400), b = mid(20, 400);
        two.queries.push_back(a + " " + b);
        two.greps.push_back(a);  // grep for the first word only: less work than both
        const std::string p(utf8Prefix(mid(50, 600), 4));
        prefix.queries.push_back(p + "*");
        prefix.greps.push_back(p);
    }
    // What the search box sends while a word is typed: every start of it as a prefix, from the
    // first letter on.
    while (static_cast<int>(typed.queries.size()) < count) {
        const std::string w = mid(50, 600);
        std::string_view last;
        for (std::size_t bytes = 1; bytes <= w.size(); ++bytes) {
            const std::string_view p = utf8Prefix(w, bytes);
            if (p == last) continue;
            last = p;
            typed.queries.push_back(std::string(p) + "*");
            typed.greps.push_back(std::string(p));
        }
    }
    typed.queries.resize(static_cast<std::size_t>(count));
    typed.greps.resize(static_cast<std::size_t>(count));
    // Phrases: two neighbouring words from the notes of random drafts.
    while (static_cast<int>(phrase.queries.size()) < count) {
        const fs::path file = drafts / fmt::format("IDEA_{:05}.md", rng() % 10000);
        if (!fs::exists(file)) continue;
        const std::string text = readFile(file);
        const std::size_t notes = text.find("## Notes\n\n");
        if (notes == std::string::npos) continue;
        std::size_t at = notes + 10 + rng() % 200;
        at = text.find(' ', at);
        const std::size_t end1 = text.find(' ', at + 1);
        const std::size_t end2 = text.find_first_of(" .\n", end1 + 1);
        if (at == std::string::npos || end1 == std::string::npos || end2 == std::string::npos)
            continue;
        const std::string words = text.substr(at + 1, end2 - at - 1);
        if (words.find_first_of(".\n") != std::string::npos) continue;
        phrase.queries.push_back("\"" + words + "\"");
        phrase.greps.push_back(words);
    }
    return {one, two, phrase, prefix, typed};
}

}  // namespace

int main(int argc, char** argv) {
    int drafts = 10000;
    int queries = 300;
    int greps = 15;
    std::string corpusOnly;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--drafts") drafts = std::atoi(argv[i + 1]);
        if (flag == "--queries") queries = std::atoi(argv[i + 1]);
        if (flag == "--greps") greps = std::atoi(argv[i + 1]);
        if (flag == "--write-corpus") corpusOnly = argv[i + 1];
    }
    const bench::SearchCorpus corpus;
    if (!corpusOnly.empty()) {
        corpus.write(fs::path(corpusOnly) / "DRAFTS", drafts);
        fs::create_directories(fs::path(corpusOnly) / "PACKAGES");
        return 0;
    }

    const fs::path root = fs::temp_directory_path() / fmt::format("zh-search-bench-{}", getpid());
    const fs::path draftsDir = root / "DRAFTS";
    const fs::path db = root / "search.db";
    corpus.write(draftsDir, drafts);
    fs::create_directories(root / "PACKAGES");
    const std::vector<SearchIndexer::Folder> folders = {{DocKind::Draft, draftsDir},
                                                        {DocKind::Package, root / "PACKAGES"}};
    std::uintmax_t corpusBytes = 0;
    for (const auto& e : fs::directory_iterator(draftsDir)) corpusBytes += e.file_size();

    // Build from nothing, in the steps the server takes.
    double buildMs = 0, buildCpuMs = 0, longestStepMs = 0;
    {
        const auto start = Clock::now();
        const double cpuStart = cpuMs();
        SearchIndex index(db);
        SearchIndexer indexer(index, folders);
        const auto scanStart = Clock::now();
        indexer.scan();
        longestStepMs = msSince(scanStart);
        for (;;) {
            const auto stepStart = Clock::now();
            if (indexer.step(SearchService::kStepFiles) == 0) break;
            longestStepMs = std::max(longestStepMs, msSince(stepStart));
        }
        buildMs = msSince(start);
        buildCpuMs = cpuMs() - cpuStart;
    }
    const auto indexBytes = fs::file_size(db);

    // A restart on the current index as the server takes it: the first page read on the loop,
    // the check of every page and the first listing on the service's worker, then the loop
    // applies nothing new. And one sweep of the folders: listed on the worker, applied on the loop.
    auto start = Clock::now();
    SearchIndex index(db, SearchIndex::Check::Later);
    const double reopenLoopMs = msSince(start);
    start = Clock::now();
    index.check();
    SearchIndexer indexer(index, folders);
    indexer.scan();
    const double reopenWorkerMs = msSince(start);
    while (indexer.step(1000) > 0) {
    }
    start = Clock::now();
    const SearchIndexer::Listing listing = SearchIndexer::list(folders);
    const double listMs = msSince(start);
    start = Clock::now();
    indexer.apply(listing);
    const double applyMs = msSince(start);

    fmt::print("corpus: {} drafts, {:.1f} MB\n", drafts, corpusBytes / 1e6);
    fmt::print(
        "index build from nothing: {:.0f} ms wall, {:.0f} ms CPU (goal < 5000), longest step "
        "{:.1f} ms\n",
        buildMs, buildCpuMs, longestStepMs);
    fmt::print("index size: {:.1f} MB ({:.2f} x the drafts)\n", indexBytes / 1e6,
               double(indexBytes) / corpusBytes);
    fmt::print(
        "restart on a current index: {:.1f} ms on the server loop (first page), {:.0f} ms on the "
        "worker (check, listing)\n",
        reopenLoopMs, reopenWorkerMs);
    fmt::print(
        "sweep of the folders: {:.1f} ms listing on the worker, {:.1f} ms applied on the loop\n\n",
        listMs, applyMs);

    fmt::print("{:<10} {:>8} {:>8} {:>8} {:>8} {:>8} {:>9} {:>9} {:>7}\n", "query", "p50 ms",
               "p99 ms", "cpu p50", "cpu p99", "hits p50", "grep p50", "grep p99", "x grep");
    bool ok = buildMs < 5000;
    std::vector<std::string> slowest;
    for (const QueryKind& kind : makeQueries(corpus, draftsDir, queries)) {
        std::vector<double> times;
        std::vector<double> cpu;
        std::vector<double> hits;
        for (const std::string& q : kind.queries) {
            const auto start = Clock::now();
            const double cpuStart = cpuMs();
            indexer.catchUp(SearchService::kCatchUpFiles);
            const ParsedQuery parsed = parseQuery(q);
            const SearchPage page = index.search(parsed, std::nullopt, 20, 0);
            for (const SearchHit& hit : page.hits) {
                ideas::parseDraft(draftsDir / hit.name, root / "MEDIA");
            }
            times.push_back(msSince(start));
            cpu.push_back(cpuMs() - cpuStart);
            hits.push_back(static_cast<double>(page.total));
        }
        // The costliest query of the kind, by CPU time: what the tail is made of.
        const std::size_t worst =
            static_cast<std::size_t>(std::max_element(cpu.begin(), cpu.end()) - cpu.begin());
        slowest.push_back(fmt::format("{:<10} {} ({:.0f} matches, {:.2f} ms CPU)", kind.name,
                                      kind.queries[worst], hits[worst], cpu[worst]));
        std::vector<double> grepTimes;
        for (int i = 0; i < greps && i < static_cast<int>(kind.greps.size()); ++i) {
            grepTimes.push_back(timeGrep(kind.greps[i], draftsDir));
        }
        const double p50 = percentile(times, 0.5), p99 = percentile(times, 0.99);
        const double g50 = percentile(grepTimes, 0.5);
        fmt::print(
            "{:<10} {:>8.2f} {:>8.2f} {:>8.2f} {:>8.2f} {:>8.0f} {:>9.1f} {:>9.1f} {:>7.0f}\n",
            kind.name, p50, p99, percentile(cpu, 0.5), percentile(cpu, 0.99), percentile(hits, 0.5),
            g50, percentile(grepTimes, 0.99), g50 / p50);
        ok = ok && p99 < 10 && g50 / p50 >= 20;
    }
    fmt::print("\ncostliest query of each kind:\n");
    for (const std::string& line : slowest) fmt::print("  {}\n", line);
    fmt::print(
        "\ngoals: build < 5 s, every p99 < 10 ms, every p50 >= 20 x faster than grep's: {}\n",
        ok ? "met" : "MISSED");
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 1;
}
