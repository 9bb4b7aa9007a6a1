// Who may act on a shared draft or package: admins and editors always; others through a share made
// to them directly or to one of their groups, at the needed permission level or above.
#pragma once

#include <string>

namespace zephra {

class UsersService;

bool canUserAccess(UsersService& users, const std::string& userId, const std::string& entityType,
                   const std::string& entityId, const std::string& neededPermission);

}  // namespace zephra
