// The failure kinds of the system and their text forms: a bad argument reads "Invalid argument(s):
// …", a failed step "Bad state: …", a file error "{kind}: {message}, path = '{path}'"; anything
// else carries its own message. These texts reach callers, job records and the log.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zephra {

// A step that cannot go on in the current state ("Bad state: …").
class BadState : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// A file that is missing or cannot be used; the kind is a short word such as "PathNotFound".
class FileError : public std::runtime_error {
  public:
    FileError(std::string kind, const std::string& message, const std::string& path);
    const std::string& kind() const { return kind_; }
    const std::string& path() const { return path_; }

  private:
    std::string kind_;
    std::string path_;
};

// A value of a request (or of a record read from one) that has the wrong JSON type or form,
// named by its field: "'metadata.content' must be text". Whoever reads a decoded body throws it;
// the HTTP connection answers it 400 {"error": message}, so a client's mistake never reads as
// the server's failure.
class InvalidField : public std::runtime_error {
  public:
    // field: the member's path in the body ("drafts[2].filename"); requirement: what it must be
    // ("must be text", "must be an array").
    InvalidField(const std::string& field, const std::string& requirement);
    const std::string& field() const { return field_; }

  private:
    std::string field_;
};

// True when the failure is the file system or a database running out of room (ENOSPC, EDQUOT,
// SQLite's SQLITE_FULL), whatever layer wrapped it.
bool isDiskFull(const std::exception& e);

// The message without the ", path = '…'" its file errors carry: what a client may be told.
std::string withoutPath(std::string_view message);

// The text form of a failure.
std::string failureText(const std::exception& e);
// The text form of the exception in flight (for catch (...) blocks); "Unknown error" for a
// non-standard exception.
std::string failureText(std::exception_ptr e);

}  // namespace zephra
