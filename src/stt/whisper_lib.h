// WhisperLib: the whisper.cpp shared library bound at run time. A binding exists only when every
// function below is exported; contexts it creates must be released with free().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stt/shared_library.h"

namespace zephra {

class WhisperLib {
  public:
    // Room for the library's parameter structure (a few hundred bytes in every release), handed
    // over by value.
    static constexpr std::size_t kParamBlockSize = 1024;
    // Aligned like the library's own structure (pointers, doubles) so it can read it in place.
    struct alignas(16) ParamBlock {
        unsigned char bytes[kParamBlockSize];
    };

    // File names tried in a directory, this platform's first; the first is also the name given
    // to the system's library search.
    static std::vector<std::string> fileNames();

    // Loads {directory}/{file name} when such a file exists, else the library by bare name
    // through the system's search; nothing when neither gives a complete binding.
    static std::unique_ptr<WhisperLib> tryLoad(const std::filesystem::path& directory);
    // Throws std::invalid_argument "Whisper shared library not found at: {path}" when the file
    // does not exist, std::runtime_error when it cannot be opened or lacks a symbol.
    static std::unique_ptr<WhisperLib> load(const std::filesystem::path& path);
    // Opens and binds by name through the system's library search; throws like load.
    static std::unique_ptr<WhisperLib> loadByName(const std::string& name);

    // A context for the model file; nullptr when the library could not load it.
    void* initFromFile(const std::string& modelPath) const;
    void free(void* context) const;
    // Runs recognition over 16 kHz mono float samples with parameterBlock(abort); 0 means
    // success. A library whose parameter layout is verified reads abort before and after each
    // encoder pass and after each decoder step, and ends early once it is set (a non-zero code,
    // or 0 with the windows done so far when it ends before an encoder pass).
    int full(void* context, const float* samples, int count,
             const std::atomic<bool>* abort = nullptr) const;
    int fullNSegments(void* context) const;
    // UTF-8 text of one segment (owned by the library; copied here).
    std::string segmentText(void* context, int index) const;
    std::int64_t segmentT0(void* context, int index) const;
    std::int64_t segmentT1(void* context, int index) const;

    // The library's own defaults for greedy sampling, then: strategy 0 at byte 0, the thread
    // count at byte 4, a maximum text context of 16384 at byte 8. When the layout is verified
    // also: no language (the library detects it), no progress or timestamps printed, and the
    // abort and encoder-begin callbacks reading abort when one is given.
    ParamBlock parameterBlock(const std::atomic<bool>* abort = nullptr) const;
    // True when the library's defaults, read back at load, match the parameter layout this
    // program knows (whisper_params_layout.h), so that fields past the first three may be set.
    bool layoutVerified() const { return layoutVerified_; }
    // Half the processors, at least 1, at most 8.
    static int threadCount(unsigned processors);

    const std::string& source() const { return library_->name(); }

  private:
    using InitFromFile = void* (*)(const char*);
    using Free = void (*)(void*);
    using FullNSegments = std::int32_t (*)(void*);
    using SegmentText = const char* (*)(void*, std::int32_t);
    using SegmentTime = std::int64_t (*)(void*, std::int32_t);
    // Structures larger than two registers travel through memory on the supported ABIs (x86-64
    // System V: copied to the stack or returned through a hidden pointer; AArch64: passed and
    // returned by reference), so a larger block carries the library's structure in its leading
    // bytes.
    using Full = std::int32_t (*)(void*, ParamBlock, const float*, std::int32_t);
    using DefaultParams = ParamBlock (*)(std::int32_t);

    explicit WhisperLib(std::unique_ptr<SharedLibrary> library);

    std::unique_ptr<SharedLibrary> library_;
    InitFromFile initFromFile_;
    Free free_;
    FullNSegments fullNSegments_;
    SegmentText segmentText_;
    SegmentTime segmentT0_;
    SegmentTime segmentT1_;
    Full full_;
    DefaultParams defaultParams_;
    bool layoutVerified_ = false;
};

}  // namespace zephra
