/*
 * Builds the message text of a failed call from its kind, adding the status or body where needed.
 */
#include "services/api_error.h"

namespace zephra::services {

QString ApiError::text() const {
    switch (kind) {
        case ApiErrorKind::Unauthorized:
            return QStringLiteral("Unauthorized — check your auth token");
        case ApiErrorKind::Status:
            // The status goes in first, so a "%1" inside the body meets no later arg().
            return QStringLiteral("API error %1: %2").arg(status).arg(body);
        case ApiErrorKind::ServerReturned:
            return QStringLiteral("Server returned %1").arg(status);
        case ApiErrorKind::Network:
        case ApiErrorKind::Timeout:
        case ApiErrorKind::Decode:
            break;
    }
    return body;
}

}  // namespace zephra::services
