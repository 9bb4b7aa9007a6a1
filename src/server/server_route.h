// How the server's route table is written: each row names a method, a path pattern, who may call
// it and a handler that receives the server and the request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace zephra {

class ZephraServer;

using ServerHandler = boost::asio::awaitable<http::Response> (*)(ZephraServer&, http::Request&);

struct ServerRoute {
    const char* method;
    const char* pattern;
    http::Access access;
    ServerHandler handler;
};

}  // namespace zephra
