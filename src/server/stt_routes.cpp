#include "server/stt_routes.h"

#include "core/errors.h"
#include "http/json_body.h"
#include "server/route_context.h"
#include "stt/stt_service.h"

namespace zephra::stt_routes {

namespace json = boost::json;

namespace {

// The "model" member: nothing when absent or null; a value of another type fails the request.
std::optional<std::string> modelName(const json::object& body) {
    const json::value* v = body.if_contains("model");
    if (!v || v->is_null()) return std::nullopt;
    return std::string(v->as_string());
}

}  // namespace

boost::asio::awaitable<http::Response> status(RouteContext ctx) {
    SttService* stt = &ctx.stt();
    co_return http::jsonResponse(stt->getStatus());
}

boost::asio::awaitable<http::Response> models(RouteContext ctx) {
    SttService* stt = &ctx.stt();
    co_return http::jsonResponse(stt->listModels());
}

boost::asio::awaitable<http::Response> download(RouteContext ctx) {
    http::Request& request = ctx.request;
    SttService* stt = &ctx.stt();
    const json::object body = co_await http::readJsonObject(request);
    const auto name = modelName(body);
    if (!name) co_return http::errorResponse(400, "Missing model name");
    std::string path;
    std::string failure;
    try {
        path = co_await stt->downloadModel(*name);
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    if (!failure.empty()) co_return http::errorResponse(500, failure);
    json::object answer;
    answer["model"] = *name;
    answer["path"] = path;
    answer["downloaded"] = true;
    co_return http::jsonResponse(answer);
}

boost::asio::awaitable<http::Response> remove(RouteContext ctx) {
    http::Request& request = ctx.request;
    SttService* stt = &ctx.stt();
    const json::object body = co_await http::readJsonObject(request);
    const auto name = modelName(body);
    if (!name) co_return http::errorResponse(400, "Missing model name");
    json::object answer;
    answer["model"] = *name;
    answer["deleted"] = stt->deleteModel(*name);
    co_return http::jsonResponse(answer);
}

}  // namespace zephra::stt_routes
