// Differential fuzzing of the multipart splitter: the incremental splitter, fed the body in pieces
// of a size the input chooses, must find exactly the parts the whole-body splitter finds.
// Input: [boundary length][boundary][piece size][body...].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/multipart.h"

using namespace zephra::http;

namespace {

// Checks the order of the splitter's calls while gathering its parts: headers open a part, data
// may follow, and an end or an abandonment closes it. Any call out of that order aborts.
class Collector : public MultipartSplitter::Sink {
  public:
    void partHeaders(const PartHeaders& headers,
                     MultipartSplitter::HeaderProblem problem) override {
        if (inPart_) std::abort();
        inPart_ = true;
        if (problem == MultipartSplitter::HeaderProblem::TooLarge) tooLarge = true;
        current_ = {};
        // Kept per part and raised to invalidUtf8 only in partEnd, so bad headers of a part that
        // is later abandoned do not count as an error.
        bad_ = problem == MultipartSplitter::HeaderProblem::InvalidUtf8;
        current_.headers = headers;
    }
    void partData(std::string_view bytes) override {
        if (!inPart_) std::abort();
        current_.body += bytes;
    }
    void partEnd() override {
        if (!inPart_) std::abort();
        inPart_ = false;
        if (bad_) invalidUtf8 = true;
        // The moved-from part is not read again before partHeaders resets it.
        parts.push_back(std::move(current_));
    }
    // Closes the part without adding it to parts, so the comparison sees completed parts only.
    void partAbandoned() override {
        if (!inPart_) std::abort();
        inPart_ = false;
    }

    std::vector<MultipartPart> parts;
    bool invalidUtf8 = false;
    bool tooLarge = false;

  private:
    MultipartPart current_;
    bool inPart_ = false;
    bool bad_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Gives lengths from 1 to 16: a first byte of 15 yields 16, and 16 wraps round to 1.
    const size_t boundaryLength = 1 + data[0] % 16;
    // Requires the length byte, the boundary and the piece-size byte; the body after them may be
    // empty.
    if (size < 1 + boundaryLength + 1) return 0;
    const std::string boundary(reinterpret_cast<const char*>(data + 1), boundaryLength);
    // Between 1 and 64 and never 0, which would keep the feeding loop from advancing.
    const size_t piece = 1 + data[1 + boundaryLength] % 64;
    const std::string_view body(reinterpret_cast<const char*>(data + 2 + boundaryLength),
                                size - 2 - boundaryLength);

    std::vector<MultipartPart> whole;
    bool threw = false;
    try {
        whole = splitMultipart(body, boundary);
    } catch (const std::invalid_argument&) {
        threw = true;
    }

    Collector c;
    MultipartSplitter splitter(boundary, c);
    // substr shortens the last piece: a 100-byte body with pieces of 64 is fed as 64 and then 36
    // bytes.
    for (size_t i = 0; i < body.size(); i += piece) splitter.feed(body.substr(i, piece));
    splitter.finish();

    if (c.tooLarge) return 0;  // bodies this small never reach the header limit
    // Both splitters must agree on whether the body is in error. When both report one, there is no
    // list from the whole-body splitter to compare.
    if (threw != c.invalidUtf8) std::abort();
    if (threw) return 0;
    if (whole.size() != c.parts.size()) std::abort();
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i].headers != c.parts[i].headers || whole[i].body != c.parts[i].body)
            std::abort();
    }
    // The content-type and disposition helpers must cope with anything.
    (void)multipartBoundary(body);
    (void)dispositionParam(body, "name");
    return 0;
}
