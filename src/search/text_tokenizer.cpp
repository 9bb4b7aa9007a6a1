#include "search/text_tokenizer.h"

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/text.h"
#include "search/icu_library.h"

namespace zephra::search {

namespace {

const UNormalizer2* nfkc() {
    static const UNormalizer2* const instance = [] {
        UErrorCode error = U_ZERO_ERROR;
        const UNormalizer2* n = icuLibrary().getNFKCInstance(&error);
        if (U_FAILURE(error) || n == nullptr) throw std::runtime_error("no NFKC data");
        return n;
    }();
    return instance;
}

void appendUtf16(std::vector<UChar>& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<UChar>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<UChar>(0xD800 + (c >> 10)));
        out.push_back(static_cast<UChar>(0xDC00 + (c & 0x3FF)));
    }
}

// For the code points of the Basic Multilingual Plane: whether NFKC leaves one unchanged whatever
// stands around it (inert), and whether a normalisation segment may start at it (a boundary
// before it). Looked up once at first use: ICU's own checks cost a call per character.
struct PlaneTable {
    std::vector<std::uint8_t> bits = std::vector<std::uint8_t>(0x10000);
    static constexpr std::uint8_t kInert = 1, kBoundary = 2;

    PlaneTable() {
        const UNormalizer2* n = nfkc();
        for (UChar32 c = 0; c < 0x10000; ++c) {
            bits[static_cast<std::size_t>(c)] =
                static_cast<std::uint8_t>((icuLibrary().isInert(n, c) ? kInert : 0) |
                                          (icuLibrary().hasBoundaryBefore(n, c) ? kBoundary : 0));
        }
    }
    static const PlaneTable& get() {
        static const PlaneTable table;
        return table;
    }
    bool inert(char32_t c) const {
        return c < 0x10000 ? (bits[c] & kInert) != 0
                           : icuLibrary().isInert(nfkc(), static_cast<UChar32>(c));
    }
    bool boundary(char32_t c) const {
        return c < 0x10000 ? (bits[c] & kBoundary) != 0
                           : icuLibrary().hasBoundaryBefore(nfkc(), static_cast<UChar32>(c));
    }
};

// The text in NFKC with, for every byte of it, the range of the original text it came from.
// Normalisation runs over segments that start where NFKC has a boundary, so every output byte
// belongs to one segment of the input. Text NFKC leaves as it is (most text) is not copied.
struct Normalized {
    std::string_view text;  // the original when it needed no change
    std::string storage;
    std::vector<std::uint32_t> from, to;
    bool identity = true;

    std::size_t sourceStart(std::size_t at) const { return identity ? at : from[at]; }
    std::size_t sourceEnd(std::size_t end) const { return identity ? end : to[end - 1]; }
};

