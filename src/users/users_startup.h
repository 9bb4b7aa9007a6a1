// Opening the users store for the server: users.db in the data directory, the first
// administrator's password taken from the setting users.initial_admin_password.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "users/users_service.h"

namespace zephra {

class AppConfig;

// The store holds no account and users.initial_admin_password is not set: the normal state of a
// first start. Users stay off until the first administrator is created (the dashboard's Team
// page, POST /api/users/setup).
class NoAdministratorYet : public std::runtime_error {
  public:
    NoAdministratorYet()
        : std::runtime_error(
              "Users are off until the first administrator is created: choose the admin password "
              "on the dashboard's Team page (or set users.initial_admin_password)") {}
};

// Opens <dataDir>/users.db. The setting is read only when the store holds no user yet; once the
// first administrator exists it is cleared from the configuration file, so the password does not
// stay there in the clear. Throws NoAdministratorYet for a store without accounts and no such
// setting, and other errors when the store cannot be opened.
std::unique_ptr<UsersService> openUsersService(AppConfig& config,
                                               const std::filesystem::path& dataDir);

}  // namespace zephra
