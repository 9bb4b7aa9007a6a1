// The tables and indexes of users.db, created in order when they do not exist.
#pragma once

#include <SQLiteCpp/Database.h>

namespace zephra {

void createUsersSchema(SQLite::Database& db);

}  // namespace zephra
