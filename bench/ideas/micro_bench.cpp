// Microbenchmarks of the idea store's hot paths: parsing a draft (text only, and file plus media
// count) and turning a title into a file name.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "idea_corpus.h"
#include "ideas/draft_parser.h"
#include "ideas/file_names.h"

namespace {

namespace fs = std::filesystem;
using namespace zephra;

void BM_ParseDraftText(benchmark::State& state) {
    const std::string text = bench::corpusDraft(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto record = ideas::parseDraftText("IDEA.md", text);
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// An unscored draft (odd) and a scored one (even).
BENCHMARK(BM_ParseDraftText)->Arg(1)->Arg(2);

void BM_ParseDraftFile(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "zephra-bench-parse";
    fs::remove_all(dir);
    fs::create_directories(dir / "DRAFTS");
    const std::string text = bench::corpusDraft(0);
    std::ofstream(dir / "DRAFTS" / "IDEA.md", std::ios::binary) << text;
    if (state.range(0)) {
        for (const char* part : {"original/clip.mp4", "thumbnails/clip.jpg", "transcripts/a.txt"}) {
            fs::create_directories((dir / "MEDIA" / "IDEA" / part).parent_path());
            std::ofstream(dir / "MEDIA" / "IDEA" / part) << "x";
        }
    }
    for (auto _ : state) {
        auto record = ideas::parseDraft(dir / "DRAFTS" / "IDEA.md", dir / "MEDIA");
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    fs::remove_all(dir);
}
// Without and with a media folder of three files.
BENCHMARK(BM_ParseDraftFile)->Arg(0)->Arg(1);

void BM_TitleToFilename(benchmark::State& state) {
    static const std::string titles[] = {
        "My big idea!",
        "Café  au lait — a naïve façade for the über-weekend market, v2.0 (draft)",
        std::string(200, 'x') + " " + std::string(200, 'y'),
    };
    const std::string& title = titles[state.range(0)];
    for (auto _ : state) {
        auto name = ideas::titleToFilename(title);
        benchmark::DoNotOptimize(name);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * title.size()));
}
// Short ASCII, mixed Unicode punctuation, long.
BENCHMARK(BM_TitleToFilename)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
