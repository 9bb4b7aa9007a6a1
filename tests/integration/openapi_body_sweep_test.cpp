// Every JSON body field of every operation in the server's own API description, sent with values
// a client may get wrong: a number, an object, an array, null, a huge string and a lone
// surrogate escape. Each answer must be JSON; a value of a type the field does not allow must be
// refused with 4xx, and nothing may answer 5xx. Bodies that are no JSON object at all must answer
// 400 "Invalid JSON body: …".
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "users_test_support.h"

using namespace zephra::test;
namespace json = boost::json;

namespace {

// A refusal: a 4xx, or the changes exchange's own refusal (200 with an "error" member, which
// that protocol answers for a message it does not take, before it reads the other members).
bool refusedValue(const HttpAnswer& a) {
    if (a.status >= 400) return true;
    if (a.status != 200) return false;
    try {
        const auto body = a.json();
        return body.is_object() && body.as_object().contains("error");
    } catch (const std::exception&) {
        return false;
    }
}

const json::object& resolve(const json::object& document, const json::object& schema) {
    const json::value* ref = schema.if_contains("$ref");
    if (!ref) return schema;
    std::string name(ref->as_string());
    name = name.substr(name.rfind('/') + 1);
    return document.at("components").at("schemas").at(name).as_object();
}

// The JSON types a property allows: from "type" (text or list) or, for an enum, its values'.
std::set<std::string> allowedTypes(const json::object& property) {
    std::set<std::string> types;
    if (const json::value* t = property.if_contains("type")) {
        if (t->is_string()) types.insert(std::string(t->get_string()));
        if (t->is_array()) {
            for (const auto& item : t->get_array()) types.insert(std::string(item.as_string()));
        }
    }
    if (const json::value* values = property.if_contains("enum")) {
        types.insert("enum");
        for (const auto& v : values->as_array()) {
            if (v.is_null()) types.insert("null");
        }
    }
    if (types.count("integer")) types.insert("number");
    return types;
}

// A value the property accepts, for the fields not under test.
json::value plausible(const json::object& property) {
    if (const json::value* values = property.if_contains("enum")) {
        return values->as_array().front();
    }
    // A documented example (e.g. the action of a sync message) reaches the fields it selects.
    if (const json::value* examples = property.if_contains("examples");
        examples && examples->is_array() && !examples->as_array().empty()) {
        return examples->as_array().front();
    }
    const auto types = allowedTypes(property);
    if (types.count("string")) return "sweep";
    if (types.count("integer") || types.count("number")) return 1;
    if (types.count("boolean")) return true;
    if (types.count("array")) return json::array{};
    if (types.count("object")) return json::object{};
    return nullptr;
}

struct Probe {
    const char* what;
    std::function<std::string(const std::string& field, const json::object& others)> body;
    // The JSON type the value has ("" for one that is no valid JSON text).
    const char* type;
};

std::string withField(const json::object& others, const std::string& field, json::value v) {
    json::object body = others;
    body[field] = std::move(v);
    return json::serialize(body);
}

bool isJsonAnswer(const HttpAnswer& a) {
    if (a.header("Content-Type").rfind("application/json", 0) != 0) return false;
    boost::system::error_code ec;
    json::parse(a.body, ec);
    return !ec;
}

}  // namespace

