/*
 * Composes the texts of failures and reads facts back out of exceptions. The FileError constructor
 * lays out the message that withoutPath later cuts at the literal ", path = '", so the two must
 * change together. isDiskFull tries error codes first and message text second, while failureText
 * picks its prefix by the exception's dynamic type.
 */
#include "core/errors.h"

#include <cerrno>
#include <string_view>
#include <system_error>

namespace zephra {

// The base class is initialised before the members, so kind is still whole when the message is
// joined and is moved from only afterwards.
FileError::FileError(std::string kind, const std::string& message, const std::string& path)
    : std::runtime_error(kind + ": " + message + ", path = '" + path + "'"),
      kind_(std::move(kind)),
      path_(path) {}

InvalidField::InvalidField(const std::string& field, const std::string& requirement)
    : std::runtime_error("'" + field + "' " + requirement), field_(field) {}

bool isDiskFull(const std::exception& e) {
    if (const auto* se = dynamic_cast<const std::system_error*>(&e)) {
        const int code = se->code().value();
        // The errno numbers mean this only in these two categories; another category may give the
        // same number to a different error.
        if (se->code().category() == std::generic_category() ||
            se->code().category() == std::system_category()) {
            if (code == ENOSPC || code == EDQUOT) return true;
        }
    }
    // Most file errors of the server carry the system's text (strerror) in their message, and
    // SQLite's own text for SQLITE_FULL.
    const std::string_view what = e.what();
    for (const char* mark :
         {"No space left on device", "Disk quota exceeded", "database or disk is full"}) {
        if (what.find(mark) != std::string_view::npos) return true;
    }
    return false;
}

std::string withoutPath(std::string_view message) {
    // The server's messages put the path last, quoted, sometimes followed by the system's
    // reason in parentheses, which is kept.
    const auto at = message.find(", path = '");
    if (at == std::string_view::npos) return std::string(message);
    std::string out(message.substr(0, at));
    // Searching from the end drops a path with an apostrophe whole: "x, path = '/a/it's' (denied)"
    // becomes "x (denied)".
    const auto close = message.rfind('\'');
    if (close != std::string_view::npos && close > at) {
        std::string_view rest = message.substr(close + 1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (!rest.empty()) {
            out += ' ';
            out += rest;
        }
    }
    return out;
}

std::string failureText(const std::exception& e) {
    if (dynamic_cast<const std::invalid_argument*>(&e)) {
        return std::string("Invalid argument(s): ") + e.what();
    }
    if (dynamic_cast<const BadState*>(&e)) return std::string("Bad state: ") + e.what();
    return e.what();
}

std::string failureText(std::exception_ptr e) {
    try {
        // Rethrowing needs a non-null pointer.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return failureText(ex);
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace zephra
