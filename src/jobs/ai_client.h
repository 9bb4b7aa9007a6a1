// Asking a language model for a summary: the request forms of the three providers ("anthropic",
// "openai", "ollama"), sending through the shared HTTP client, and reading the reply text. The API
// key is sent as a header only; it never appears in a log line or an error text.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephra {

// The public API hosts; the settings ai.anthropic_url and ai.openai_url replace them (for
// compatible self-hosted endpoints).
inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com";
inline constexpr std::string_view kOllamaLocalUrl = "http://127.0.0.1:11434";

struct AiRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // in sending order
    std::string body;                                          // JSON text, UTF-8
};

// The request for provider with the "ai" settings. Unknown providers fail with
// std::invalid_argument "Unknown AI provider: {provider}".
AiRequest buildAiRequest(std::string_view provider, const boost::json::object& ai,
                         std::string_view prompt);

// The reply text from a reply body; a body that is not a JSON object or lacks the member fails
// with std::runtime_error (its text never holds apiKey).
std::string readAiReply(std::string_view provider, long status, std::string_view body,
                        std::string_view apiKey);

// Sends the request on a new HTTP client (closed in every case) and returns the reply text.
boost::asio::awaitable<std::string> _callAi(boost::asio::any_io_executor executor,
                                            std::string provider, boost::json::object ai,
                                            std::string prompt);

}  // namespace zephra
