// The layout of whisper.cpp's parameter structure (whisper_full_params) as the 1.7 releases and
// their LP64 builds lay it out, and a check that a loaded library really uses it: the library's
// greedy defaults are read back at known offsets. Only a library that passes gets the fields
// beyond the first three set (language, printing, the abort callback); for any other the program
// writes nothing past byte 12.
#pragma once

#include <cstddef>

namespace zephra::whisper_params {

inline constexpr std::size_t kStrategy = 0;
inline constexpr std::size_t kThreads = 4;
inline constexpr std::size_t kMaxTextContext = 8;
inline constexpr std::size_t kPrintProgress = 25;
inline constexpr std::size_t kPrintTimestamps = 27;
inline constexpr std::size_t kLanguage = 96;
inline constexpr std::size_t kEncoderBeginCallback = 184;
inline constexpr std::size_t kEncoderBeginCallbackData = 192;
inline constexpr std::size_t kAbortCallback = 200;
inline constexpr std::size_t kAbortCallbackData = 208;
// Bytes up to and including the last field (grammar_penalty).
inline constexpr std::size_t kKnownSize = 260;

// True when block (the structure whisper_full_default_params(0) returned, in its leading bytes)
// holds the greedy defaults of the known layout at their offsets: the integers, flags and floats
// before and after the callbacks, and every callback slot empty.
bool matchesKnownLayout(const unsigned char* block, std::size_t size);

}  // namespace zephra::whisper_params
