// Helpers for the collaboration tests: a server whose configuration names the first
// administrator's password, and calls made with a user session token.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "support/server_process.h"

namespace zephra::test {

inline constexpr const char* kAdminPassword = "first admin pass";

inline ServerProcess::Options usersServerOptions() {
    ServerProcess::Options options;
    options.configJson =
        std::string(R"({"users": {"initial_admin_password": ")") + kAdminPassword + R"("}})";
    return options;
}

class UsersApi {
  public:
    explicit UsersApi(const ServerProcess& server) : server_(server) {}

    // One request; session is sent as "Authorization: Bearer <session>" when not empty.
    HttpAnswer call(const std::string& method, const std::string& target,
                    const std::string& session, const std::string& body = "") const {
        HttpCall c{method, target, body, {}};
        if (!body.empty()) c.headers.emplace_back("Content-Type", "application/json");
        if (!session.empty()) c.headers.emplace_back("Authorization", "Bearer " + session);
        return server_.request(c, false);
    }

    std::string login(const std::string& username, const std::string& password) const {
        auto a = call("POST", "/api/auth/login", "",
                      boost::json::serialize(
                          boost::json::object{{"username", username}, {"password", password}}));
        if (a.status != 200) throw std::runtime_error("login failed: " + a.body);
        return std::string(a.json().at("token").as_string());
    }

    // Creates an account as the given admin session; returns its id.
    std::string createUser(const std::string& adminSession, const std::string& username,
                           const std::string& password, const std::string& role) const {
        auto a = call("POST", "/api/users", adminSession,
                      boost::json::serialize(boost::json::object{
                          {"username", username}, {"password", password}, {"role", role}}));
        if (a.status != 201) throw std::runtime_error("create user failed: " + a.body);
        return std::string(a.json().at("id").as_string());
    }

    // POSTs or PUTs a JSON body and returns the decoded answer, failing the test on another status.
    boost::json::object send(const std::string& method, const std::string& target,
                             const std::string& session, const boost::json::object& body,
                             unsigned expected) const {
        auto a = call(method, target, session, boost::json::serialize(body));
        EXPECT_EQ(a.status, expected) << method << " " << target << ": " << a.body;
        if (a.status != expected || a.body.empty()) return {};
        return a.json().as_object();
    }

    boost::json::object get(const std::string& target, const std::string& session) const {
        auto a = call("GET", target, session);
        EXPECT_EQ(a.status, 200u) << target << ": " << a.body;
        return a.status == 200 ? a.json().as_object() : boost::json::object{};
    }

  private:
    const ServerProcess& server_;
};

}  // namespace zephra::test
