// The index's tokenizer, the same for the files and for queries. Text is first brought to NFKC
// (full- and half-width forms, ligatures and other compatibility forms fold to their plain
// letters), then split into runs: a run of Chinese, Japanese or Korean characters (Han, kana,
// Hangul) becomes its overlapping pairs of characters ("東京都" → "東京", "京都"), because these
// languages write words without spaces between them; everything else is split into words, lower
// case with accents removed, by SQLite's own unicode61 tokenizer. A run goes on across a line
// break between two of its characters (wrapped text). A run of one character is that character
// alone; in a file, the last character of a longer run is also given at the position of the last
// pair, so a one-character query (run as a prefix) finds a character wherever it stands.
//
// Offsets are those of the original text, so snippets mark what the file says.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct fts5_api;

namespace zephra::search {

inline constexpr std::string_view kTokenizerName = "zephra";

// True for the characters split into pairs: Han ideographs, hiragana, katakana, Hangul, and the
// iteration and closing marks used inside words (々 〆 〇).
bool isPairedCharacter(char32_t c);

// The text in NFKC (valid UTF-8 in, UTF-8 out).
std::string foldedText(std::string_view text);

class TextTokenizer {
  public:
    // A token: its text, the byte range of the original text it stands for, and whether it shares
    // the position of the token before it.
    using Sink = std::function<void(std::string_view token, std::size_t start, std::size_t end,
                                    bool colocated)>;
    enum class Mode { Document, Query };

    // Made with unicode61 from the connection's FTS5; throws std::runtime_error without it.
    static std::unique_ptr<TextTokenizer> create(fts5_api* fts);
    ~TextTokenizer();
    TextTokenizer(const TextTokenizer&) = delete;
    TextTokenizer& operator=(const TextTokenizer&) = delete;

    // Splits text (valid UTF-8) into tokens.
    void tokenize(std::string_view text, Mode mode, const Sink& sink) const;
    // The number of positions the text takes in the index (tokens that are not colocated).
    std::size_t positions(std::string_view text) const;

    struct Impl;
    const Impl* impl() const { return impl_.get(); }

  private:
    explicit TextTokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The connection's FTS5 interface; throws std::runtime_error when it has none.
fts5_api* ftsApi(sqlite3* db);

// Registers the tokenizer on db as kTokenizerName; throws std::runtime_error when the connection
// has no FTS5.
void registerTextTokenizer(sqlite3* db);

}  // namespace zephra::search