TEST(OpenApiBodySweep, EveryBodyFieldRefusesWrongValuesWithJson4xx) {
    ServerProcess server(usersServerOptions());
    UsersApi users(server);
    const std::string session = users.login("admin", kAdminPassword);
    // Real objects for the {id} of the operations that change one.
    const std::string adminId(
        users.get("/api/users", session).at("users").as_array().at(0).at("id").as_string());
    const auto group = users.send("POST", "/api/groups", session, {{"name", "Sweepers"}}, 201);
    ASSERT_EQ(
        server.post("/api/drafts/save", R"({"filename": "Sweep.md", "content": "# Sweep"})").status,
        200u);
    const auto comment = users.send(
        "POST", "/api/comments", session,
        {{"entity_type", "draft"}, {"entity_id", "Sweep.md"}, {"content", "first"}}, 201);
    ASSERT_FALSE(group.empty());
    ASSERT_FALSE(comment.empty());

    const HttpAnswer described = server.get("/api/openapi.json", false);
    ASSERT_EQ(described.status, 200u);
    const json::object document = json::parse(described.body).as_object();

    const std::string huge(200 * 1024, 'h');
    const Probe probes[] = {
        {"a number", [](auto& f, auto& o) { return withField(o, f, 42); }, "number"},
        {"an object",
         [](auto& f, auto& o) {
             return withField(o, f, json::object{{"a", 1}});
         },
         "object"},
        {"an array",
         [](auto& f, auto& o) {
             return withField(o, f, json::array{1, "x"});
         },
         "array"},
        {"null", [](auto& f, auto& o) { return withField(o, f, nullptr); }, "null"},
        {"a huge string", [&](auto& f, auto& o) { return withField(o, f, json::string(huge)); },
         "string"},
        {"a lone surrogate",
         [](auto& f, auto& o) {
             std::string text = withField(o, f, "@@");
             return text.replace(text.find("\"@@\""), 4, R"("\ud800")");
         },
         ""},
    };
    const std::vector<std::pair<const char*, std::string>> notJson = {
        {"cut short", R"({"title": "x)"},
        {"a bare string", R"("text")"},
        {"an array", "[1, 2]"},
        {"no JSON at all", "title=x"},
    };

    std::size_t fieldsSwept = 0;
    for (const auto& [pathKey, operations] : document.at("paths").as_object()) {
        const std::string path(pathKey);
        for (const auto& [methodKey, operationValue] : operations.as_object()) {
            if (!operationValue.is_object()) continue;
            const json::object& operation = operationValue.as_object();
            const json::value* requestBody = operation.if_contains("requestBody");
            if (!requestBody) continue;
            const json::value* schemaValue =
                requestBody->at("content").as_object().if_contains("application/json");
            if (!schemaValue) continue;
            const json::object& schema = resolve(document, schemaValue->at("schema").as_object());

            std::string method(methodKey);
            for (auto& c : method) c = static_cast<char>(std::toupper(c));
            std::string target = path;
            if (auto at = target.find("{id}"); at != std::string::npos) {
                std::string id = "1";
                if (path.find("/groups/") != std::string::npos) {
                    id = std::string(group.at("id").as_string());
                } else if (path.find("/comments/") != std::string::npos) {
                    id = std::string(comment.at("id").as_string());
                } else if (path.find("/users/") != std::string::npos) {
                    id = adminId;
                }
                target.replace(at, 4, id);
            }
            const json::value* security = operation.if_contains("security");
            const bool sessionRoute =
                security && !security->as_array().empty() &&
                security->as_array().front().as_object().contains("sessionToken");
            auto send = [&](const std::string& body) {
                HttpCall call{method, target, body, {{"Content-Type", "application/json"}}};
                if (sessionRoute) {
                    call.headers.emplace_back("Authorization", "Bearer " + session);
                    return server.request(call, false);
                }
                return server.request(call, true);
            };

            // A route may refuse before it reads the body (409, 403); one that reads it says why.
            auto expectRefused = [](const HttpAnswer& a, const std::string& where) {
                EXPECT_GE(a.status, 400u) << where << ": " << a.body;
                EXPECT_LT(a.status, 500u) << where << ": " << a.body;
                EXPECT_TRUE(isJsonAnswer(a)) << where << ": " << a.body;
                if (a.status == 400) {
                    EXPECT_EQ(a.body.rfind(R"({"error":"Invalid JSON body: )", 0), 0u)
                        << where << ": " << a.body;
                }
            };
            for (const auto& [what, body] : notJson) {
                expectRefused(send(body), method + " " + target + " with " + what);
            }

            const json::value* properties = schema.if_contains("properties");
            if (!properties) continue;
            json::object others;
            for (const auto& [name, property] : properties->as_object()) {
                others[name] = plausible(property.as_object());
            }
            for (const auto& [nameKey, property] : properties->as_object()) {
                const std::string field(nameKey);
                const auto types = allowedTypes(property.as_object());
                ++fieldsSwept;
                for (const Probe& probe : probes) {
                    const HttpAnswer a = send(probe.body(field, others));
                    const std::string where =
                        method + " " + target + " with " + probe.what + " for '" + field + "'";
                    EXPECT_LT(a.status, 500u) << where << ": " << a.body.substr(0, 300);
                    EXPECT_GE(a.status, 200u) << where;
                    EXPECT_TRUE(isJsonAnswer(a)) << where << ": " << a.body.substr(0, 300);
                    const std::string type = probe.type;
                    const bool allowed = type == "null" || types.count(type) > 0;
                    if (type.empty()) {
                        expectRefused(a, where);
                    } else if (!allowed) {
                        EXPECT_TRUE(refusedValue(a))
                            << where << ": " << a.status << " " << a.body.substr(0, 300);
                    }
                }
            }
        }
    }
    // The document describes the bodies: a sweep that found nothing would prove nothing.
    EXPECT_GT(fieldsSwept, 40u);
    EXPECT_EQ(server.get("/api/ping", false).status, 200u);
}
