// The AI summary requests against a loopback stand-in of each provider: path, headers, body, the
// reply member read, and failures that never reveal the API key.
#include "jobs/ai_client.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/json_util.h"
#include "support/fake_request.h"
#include "support/loopback_http_server.h"

namespace zephra {
namespace {

namespace json = boost::json;

// Put into requests and echoed in replies, then searched for in every error text the failure tests
// look at.
constexpr const char* kKey = "sk-secret-123";

// Runs one request to its end on an event loop of its own. run() must come before get(): this
// thread is the one that drives the coroutine, so waiting first would block forever. get()
// rethrows what the coroutine threw, which lets the tests catch failures as if the call were an
// ordinary one.
std::string call(const std::string& provider, const json::object& ai, const std::string& prompt) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io, _callAi(io.get_executor(), provider, ai, prompt),
                                        boost::asio::use_future);
    io.run();
    return future.get();
}

TEST(AiClientTest, EachProviderSendsItsFormAndReadsItsReply) {
    struct Case {
        std::string provider;
        std::string urlKey;  // setting that points the provider at the stand-in
        std::string path;
        std::string reply;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    // Typographic quotes and a non-Latin script go out unchanged.
    const std::string prompt = "Summarize \xe2\x80\x9cthis\xe2\x80\x9d \xd0\xbf\xd1\x80\xd0\xb8";
    // Serialized by the same JSON writer as a bare string, then set into the expected bodies.
    // These are compared as text, so the order of members matters.
    const std::string promptJson = toJson(json::value(prompt));
    const std::vector<Case> cases = {
        {"anthropic",
         "anthropic_url",
         "/v1/messages",
         R"({"id":"m","content":[{"type":"text","text":"Point one"}]})",
         {{"content-type", "application/json"},
          {"x-api-key", kKey},
          {"anthropic-version", "2023-06-01"}},
         R"({"model":"claude-sonnet-4-20250514","max_tokens":1024,"messages":[{"role":"user","content":)" +
             promptJson + "}]}"},
        {"openai",
         "openai_url",
         "/v1/chat/completions",
         R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Point one"}}]})",
         {{"content-type", "application/json"}, {"authorization", std::string("Bearer ") + kKey}},
         R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":)" + promptJson + "}]}"},
        {"ollama",
         "base_url",
         "/api/generate",
         R"({"model":"llama3","response":"Point one"})",
         {{"content-type", "application/json"}},
         R"({"model":"llama3","prompt":)" + promptJson + R"(,"stream":false})"},
    };
    for (const auto& c : cases) {
        test::LoopbackHttpServer server;
        server.serve(c.path, c.reply);
        // An empty model selects the provider's default, which is the name seen in the expected
        // body. The key is given to each provider, even to ollama, which has no use for it.
        json::object ai{{"provider", c.provider}, {"api_key", kKey}, {"model", ""}};
        ai[c.urlKey] = server.url();
        EXPECT_EQ(call(c.provider, ai, prompt), "Point one") << c.provider;
        auto seen = server.requestsTo(c.path);
        ASSERT_EQ(seen.size(), 1u) << c.provider;
        EXPECT_EQ(seen[0].method, "POST");
        for (const auto& [name, value] : c.headers) {
            EXPECT_EQ(seen[0].header(name), value) << c.provider << " " << name;
        }
        // A key left in the settings must not reach a provider that needs none.
        if (c.provider == "ollama") {
            EXPECT_EQ(seen[0].header("x-api-key"), "");
        }
        EXPECT_EQ(seen[0].body, c.body) << c.provider;
    }
}

// buildAiRequest opens no connection, so the public default addresses can be checked here without
// network access.
TEST(AiClientTest, ConfiguredModelAndDefaults) {
    json::object ai{{"model", "tiny"}, {"api_key", ""}};
    auto req = buildAiRequest("openai", ai, "p");
    EXPECT_EQ(req.url, "https://api.openai.com/v1/chat/completions");
    EXPECT_EQ(parseJson(req.body).at("model").as_string(), "tiny");
    EXPECT_EQ(buildAiRequest("anthropic", {}, "p").url, "https://api.anthropic.com/v1/messages");
    // No base URL: the local Ollama server on port 11434.
    EXPECT_EQ(buildAiRequest("ollama", {{"base_url", ""}}, "p").url,
              "http://127.0.0.1:11434/api/generate");
    // The slash at the end of the base URL must not be doubled when the path is added.
    EXPECT_EQ(buildAiRequest("ollama", {{"base_url", "http://box:11434/"}}, "p").url,
              "http://box:11434/api/generate");
    try {
        buildAiRequest("gemini", {}, "p");
        ADD_FAILURE() << "no failure";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown AI provider: gemini");
    }
}

// For anthropic and openai a reply without the text is an error. For ollama an object without
// "response" gives an empty text, but a reply that is no object still fails.
TEST(AiClientTest, RepliesWithoutTheMember) {
    struct Case {
        std::string provider;
        std::string body;
        bool fails;
        std::string text;
    };
    // The first reply echoes the key inside the provider's own message, which is how it could slip
    // into an error text.
    const std::vector<Case> cases = {
        {"anthropic", R"({"type":"error","error":{"message":"invalid x-api-key sk-secret-123"}})",
         true, ""},
        {"anthropic", R"({"content":[]})", true, ""},
        {"openai", R"({"choices":[{"message":{}}]})", true, ""},
        {"openai", "<html>Bad gateway</html>", true, ""},
        {"ollama", R"({"done":true})", false, ""},
        {"ollama", R"([1,2])", true, ""},
    };
    for (const auto& c : cases) {
        if (!c.fails) {
            EXPECT_EQ(readAiReply(c.provider, 200, c.body, kKey), c.text);
            continue;
        }
        try {
            // The error must give the HTTP status, so that the cause can be found, while the key
            // stays out of it.
            readAiReply(c.provider, 401, c.body, kKey);
            ADD_FAILURE() << c.provider << " " << c.body;
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.find(kKey), std::string::npos) << text;
            EXPECT_NE(text.find("401"), std::string::npos) << text;
        }
    }
}

