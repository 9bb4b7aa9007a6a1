// bench_ideas_corpus DATA_DIR [COUNT [MEDIA_EVERY]]: writes a synthetic idea store for benchmarks.
#include <cstdlib>
#include <iostream>

#include "idea_corpus.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: bench_ideas_corpus DATA_DIR [COUNT [MEDIA_EVERY]]\n";
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int mediaEvery = argc > 3 ? std::atoi(argv[3]) : 10;
    zephra::bench::writeCorpus(argv[1], count, mediaEvery);
    return 0;
}
