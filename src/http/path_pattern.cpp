/*
 * Compiles a route pattern once into literal, segment and rest tokens, then matches paths by
 * walking those tokens recursively with backtracking. The captures vector serves as a stack shared
 * by the whole walk: a trial pushes its text and pops it again when the remaining tokens fail, so
 * a failed match leaves it empty. Captures come out in pattern order.
 */
#include "http/path_pattern.h"

#include <stdexcept>

namespace zephra::http {

// "/a/<id>/x" becomes Literal "/a/", Segment, Literal "/x". The name inside the brackets is not
// kept, so callers know a parameter by its position.
PathPattern::PathPattern(std::string_view pattern) : text_(pattern) {
    size_t i = 0;
    std::string literal;
    while (i < pattern.size()) {
        if (pattern[i] != '<') {
            literal += pattern[i++];
            continue;
        }
        size_t close = pattern.find('>', i);
        if (close == std::string_view::npos)
            throw std::invalid_argument("Unclosed '<' in route pattern");
        if (!literal.empty()) tokens_.push_back({Kind::Literal, std::move(literal)});
        // A moved-from string has an unspecified value, so it is emptied before collecting the
        // next literal.
        literal.clear();
        std::string_view inner = pattern.substr(i + 1, close - i - 1);
        size_t bar = inner.find('|');
        if (bar == std::string_view::npos) {
            tokens_.push_back({Kind::Segment, {}});
        } else if (inner.substr(bar + 1) == ".+") {
            tokens_.push_back({Kind::Rest, {}});
        } else {
            throw std::invalid_argument("Unsupported route parameter pattern: " +
                                        std::string(inner));
        }
        i = close + 1;
    }
    if (!literal.empty()) tokens_.push_back({Kind::Literal, std::move(literal)});
    literalOnly_ = tokens_.empty() || (tokens_.size() == 1 && tokens_[0].kind == Kind::Literal);
}

bool PathPattern::match(std::string_view path, std::vector<std::string>& captures) const {
    // Cleared before the shortcut below too, so a reused vector keeps nothing from an earlier
    // match.
    captures.clear();
    // Most rows are one literal: compared whole, without the token walk.
    if (literalOnly_) return path == (tokens_.empty() ? std::string_view() : tokens_[0].literal);
    return matchFrom(0, path, captures);
}

bool PathPattern::matchFrom(size_t index, std::string_view rest,
                            std::vector<std::string>& captures) const {
    // Tokens used up with path left over is a failure, which sends the callers back to a shorter
    // capture.
    if (index == tokens_.size()) return rest.empty();
    const Token& t = tokens_[index];
    switch (t.kind) {
        case Kind::Literal:
            if (rest.substr(0, t.literal.size()) != t.literal) return false;
            return matchFrom(index + 1, rest.substr(t.literal.size()), captures);
        case Kind::Segment: {
            size_t limit = rest.find('/');
            if (limit == std::string_view::npos) limit = rest.size();
            // Longest first, as a greedy "[^/]+" would.
            for (size_t n = limit; n >= 1; --n) {
                // With "<a>-<b>" on "x-y-z", the first segment tries "x-y-z" and "x-y-", then
                // succeeds with "x-y", leaving "z" for the second. An empty segment never matches.
                captures.emplace_back(rest.substr(0, n));
                if (matchFrom(index + 1, rest.substr(n), captures)) return true;
                captures.pop_back();
            }
            return false;
        }
        case Kind::Rest:
            if (index + 1 == tokens_.size()) {
                if (rest.empty()) return false;
                captures.emplace_back(rest);
                return true;
            }
            // Unlike a segment, this may cross slashes: "<p|.+>/raw" on "a/b/raw" shrinks until it
            // captures "a/b".
            for (size_t n = rest.size(); n >= 1; --n) {
                captures.emplace_back(rest.substr(0, n));
                if (matchFrom(index + 1, rest.substr(n), captures)) return true;
                captures.pop_back();
            }
            return false;
    }
    return false;
}

}  // namespace zephra::http
