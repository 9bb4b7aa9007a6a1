/*
 * Turns a prompt into one POST to a text-generation provider and returns the text of its answer.
 * _callAi ties the steps together: buildAiRequest picks the address, headers and JSON body for the
 * provider, the HTTP client sends them, and readAiReply digs the text out of the provider's own
 * reply shape. The provider name must select the same branch in both functions. Failures in
 * sending or reading surface as std::runtime_error, with the API key masked in the message.
 */
#include "jobs/ai_client.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/json_util.h"
#include "core/version.h"
#include "net/http_client.h"
#include "tools/tool_output.h"

namespace zephra {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// A missing setting and one that is not a string both read as empty, which the callers below treat
// as not set.
std::string setting(const json::object& ai, std::string_view key) {
    const json::value* v = ai.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::string modelOr(const json::object& ai, std::string_view fallback) {
    std::string model = setting(ai, "model");
    return model.empty() ? std::string(fallback) : model;
}

// Trailing slashes are dropped because the callers append a path that starts with one; a setting
// ending in "//" loses both.
std::string baseUrl(const json::object& ai, std::string_view key, std::string_view fallback) {
    std::string url = setting(ai, key);
    if (url.empty()) url = fallback;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

json::array userMessage(std::string_view prompt) {
    return json::array{json::object{{"role", "user"}, {"content", prompt}}};
}

// Error texts quote the provider's reply; a key echoed there is masked.
std::string masked(std::string text, std::string_view apiKey) {
    // An empty key would match at every position, and the loop below would insert masks without
    // end.
    if (apiKey.empty()) return text;
    // The search resumes eight characters on, just past the mask, so the mask itself is never
    // searched.
    for (size_t pos = text.find(apiKey); pos != std::string::npos;
         pos = text.find(apiKey, pos + 8)) {
        text.replace(pos, apiKey.size(), "********");
    }
    return text;
}

// Being noreturn, it can end a branch in readAiReply without a return statement after it.
[[noreturn]] void badReply(std::string_view provider, long status, std::string_view body,
                           std::string_view apiKey) {
    // Masked before the cut, so a key echoed across the cut cannot leave a piece of itself.
    throw std::runtime_error(fmt::format("Unexpected reply from {} (HTTP {}): {}", provider, status,
                                         firstCharacters(masked(std::string(body), apiKey), 300)));
}

}  // namespace

// Only builds the request and sends nothing. A model or address left out of the settings falls
// back to the provider's default. The key travels in x-api-key for anthropic and as a bearer token
// for openai; ollama gets none.
AiRequest buildAiRequest(std::string_view provider, const json::object& ai,
                         std::string_view prompt) {
    AiRequest request;
    const std::string apiKey = setting(ai, "api_key");
    json::object body;
    if (provider == "anthropic") {
        request.url = baseUrl(ai, "anthropic_url", kAnthropicBaseUrl) + "/v1/messages";
        request.headers = {{"Content-Type", "application/json"},
                           {"x-api-key", apiKey},
                           {"anthropic-version", "2023-06-01"}};
        body["model"] = modelOr(ai, "claude-sonnet-4-20250514");
        // The Messages API requires this field; a longer answer is cut off at 1024 tokens.
        body["max_tokens"] = 1024;
        body["messages"] = userMessage(prompt);
    } else if (provider == "openai") {
        request.url = baseUrl(ai, "openai_url", kOpenAiBaseUrl) + "/v1/chat/completions";
        request.headers = {{"Content-Type", "application/json"},
                           {"Authorization", "Bearer " + apiKey}};
        body["model"] = modelOr(ai, "gpt-4o-mini");
        body["messages"] = userMessage(prompt);
    } else if (provider == "ollama") {
        request.url = baseUrl(ai, "base_url", kOllamaLocalUrl) + "/api/generate";
        request.headers = {{"Content-Type", "application/json"}};
        body["model"] = modelOr(ai, "llama3");
        body["prompt"] = prompt;
        // Ollama streams a series of JSON objects by default; readAiReply parses the body as a
        // single one.
        body["stream"] = false;
    } else {
        // In _callAi this leaves before a client exists, so it reaches the caller as
        // std::invalid_argument without the "AI request failed" prefix.
        throw std::invalid_argument(fmt::format("Unknown AI provider: {}", provider));
    }
    request.body = toJson(body);
    return request;
}

// The shape of the JSON decides whether the reply is usable; the status is only quoted in the
// error. An openai error object, for example, has no choices, so text stays null and badReply
// reports it.
std::string readAiReply(std::string_view provider, long status, std::string_view body,
                        std::string_view apiKey) {
    json::object reply;
    try {
        json::value parsed = parseJson(body);
        // This throws std::runtime_error, which the handler below does not catch, so the reply is
        // reported once.
        if (!parsed.is_object()) badReply(provider, status, body, apiKey);
        reply = std::move(parsed.get_object());
    } catch (const std::invalid_argument&) {
        badReply(provider, status, body, apiKey);
    }
    const json::value* text = nullptr;
    if (provider == "anthropic") {
        const json::value* content = reply.if_contains("content");
        // Only the first content block is read; an empty array or a first element that is not an
        // object leaves text null.
        if (content && content->is_array() && !content->get_array().empty() &&
            content->get_array()[0].is_object()) {
            text = content->get_array()[0].get_object().if_contains("text");
        }
    } else if (provider == "openai") {
        const json::value* choices = reply.if_contains("choices");
        if (choices && choices->is_array() && !choices->get_array().empty() &&
            choices->get_array()[0].is_object()) {
            const json::value* message =
                choices->get_array()[0].get_object().if_contains("message");
            if (message && message->is_object()) {
                text = message->get_object().if_contains("content");
            }
        }
    } else {
        const json::value* response = reply.if_contains("response");
        // A missing or null response counts as an empty answer here, while a value of another type
        // still fails the check below.
        if (!response || response->is_null()) return "";
        text = response;
    }
    // The common end of the lookups above: a step that found nothing left text null, and a value
    // that is not a string is refused too.
    if (!text || !text->is_string()) badReply(provider, status, body, apiKey);
    return std::string(text->get_string());
}

// The arguments are taken by value so that they live in the coroutine's own frame; references
// could dangle while it is suspended in send.
asio::awaitable<std::string> _callAi(asio::any_io_executor executor, std::string provider,
                                     json::object ai, std::string prompt) {
    AiRequest built = buildAiRequest(provider, ai, prompt);
    // Read again from the settings because the built request holds the key only inside its
    // headers, and the error texts need it for masking.
    const std::string apiKey = setting(ai, "api_key");
    HttpRequest request;
    request.method = "POST";
    request.url = built.url;
    request.headers = std::move(built.headers);
    request.body = std::move(built.body);
    // A model may take its time: no overall limit, as for any long answer.
    request.timeout = std::chrono::milliseconds(0);
    request.stallTimeout = std::chrono::seconds(0);
    // The provider's own answer is read, whatever it is: a redirect is not followed (it would
    // resend the prompt elsewhere) and reads as an unexpected reply.
    request.maxRedirects = 0;
    // The key never crosses the network in the clear: plain http only to this machine. Ollama
    // sends no key and keeps any address.
    request.httpsOnlyRemote = provider != "ollama";
    HttpClient client(executor, fmt::format("Zephrahold/{}", appVersion));
    HttpResponse response;
    try {
        response = co_await client.send(std::move(request));
    } catch (const std::exception& e) {
        client.close();
        // The exception text is masked as well, since it may quote parts of the exchange.
        throw std::runtime_error(masked(fmt::format("AI request failed: {}", e.what()), apiKey));
    }
    // Closed before the reply is read, because readAiReply may throw and would skip a later close.
    client.close();
    co_return readAiReply(provider, response.status, response.body, apiKey);
}

}  // namespace zephra
