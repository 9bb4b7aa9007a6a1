// The clarification routes: add an open item, record an elaborated fragment, turn a fragment into
// a draft. Where two files change, the new text is written before the open item is removed, so a
// failure never loses the fragment.
#include "http/json_body.h"
#include "ideas/clarification_list.h"
#include "server/idea_routes.h"
#include "server/request_fields.h"
#include "server/zephra_server.h"

namespace zephra::idea_routes {

// Only the clarified text is required. Fields are trimmed first, so one of nothing but spaces
// counts as missing.
Handler clarificationSave(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const auto body = co_await http::readJsonObject(request);
    const std::string original = trimmedField(body, "original");
    const std::string clarified = trimmedField(body, "clarified");
    if (clarified.empty()) co_return http::errorResponse(400, "Missing clarified text");
    // If this throws, the open item is still in its list; if the removal below fails, the fragment
    // stands in both files.
    ideas::appendClarified(server.ideas().clarifiedFile(), clarified);
    // Without an original the text belongs to no open item, and nothing is removed.
    if (!original.empty())
        ideas::removeClarificationItem(server.ideas().needClarificationFile(), original);
    boost::json::object o;
    o["status"] = "clarified";
    co_return http::jsonResponse(o);
}

// Touches one file only, so no order of writes matters here.
Handler clarificationAdd(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const auto body = co_await http::readJsonObject(request);
    const std::string text = trimmedField(body, "text");
    if (text.empty()) co_return http::errorResponse(400, "Missing text");
    ideas::addClarificationItem(server.ideas().needClarificationFile(), text);
    boost::json::object o;
    o["status"] = "added";
    co_return http::jsonResponse(o);
}

// Turns an open item into a draft. Only the title is required; empty tags, pitch or original are
// handed to the template as they are.
Handler clarificationToDraft(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const auto body = co_await http::readJsonObject(request);
    const std::string original = trimmedField(body, "original");
    const std::string title = trimmedField(body, "title");
    const std::string tags = trimmedField(body, "tags");
    const std::string pitch = trimmedField(body, "pitch");
    if (title.empty()) co_return http::errorResponse(400, "Missing title");
    // The store picks the file name and returns it, and the answer passes it on so the client can
    // find the new draft. The item is removed only after this call succeeded.
    const std::string name = server.ideas().createDraftFromTemplate({title, tags, pitch, original});
    if (!original.empty())
        ideas::removeClarificationItem(server.ideas().needClarificationFile(), original);
    boost::json::object o;
    o["status"] = "created";
    o["filename"] = name;
    co_return http::jsonResponse(o);
}

}  // namespace zephra::idea_routes
