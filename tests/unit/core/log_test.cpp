// Log lines quote values from outside (idea names, peer messages, program output): their control
// characters are escaped, so no value can forge a second line or steer a terminal, while the
// blank lines a line opens with (the banner's) stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"

using namespace zephra;

namespace {

// Collects the lines the sink receives while it lives.
class CapturedLog {
  public:
    CapturedLog() {
        setLogSink([this](LogStream, std::string_view line) { lines_.emplace_back(line); });
    }
    ~CapturedLog() { setLogSink({}); }
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    std::vector<std::string> lines_;
};

}  // namespace

TEST(LogLines, ControlCharactersInValuesAreEscaped) {
    struct Case {
        std::string line;
        std::string written;
    };
    const Case cases[] = {
        {"Draft saved: Idea\n[OK] Users service", "Draft saved: Idea\\n[OK] Users service"},
        {"name\r\n[--] forged", "name\\r\\n[--] forged"},
        {"a\tb", "a\\tb"},
        {"colour \x1b[31mred", "colour \\x1b[31mred"},
        {std::string("nul \0 byte", 10), "nul \\x00 byte"},
        {"del \x7f", "del \\x7f"},
        {"\n  Web App:    http://127.0.0.1:8004", "\n  Web App:    http://127.0.0.1:8004"},
        {"\nZephrahold stopped.\nforged", "\nZephrahold stopped.\\nforged"},
        {"plain text, ümlauts and emoji \xf0\x9f\x92\xa1 stay",
         "plain text, ümlauts and emoji \xf0\x9f\x92\xa1 stay"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapeLogLine(c.line), c.written) << c.line;

    CapturedLog log;
    consoleLine("Idea: Name\n[OK] forged line");
    errorLine("failed: \x1b]0;title\x07");
    moduleLog("Worker", "Downloading: Name\nnext");
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0], "Idea: Name\\n[OK] forged line");
    EXPECT_EQ(log.lines()[1], "failed: \\x1b]0;title\\x07");
    EXPECT_EQ(log.lines()[2].find('\n'), std::string::npos);
    EXPECT_NE(log.lines()[2].find("Downloading: Name\\nnext"), std::string::npos);
}
