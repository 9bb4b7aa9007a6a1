/*
 * Binds the whisper.cpp library at run time and runs recognition through it. Loading resolves
 * every symbol and then compares the library's default parameters with the known layout; that
 * result decides how many fields parameterBlock may change for each run. A caller creates a
 * context with initFromFile, passes samples to full, reads the segments by index and finally frees
 * the context. Segments live in the context, so they must be read before it is freed or used for
 * another run.
 */
#include "stt/whisper_lib.h"

#include "stt/whisper_params_layout.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace zephra {

#if !defined(__x86_64__) && !defined(__aarch64__)
#error "Passing the whisper parameter block by value is only worked out for x86-64 and AArch64"
#endif

std::vector<std::string> WhisperLib::fileNames() {
#ifdef __APPLE__
    return {"libwhisper.dylib", "libwhisper.so"};
#else
    return {"libwhisper.so", "libwhisper.dylib"};
#endif
}

// library_ is declared first and so is ready for each require call below; a missing symbol throws
// and releases it again.
WhisperLib::WhisperLib(std::unique_ptr<SharedLibrary> library)
    : library_(std::move(library)),
      initFromFile_(reinterpret_cast<InitFromFile>(library_->require("whisper_init_from_file"))),
      free_(reinterpret_cast<Free>(library_->require("whisper_free"))),
      fullNSegments_(reinterpret_cast<FullNSegments>(library_->require("whisper_full_n_segments"))),
      segmentText_(
          reinterpret_cast<SegmentText>(library_->require("whisper_full_get_segment_text"))),
      segmentT0_(reinterpret_cast<SegmentTime>(library_->require("whisper_full_get_segment_t0"))),
      segmentT1_(reinterpret_cast<SegmentTime>(library_->require("whisper_full_get_segment_t1"))),
      full_(reinterpret_cast<Full>(library_->require("whisper_full"))),
      defaultParams_(
          reinterpret_cast<DefaultParams>(library_->require("whisper_full_default_params"))) {
    // Asks for the greedy defaults (0), the same set the layout check was written for; another
    // strategy has other defaults and wouldn't match.
    const auto defaults = std::make_unique<ParamBlock>(defaultParams_(0));
    layoutVerified_ = whisper_params::matchesKnownLayout(defaults->bytes, kParamBlockSize);
}

std::unique_ptr<WhisperLib> WhisperLib::load(const std::filesystem::path& path) {
    std::error_code ec;
    // Separates a missing file from one that exists but can't be loaded; the latter fails in
    // SharedLibrary::open or in the constructor.
    if (!std::filesystem::exists(path, ec)) {
        throw std::invalid_argument("Whisper shared library not found at: " + path.string());
    }
    return std::unique_ptr<WhisperLib>(new WhisperLib(SharedLibrary::open(path.string())));
}

std::unique_ptr<WhisperLib> WhisperLib::loadByName(const std::string& name) {
    return std::unique_ptr<WhisperLib>(new WhisperLib(SharedLibrary::open(name)));
}

std::unique_ptr<WhisperLib> WhisperLib::tryLoad(const std::filesystem::path& directory) {
    // The private constructor is reachable from this lambda but not from tryLoadLibrary itself.
    return tryLoadLibrary<WhisperLib>(directory, fileNames(), [](const std::string& pathOrName) {
        return std::unique_ptr<WhisperLib>(new WhisperLib(SharedLibrary::open(pathOrName)));
    });
}

void* WhisperLib::initFromFile(const std::string& modelPath) const {
    const std::string text(modelPath);  // a NUL-terminated copy, gone after the call
    return initFromFile_(text.c_str());
}

void WhisperLib::free(void* context) const {
    free_(context);
}

// 12 processors give 6 threads and 32 give 8. Both 1 and 0, which hardware_concurrency returns
// when the number is unknown, are raised to 1.
int WhisperLib::threadCount(unsigned processors) {
    return std::clamp(static_cast<int>(processors / 2), 1, 8);
}

namespace {

// T fixes how many bytes are written, so callers name it explicitly: a plain 0 would be a
// four-byte int and would overwrite the fields next to a one-byte flag.
template <class T>
void put(WhisperLib::ParamBlock& block, std::size_t offset, T value) {
    std::memcpy(block.bytes + offset, &value, sizeof value);
}

// The library's abort callback (bool (*)(void*)), read after each encoder pass and decoder step:
// true ends the computation.
bool abortRequested(void* flag) {
    // Relaxed order is enough because the flag is the whole message; no other data is published
    // through it.
    return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
}

// The library's encoder-begin callback (bool (*)(context, state, void*)), read before each
// window's encoder pass: false ends the recognition before that pass.
bool encoderMayBegin(void*, void*, void* flag) {
    // The sense is the reverse of the abort callback: a set flag must return false here to stop.
    return !abortRequested(flag);
}

}  // namespace

WhisperLib::ParamBlock WhisperLib::parameterBlock(const std::atomic<bool>* abort) const {
    namespace layout = whisper_params;
    // Starting from the library's own defaults leaves every field not set below at a value the
    // library chose.
    ParamBlock block = defaultParams_(0);  // greedy sampling
    put<std::int32_t>(block, layout::kStrategy, 0);
    put<std::int32_t>(block, layout::kThreads, threadCount(std::thread::hardware_concurrency()));
    put<std::int32_t>(block, layout::kMaxTextContext, 16384);
    // With an unknown layout, later offsets could hit other fields, so only the three leading
    // integers are set. The abort flag is then not installed, and the run goes on to its end.
    if (!layoutVerified_) return block;
    // Replaces the default language text; null makes the library detect the language.
    put<const char*>(block, layout::kLanguage, nullptr);
    // A verified layout has this flag and the next one at 1, which would make the library print
    // during recognition.
    put<unsigned char>(block, layout::kPrintProgress, 0);
    put<unsigned char>(block, layout::kPrintTimestamps, 0);
    // The block stores the raw address, so the flag must outlive every run that uses the block.
    // Without a flag the callback slots keep the null defaults confirmed by the layout check.
    if (abort) {
        using AbortCallback = bool (*)(void*);
        using EncoderBeginCallback = bool (*)(void*, void*, void*);
        put<AbortCallback>(block, layout::kAbortCallback, &abortRequested);
        put<const void*>(block, layout::kAbortCallbackData, abort);
        put<EncoderBeginCallback>(block, layout::kEncoderBeginCallback, &encoderMayBegin);
        put<const void*>(block, layout::kEncoderBeginCallbackData, abort);
    }
    return block;
}

int WhisperLib::full(void* context, const float* samples, int count,
                     const std::atomic<bool>* abort) const {
    // The block is built anew for each run, so one run's abort flag never carries over to the
    // next.
    auto block = std::make_unique<ParamBlock>(parameterBlock(abort));
    return full_(context, *block, samples, count);
}

int WhisperLib::fullNSegments(void* context) const {
    return fullNSegments_(context);
}

// index runs from 0 to fullNSegments() - 1. A null text becomes an empty string.
std::string WhisperLib::segmentText(void* context, int index) const {
    const char* text = segmentText_(context, index);
    return text ? std::string(text) : std::string();
}

// whisper.cpp counts segment times in hundredths of a second: 150 means 1.5 s after the start of
// the samples.
std::int64_t WhisperLib::segmentT0(void* context, int index) const {
    return segmentT0_(context, index);
}

std::int64_t WhisperLib::segmentT1(void* context, int index) const {
    return segmentT1_(context, index);
}

}  // namespace zephra
