/*
 * Locates a built speech engine under the build folder and copies its pieces to where a test needs
 * them. realWhisper() hands out an engine only when the stamp, the library, the program and the
 * model are all present, so the two install methods, which copy from the same root, rely on a
 * value it returned.
 */
#include "support/real_whisper.h"

#include <system_error>

namespace zephra::test {

namespace fs = std::filesystem;

std::optional<RealWhisper> realWhisper() {
    RealWhisper engine{fs::path(ZEPHRA_BUILD_DIR) / "third_party" / "whisper"};
    // The error_code overloads count a failed lookup as absent instead of throwing.
    std::error_code ec;
    if (!fs::exists(engine.root / "stamp", ec) || !fs::exists(engine.library(), ec) ||
        !fs::exists(engine.cli(), ec) || !fs::exists(engine.model(), ec)) {
        return std::nullopt;
    }
    return engine;
}

std::string speechNotReadyMessage() {
    std::error_code ec;
    if (fs::exists(fs::path(ZEPHRA_BUILD_DIR) / "lib" / "zephrahold" / "libwhisper.so", ec)) {
        return "No speech model is downloaded yet. Download a speech model in Settings → Speech "
               "models.";
    }
    return "The speech engine is not installed. Install the server package with its speech engine "
           "(libwhisper.so), then download a speech model in Settings → Speech models.";
}

void RealWhisper::installLibrary(const fs::path& dir) const {
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(libraryDir())) {
        const std::string name = entry.path().filename().string();
        // Matching ".so" anywhere in the name lets "libx.so.1" through as well as "libx.so".
        if (name.find(".so") == std::string::npos) continue;
        // Versioned names are links to one file; copying follows them, so each name is a file.
        fs::copy_file(entry.path(), dir / name, fs::copy_options::overwrite_existing);
    }
}

// The name "tiny" gives whisper/ggml-tiny.bin under modelsDir; an existing file there is
// overwritten.
fs::path RealWhisper::installModel(const fs::path& modelsDir, const std::string& name) const {
    const fs::path target = modelsDir / "whisper" / ("ggml-" + name + ".bin");
    fs::create_directories(target.parent_path());
    fs::copy_file(model(), target, fs::copy_options::overwrite_existing);
    return target;
}

}  // namespace zephra::test
