// A speech service in a temporary application directory, with helpers to install the test
// stand-ins (libraries, whisper program) and model files the way a user would.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "stt/stt_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tools/tool_resolver.h"

namespace zephra::test {

class SttFixture : public ::testing::Test {
  protected:
    SttFixture()
        : app_(temp_.path() / "app"),
          resolver_(app_, temp_.path() / "bundle-tools"),
          whisperLog_("FAKE_WHISPER_LOG", (temp_.path() / "whisper.log").string()),
          voskLog_("FAKE_VOSK_LOG", (temp_.path() / "vosk.log").string()),
          cliLog_("FAKE_WHISPER_CLI_LOG", (temp_.path() / "cli.log").string()) {
        std::filesystem::create_directories(app_);
    }

    SttService& service() {
        // No shipped engine: what a build configured with ZEPHRA_WHISPER_SOURCE put beside the
        // test programs stays out of these tests.
        if (!service_) {
            service_ = std::make_unique<SttService>(app_ / "models", resolver_, "base",
                                                    ModelHosts{}, std::filesystem::path());
        }
        return *service_;
    }

    // The stand-in libraries where the service looks: the application directory.
    void installWhisperLib(const char* library = FAKE_WHISPER_LIB) {
        std::filesystem::copy_file(library, app_ / "libwhisper.so",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void installVoskLib(const char* library = FAKE_VOSK_LIB) {
        std::filesystem::copy_file(library, app_ / "libvosk.so",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The stand-in whisper program as the bundler installs it.
    std::filesystem::path installWhisperCli() {
        const auto target = app_ / "tools" / "whisper";
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(FAKE_WHISPER_CLI, target,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(target.c_str(), 0755);
        return target;
    }
    std::filesystem::path addWhisperModel(const std::string& name) {
        // The path has to agree with app_ / "models", the folder handed to the service: "small"
        // becomes app/models/whisper/ggml-small.bin.
        return temp_.write("app/models/whisper/ggml-" + name + ".bin", "GGML");
    }
    std::filesystem::path addVoskModel(const std::string& name) {
        // Two steps up from conf/model.conf give the model's own folder, which is what a test
        // compares with the path in the service's messages.
        return temp_.write("app/models/vosk/" + name + "/conf/model.conf", "--x")
            .parent_path()
            .parent_path();
    }

    std::filesystem::path whisperLogFile() const { return temp_.path() / "whisper.log"; }
    std::filesystem::path voskLogFile() const { return temp_.path() / "vosk.log"; }
    std::filesystem::path cliLogFile() const { return temp_.path() / "cli.log"; }

    // Declaration order matters: temp_ comes first because the initialisers of the members below
    // read its path, and service_ comes last so that it is destroyed before the resolver it was
    // given.
    TempDir temp_;
    std::filesystem::path app_;
    ToolResolver resolver_;
    ScopedEnv whisperLog_;
    ScopedEnv voskLog_;
    ScopedEnv cliLog_;
    std::unique_ptr<SttService> service_;
};

}  // namespace zephra::test
