// Private databases for tests: a database of one test process, copied from
// a template database that is made once per test run, and the private
// data-source folder through which the system's own connections reach it.
//
// Making a database from scratch (PostGIS, the system's extension, schema
// vak, every system table and stored routine) takes seconds; copying a
// template takes a fraction of that. Two templates exist per build folder:
//   extensions     PostGIS, the extension vak and schema vak (owned by vak)
//   system_tables  the same with every system table and stored routine, as
//                  DB_instance_system_tables_create makes them
// They are made by the program vak_test_template: ctest runs it first
// ("testing.database_templates", a fixture every database test requires),
// so that each run copies the tables of the code under test, and drops them
// at the end. A test binary run on its own makes a missing template on
// first use. Templates never take connections: nothing changes them once
// they are made.
#pragma once

#include <memory>
#include <string>

#include "testing/pg.h"

namespace vak::testing {

// What a private database holds when it is made.
enum class DatabaseContents { extensions, system_tables };

// The name of this build folder's template of the given contents.
std::string template_name(DatabaseContents contents);

// A name for a private database or folder: base, the process id and, inside
// a test, a number from the test's name.
std::string unique_name(const std::string& base);

// The cluster's superuser in autocommit mode, connected to the database
// given (the test run's own one when empty); failures are added to the test.
std::unique_ptr<OdbcSession> superuser_session(const std::string& database = {});

// Points ODBCSYSINI at a private folder whose data source "vak" names the
// given database, for the life of the object. The driver manager reads the
// folder once per process: it must be in place before the first ODBC call.
class PrivateDataSource {
 public:
  explicit PrivateDataSource(const std::string& database);
  ~PrivateDataSource();
  PrivateDataSource(const PrivateDataSource&) = delete;
  PrivateDataSource& operator=(const PrivateDataSource&) = delete;

  const std::string& folder() const { return dir_; }

 private:
  std::string old_;
  std::string dir_;
};

// The advisory lock (pg_advisory_lock) that orders the making and dropping
// of templates among all processes that use the cluster.
inline constexpr const char* kTemplateLockSql = "SELECT pg_advisory_lock(7286310466)";
inline constexpr const char* kTemplateUnlockSql = "SELECT pg_advisory_unlock(7286310466)";

// Makes the template of the contents when this cluster does not have it
// yet, under a lock that every process of the cluster takes; "" when it is
// there, else what failed.
std::string ensure_template(DatabaseContents contents);

// A database of its own, owned by vak, copied from the template of the
// contents and dropped (with its connections) at the end of the object's life.
class PrivateDatabase {
 public:
  PrivateDatabase(std::string name, DatabaseContents contents);
  ~PrivateDatabase();
  PrivateDatabase(const PrivateDatabase&) = delete;
  PrivateDatabase& operator=(const PrivateDatabase&) = delete;

  const std::string& name() const { return name_; }
  // True when the database was made; else error() tells why not.
  bool made() const { return made_; }
  const std::string& error() const { return error_; }

 private:
  std::string name_;
  bool made_ = false;
  std::string error_;
};

}  // namespace vak::testing
