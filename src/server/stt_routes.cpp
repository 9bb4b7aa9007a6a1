#include "server/stt_routes.h"

#include "core/errors.h"
#include "server/zephra_server.h"
#include "stt/stt_service.h"

namespace zephra::stt_routes {

namespace json = boost::json;

namespace {

http::Response unavailable() {
    return ZephraServer::_error(503, "STT service not available");
}

// The "model" member: nothing when absent or null; a value of another type fails the request.
std::optional<std::string> modelName(const json::object& body) {
    const json::value* v = body.if_contains("model");
    if (!v || v->is_null()) return std::nullopt;
    return std::string(v->as_string());
}

}  // namespace

boost::asio::awaitable<http::Response> status(ZephraServer& server, http::Request&) {
    SttService* stt = server.sttService();
    if (!stt) co_return unavailable();
    co_return ZephraServer::_jsonResponse(stt->getStatus());
}

boost::asio::awaitable<http::Response> models(ZephraServer& server, http::Request&) {
    SttService* stt = server.sttService();
    if (!stt) co_return unavailable();
    co_return ZephraServer::_jsonResponse(stt->listModels());
}

boost::asio::awaitable<http::Response> download(ZephraServer& server, http::Request& request) {
    SttService* stt = server.sttService();
    if (!stt) co_return unavailable();
    const json::object body = co_await ZephraServer::_parseJson(request);
    const auto name = modelName(body);
    if (!name) co_return ZephraServer::_error(400, "Missing model name");
    std::string path;
    std::string failure;
    try {
        path = co_await stt->downloadModel(*name);
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    if (!failure.empty()) co_return ZephraServer::_error(500, failure);
    json::object answer;
    answer["model"] = *name;
    answer["path"] = path;
    answer["downloaded"] = true;
    co_return ZephraServer::_jsonResponse(answer);
}

boost::asio::awaitable<http::Response> remove(ZephraServer& server, http::Request& request) {
    SttService* stt = server.sttService();
    if (!stt) co_return unavailable();
    const json::object body = co_await ZephraServer::_parseJson(request);
    const auto name = modelName(body);
    if (!name) co_return ZephraServer::_error(400, "Missing model name");
    json::object answer;
    answer["model"] = *name;
    answer["deleted"] = stt->deleteModel(*name);
    co_return ZephraServer::_jsonResponse(answer);
}

}  // namespace zephra::stt_routes
