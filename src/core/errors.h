// The failure kinds of the system and their text forms: a bad argument reads "Invalid argument(s):
// …", a failed step "Bad state: …", a file error "{kind}: {message}, path = '{path}'"; anything
// else carries its own message. These texts reach callers, job records and the log.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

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

// The text form of a failure.
std::string failureText(const std::exception& e);
// The text form of the exception in flight (for catch (...) blocks); "Unknown error" for a
// non-standard exception.
std::string failureText(std::exception_ptr e);

}  // namespace zephra
