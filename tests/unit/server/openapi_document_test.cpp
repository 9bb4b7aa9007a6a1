// The API description against the route table it describes: every route documented under its
// path and method, nothing documented that no route serves, and each operation's credentials,
// path parameters and references consistent with the row.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "core/version.h"
#include "server/openapi_routes.h"
#include "server/zephra_server.h"
#include "support/temp_dir.h"

using namespace zephra;
using zephra::test::TempDir;
namespace json = boost::json;

namespace {

// Every row of the table, the users routes included.
struct RouteTable {
    // The server is built from io, *config and *resolver, so it is declared after them: members
    // are destroyed in reverse order, and the server goes before what it was given.
    TempDir dir;
    boost::asio::io_context io;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<ToolResolver> resolver;
    std::unique_ptr<ZephraServer> server;
    http::Router router;

    RouteTable() {
        config = std::make_unique<AppConfig>(dir.path());
        config->load();
        resolver = std::make_unique<ToolResolver>(dir.path(), dir.path() / "bundle-tools");
        server = std::make_unique<ZephraServer>(io, *config, *resolver, dir.path(), dir.path());
        router = server->_buildRouter(true);
    }
};

std::string lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A path item may also hold keys that are not operations, such as "parameters" or "summary". This
// set tells the two apart.
const std::set<std::string> kMethods = {"get",     "put",  "post",  "delete",
                                        "options", "head", "patch", "trace"};

// "METHOD path" of every operation in the document.
std::set<std::string> documentedOperations(const json::object& doc) {
    std::set<std::string> ops;
    for (const auto& [path, item] : doc.at("paths").as_object()) {
        for (const auto& [method, op] : item.as_object()) {
            if (kMethods.count(std::string(method)))
                ops.insert(std::string(method) + " " + std::string(path));
        }
    }
    return ops;
}

// Gives nullptr when either the path or the method is absent. The method must be in lower case, as
// the document's keys are. The pointer leads into doc, so doc has to outlive it.
const json::object* operationOf(const json::object& doc, const std::string& path,
                                const std::string& method) {
    const json::object& paths = doc.at("paths").as_object();
    auto item = paths.find(path);
    if (item == paths.end()) return nullptr;
    auto op = item->value().as_object().find(method);
    return op == item->value().as_object().end() ? nullptr : &op->value().as_object();
}

// The security requirement a row's access calls for.
json::value securityFor(http::Access access) {
    // In OpenAPI the entries of the array are alternatives, and an empty array asks for no
    // credentials. Token and ServerToken rows accept the same schemes; what sets them apart in
    // these tests is the 403 a ServerToken row must document.
    switch (access) {
        case http::Access::Public:
            return json::array{};
        case http::Access::Token:
        case http::Access::ServerToken:
            return json::parse(R"([{"serverToken": []}, {"serverTokenQuery": []}])");
        case http::Access::TokenOrSignedLink:
            return json::parse(
                R"([{"serverToken": []}, {"serverTokenQuery": []}, {"mediaLink": []}])");
        case http::Access::Session:
            return json::parse(R"([{"sessionToken": []}])");
    }
    // Reached for a value outside the cases above. It becomes a JSON null, which equals no
    // security array, so the comparison in the test fails for such a row.
    return nullptr;
}

// Resolves a local "#/a/b" reference, or nullptr.
const json::value* resolve(const json::value& root, std::string_view ref) {
    if (ref.substr(0, 2) != "#/") return nullptr;
    boost::system::error_code ec;
    // Dropping the "#" leaves a JSON pointer: "#/a/b" becomes "/a/b". The overload with an error
    // code returns nullptr for a missing target instead of throwing, so the test can name the
    // reference.
    return root.find_pointer(ref.substr(1), ec);
}

// Walks objects and arrays depth first and appends to refs, repeats included. A "$ref" whose value
// is not a string is not collected, but its contents are still walked.
void collectRefs(const json::value& v, std::vector<std::string>& refs) {
    if (v.is_object()) {
        for (const auto& [key, child] : v.as_object()) {
            if (key == "$ref" && child.is_string()) refs.emplace_back(child.as_string());
            collectRefs(child, refs);
        }
    } else if (v.is_array()) {
        for (const auto& child : v.as_array()) collectRefs(child, refs);
    }
}

}  // namespace

TEST(OpenApiDocument, PathsTranslateRoutePatterns) {
    // A placeholder keeps its name and loses its pattern: "<idea|.+>" becomes "{idea}", the same
    // form as "<id>" becoming "{id}".
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},
        {"/api/ping", "/api/ping"},
        {"/api/jobs/<id>", "/api/jobs/{id}"},
        {"/api/jobs/<id>/retry", "/api/jobs/{id}/retry"},
        {"/api/groups/<id>/members/<uid>", "/api/groups/{id}/members/{uid}"},
        {"/api/media/<idea|.+>", "/api/media/{idea}"},
        {"/<path|.+>", "/{path}"},
    };
    for (const auto& [pattern, path] : cases) {
        EXPECT_EQ(openapi_routes::documentPath(pattern), path) << pattern;
    }
}

TEST(OpenApiDocument, IsOpenApi31WithTheServersVersion) {
    const json::object& doc = openapi_routes::document();
    EXPECT_EQ(doc.at("openapi"), "3.1.0");
    EXPECT_EQ(doc.at("info").at("version").as_string(), appVersion);
}

