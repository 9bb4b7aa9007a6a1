// The real Vosk library (as its npm package ships it for Linux): every bound function is found,
// the service discovers it in the application directory, and a model folder it cannot read ends
// in the service's failure instead of a crash, again and again.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/fake_request.h"
#include "support/media_fixtures.h"
#include "unit/stt/stt_fixture.h"

using namespace zephra;
using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

class RealVosk : public SttFixture {
  protected:
    void SetUp() override {
        if (!fs::exists(REAL_VOSK_LIB)) GTEST_SKIP() << "no " << REAL_VOSK_LIB << " (npm ci)";
    }
};

}  // namespace

TEST_F(RealVosk, BindsEveryFunctionAndRefusesAMissingModelFolder) {
    auto lib = VoskLib::load(REAL_VOSK_LIB);
    ASSERT_TRUE(lib);
    lib->setLogLevel(-1);
    EXPECT_EQ(lib->modelNew((temp_.path() / "no-model-here").string()), nullptr);
}

TEST_F(RealVosk, TheServiceFindsTheLibraryAndFailsCleanlyOnAnUnreadableModel) {
    installVoskLib(REAL_VOSK_LIB);
    auto vosk = service()._checkVosk();
    EXPECT_FALSE(vosk.available);
    EXPECT_EQ(vosk.reason,
              "Library loaded but no Vosk models downloaded — download one via Model Manager");

    // A folder with a config but no acoustic model: listed as downloaded, refused by the library.
    const auto model = addVoskModel("vosk-model-small-en-us-0.15");
    vosk = service()._checkVosk();
    EXPECT_TRUE(vosk.available);
    EXPECT_EQ(vosk.reason, "Vosk FFI ready (1 model(s))");
    ASSERT_EQ(service().selectBestBackend(), SttBackend::vosk);

    const auto audio = makeTone(temp_.path() / "a.wav", 0.5);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            runAwaitable(service()._transcribeVosk(audio.string(), "vosk-model-small-en-us-0.15",
                                                   (temp_.path() / "out").string()));
            ADD_FAILURE() << "an unreadable model was accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(failureText(e),
                      "Bad state: Failed to load Vosk model from " + model.string());
        }
    }
}
