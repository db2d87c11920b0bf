// The tools' helpers: environment copies and a password from standard input.
#include "client/helpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "svrsys/scrambler.h"

namespace {

// Exercises the client's helper calls through their return codes and what they leave in the
// caller's buffers. Across these checks 0 means success, or a positive length for the packing
// calls, -1 a name that is not set, -65 a null argument and -66 a text that is malformed or does
// not fit. The environment tests set and unset variables of the test process itself, so each one
// removes what it set. Passwords are read in a forked child whose standard input is a pipe, and
// instance texts run through one table of plain and URL forms.
TEST(Helpers, CopyEnvironmentVariable) {
  // Eight bytes hold "inst_1" with its terminator (7) but not "too_long_value", which needs 15.
  char buf[8];
  ASSERT_EQ(::setenv("VAK_TEST_COPY", "inst_1", 1), 0);
  EXPECT_EQ(VKS_copy_env_var(buf, sizeof buf, "VAK_TEST_COPY"), 0);
  EXPECT_STREQ(buf, "inst_1");
  ASSERT_EQ(::setenv("VAK_TEST_COPY", "too_long_value", 1), 0);
  // Too long (-66) and not set (-1) are different codes, so a caller can tell a wrong value from a
  // missing one.
  EXPECT_EQ(VKS_copy_env_var(buf, sizeof buf, "VAK_TEST_COPY"), -66);
  ASSERT_EQ(::unsetenv("VAK_TEST_COPY"), 0);
  EXPECT_EQ(VKS_copy_env_var(buf, sizeof buf, "VAK_TEST_COPY"), -1);
  // After the failing calls the buffer is an empty text; "inst_1" from the first call must not
  // linger as if it were the value.
  EXPECT_STREQ(buf, "");
}

TEST(Helpers, CopyFromASettingsList) {
  char settings[4][VKS_URL_SETTING_SIZE] = {"VAKUSERX=no", "VAKUSER=ann", "VAKUSER=bob", ""};
  // A setting that fills its room without a terminator is passed over.
  std::memset(settings[3], 'A', sizeof settings[3]);
  // Room for exactly "ann" and its terminator. The old text shows whether a call really wrote to
  // the buffer.
  char buf[4] = "old";
  EXPECT_EQ(VKS_copy_env_var_from_list(buf, sizeof buf, "VAKUSER", 4, settings), 0);
  EXPECT_STREQ(buf, "ann");  // the first one; "VAKUSERX" is another name
  // One byte less than "ann" needs: the call refuses and empties the buffer instead of leaving
  // "an".
  EXPECT_EQ(VKS_copy_env_var_from_list(buf, 3, "VAKUSER", 4, settings), -66);
  EXPECT_STREQ(buf, "");
  // The call before left the buffer empty, so it is filled again; otherwise the empty text after
  // the -1 would prove nothing.
  std::strcpy(buf, "old");
  EXPECT_EQ(VKS_copy_env_var_from_list(buf, sizeof buf, "VAKPASSWORD", 4, settings), -1);
  EXPECT_STREQ(buf, "");
  // With a count of 0 the list is not needed, so null is accepted and the name is just not found.
  // A count of 1 with no list is a null argument.
  EXPECT_EQ(VKS_copy_env_var_from_list(buf, sizeof buf, "VAKUSER", 0, nullptr), -1);
  EXPECT_EQ(VKS_copy_env_var_from_list(buf, sizeof buf, "VAKUSER", 1, nullptr), -65);
  EXPECT_EQ(VKS_copy_env_var_from_list(nullptr, 4, "VAKUSER", 4, settings), -65);
  // Straight from a parsed URL.
  char dbms[VKS_URL_DBMS_SIZE], server[VKS_URL_SERVER_SIZE], instance[VKS_URL_INSTANCE_SIZE],
      database[VKS_URL_DATABASE_SIZE];
  // The parser stores each setting as NAME=value, the form the list lookup expects, and count says
  // how many rows are filled: 2 for this URL.
  char parsed[VKS_URL_MAX_SETTINGS][VKS_URL_SETTING_SIZE];
  int count = 0, mode = 0;
  ASSERT_EQ(VKS_parse_url_string("pg://host/5151/db?VAKUSER=carl&VAKPASSWORD=pw", dbms, server, instance,
                                 database, &count, parsed, &mode),
            0);
  char user[32];
  EXPECT_EQ(VKS_copy_env_var_from_list(user, sizeof user, "VAKUSER", count, parsed), 0);
  EXPECT_STREQ(user, "carl");
}

// The password as a child reads it from a pipe on its standard input: the
// exit code says whether it read `want` (0), something else (1) or failed (2).
int password_from(const std::string& input, const char* want, size_t size) {
  // p[0] is the reading end and p[1] the writing end. A pipe that can't be made gives -1, which is
  // none of the child's exit codes.
  int p[2];
  if (::pipe(p) != 0) return -1;
  // Only the child replaces its standard input; the test program keeps its own.
  const pid_t pid = ::fork();
  // The child must close its copy of the writing end as well. While it held one, the pipe would
  // never report end of input, and the cases without a line end would wait for ever.
  if (pid == 0) {
    ::dup2(p[0], STDIN_FILENO);
    ::close(p[0]);
    ::close(p[1]);
    // `size` is what the reader is told, not the array's real room, so it must not be above 64. A
    // small value such as 8 provokes the refusal.
    char buf[64];
    // _exit ends the child without the exit handlers and buffered output it inherited from the
    // test program.
    if (VKS_get_password(buf, size) != 0) ::_exit(2);
    ::_exit(std::strcmp(buf, want) == 0 ? 0 : 1);
  }
  ::close(p[0]);
  // The inputs are a few bytes, so one write takes them whole, and a short count gives -1. Closing
  // the writing end afterwards is what gives the child its end of input.
  if (::write(p[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return -1;
  ::close(p[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A child ended by a signal gives -1, so a crash can't pass for one of the codes 0 to 2.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The password ends at the first line end, written as LF or CR LF, or at the end of input. Empty
// input and a password too long for the buffer are failures, exit code 2, where `want` is not
// compared at all.
TEST(Helpers, PasswordIsOneLineOfStandardInput) {
  EXPECT_EQ(password_from("s3cret\nnext line\n", "s3cret", 64), 0);
  EXPECT_EQ(password_from("crlf\r\n", "crlf", 64), 0);
  EXPECT_EQ(password_from("no line end", "no line end", 64), 0);
  EXPECT_EQ(password_from("", "", 64), 2);
  // Thirteen characters against a room of 8. A cut password would only show up later as a refused
  // login, so the read itself has to fail.
  EXPECT_EQ(password_from("much too long\n", "", 8), 2) << "never cut silently";
}

TEST(Helpers, UnpackWhatTheScramblerPacked) {
  char packed[64], clear[64];
  // Eight characters become 18. With the terminator that is 19 bytes, the size() + 11 that
  // start_daemon() in portierd_instance.h reserves.
  const int n = VKS_string_mem2net_by_release("pa55word", 83002, packed);
  ASSERT_EQ(n, 18);
  int32_t stamp = 0;
  // Unpacking takes the same release number as packing and returns the length of the clear text,
  // 8. The stamp starts at 0, so a positive value shows that the call filled it.
  EXPECT_EQ(VKS_string_unpack(packed, 83002, clear, &stamp), 8);
  EXPECT_STREQ(clear, "pa55word");
  EXPECT_GT(stamp, 0);
  EXPECT_EQ(VKS_string_unpack("short", 83002, clear, &stamp), -66);
}

TEST(Helpers, ClientKeyIsASetting) {
  char key[16];
  // The variable may be set in the shell that runs the tests, so it is removed first.
  ASSERT_EQ(::unsetenv("VAKCLIENTKEY"), 0);
  // A missing key is no error here: the call returns 0 with an empty text, where VKS_copy_env_var
  // returns -1.
  EXPECT_EQ(OVIK_get_jclient_key(key, sizeof key), 0);
  EXPECT_STREQ(key, "");
  ASSERT_EQ(::setenv("VAKCLIENTKEY", "k-1", 1), 0);
  EXPECT_EQ(OVIK_get_jclient_key(key, sizeof key), 0);
  EXPECT_STREQ(key, "k-1");
  ASSERT_EQ(::unsetenv("VAKCLIENTKEY"), 0);
}

// One text for VKS_parse_url_string with everything it must give back. Refused rows expect empty
// parts and zeros.
struct Url {
  const char* text;
  int rc;
  // 0 for a plain instance text and for refusals, 1 for a text in URL form.
  int mode;
  const char* dbms;
  const char* server;
  const char* instance;
  const char* database;
  int settings;
};

TEST(Helpers, InstanceTextsPlainAndUrl) {
  // Settings are divided at "&" only: "PGTZ=UTC&LANG=C" counts 2, while "A=1;rm" is a single
  // setting with the semicolon in its value.
  const Url cases[] = {
      {"vak_inst", 0, 0, "", "", "vak_inst", "", 0},
      {"5151", 0, 0, "", "", "5151", "", 0},
      {"port:5151", 0, 0, "", "", "port:5151", "", 0},  // the listener's port form
      {"PORT:80", 0, 0, "", "", "PORT:80", "", 0},
      {"pg://db1/port:5151/gis", 0, 1, "pg", "db1", "port:5151", "gis", 0},
      {"port:", -66, 0, "", "", "", "", 0},
      {"port:5x", -66, 0, "", "", "", "", 0},
      {"host:5151", -66, 0, "", "", "", "", 0},
      {"pg://db1/vak_inst/gis", 0, 1, "pg", "db1", "vak_inst", "gis", 0},
      {"pg:///vak_inst/?PGTZ=UTC&LANG=C", 0, 1, "pg", "", "vak_inst", "", 2},
      {"", -66, 0, "", "", "", "", 0},
      {"a b", -66, 0, "", "", "", "", 0},
      {"pg://db1//gis", -66, 0, "", "", "", "", 0},      // no instance
      {"pg://db1/vak_inst", -66, 0, "", "", "", "", 0},  // no database part
      {"pg://db1/x/y/z", -66, 0, "", "", "", "", 0},     // a part too many
      {"pg://db1/x/y?=v", -66, 0, "", "", "", "", 0},    // a setting without name
      {"pg://db1/x/y?A=1;rm", 0, 1, "pg", "db1", "x", "y", 1},
      {"p g://db1/x/y", -66, 0, "", "", "", "", 0},
  };
  for (const Url& c : cases) {
    SCOPED_TRACE(c.text);
    char dbms[VKS_URL_DBMS_SIZE], server[VKS_URL_SERVER_SIZE], instance[VKS_URL_INSTANCE_SIZE],
        database[VKS_URL_DATABASE_SIZE];
    char settings[VKS_URL_MAX_SETTINGS][VKS_URL_SETTING_SIZE];
    // Both start at -1, a value no case expects, so the zeros of refused texts show that the
    // outputs are written on failure too.
    int count = -1, mode = -1;
    EXPECT_EQ(VKS_parse_url_string(c.text, dbms, server, instance, database, &count, settings, &mode), c.rc);
    EXPECT_EQ(mode, c.mode);
    EXPECT_STREQ(dbms, c.dbms);
    EXPECT_STREQ(server, c.server);
    EXPECT_STREQ(instance, c.instance);
    EXPECT_STREQ(database, c.database);
    EXPECT_EQ(count, c.settings);
  }
  // 199 letters, valid as characters but longer than the instance room of 64, so length is the
  // only reason for the refusal.
  char big[200];
  std::memset(big, 'i', sizeof big - 1);
  big[sizeof big - 1] = '\0';
  char d[32], s[64], i[64], db[32], st[VKS_URL_MAX_SETTINGS][VKS_URL_SETTING_SIZE];
  int n = 0, m = 0;
  EXPECT_EQ(VKS_parse_url_string(big, d, s, i, db, &n, st, &m), -66) << "never cut";
  EXPECT_STREQ(i, "");
}

}  // namespace