void normalize(std::string_view text, Normalized& out) {
    out.text = text;
    out.identity = true;
    const PlaneTable& table = PlaneTable::get();
    std::vector<UChar> segment;
    std::vector<UChar> normalized;
    // Up to `copied`, the output is the input byte for byte (nothing stored yet).
    std::size_t copied = 0;
    auto leaveIdentity = [&] {
        if (!out.identity) return;
        out.identity = false;
        out.storage.assign(text.substr(0, copied));
        out.storage.reserve(text.size() + 16);
        out.from.resize(copied);
        out.to.resize(copied);
        for (std::size_t k = 0; k < copied; ++k) {
            out.from[k] = static_cast<std::uint32_t>(k);
            out.to[k] = static_cast<std::uint32_t>(k + 1);
        }
    };
    auto keep = [&](std::size_t start, std::size_t end) {
        if (out.identity) {
            copied = end;
            return;
        }
        out.storage.append(text.substr(start, end - start));
        for (std::size_t k = start; k < end; ++k) {
            out.from.push_back(static_cast<std::uint32_t>(k));
            out.to.push_back(static_cast<std::uint32_t>(k + 1));
        }
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        // ASCII before ASCII (or the end) is its own NFKC form.
        if (static_cast<unsigned char>(text[i]) < 0x80 &&
            (i + 1 == text.size() || static_cast<unsigned char>(text[i + 1]) < 0x80)) {
            ++i;
            if (out.identity) {
                copied = i;
            } else {
                keep(start, i);
            }
            continue;
        }
        const char32_t first = decodeAt(text, i);
        segment.clear();
        appendUtf16(segment, first);
        bool single = true;
        while (i < text.size()) {
            std::size_t next = i;
            const char32_t c = decodeAt(text, next);
            if (table.boundary(c)) break;
            appendUtf16(segment, c);
            single = false;
            i = next;
        }
        if (single && table.inert(first)) {
            keep(start, i);
            continue;
        }
        normalized.resize(segment.size() * 4 + 16);
        UErrorCode error = U_ZERO_ERROR;
        int32_t length = icuLibrary().normalize(
            nfkc(), segment.data(), static_cast<int32_t>(segment.size()), normalized.data(),
            static_cast<int32_t>(normalized.size()), &error);
        if (error == U_BUFFER_OVERFLOW_ERROR) {
            normalized.resize(static_cast<std::size_t>(length));
            error = U_ZERO_ERROR;
            length =
                icuLibrary().normalize(nfkc(), segment.data(), static_cast<int32_t>(segment.size()),
                                       normalized.data(), length, &error);
        }
        std::string piece;
        if (U_FAILURE(error)) {
            piece.assign(text.substr(start, i - start));
        } else {
            for (int32_t k = 0; k < length; ++k) {
                char32_t c = normalized[static_cast<std::size_t>(k)];
                if (c >= 0xD800 && c < 0xDC00 && k + 1 < length) {
                    c = 0x10000 + ((c - 0xD800) << 10) +
                        (normalized[static_cast<std::size_t>(++k)] - 0xDC00);
                }
                appendUtf8(piece, c);
            }
        }
        if (piece == text.substr(start, i - start)) {
            keep(start, i);
            continue;
        }
        leaveIdentity();
        out.storage += piece;
        for (std::size_t k = 0; k < piece.size(); ++k) {
            out.from.push_back(static_cast<std::uint32_t>(start));
            out.to.push_back(static_cast<std::uint32_t>(i));
        }
    }
    if (!out.identity) out.text = out.storage;
}

using TokenCallback = int (*)(void* context, int flags, const char* token, int size, int start,
                              int end);

// What unicode61's tokens of one run are handed on with: offsets moved to the run's place in the
// normalized text, then to the original.
struct WordRun {
    const Normalized* normalized;
    std::size_t offset;
    void* context;
    TokenCallback callback;
};

int forwardWord(void* context, int flags, const char* token, int size, int start, int end) {
    const auto* run = static_cast<const WordRun*>(context);
    const std::size_t from = run->offset + static_cast<std::size_t>(start);
    const std::size_t to = run->offset + static_cast<std::size_t>(end);
    if (to <= from) return SQLITE_OK;
    return run->callback(run->context, flags, token, size,
                         static_cast<int>(run->normalized->sourceStart(from)),
                         static_cast<int>(run->normalized->sourceEnd(to)));
}

// A character of a run of paired characters: its bytes in the normalized text.
struct Character {
    std::size_t start, end;
};

}  // namespace

struct TextTokenizer::Impl {
    fts5_tokenizer words{};
    Fts5Tokenizer* wordsInstance = nullptr;

    ~Impl() {
        if (wordsInstance) words.xDelete(wordsInstance);
    }

    int tokenize(std::string_view text, bool query, void* context, TokenCallback callback) const;
};

