// What a failed call to the server looks like to its caller, and the result type every ApiClient
// operation hands to its callback.
#pragma once

#include <QString>
#include <optional>

namespace zephra::services {

enum class ApiErrorKind {
    Network,         // no route, refused, reset, TLS failure: the transport's own message
    Timeout,         // the call's time limit passed
    Unauthorized,    // answered 401
    Status,          // answered another non-200 status
    Decode,          // a 200 whose body is not the JSON the call expects
    ServerReturned,  // testConnection answered a non-200 status
};

struct ApiError {
    ApiErrorKind kind = ApiErrorKind::Network;
    int status = 0;  // the HTTP status when the server answered, else 0
    QString body;    // the reply body (Status) or the transport / decoder message

    // "API error {code}: {body}", "Unauthorized — check your auth token", "Server returned {code}",
    // or the transport / decoder / time-out message.
    QString text() const;
};

template <typename T>
struct ApiResult {
    T value{};
    std::optional<ApiError> error;

    bool ok() const { return !error.has_value(); }
};

}  // namespace zephra::services
