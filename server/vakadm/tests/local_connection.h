// A connection as the instance's user through the client's server "local":
// the worker runs on a thread of the test process, loaded from the build's
// worker library.
#pragma once

#include <cstdlib>
#include <string>

#include "client/connection.h"
#include "testing/pg.h"

namespace vakadm_test {

// 0 and the connection in `c`, or the create's status with `error` filled.
inline int connect_local(VK_CONNECTION** c, VK_ERROR* error) {
  ::setenv("VAKWORKERLIB", VAK_WORKER_LIBRARY, 1);
  const std::string password = vak::testing::pg_password(*vak::testing::pg_facts(), "vak");
  return VK_connection_create("local", "", "", "vak", password.c_str(), error, c);
}

}  // namespace vakadm_test
