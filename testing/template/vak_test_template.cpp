// vak_test_template: makes and drops the template databases that the tests'
// private databases are copied from (see testing/private_database.h).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "dbcore/connection.h"
#include "dbcore/rules.h"
#include "dbcore/system_tables.h"
#include "testing/pg.h"
#include "testing/private_database.h"

namespace {

using vak::testing::DatabaseContents;
using vak::testing::OdbcSession;
using vak::testing::template_name;

constexpr const char* kUsage =
    "usage: vak_test_template COMMAND\n"
    "Makes and drops this build's template databases of the tests in the cluster\n"
    "named by the VAK_PG* variables (scripts/test sets them).\n"
    "  make extensions      PostGIS, the extension vak and schema vak\n"
    "  make system-tables   the same with every system table and stored routine\n"
    "                       (made from the first, which is made when missing)\n"
    "  rebuild              drops both and makes both again (the start of a test run)\n"
    "  drop                 drops both (the end of a test run)\n"
    "Without the VAK_PG* variables it does nothing and succeeds, unless\n"
    "VAK_TEST_REQUIRE_DATABASE is set.\n";

// Returns false so that a bool function can print the reason and give up in one statement, as in
// return fail(...). Callers that carry on ignore the result.
bool fail(const std::string& what) {
  std::fprintf(stderr, "vak_test_template: %s\n", what.c_str());
  return false;
}

// Hands the session back even when the connect failed; main tells the cases apart by whether
// error() is empty. The facts are used without a test, so main has to find pg_facts() set before
// it calls this.
std::unique_ptr<OdbcSession> admin_session() {
  const auto facts = vak::testing::pg_facts();
  auto s = std::make_unique<OdbcSession>();
  if (!s->connect(vak::testing::odbc_connection_string(*facts, facts->superuser,
                                                       vak::testing::pg_password(*facts, facts->superuser))))
    fail("superuser connect: " + s->error());
  return s;
}

// An answer other than the text "1" counts as absent, an empty optional included. The comparison
// with datname is exact while the other statements use the name unquoted, which PostgreSQL folds
// to lower case, so names must be lower case to be found again.
bool exists(OdbcSession& admin, const std::string& name) {
  return admin.scalar("SELECT count(*) FROM pg_database WHERE datname = '" + name + "'") ==
         std::optional<std::string>("1");
}

// A database that is not there counts as dropped, so the call can be repeated.
bool drop(OdbcSession& admin, const std::string& name) {
  if (!exists(admin, name)) return true;
  // PostgreSQL refuses to drop a database marked as a template, so the mark has to go first. FORCE
  // ends sessions that are still connected to it.
  if (!admin.exec("ALTER DATABASE " + name + " WITH IS_TEMPLATE false") ||
      !admin.exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"))
    return fail("drop " + name + ": " + admin.error());
  return true;
}

// Seals a finished template: a template takes no connections, so that
// copies of it are never refused and nothing changes it.
bool seal(OdbcSession& admin, const std::string& name) {
  // This has to be the last step of a build: once connections are off, not even a superuser can
  // connect to add something.
  if (!admin.exec("ALTER DATABASE " + name + " WITH IS_TEMPLATE true ALLOW_CONNECTIONS false"))
    return fail("seal " + name + ": " + admin.error());
  return true;
}

bool make_extensions(OdbcSession& admin) {
  const std::string name = template_name(DatabaseContents::extensions);
  if (!drop(admin, name)) return false;
  if (!admin.exec("CREATE DATABASE " + name + " OWNER vak")) return fail(name + ": " + admin.error());
  {
    const auto facts = vak::testing::pg_facts();
    // Extensions belong to a single database, so they need a session inside the new one; the admin
    // session is connected elsewhere. The inner scope ends this session before the template is
    // sealed.
    OdbcSession inside;
    if (!inside.connect(vak::testing::odbc_connection_string(
            *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), name)))
      return fail("superuser connect to " + name + ": " + inside.error());
    // CASCADE also installs extensions that vak requires and that are not there yet. The first
    // statement that fails ends the build.
    for (const char* sql :
         {"CREATE EXTENSION postgis", "CREATE EXTENSION vak CASCADE", "CREATE SCHEMA vak AUTHORIZATION vak"})
      if (!inside.exec(sql)) return fail(name + ": " + sql + ": " + inside.error());
  }
  return seal(admin, name);
}

// Copies the extensions template, fills the copy through the system's own connection and seals it.
// An extensions template that exists is used as it stands, so a changed extension gets in here
// only after "make extensions" or "rebuild".
bool make_system_tables(OdbcSession& admin) {
  const std::string from = template_name(DatabaseContents::extensions);
  const std::string name = template_name(DatabaseContents::system_tables);
  if (!exists(admin, from) && !make_extensions(admin)) return false;
  if (!drop(admin, name)) return false;
  const std::string create = "CREATE DATABASE " + name + " TEMPLATE " + from + " OWNER vak";
  bool made = false;
  // SQLSTATE 55006 (object in use) is PostgreSQL's answer while another session is connected to
  // the source database. That passes, so it is tried up to 20 times with 250 ms after each
  // refusal, about 5 seconds of waiting in total; another error ends the loop at once.
  for (int attempt = 0; attempt < 20 && !made; ++attempt) {
    made = admin.exec(create);
    if (!made && admin.sqlstate() != "55006") break;
    if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (!made) return fail(name + ": " + admin.error());
  // The system's own connection reaches it through the data source "vak"
  // (set up for this name before the first ODBC call, in main).
  const auto facts = vak::testing::pg_facts();
  db_connection* c = nullptr;
  db_instance_settings settings;
  const std::string password = vak::testing::pg_password(*facts, facts->user);
  if (const int r = DB_instance_open("", "vak", password.c_str(), &settings, 0, &c); r != 0)
    return fail(name + ": the administrator's connection failed: " + std::to_string(r));
  char current[33] = {};
  DB_database_get_current(c, current);
  // The connection goes where the data source leads. Without this comparison a wrong data source
  // would put the system tables into another database, and the unfilled copy would be sealed as
  // finished.
  if (name != current) {
    DB_instance_close(c);
    return fail(name + ": the data source names " + current);
  }
  vorede_system_params storage{};
  const int r = DB_instance_system_tables_create(c, &storage);
  // Closed before the result is looked at, so that both outcomes release it, and before sealing,
  // which does not end sessions that are already open.
  DB_instance_close(c);
  if (r != 0) return fail(name + ": the system tables were not made: " + std::to_string(r));
  return seal(admin, name);
}

}  // namespace

// Exit codes: 0 for success or nothing to do, 1 for a failure or a required database that is
// missing, 2 for a wrong command line.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::string what = argc > 2 ? argv[2] : "";
  // argc counts the program name, so "make extensions" gives 3 and "drop" gives 2. Surplus words
  // are refused: "drop extensions" prints the usage and drops nothing.
  const bool known = (command == "make" && argc == 3 && (what == "extensions" || what == "system-tables")) ||
                     ((command == "rebuild" || command == "drop") && argc == 2);
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!known) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!vak::testing::pg_facts()) {
    // Only the presence of the variable counts; set to an empty value it still turns the missing
    // database into a failure.
    if (std::getenv("VAK_TEST_REQUIRE_DATABASE") != nullptr) {
      fail("the test database's environment is missing");
      return 1;
    }
    std::puts("vak_test_template: no test database; nothing to do");
    return 0;
  }
  // The templates do not depend on a home of the caller's: without VAKHOME
  // the VOREDE table stays empty (a test that wants the rows of a home
  // loads them, as the worker harness does).
  unsetenv("VAKHOME");
  // Before the first ODBC call: the driver manager reads it once.
  vak::testing::PrivateDataSource source(template_name(DatabaseContents::system_tables));
  auto admin = admin_session();
  bool ok = admin->error().empty();
  if (ok && command == "make") {
    ok = what == "extensions" ? make_extensions(*admin) : make_system_tables(*admin);
  } else if (ok) {
    // Ordered with the tests' own making of missing templates.
    ok = admin->query(vak::testing::kTemplateLockSql).has_value();
    if (!ok) fail("template lock: " + admin->error());
    ok = ok && drop(*admin, template_name(DatabaseContents::system_tables)) &&
         drop(*admin, template_name(DatabaseContents::extensions));
    // The extensions template comes first because the other is copied from it. Both makers drop
    // their target again, which finds nothing after the drops above.
    if (ok && command == "rebuild") ok = make_extensions(*admin) && make_system_tables(*admin);
  }
  return ok ? 0 : 1;
}
