#include "stt/whisper_params_layout.h"

#include <cstdint>
#include <cstring>

namespace zephra::whisper_params {

namespace {

template <class T>
T read(const unsigned char* block, std::size_t offset) {
    T value;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

struct IntField {
    std::size_t offset;
    std::int32_t value;
};

struct FloatField {
    std::size_t offset;
    float value;
};

struct FlagField {
    std::size_t offset;
    unsigned char value;
};

// whisper_full_default_params(WHISPER_SAMPLING_GREEDY); the thread count (byte 4) depends on the
// machine and is not compared.
constexpr IntField kInts[] = {
    {kStrategy, 0}, {kMaxTextContext, 16384}, {12, 0},  // offset_ms
    {16, 0},                                            // duration_ms
    {40, 0},                                            // max_len
    {48, 0},                                            // max_tokens
    {56, 0},                                            // audio_ctx
    {88, 0},                                            // prompt_n_tokens
    {136, 5},                                           // greedy.best_of
    {140, -1},                                          // beam_search.beam_size
};

constexpr FlagField kFlags[] = {
    {20, 0},                // translate
    {21, 1},                // no_context
    {22, 0},                // no_timestamps
    {kPrintProgress, 1},    // print_progress
    {26, 0},                // print_realtime
    {kPrintTimestamps, 1},  // print_timestamps
    {104, 0},               // detect_language
    {105, 1},               // suppress_blank
    {106, 0},               // suppress_nst
};

// Exact binary values: the library writes these literals.
constexpr FloatField kFloats[] = {
    {32, 0.01f},    // thold_pt
    {36, 0.01f},    // thold_ptsum
    {108, 0.0f},    // temperature
    {112, 1.0f},    // max_initial_ts
    {116, -1.0f},   // length_penalty
    {120, 0.2f},    // temperature_inc
    {124, 2.4f},    // entropy_thold
    {128, -1.0f},   // logprob_thold
    {132, 0.6f},    // no_speech_thold
    {144, -1.0f},   // beam_search.patience
    {256, 100.0f},  // grammar_penalty
};

// suppress_regex, initial_prompt, prompt_tokens (64..88); the eight callback and user-data slots
// and the grammar fields (152..256).
constexpr std::size_t kEmptyRanges[][2] = {{64, 88}, {152, 256}};

}  // namespace

bool matchesKnownLayout(const unsigned char* block, std::size_t size) {
    if (size < kKnownSize) return false;
    for (const auto& f : kInts) {
        if (read<std::int32_t>(block, f.offset) != f.value) return false;
    }
    for (const auto& f : kFlags) {
        if (block[f.offset] != f.value) return false;
    }
    for (const auto& f : kFloats) {
        if (std::memcmp(block + f.offset, &f.value, sizeof f.value) != 0) return false;
    }
    for (const auto& range : kEmptyRanges) {
        for (std::size_t i = range[0]; i < range[1]; ++i) {
            if (block[i] != 0) return false;
        }
    }
    // The language is a text the library owns ("en" by default): a pointer, never empty.
    return read<const void*>(block, kLanguage) != nullptr;
}

}  // namespace zephra::whisper_params
