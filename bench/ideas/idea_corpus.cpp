/*
 * Builds numbered drafts from the built-in template and writes them to disk, with media folders
 * for some. Each draft seeds its own generator from its number, so its content does not depend on
 * which drafts were made before it. The writing loop takes the title back out of the finished text
 * to name the file, and the media folder is named after that file.
 */
#include "idea_corpus.h"

#include <fmt/format.h>

#include <fstream>
#include <random>

#include "ideas/draft_template.h"
#include "ideas/file_names.h"

namespace zephra::bench {

namespace {

const char* const kWords[] = {
    "capture", "voice",   "memo",      "garden",  "budget",  "sensor", "bicycle",   "recipe",
    "podcast", "archive", "neighbour", "solar",   "library", "market", "weekend",   "journal",
    "teacher", "museum",  "harbour",   "lantern", "network", "pocket", "ticket",    "workshop",
    "café",    "über",    "naïve",     "façade",  "plan",    "sketch", "prototype", "launch",
};

std::string words(std::mt19937& rng, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) {
        if (k) out += ' ';
        out += kWords[rng() % std::size(kWords)];
    }
    return out;
}

}  // namespace

std::string corpusDraft(int i) {
    // The unsigned product wraps modulo 2^32, and since the multiplier is odd, different numbers
    // give different seeds: 0 gives 17, 1 gives 2654435778.
    std::mt19937 rng(static_cast<unsigned>(i) * 2654435761u + 17);
    const std::string title = fmt::format("Idea {} {}", i, words(rng, 3));
    const std::string pitch = "*" + words(rng, 14) + ".*";
    ideas::DraftFields fields{title, "", pitch, i % 7 == 0 ? words(rng, 12) : ""};
    std::string text = ideas::fillTemplate(ideas::kBuiltInTemplate, fields, "2026-01-05");
    text = fmt::format("{}\n**Tags:** {}, {}\n", text, kWords[rng() % 8], kWords[8 + rng() % 8]);
    if (i % 2 == 0) {
        // The template must hold this exact line: without it find() returns npos and replace()
        // throws std::out_of_range.
        const std::string from = "*   **Utility:** [0-10]";
        text.replace(text.find(from), from.size(), fmt::format("*   **Utility:** {}", rng() % 11));
    }
    text += "\n## Notes\n\n";
    while (text.size() < 1900) text += words(rng, 12) + ".\n";
    if (i % 25 == 0) text += "\nUNCERTAIN INTERPRETATION\n";
    return text;
}

void writeCorpus(const std::filesystem::path& dataDir, int count, int mediaEvery) {
    namespace fs = std::filesystem;
    fs::create_directories(dataDir / "DRAFTS");
    for (int i = 0; i < count; ++i) {
        const std::string text = corpusDraft(i);
        const std::string title = text.substr(2, text.find('\n') - 2);
        const std::string name = ideas::titleToFilename(title);
        std::ofstream(dataDir / "DRAFTS" / name, std::ios::binary) << text;
        // The test for a positive mediaEvery comes first, so 0 turns media off instead of dividing
        // by zero; 10 picks drafts 0, 10, 20.
        if (mediaEvery > 0 && i % mediaEvery == 0) {
            // Cuts the three characters of the ".md" ending, so IDEA.md gets the folder
            // MEDIA/IDEA.
            const fs::path media = dataDir / "MEDIA" / name.substr(0, name.size() - 3);
            for (const char* part :
                 {"original/clip.mp4", "thumbnails/clip.jpg", "transcripts/clip.txt"}) {
                fs::create_directories((media / part).parent_path());
                std::ofstream(media / part, std::ios::binary) << "media bytes of " << name;
            }
        }
    }
}

}  // namespace zephra::bench
