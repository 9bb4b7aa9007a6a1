// Writes a zip of Markdown notes with YAML front matter as other Markdown note apps keep them,
// and (with --in-process) imports it into a fresh data folder with the importers' own code,
// printing notes per second for the reading (unpacking included) and the writing of the drafts.
//
//   bench_import --write-zip FILE [--notes N]
//   bench_import --in-process [--notes N]
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "backup/archive_io.h"
#include "ideas/draft_template.h"
#include "importers/note_import.h"

namespace fs = std::filesystem;
using namespace zephra;

namespace {

// Builds the archive in one pass, each note's text in memory before it is added. The generator has
// a constant seed, so the same build makes the same words for a given count and runs can be
// compared.
void writeZip(const fs::path& zip, int notes) {
    std::mt19937 gen(7);
    static const char* kWords[] = {"garden", "kite",  "startup", "robot", "recipe", "travel",
                                   "music",  "cloud", "paper",   "river", "lamp",   "market"};
    auto word = [&] { return std::string(kWords[gen() % 12]); };
    backup::ArchiveWriter w(zip, backup::ArchiveFormat::zip);
    for (int i = 0; i < notes; ++i) {
        const std::string title = fmt::format("{} {} note {}", word(), word(), i);
        std::string body;
        for (int p = 0; p < 6; ++p) {
            // A full stop follows the words at k = 8 and k = 17, so a paragraph has two sentences
            // of nine words and seven more words that run into the link.
            for (int k = 0; k < 25; ++k) body += word() + (k % 9 == 8 ? ". " : " ");
            body += fmt::format("See [[{} {}]].\n\n", word(), word());
        }
        // The day stops at 28 so that it exists in every month: note 30 gets month 7, day 3.
        const std::string text = fmt::format(
            "---\ntitle: \"{}\"\ntags: [{}, {}]\ncreated: 2024-{:02}-{:02}T10:00:00Z\naliases:\n"
            "  - n{}\n---\n\n{}",
            title, word(), word(), 1 + i % 12, 1 + i % 28, i, body);
        // Notes go round twenty folders, so note 45 becomes vault/folder5/note-45.md; the index in
        // the name keeps paths unique.
        w.addBytes(fmt::format("vault/folder{}/note-{}.md", i % 20, i), text);
    }
    w.finish();
}

}  // namespace

int main(int argc, char** argv) {
    int notes = 10000;
    fs::path zip;
    bool inProcess = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Taking the value moves i on, while a still holds the flag for the tests below. A flag
        // that comes last without its value is ignored.
        if (a == "--notes" && i + 1 < argc) notes = std::atoi(argv[++i]);
        if (a == "--write-zip" && i + 1 < argc) zip = argv[++i];
        if (a == "--in-process") inProcess = true;
    }
    // Writing a zip wins when both modes are given.
    if (!zip.empty()) {
        writeZip(zip, notes);
        std::cout << fmt::format("wrote {} notes to {} ({} bytes)\n", notes, zip.string(),
                                 fs::file_size(zip));
        return 0;
    }
    if (!inProcess) {
        std::cerr
            << "usage: bench_import --write-zip FILE [--notes N] | --in-process [--notes N]\n";
        return 2;
    }
    // The process id keeps runs at the same time out of each other's folders.
    const fs::path root =
        fs::temp_directory_path() / fmt::format("zephra-import-bench-{}", ::getpid());
    fs::create_directories(root / "DRAFTS");
    fs::create_directories(root / "work");
    // Made before the clock starts, so generating the notes is not part of the reading time.
    writeZip(root / "notes.zip", notes);
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const auto read = importers::readUpload(root / "notes.zip", "notes.zip",
                                            importers::NoteFormat::automatic, root / "work");
    const auto t1 = Clock::now();
    // Constructed after t1, so its setup counts as writing time.
    importers::DraftWriter writer(root / "DRAFTS", root / "MEDIA",
                                  std::string(ideas::kBuiltInTemplate), ideas::todayLocalDate());
    std::vector<importers::Outcome> problems;
    size_t written = 0;
    for (const auto& note : read.read.notes) {
        writer.write(note, problems);
        if (++written % 100 == 0) writer.flush();
    }
    // Covers the notes after the last full hundred (50 of 250), and comes before t2 so that its
    // cost is measured.
    writer.flush();
    const auto t2 = Clock::now();
    const double readS = std::chrono::duration<double>(t1 - t0).count();
    const double writeS = std::chrono::duration<double>(t2 - t1).count();
    // The overall rate divides by both phases: 10000 notes at 4 s and 5 s give 1111 notes/s. The
    // goal is only printed and does not affect the exit status.
    std::cout << fmt::format(
        "in-process: {} notes read (unpack + parse) in {:.2f} s, {} drafts written in {:.2f} s: "
        "{:.0f} notes/s overall (goal >= 1000)\n",
        read.read.notes.size(), readS, written, writeS, written / (readS + writeS));
    fs::remove_all(root);
    // The counter rises once per note read, so 1 means the reader returned a different number of
    // notes than the zip was given.
    return written == static_cast<size_t>(notes) ? 0 : 1;
}
