// Route path patterns: literal text, "<name>" for exactly one path segment (no "/"), and
// "<name|.+>" for one or more characters, "/" included. A pattern matches the whole path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephra::http {

class PathPattern {
  public:
    explicit PathPattern(std::string_view pattern);

    // True when the whole path matches; captures receive the texts in pattern order.
    bool match(std::string_view path, std::vector<std::string>& captures) const;

    const std::string& text() const { return text_; }

  private:
    enum class Kind { Literal, Segment, Rest };
    struct Token {
        Kind kind;
        std::string literal;
    };
    bool matchFrom(size_t token, std::string_view rest, std::vector<std::string>& captures) const;

    std::string text_;
    std::vector<Token> tokens_;
    // The pattern has no parameter.
    bool literalOnly_ = false;
};

}  // namespace zephra::http
