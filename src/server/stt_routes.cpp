/*
 * Passes speech model requests on to the speech service and wraps its results as JSON. Status and
 * list are plain forwards, while download and delete first read a model name from the body and
 * refuse a request without one. Only download translates the service's exceptions into status
 * codes itself.
 */
#include "server/stt_routes.h"

#include <stdexcept>

#include "core/errors.h"
#include "core/json_util.h"
#include "http/json_body.h"
#include "server/route_context.h"
#include "stt/stt_service.h"

namespace zephra::stt_routes {

namespace json = boost::json;

namespace {

// The "model" member: nothing when absent or null; another JSON type is refused (400).
std::optional<std::string> modelName(const json::object& body) {
    const auto name = textMember(body, "model");
    return name ? std::optional<std::string>(*name) : std::nullopt;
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
    // Stays 500 unless the exception is recognised below: 400 for an invalid argument, 507 for a
    // full disk.
    unsigned status = 500;
    try {
        path = co_await stt->downloadModel(*name);
    } catch (const std::exception& e) {
        // A name outside the catalogue is the client's mistake; its parameter error keeps its
        // text. A full disk keeps the download's own text without the server's paths.
        failure = withoutPath(failureText(e));
        // The pointer form of dynamic_cast gives null for other exception types, where the
        // reference form would throw.
        if (dynamic_cast<const std::invalid_argument*>(&e)) status = 400;
        // Tested last so that a full disk overrides both the status and the text set above.
        if (isDiskFull(e)) {
            status = 507;
            failure = std::string(http::kDiskFull);
        }
    }
    if (!failure.empty()) co_return http::errorResponse(status, failure);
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
    // The result goes into the answer as it is and is not turned into an error response. There is
    // no catch here, so an exception from the service leaves the handler.
    answer["deleted"] = stt->deleteModel(*name);
    co_return http::jsonResponse(answer);
}

}  // namespace zephra::stt_routes