TEST(AiClientTest, NetworkFailureNamesNoKey) {
    // Port 1 on this machine is expected to have no listener, so the connection itself fails and
    // no reply is ever read.
    json::object ai{{"api_key", kKey}, {"openai_url", "http://127.0.0.1:1"}};
    try {
        call("openai", ai, "p");
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).find(kKey), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("AI request failed"), std::string::npos) << e.what();
    }
}

// Masking has to come before the cut. With 295 filler characters a cut at 300 would keep "sk-se",
// and a later search for the whole key would no longer match that piece.
TEST(AiClientTest, AKeyEchoedAcrossTheCutLeavesNoPieceOfItself) {
    // The key starts 5 characters before the 300-character cut of the quoted reply.
    const std::string body = std::string(295, 'x') + kKey + "tail";
    try {
        readAiReply("openai", 400, body, kKey);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.find("sk-se"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(295, 'x') + "*****"), std::string::npos) << text;
    }
}

TEST(AiClientTest, RedirectsAndPlainHttpOutsideThisMachineAreRefused) {
    // Would answer with a valid reply, so a followed redirect shows up as a successful call and
    // reaches the failure line in the try block.
    test::LoopbackHttpServer elsewhere;
    elsewhere.serve("/v1/chat/completions",
                    R"({"choices":[{"message":{"content":"from elsewhere"}}]})");
    test::LoopbackHttpServer provider;
    provider.redirect("/v1/chat/completions", elsewhere.url("/v1/chat/completions"));
    try {
        call("openai", json::object{{"api_key", kKey}, {"openai_url", provider.url()}}, "p");
        ADD_FAILURE() << "a redirect was followed";
    } catch (const std::runtime_error& e) {
        // Searching backwards from position 0 tests for a prefix; ending it at "30" leaves the
        // exact redirect status open.
        EXPECT_EQ(std::string(e.what()).rfind("Unexpected reply from openai (HTTP 30", 0), 0u)
            << e.what();
    }
    // Shows that the request, and the key with it, never arrived at the second server.
    EXPECT_TRUE(elsewhere.requestsTo("/v1/chat/completions").empty());

    // The key would travel in the clear: refused before any connection is made.
    for (const char* provider : {"openai", "anthropic"}) {
        const std::string setting = std::string(provider) + "_url";
        try {
            call(provider, json::object{{"api_key", kKey}, {setting, "http://203.0.113.9"}}, "p");
            ADD_FAILURE() << provider;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("only https outside this machine"),
                      std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace zephra
