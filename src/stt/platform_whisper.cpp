/*
 * Passes transcription calls on to the speech service and guards against its absence.
 */
#include "stt/platform_whisper.h"

#include "core/errors.h"
#include "stt/stt_service.h"

namespace zephra {

bool PlatformWhisper::isAvailable() const {
    return stt_ && stt_->selectBestBackend().has_value();
}

// The strings are taken by value so that the coroutine owns them while suspended; the failure
// below surfaces when the result is awaited.
boost::asio::awaitable<TranscriptionResult> PlatformWhisper::transcribeFile(std::string audioPath,
                                                                            std::string outputDir,
                                                                            std::string modelName) {
    if (!stt_) throw BadState("No STT service configured for desktop");
    co_return co_await stt_->transcribeFile(audioPath, outputDir, modelName);
}

}  // namespace zephra
