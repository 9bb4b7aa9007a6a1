// Opening the users store for the server: users.db in the data directory, the first
// administrator's password taken from the setting users.initial_admin_password.
#pragma once

#include <filesystem>
#include <memory>

#include "users/users_service.h"

namespace zephra {

class AppConfig;

// Opens <dataDir>/users.db. The setting is read only when the store holds no user yet; once the
// first administrator exists it is cleared from the configuration file, so the password does not
// stay there in the clear. Throws when the store cannot be opened.
std::unique_ptr<UsersService> openUsersService(AppConfig& config,
                                               const std::filesystem::path& dataDir);

}  // namespace zephra
