// Reading a request body as a JSON object, the one way every route does it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "http/request.h"

namespace zephra::http {

// What an empty body means: the idea-store, job and tool routes treat it as a malformed body,
// the collaboration routes as an empty object.
enum class EmptyBody { Fails, IsEmptyObject };

// The body decoded as a JSON object. Anything else (invalid JSON, a lone surrogate escape,
// another JSON type, a body cut short, an empty body unless allowed) throws RequestError, which
// the connection answers 400 {"error": "Invalid JSON body: {reason}"}; a body over the limit
// 413, one arriving below the minimum rate 408.
asio::awaitable<boost::json::object> readJsonObject(Request& request,
                                                    EmptyBody empty = EmptyBody::Fails);

}  // namespace zephra::http
