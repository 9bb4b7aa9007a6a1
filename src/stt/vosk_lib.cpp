/*
 * Loads the Vosk library at run time and forwards calls to its C functions. The load functions
 * open the library and the constructor resolves every symbol, so an existing object is ready to
 * use. It keeps no recognition state: the caller holds the model and recognizer handles, creates a
 * model before a recognizer, and must free both while this object still lives, since the function
 * pointers lead into the loaded library.
 */
#include "stt/vosk_lib.h"

#include <stdexcept>
#include <system_error>

namespace zephra {

std::vector<std::string> VoskLib::fileNames() {
#ifdef __APPLE__
    return {"libvosk.dylib", "libvosk.so"};
#else
    return {"libvosk.so", "libvosk.dylib"};
#endif
}

// library_ is declared first, so it's set before the require calls that use it and released last.
// If a symbol is missing, the exception also destroys library_.
VoskLib::VoskLib(std::unique_ptr<SharedLibrary> library)
    : library_(std::move(library)),
      modelNew_(reinterpret_cast<ModelNew>(library_->require("vosk_model_new"))),
      modelFree_(reinterpret_cast<Free>(library_->require("vosk_model_free"))),
      recognizerNew_(reinterpret_cast<RecognizerNew>(library_->require("vosk_recognizer_new"))),
      recognizerFree_(reinterpret_cast<Free>(library_->require("vosk_recognizer_free"))),
      acceptWaveform_(
          reinterpret_cast<AcceptWaveform>(library_->require("vosk_recognizer_accept_waveform"))),
      result_(reinterpret_cast<Result>(library_->require("vosk_recognizer_result"))),
      finalResult_(reinterpret_cast<Result>(library_->require("vosk_recognizer_final_result"))),
      setLogLevel_(reinterpret_cast<SetLogLevel>(library_->require("vosk_set_log_level"))) {}

std::unique_ptr<VoskLib> VoskLib::load(const std::filesystem::path& path) {
    std::error_code ec;
    // With the error_code overload, a path that can't be examined counts as missing too.
    if (!std::filesystem::exists(path, ec)) {
        throw std::invalid_argument("Vosk shared library not found at: " + path.string());
    }
    // The constructor is private, so std::make_unique can't reach it.
    return std::unique_ptr<VoskLib>(new VoskLib(SharedLibrary::open(path.string())));
}

// No existence check here: a bare name is looked up by the system loader and needn't be a path.
std::unique_ptr<VoskLib> VoskLib::loadByName(const std::string& name) {
    return std::unique_ptr<VoskLib>(new VoskLib(SharedLibrary::open(name)));
}

std::unique_ptr<VoskLib> VoskLib::tryLoad(const std::filesystem::path& directory) {
    // The lambda is written inside the member because only there may the private constructor be
    // called.
    return tryLoadLibrary<VoskLib>(directory, fileNames(), [](const std::string& pathOrName) {
        return std::unique_ptr<VoskLib>(new VoskLib(SharedLibrary::open(pathOrName)));
    });
}

void* VoskLib::modelNew(const std::string& path) const {
    const std::string text(path);
    return modelNew_(text.c_str());
}

void VoskLib::modelFree(void* model) const {
    modelFree_(model);
}

void* VoskLib::recognizerNew(void* model) const {
    return recognizerNew_(model, kSampleRate);
}

void VoskLib::recognizerFree(void* recognizer) const {
    recognizerFree_(recognizer);
}

// length counts bytes, not samples: 100 ms of 16-bit mono audio at 16 kHz is 3200.
int VoskLib::acceptWaveform(void* recognizer, const std::uint8_t* data, int length) const {
    return acceptWaveform_(recognizer, data, length);
}

// Vosk owns the returned text and may reuse it on the recognizer's next call, hence the copy. Null
// becomes an empty string.
std::string VoskLib::result(void* recognizer) const {
    const char* text = result_(recognizer);
    return text ? std::string(text) : std::string();
}

// Flushes the audio still buffered, so it belongs after the last acceptWaveform call.
std::string VoskLib::recognizerFinalResult(void* recognizer) const {
    const char* text = finalResult_(recognizer);
    return text ? std::string(text) : std::string();
}

void VoskLib::setLogLevel(int level) const {
    setLogLevel_(level);
}

}  // namespace zephra
