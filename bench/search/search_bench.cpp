// Search at scale: drafts of about 2 KB (10,000 unless told). Builds search.db from nothing (time,
// size, the longest single indexing step), then times one-word, two-word, phrase, prefix, "as
// typed", exclusion and (with --cjk) CJK searches the way the search route runs them (catch up
// with the folders, parse, search, read the records of the page) against `grep -ril` over the
// same folder in the same run.
//
// It also reports what a restart on the current index and a sweep of the folders cost on the
// server loop and on the search service's worker thread.
//
//   bench_search [--drafts N] [--queries Q] [--greps G] [--vocabulary V] [--cjk]
//   bench_search --write-corpus DIR [--drafts N] [--vocabulary V] [--cjk]
//                [--write-queries FILE [--queries Q]]   (DIR/DRAFTS and DIR/PACKAGES only; the
//                                                       queries for http_bench.sh)
//
// --vocabulary 25 puts every word in (nearly) every draft: the worst case for ranking.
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
                                   int draftCount, int count) {
    std::mt19937 rng(99);
    // A word of frequency rank low to high; with a small vocabulary, any word.
    auto mid = [&](int low, int high) {
        if (high > corpus.vocabulary()) {
            low = 0;
            high = corpus.vocabulary();
        }
        return corpus.word(low + static_cast<int>(rng() % (high - low)));
    };
    QueryKind one{"one word", {}, {}}, two{"two words", {}, {}}, phrase{"phrase", {}, {}},
        prefix{"prefix", {}, {}}, typed{"as typed", {}, {}}, exclusion{"exclusion", {}, {}},
        cjk{"CJK", {}, {}};
    for (int i = 0; i < count; ++i) {
        const std::string a = mid(20, 400), b = mid(20, 400);
        exclusion.queries.push_back(a + " -" + b);
        exclusion.greps.push_back(a);
        if (!corpus.cjkWords().empty()) {
            const std::string& w = corpus.cjkWords()[rng() % 300];
            cjk.queries.push_back(w);
            cjk.greps.push_back(w);
        }
    }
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
        const fs::path file =
            drafts / fmt::format("IDEA_{:05}.md", rng() % static_cast<unsigned>(draftCount));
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
    std::vector<QueryKind> kinds = {one, two, phrase, prefix, typed, exclusion};
    if (!cjk.queries.empty()) kinds.push_back(cjk);
    return kinds;
}

}  // namespace

int main(int argc, char** argv) {
    int drafts = 10000;
    int queries = 300;
    int greps = 15;
    int vocabulary = 8000;
    bool cjk = false;
    std::string corpusOnly;
    std::string queriesOut;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--cjk") {
            cjk = true;
            continue;
        }
        if (i + 1 >= argc) break;
        const char* value = argv[++i];
        if (flag == "--drafts") drafts = std::atoi(value);
        if (flag == "--queries") queries = std::atoi(value);
        if (flag == "--greps") greps = std::atoi(value);
        if (flag == "--vocabulary") vocabulary = std::atoi(value);
        if (flag == "--write-corpus") corpusOnly = value;
        if (flag == "--write-queries") queriesOut = value;
    }
    const bench::SearchCorpus corpus(vocabulary, cjk);
    if (!corpusOnly.empty()) {
        const fs::path dir = fs::path(corpusOnly) / "DRAFTS";
        corpus.write(dir, drafts);
        fs::create_directories(fs::path(corpusOnly) / "PACKAGES");
        // The queries of every kind, for a client over HTTP: kind, query, what grep looks for.
        if (!queriesOut.empty()) {
            std::string lines;
            for (const QueryKind& kind : makeQueries(corpus, dir, drafts, queries)) {
                for (std::size_t k = 0; k < kind.queries.size(); ++k) {
                    lines += kind.name + "\t" + kind.queries[k] + "\t" + kind.greps[k] + "\n";
                }
            }
            writeFileAtomic(queriesOut, lines);
        }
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

    // 0.6 ms a file: 60 s for 100,000.
    const double buildGoalMs = std::max(5000.0, 0.6 * drafts);
    fmt::print("corpus: {} drafts, {:.1f} MB, {} words{}\n", drafts, corpusBytes / 1e6,
               corpus.vocabulary(), cjk ? ", a tenth in CJK" : "");
    fmt::print(
        "index build from nothing: {:.0f} ms wall, {:.0f} ms CPU (goal < {:.0f}), longest step "
        "{:.1f} ms\n",
        buildMs, buildCpuMs, buildGoalMs, longestStepMs);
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
    bool ok = buildMs < buildGoalMs && indexBytes < 2 * corpusBytes;
    std::vector<std::string> slowest;
    for (const QueryKind& kind : makeQueries(corpus, draftsDir, drafts, queries)) {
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
        ok = ok && p99 < 10 && g50 / p50 >= 50;
    }
    fmt::print("\ncostliest query of each kind:\n");
    for (const std::string& line : slowest) fmt::print("  {}\n", line);
    fmt::print(
        "\ngoals: build < {:.0f} s, index < 2 x the drafts, every p99 < 10 ms, every p50 >= 50 x "
        "faster than grep's: {}\n",
        buildGoalMs / 1000, ok ? "met" : "MISSED");
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 1;
}
