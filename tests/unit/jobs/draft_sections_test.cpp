// The transcript's draft and prompt forms.
#include "jobs/draft_sections.h"

#include <gtest/gtest.h>

#include "core/fs.h"
#include "support/temp_dir.h"

namespace zephra {
namespace {

namespace fs = std::filesystem;

TEST(DraftSectionsTest, TranscriptCuts) {
    const std::string note = "\n\n*[...truncated — full transcript in MEDIA/]*";
    const std::string exact(3000, 'a');
    EXPECT_EQ(draftTranscript(exact), exact);
    EXPECT_EQ(draftTranscript(exact + "b"), exact + note);
    // Characters, not bytes: 3000 two-byte letters stay whole, the 3001st goes.
    std::string wide;
    for (int i = 0; i < 3000; ++i) wide += "\xc3\xa9";
    EXPECT_EQ(draftTranscript(wide), wide);
    EXPECT_EQ(draftTranscript(wide + "\xc3\xa9"), wide + note);

    const std::string prompt(8000, 'p');
    EXPECT_EQ(promptTranscript(prompt), prompt);
    EXPECT_EQ(promptTranscript(prompt + "q"), prompt + "\n\n[...truncated...]");
}

}  // namespace
}  // namespace zephra
