// The DBMS a tool's banner names: the release line with the name the DBMS
// gives itself, never the listener's fixed family name.
#pragma once

#include <string>

#include "client/connection.h"

namespace vak::client {

// The release line of a tool's banner: the instance's release description
// ("<name> Build <n> <date>", as the listener answers it) with the name the
// DBMS gives itself in place of the listener's fixed family name; without a
// DBMS name (no login) the family name is left out, so that the banner
// never names a DBMS the instance does not run.
std::string banner_release(const char* description, const char* dbms);

// The name and version the connection's DBMS gives itself (the first two
// words of its version text, "PostgreSQL 15.10"); 0, or the status of
// asking it (*name then empty).
int dbms_name(VK_CONNECTION* connection, std::string* name);

}  // namespace vak::client
