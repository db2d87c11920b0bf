// The instance that scripts/test serves for the end-to-end tests and the
// benchmarks, found through VAK_TEST_INSTANCE_HOME (its home: the service in
// etc/services.vak) and VAK_TEST_INSTANCE_PGPASSFILE (the password file of
// its cluster: host, port, database and password of the user vak).
#pragma once

#include <string>

namespace vak::testing {

struct ServedInstance {
  std::string home;      // the instance's home
  std::string service;   // empty when no instance is served
  std::string password;  // of the user vak
  std::string host, port;
  std::string database;  // the instance's database
  std::string passfile;  // the password file's path
};

ServedInstance served_instance();

}  // namespace vak::testing
