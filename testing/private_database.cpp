/*
 * Gives a test its own PostgreSQL database by copying a template, and points ODBC at a database.
 * ensure_template has a separate program build the template when it is absent, under a lock so
 * that two processes do not build it at once; PrivateDatabase then copies it and drops the copy in
 * its destructor. PrivateDataSource swaps the process-wide ODBCSYSINI for a temporary folder until
 * it is destroyed, so it must outlive the connections made through its data source.
 */
#include "testing/private_database.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace vak::testing {

namespace {

const char* contents_word(DatabaseContents contents) {
  return contents == DatabaseContents::extensions ? "extensions" : "system-tables";
}

// Runs the template program with the words given; its exit status, or -1
// when it could not be started or did not end normally.
int run_template_program(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  std::string program = VAK_TEST_TEMPLATE_PROGRAM;
  argv.push_back(program.data());
  // argv needs writable char pointers, so the words are copied. The copies are complete before
  // their addresses are taken, since growing the vector could move them.
  std::vector<std::string> copies = words;
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string template_name(DatabaseContents contents) {
  return std::string(contents == DatabaseContents::extensions ? "vaktpl_ext_" : "vaktpl_sys_") +
         VAK_TEST_TEMPLATE_KEY;
}

// The process id separates parallel test processes, and the hashed test name, 0 to 99999, helps
// separate tests. The same base within one test gives the same name again.
std::string unique_name(const std::string& base) {
  std::string name = base + "_" + std::to_string(getpid());
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info != nullptr) {
    name += "_";
    name += std::to_string(std::hash<std::string>{}(info->name()) % 100000);
  }
  return name;
}

// The result is not null even on failure: the test is marked failed and the session comes back
// unconnected, so its exec answers "not connected".
std::unique_ptr<OdbcSession> superuser_session(const std::string& database) {
  auto s = std::make_unique<OdbcSession>();
  const auto facts = pg_facts();
  if (!facts) {
    ADD_FAILURE() << "superuser connect: the test database's environment is missing";
    return s;
  }
  if (!s->connect(
          odbc_connection_string(*facts, facts->superuser, pg_password(*facts, facts->superuser), database)))
    ADD_FAILURE() << "superuser connect: " << s->error();
  return s;
}

PrivateDataSource::PrivateDataSource(const std::string& database) {
  namespace fs = std::filesystem;
  const auto facts = pg_facts();
  if (const char* old = std::getenv("ODBCSYSINI"); old != nullptr) old_ = old;
  const fs::path dir = fs::temp_directory_path() / unique_name("vak_odbc");
  dir_ = dir.string();
  fs::create_directories(dir);
  fs::copy_file(fs::path(old_) / "odbcinst.ini", dir / "odbcinst.ini", fs::copy_options::overwrite_existing);
  std::ofstream ini(dir / "odbc.ini");
  ini << "[vak]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\nServername="
      << (facts ? facts->host : "") << "\nPort=" << (facts ? facts->port : "") << "\nDatabase=" << database
      << "\nCommLog=0\nDebug=0\n";
  // Closing flushes the file before ODBCSYSINI directs the driver manager to it.
  ini.close();
  setenv("ODBCSYSINI", dir_.c_str(), 1);
}

PrivateDataSource::~PrivateDataSource() {
  setenv("ODBCSYSINI", old_.c_str(), 1);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string ensure_template(DatabaseContents contents) {
  const auto facts = pg_facts();
  if (!facts) return "the test database's environment is missing";
  OdbcSession admin;
  if (!admin.connect(
          odbc_connection_string(*facts, facts->superuser, pg_password(*facts, facts->superuser), {})))
    return "superuser connect: " + admin.error();
  const std::string name = template_name(contents);
  const std::string present =
      "SELECT count(*) FROM pg_database WHERE datname = '" + name + "' AND datistemplate";
  if (admin.scalar(present) == std::optional<std::string>("1")) return {};
  // Another process may be making it: wait for it, then look again.
  if (!admin.query(kTemplateLockSql)) return "template lock: " + admin.error();
  std::string failure;
  // Looks again under the lock: the process that held it before may have made the template
  // meanwhile, and then the program is not run.
  if (admin.scalar(present) != std::optional<std::string>("1") &&
      run_template_program({"make", contents_word(contents)}) != 0)
    failure = "vak_test_template make " + std::string(contents_word(contents)) + " failed (see its output)";
  // Reached whether or not the build failed, on the same session that took the lock.
  admin.query(kTemplateUnlockSql);
  return failure;
}

PrivateDatabase::PrivateDatabase(std::string name, DatabaseContents contents) : name_(std::move(name)) {
  if (error_ = ensure_template(contents); !error_.empty()) return;
  const auto admin = superuser_session();
  const std::string sql = "CREATE DATABASE " + name_ + " TEMPLATE " + template_name(contents) + " OWNER vak";
  // A copy waits a few seconds for the template's last connection (that of
  // its maker) to go; a busy machine may take longer.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (admin->exec(sql)) {
      made_ = true;
      error_.clear();
      return;
    }
    error_ = admin->error();
    // 55006 is PostgreSQL's object_in_use, the one state that is tried again; twenty tries with
    // 250 ms pauses wait about 5 seconds in all.
    if (admin->sqlstate() != "55006") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

PrivateDatabase::~PrivateDatabase() {
  // Without made_ the name may belong to a database this object did not create, so it is left
  // alone.
  if (!made_) return;
  const auto facts = pg_facts();
  OdbcSession admin;
  // Connects to the default database, because PostgreSQL refuses to drop the one a session is
  // connected to; FORCE ends sessions still open on it.
  if (facts && admin.connect(odbc_connection_string(*facts, facts->superuser,
                                                    pg_password(*facts, facts->superuser), {})))
    admin.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

}  // namespace vak::testing
