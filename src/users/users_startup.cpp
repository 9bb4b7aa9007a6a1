#include "users/users_startup.h"

#include "core/app_config.h"

namespace zephra {

namespace {

std::string initialAdminPassword(const AppConfig& config) {
    const json::value* users = config.topLevel("users");
    // A missing or null value at either level yields an empty password, while a wrong type throws:
    // {"users": {}} gives "", {"users": 5} throws ConfigTypeError.
    if (!users || users->is_null()) return {};
    if (!users->is_object()) throw ConfigTypeError("The setting 'users' must be an object");
    const json::value* password = users->get_object().if_contains("initial_admin_password");
    if (!password || password->is_null()) return {};
    if (!password->is_string()) {
        throw ConfigTypeError("The setting 'users.initial_admin_password' must be a string");
    }
    return std::string(password->get_string());
}

}  // namespace

std::unique_ptr<UsersService> openUsersService(AppConfig& config,
                                               const std::filesystem::path& dataDir) {
    // Asked only when the store holds no account yet.
    auto users = std::make_unique<UsersService>(dataDir / "users.db", [&config] {
        std::string password = initialAdminPassword(config);
        if (password.empty()) throw NoAdministratorYet();
        return password;
    });
    if (users->createdInitialAdmin()) {
        try {
            config.update(json::object{{"users", json::object{{"initial_admin_password", ""}}}});
        } catch (const std::exception&) {
            // The administrator exists; a configuration file that cannot be rewritten keeps the
            // setting, which is no longer read.
        }
    }
    return users;
}

}  // namespace zephra
