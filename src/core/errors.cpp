/*
 * Builds the failure texts by checking an exception's dynamic type.
 */
#include "core/errors.h"

namespace zephra {

// The base class is initialized first, so the message still reads kind before kind_ moves it away.
FileError::FileError(std::string kind, const std::string& message, const std::string& path)
    : std::runtime_error(kind + ": " + message + ", path = '" + path + "'"),
      kind_(std::move(kind)),
      path_(path) {}

std::string failureText(const std::exception& e) {
    if (dynamic_cast<const std::invalid_argument*>(&e)) {
        return std::string("Invalid argument(s): ") + e.what();
    }
    if (dynamic_cast<const BadState*>(&e)) return std::string("Bad state: ") + e.what();
    return e.what();
}

std::string failureText(std::exception_ptr e) {
    try {
        // Rethrowing is the way to reach the object behind an exception_ptr.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return failureText(ex);
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace zephra
