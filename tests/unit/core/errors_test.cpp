// The failure helpers the HTTP answers rely on: a full disk recognised whatever layer wrapped it,
// and file errors told to a client without the server's paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"

using namespace zephra;

// Covers two ways of telling: by error code where the exception carries one, and by message text
// for a plain runtime_error.
TEST(Errors, DiskFullIsRecognisedThroughEveryWrapper) {
    EXPECT_TRUE(isDiskFull(std::system_error(ENOSPC, std::generic_category(), "write")));
    // A used-up quota counts as a full disk too.
    EXPECT_TRUE(isDiskFull(std::system_error(EDQUOT, std::system_category(), "write")));
    // filesystem_error derives from std::system_error, so its code can be read the same way.
    EXPECT_TRUE(isDiskFull(std::filesystem::filesystem_error(
        "create_directories", "/data/MEDIA", std::make_error_code(std::errc::no_space_on_device))));
    EXPECT_TRUE(isDiskFull(
        std::runtime_error("Cannot write file, path = '/data/A.md' (No space left on device)")));
    EXPECT_TRUE(isDiskFull(std::runtime_error("database or disk is full")));
    EXPECT_FALSE(isDiskFull(std::system_error(EACCES, std::generic_category(), "open")));
    // Same opening as the accepted message above but another reason in the brackets, so the
    // opening must not decide.
    EXPECT_FALSE(isDiskFull(std::runtime_error("Cannot write file, path = '/data/A.md' (I/O)")));
    EXPECT_FALSE(isDiskFull(std::invalid_argument("No space")));
}

TEST(Errors, MessagesLoseTheirPaths) {
    struct Case {
        const char* message;
        const char* told;
    };
    // The path part goes and a bracketed reason after it stays. In the "it's here" row the path
    // holds a quote itself: stopping at the first one would leave "s here'" in the text, so the
    // cut must reach the last quote.
    const Case cases[] = {
        {"Cannot write file, path = '/srv/data/DRAFTS/A.md' (No space left on device)",
         "Cannot write file (No space left on device)"},
        {"No space left on device, path = '/srv/data/MEDIA/.upload-1'", "No space left on device"},
        {"Odd name, path = '/srv/it's here' (Permission denied)", "Odd name (Permission denied)"},
        {"Nothing to hide", "Nothing to hide"},
    };
    for (const auto& c : cases) EXPECT_EQ(withoutPath(c.message), c.told) << c.message;
}

TEST(Errors, InvalidFieldNamesTheField) {
    // what() puts the field in quotes before the message, while field() gives it back bare.
    const InvalidField e("drafts[2].filename", "must be text");
    EXPECT_STREQ(e.what(), "'drafts[2].filename' must be text");
    EXPECT_EQ(e.field(), "drafts[2].filename");
}
