// Resident memory of the drafts catalogue alone (no server, no search index): reads a data
// folder's drafts the way the server does (the listing written to /dev/null, the media counted,
// the pages' orders made) and prints the resident memory before and after.
//
//   bench_catalogue_memory DATA_DIR
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "ideas/idea_catalogue.h"

namespace {

double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: bench_catalogue_memory DATA_DIR\n";
        return 2;
    }
    const std::filesystem::path data = argv[1];
    const double before = residentMiB();
    zephra::ideas::IdeaCatalogue catalogue(data / "DRAFTS", data / "PACKAGES", data / "MEDIA");
    auto& drafts = catalogue.drafts();
    auto& media = catalogue.media();
    auto plan = drafts.planScan(true);
    media.beginPass();
    plan->media = media.nonEmptyCounts();
    std::uint64_t bytes = 0;
    const zephra::ideas::DraftCatalogue::Sink sink = [&](std::string_view piece) {
        bytes += piece.size();
    };
    drafts.applyScan(*plan, zephra::ideas::DraftCatalogue::runScan(*plan, &sink));
    plan.reset();
    drafts.generation(media);
    const double listed = residentMiB();
    using Order = zephra::ideas::DraftCatalogue::Order;
    const auto byName = drafts.items(Order::Name);
    const auto newest = drafts.items(Order::Newest);
    const double ordered = residentMiB();
    ::malloc_trim(0);
    std::printf("%zu drafts, listing of %llu bytes\n", byName->size(),
                static_cast<unsigned long long>(bytes));
    std::printf(
        "resident: %.1f MiB before, %.1f after the listing, %.1f with two orders, %.1f "
        "after malloc_trim\n",
        before, listed, ordered, residentMiB());
    std::printf("per draft: %.0f bytes\n",
                (ordered - before) * 1024 * 1024 / static_cast<double>(byName->size()));
    return 0;
}
