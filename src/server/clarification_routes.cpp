// The clarification routes: add an open item, record an elaborated fragment, turn a fragment into
// a draft. Where two files change, the new text is written before the open item is removed, so a
// failure never loses the fragment.
#include "ideas/clarification_list.h"
#include "server/idea_routes.h"
#include "server/request_fields.h"
#include "server/zephra_server.h"

namespace zephra::idea_routes {

Handler clarificationSave(ZephraServer& server, http::Request& request) {
    const auto body = co_await ZephraServer::_parseJson(request);
    const std::string original = trimmedField(body, "original");
    const std::string clarified = trimmedField(body, "clarified");
    if (clarified.empty()) co_return ZephraServer::_error(400, "Missing clarified text");
    ideas::appendClarified(server.clarifiedFile(), clarified);
    if (!original.empty()) ideas::removeClarificationItem(server.needClarificationFile(), original);
    boost::json::object o;
    o["status"] = "clarified";
    co_return ZephraServer::_jsonResponse(o);
}

Handler clarificationAdd(ZephraServer& server, http::Request& request) {
    const auto body = co_await ZephraServer::_parseJson(request);
    const std::string text = trimmedField(body, "text");
    if (text.empty()) co_return ZephraServer::_error(400, "Missing text");
    ideas::addClarificationItem(server.needClarificationFile(), text);
    boost::json::object o;
    o["status"] = "added";
    co_return ZephraServer::_jsonResponse(o);
}

Handler clarificationToDraft(ZephraServer& server, http::Request& request) {
    const auto body = co_await ZephraServer::_parseJson(request);
    const std::string original = trimmedField(body, "original");
    const std::string title = trimmedField(body, "title");
    const std::string tags = trimmedField(body, "tags");
    const std::string pitch = trimmedField(body, "pitch");
    if (title.empty()) co_return ZephraServer::_error(400, "Missing title");
    const std::string name = server._createDraftFromTemplate(title, tags, pitch, original);
    if (!original.empty()) ideas::removeClarificationItem(server.needClarificationFile(), original);
    boost::json::object o;
    o["status"] = "created";
    o["filename"] = name;
    co_return ZephraServer::_jsonResponse(o);
}

}  // namespace zephra::idea_routes