bool isPairedCharacter(char32_t c) {
    if (c < 0x1100) return false;
    return (c <= 0x11FF) ||                                // Hangul jamo
           (c >= 0x3005 && c <= 0x3007) ||                 // 々 〆 〇
           (c >= 0x3041 && c <= 0x309F) ||                 // hiragana
           (c >= 0x30A1 && c <= 0x30FF && c != 0x30FB) ||  // katakana (not the middle dot)
           (c >= 0x3131 && c <= 0x318F) ||                 // Hangul compatibility jamo
           (c >= 0x31F0 && c <= 0x31FF) ||                 // katakana extension
           (c >= 0x3400 && c <= 0x4DBF) ||                 // Han extension A
           (c >= 0x4E00 && c <= 0x9FFF) ||                 // Han
           (c >= 0xA960 && c <= 0xA97F) ||                 // Hangul jamo extension A
           (c >= 0xAC00 && c <= 0xD7FF) ||                 // Hangul syllables, extension B
           (c >= 0xF900 && c <= 0xFAFF) ||                 // Han compatibility
           (c >= 0xFF66 && c <= 0xFF9F) ||                 // half-width katakana
           (c >= 0xFFA0 && c <= 0xFFDC) ||                 // half-width Hangul
           (c >= 0x1B000 && c <= 0x1B16F) ||               // kana supplement
           (c >= 0x20000 && c <= 0x3FFFF);                 // Han extensions B and on
}

std::string foldedText(std::string_view text) {
    Normalized n;
    normalize(text, n);
    return std::string(n.text);
}

int TextTokenizer::Impl::tokenize(std::string_view original, bool query, void* context,
                                  TokenCallback callback) const {
    Normalized n;
    normalize(original, n);
    const std::string_view text = n.text;
    std::vector<Character> run;
    std::string pair;
    int rc = SQLITE_OK;

    auto wordRun = [&](std::size_t from, std::size_t to) {
        if (to <= from || rc != SQLITE_OK) return;
        WordRun forward{&n, from, context, callback};
        rc = words.xTokenize(wordsInstance, &forward,
                             query ? FTS5_TOKENIZE_QUERY : FTS5_TOKENIZE_DOCUMENT,
                             text.data() + from, static_cast<int>(to - from), forwardWord);
    };
    auto emit = [&](std::size_t a, std::size_t b, int flags, const Character* second) {
        pair.assign(text.substr(run[a].start, run[a].end - run[a].start));
        if (second) pair.append(text.substr(second->start, second->end - second->start));
        const std::size_t end = second ? second->end : run[b].end;
        rc = callback(context, flags, pair.data(), static_cast<int>(pair.size()),
                      static_cast<int>(n.sourceStart(run[a].start)),
                      static_cast<int>(n.sourceEnd(end)));
    };
    auto pairs = [&] {
        if (run.empty() || rc != SQLITE_OK) return;
        if (run.size() == 1) {
            emit(0, 0, 0, nullptr);
        } else {
            for (std::size_t k = 0; k + 1 < run.size() && rc == SQLITE_OK; ++k) {
                emit(k, k + 1, 0, &run[k + 1]);
            }
            // In a file, the last character stands alone too (at the last pair's position), so a
            // one-character prefix finds it; a query asks for the pairs only.
            if (!query && rc == SQLITE_OK) {
                emit(run.size() - 1, run.size() - 1, FTS5_TOKEN_COLOCATED, nullptr);
            }
        }
        run.clear();
    };

    std::size_t wordsFrom = 0;  // start of the text not yet handed to unicode61
    std::size_t i = 0;
    while (i < text.size() && rc == SQLITE_OK) {
        const std::size_t start = i;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // A line break between two paired characters does not end their run.
            if (!run.empty() && (byte == '\n' || byte == '\r')) {
                std::size_t next =
                    i + (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1);
                if (byte == '\n' || next == i + 2) {
                    std::size_t after = next;
                    if (after < text.size() && isPairedCharacter(decodeAt(text, after))) {
                        i = next;
                        continue;
                    }
                }
            }
            if (!run.empty()) {
                pairs();
                wordsFrom = start;
            }
            ++i;
            continue;
        }
        const char32_t c = decodeAt(text, i);
        if (isPairedCharacter(c)) {
            if (run.empty()) wordRun(wordsFrom, start);
            run.push_back({start, i});
        } else if (!run.empty()) {
            pairs();
            wordsFrom = start;
        }
    }
    if (rc != SQLITE_OK) return rc;
    if (!run.empty()) {
        pairs();
    } else {
        wordRun(wordsFrom, text.size());
    }
    return rc;
}