TEST(OpenApiDocument, DocumentsEveryRouteAndNothingElse) {
    RouteTable table;
    const json::object& doc = openapi_routes::document();
    std::set<std::string> served;
    std::string missing;
    // Both sides are brought to one form before comparing: a GET row for "/api/jobs/<id>" becomes
    // "get /api/jobs/{id}". Missing rows are gathered in one string, so a single run names them
    // all.
    for (size_t i = 0; i < table.router.size(); ++i) {
        const http::RouteDefinition& row = table.router.route(i);
        const std::string op = lower(row.method) + " " + openapi_routes::documentPath(row.pattern);
        served.insert(op);
        if (!operationOf(doc, openapi_routes::documentPath(row.pattern), lower(row.method))) {
            missing += "\n  " + row.method + " " + row.pattern;
        }
    }
    EXPECT_TRUE(missing.empty()) << "routes missing from server/openapi.json:" << missing;

    std::string extra;
    for (const std::string& op : documentedOperations(doc)) {
        if (!served.count(op)) extra += "\n  " + op;
    }
    EXPECT_TRUE(extra.empty()) << "documented but no route serves them:" << extra;
    // The table is not empty, so the two checks above compared something.
    EXPECT_GT(served.size(), 70u);
}

TEST(OpenApiDocument, CredentialsFollowEachRowsAccess) {
    RouteTable table;
    const json::object& doc = openapi_routes::document();
    for (size_t i = 0; i < table.router.size(); ++i) {
        const http::RouteDefinition& row = table.router.route(i);
        const json::object* op =
            operationOf(doc, openapi_routes::documentPath(row.pattern), lower(row.method));
        if (!op) continue;  // reported by DocumentsEveryRouteAndNothingElse
        const std::string name = row.method + " " + row.pattern;
        // ASSERT, because at("security") below would throw on a missing key and hide which route
        // lacks it.
        ASSERT_TRUE(op->contains("security")) << name;
        // Arrays compare element by element, so the document must list the alternatives in the
        // same order as securityFor.
        EXPECT_EQ(op->at("security"), securityFor(row.access)) << name;
        const json::object& responses = op->at("responses").as_object();
        if (row.access != http::Access::Public) {
            EXPECT_TRUE(responses.contains("401")) << name << " does not document its 401";
        }
        if (row.access == http::Access::ServerToken) {
            EXPECT_TRUE(responses.contains("403")) << name << " does not document its 403";
        }
        // One three-character status starting with 2 is enough, for instance "200" or "204". A
        // "default" answer does not count as success.
        bool success = false;
        for (const auto& [status, answer] : responses)
            success |= status.size() == 3 && status[0] == '2';
        EXPECT_TRUE(success) << name << " documents no success answer";
    }
    // Every scheme an operation names is declared.
    const json::object& schemes = doc.at("components").at("securitySchemes").as_object();
    for (const auto& [path, item] : doc.at("paths").as_object()) {
        // There is no filter by kMethods here, so each member of a path item has to be an
        // operation with its own security array; at() throws otherwise.
        for (const auto& [method, op] : item.as_object()) {
            for (const auto& requirement : op.at("security").as_array()) {
                for (const auto& [scheme, scopes] : requirement.as_object()) {
                    EXPECT_TRUE(schemes.contains(scheme))
                        << method << " " << path << ": " << scheme;
                }
            }
        }
    }
}

TEST(OpenApiDocument, PathParametersMatchTheTemplate) {
    const json::object& doc = openapi_routes::document();
    const std::regex placeholder(R"(\{([^}]+)\})");
    for (const auto& [path, item] : doc.at("paths").as_object()) {
        std::set<std::string> inPath;
        // The regex iterators point into this string, so it needs a name and has to live as long
        // as the loop. For "/api/groups/{id}/members/{uid}" the loop collects id and uid.
        const std::string text(path);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
             it != std::sregex_iterator(); ++it) {
            inPath.insert((*it)[1]);
        }
        for (const auto& [method, op] : item.as_object()) {
            std::set<std::string> declared;
            // An operation may leave out "parameters"; declared then stays empty, which is right
            // just when the path has no placeholder.
            if (const auto* params = op.as_object().if_contains("parameters")) {
                for (const auto& p : params->as_array()) {
                    // Query and header parameters have no place in the path template. Entries must
                    // be written inline: one that is a "$ref" has no "in", and at() would throw.
                    if (p.at("in") != "path") continue;
                    declared.insert(std::string(p.at("name").as_string()));
                    // OpenAPI demands required: true for a path parameter, since the path cannot
                    // be formed without it.
                    EXPECT_EQ(p.at("required"), true) << method << " " << path;
                }
            }
            EXPECT_EQ(declared, inPath) << method << " " << path;
        }
    }
}

TEST(OpenApiDocument, EveryReferenceResolves) {
    // Held as a json::value because find_pointer, which resolve relies on, is a member of value
    // and not of object.
    const json::value doc = openapi_routes::document();
    std::vector<std::string> refs;
    collectRefs(doc, refs);
    // With no references collected the loop below would pass without having checked one.
    ASSERT_FALSE(refs.empty());
    for (const std::string& ref : refs) EXPECT_NE(resolve(doc, ref), nullptr) << ref;
}
