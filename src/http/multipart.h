// multipart/form-data bodies: the boundary of a Content-Type header, the parameters of a part's
// Content-Disposition, and the splitting of a body into parts, either whole (splitMultipart) or
// as the bytes arrive (MultipartSplitter), which finds exactly the same parts with bounded memory.
//
// A delimiter is "--" + boundary wherever it occurs in the body (not only at line starts). Each
// pair of consecutive occurrences encloses a part: one "\r\n" after the first delimiter and one
// before the second are dropped; the first "\r\n\r\n" separates the header lines from the body;
// a part with nothing left or without that separator is skipped. Bytes before the first and after
// the last occurrence belong to no part.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::http {

// Header names lower-cased and trimmed, values trimmed; a later duplicate replaces an earlier one.
using PartHeaders = std::map<std::string, std::string, std::less<>>;

struct MultipartPart {
    PartHeaders headers;
    std::string body;
};

// The boundary: the text after the first "boundary=", optionally in double quotes, up to the next
// ";" or the end, trimmed. Nothing when absent or empty.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// The value of the first key="value" in a Content-Disposition header (so "name" also matches the
// tail of filename="..." when that comes first). Nothing when there is none.
std::optional<std::string> dispositionParam(std::string_view disposition, std::string_view key);

// Parses a header block; nothing when it is not valid UTF-8.
std::optional<PartHeaders> parsePartHeaders(std::string_view block);

// Splits a whole body. Throws std::invalid_argument when a part's header block is not UTF-8.
std::vector<MultipartPart> splitMultipart(std::string_view body, std::string_view boundary);

// The incremental splitter: feed() the body in pieces of any size, then finish(). Memory stays
// within the delimiter length, the largest header block allowed and one piece.
class MultipartSplitter {
  public:
    // Header blocks longer than this are not kept; the part is reported with TooLarge.
    static constexpr size_t kMaxHeaderBlock = 64 * 1024;

    enum class HeaderProblem { None, InvalidUtf8, TooLarge };

    class Sink {
      public:
        virtual ~Sink() = default;
        // A part's header block is complete; headers are empty when there is a problem.
        virtual void partHeaders(const PartHeaders& headers, HeaderProblem problem) = 0;
        // Body bytes of the current part, in order.
        virtual void partData(std::string_view bytes) = 0;
        // The current part ended at a delimiter: it counts as a part.
        virtual void partEnd() = 0;
        // The body ended before the current part was closed by a delimiter: it is no part.
        virtual void partAbandoned() = 0;
    };

    MultipartSplitter(std::string_view boundary, Sink& sink);

    void feed(std::string_view bytes);
    void finish();

  private:
    void startRegion();
    void finishRegion(std::uint64_t end);
    void advanceRegion(std::uint64_t limit);
    bool decideLeading(std::uint64_t available, std::uint64_t regionEnd);
    void process(std::uint64_t from, std::uint64_t to);
    void headerBytes(std::string_view bytes);
    void resetPart();
    char at(std::uint64_t pos) const { return buf_[static_cast<size_t>(pos - bufStart_)]; }

    std::string delimiter_;
    Sink& sink_;
    std::string buf_;             // unconsumed bytes
    std::uint64_t bufStart_ = 0;  // absolute position of buf_[0]
    std::uint64_t scanFrom_ = 0;  // next position that may start a delimiter
    bool open_ = false;           // a delimiter has been seen
    std::uint64_t regionStart_ = 0;
    // The current part.
    bool begun_ = false;           // leading "\r\n" decided
    std::uint64_t partStart_ = 0;  // after the leading "\r\n"
    std::uint64_t partPos_ = 0;    // next byte to process
    bool inBody_ = false;
    std::string headerBlock_;
    bool headerOverflow_ = false;
    std::string headerTail_;  // last bytes seen while the block is too large to keep
};

}  // namespace zephra::http
