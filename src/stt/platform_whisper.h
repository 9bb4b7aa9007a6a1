// PlatformWhisper: the transcription call of the pipeline, handed to the speech service (which
// picks the backend). Without a speech service it is unavailable and every call fails.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "stt/stt_types.h"

namespace zephra {

class SttService;

class PlatformWhisper {
  public:
    // stt may be null (the speech service failed to start).
    explicit PlatformWhisper(SttService* stt) : stt_(stt) {}

    // True when there is a speech service and it has a usable backend.
    bool isAvailable() const;
    // Fails with "No STT service configured for desktop" without a speech service.
    boost::asio::awaitable<TranscriptionResult> transcribeFile(std::string audioPath,
                                                               std::string outputDir,
                                                               std::string modelName);

  private:
    SttService* stt_;
};

}  // namespace zephra
