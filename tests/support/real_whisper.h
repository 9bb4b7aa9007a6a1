// The real whisper.cpp engine that scripts/whisper-build puts under build/third_party/whisper:
// libwhisper.so with its ggml libraries, whisper-cli, and the for-tests models (real file format,
// no trained weights, so recognition runs the whole real code path and returns meaningless text).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zephra::test {

struct RealWhisper {
    std::filesystem::path root;

    std::filesystem::path libraryDir() const { return root / "lib"; }
    std::filesystem::path library() const { return root / "lib" / "libwhisper.so"; }
    std::filesystem::path cli() const { return root / "bin" / "whisper-cli"; }
    std::filesystem::path model() const { return root / "models" / "for-tests-ggml-tiny.bin"; }

    // Copies libwhisper.so and the ggml libraries it loads (found through $ORIGIN) into dir.
    void installLibrary(const std::filesystem::path& dir) const;
    // Copies the for-tests model to {modelsDir}/whisper/ggml-{name}.bin, where the catalogue
    // places a downloaded model of that name.
    std::filesystem::path installModel(const std::filesystem::path& modelsDir,
                                       const std::string& name) const;
};

// The built engine; nothing when scripts/whisper-build has not built it (no source archive).
std::optional<RealWhisper> realWhisper();

// What the server built here says about speech before a model is downloaded: the engine is "not
// installed", unless the build was configured with ZEPHRA_WHISPER_SOURCE and put it beside the
// programs (lib/zephrahold), in which case only the model is missing.
std::string speechNotReadyMessage();

// Why a test of the real engine skips.
inline constexpr const char* kNoRealWhisper =
    "the real whisper.cpp engine is not built: scripts/whisper-build needs "
    "whisper.cpp-1.7.5.tar.gz (set ZEPHRA_VENDOR_DIR)";

}  // namespace zephra::test