TextTokenizer::TextTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextTokenizer::~TextTokenizer() = default;

std::unique_ptr<TextTokenizer> TextTokenizer::create(fts5_api* fts) {
    auto impl = std::make_unique<Impl>();
    void* data = nullptr;
    if (fts->xFindTokenizer(fts, "unicode61", &data, &impl->words) != SQLITE_OK) {
        throw std::runtime_error("SQLite has no unicode61 tokenizer");
    }
    const char* args[] = {"remove_diacritics", "2"};
    if (impl->words.xCreate(data, args, 2, &impl->wordsInstance) != SQLITE_OK) {
        impl->wordsInstance = nullptr;
        throw std::runtime_error("cannot make the unicode61 tokenizer");
    }
    return std::unique_ptr<TextTokenizer>(new TextTokenizer(std::move(impl)));
}

namespace {

int toSink(void* context, int flags, const char* token, int size, int start, int end) {
    (*static_cast<const TextTokenizer::Sink*>(context))(
        std::string_view(token, static_cast<std::size_t>(size)), static_cast<std::size_t>(start),
        static_cast<std::size_t>(end), (flags & FTS5_TOKEN_COLOCATED) != 0);
    return SQLITE_OK;
}

int countPosition(void* context, int flags, const char*, int, int, int) {
    if ((flags & FTS5_TOKEN_COLOCATED) == 0) ++*static_cast<std::size_t*>(context);
    return SQLITE_OK;
}

}  // namespace

void TextTokenizer::tokenize(std::string_view text, Mode mode, const Sink& sink) const {
    impl_->tokenize(text, mode == Mode::Query, const_cast<Sink*>(&sink), toSink);
}

std::size_t TextTokenizer::positions(std::string_view text) const {
    std::size_t count = 0;
    impl_->tokenize(text, false, &count, countPosition);
    return count;
}

fts5_api* ftsApi(sqlite3* db) {
    fts5_api* fts = nullptr;
    sqlite3_stmt* get = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &get, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(get, 1, &fts, "fts5_api_ptr", nullptr);
        sqlite3_step(get);
    }
    sqlite3_finalize(get);
    if (fts == nullptr || fts->iVersion < 2) throw std::runtime_error("SQLite has no FTS5");
    return fts;
}

namespace {

// The FTS5 side: one TextTokenizer per table, made from the API it was registered with.
int createTokenizer(void* api, const char**, int, Fts5Tokenizer** out) {
    try {
        *out = reinterpret_cast<Fts5Tokenizer*>(
            TextTokenizer::create(static_cast<fts5_api*>(api)).release());
        return SQLITE_OK;
    } catch (const std::exception&) {
        return SQLITE_ERROR;
    }
}

void deleteTokenizer(Fts5Tokenizer* tokenizer) {
    delete reinterpret_cast<TextTokenizer*>(tokenizer);
}

}  // namespace

// Reached through the FTS5 callbacks below: the tokenizer's own entry point for the table.
int tokenizeForTable(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
                     TokenCallback callback);

void registerTextTokenizer(sqlite3* db) {
    fts5_api* fts = ftsApi(db);
    fts5_tokenizer tokenizer{createTokenizer, deleteTokenizer, tokenizeForTable};
    const std::string name(kTokenizerName);
    if (fts->xCreateTokenizer(fts, name.c_str(), fts, &tokenizer, nullptr) != SQLITE_OK) {
        throw std::runtime_error("cannot register the " + name + " tokenizer");
    }
}

int tokenizeForTable(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
                     TokenCallback callback) {
    const auto* self = reinterpret_cast<const TextTokenizer*>(tokenizer);
    // Queries are split as typed; files, and the text the snippet functions read, as stored.
    const bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
    return self->impl()->tokenize(std::string_view(text, static_cast<std::size_t>(size)), query,
                                  context, callback);
}

}  // namespace zephra::search
