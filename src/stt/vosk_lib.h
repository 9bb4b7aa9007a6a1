// VoskLib: the Vosk speech library bound at run time. A binding exists only when every function
// below is exported; models and recognizers it creates must be freed by the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stt/shared_library.h"

namespace zephra {

class VoskLib {
  public:
    static constexpr float kSampleRate = 16000.0f;

    // File names tried in a directory, this platform's first; the first is also the name given
    // to the system's library search.
    static std::vector<std::string> fileNames();

    static std::unique_ptr<VoskLib> tryLoad(const std::filesystem::path& directory);
    // Throws std::invalid_argument "Vosk shared library not found at: {path}" when the file does
    // not exist, std::runtime_error when it cannot be opened or lacks a symbol.
    static std::unique_ptr<VoskLib> load(const std::filesystem::path& path);
    static std::unique_ptr<VoskLib> loadByName(const std::string& name);

    // nullptr when the model folder cannot be loaded.
    void* modelNew(const std::string& path) const;
    void modelFree(void* model) const;
    // A recognizer at 16000 Hz; nullptr on failure.
    void* recognizerNew(void* model) const;
    void recognizerFree(void* recognizer) const;
    // 1 when an utterance ended with this piece.
    int acceptWaveform(void* recognizer, const std::uint8_t* data, int length) const;
    std::string result(void* recognizer) const;
    std::string recognizerFinalResult(void* recognizer) const;
    void setLogLevel(int level) const;

    const std::string& source() const { return library_->name(); }

  private:
    using ModelNew = void* (*)(const char*);
    using Free = void (*)(void*);
    using RecognizerNew = void* (*)(void*, float);
    using AcceptWaveform = std::int32_t (*)(void*, const std::uint8_t*, std::int32_t);
    using Result = const char* (*)(void*);
    using SetLogLevel = void (*)(std::int32_t);

    explicit VoskLib(std::unique_ptr<SharedLibrary> library);

    std::unique_ptr<SharedLibrary> library_;
    ModelNew modelNew_;
    Free modelFree_;
    RecognizerNew recognizerNew_;
    Free recognizerFree_;
    AcceptWaveform acceptWaveform_;
    Result result_;
    Result finalResult_;
    SetLogLevel setLogLevel_;
};

}  // namespace zephra
