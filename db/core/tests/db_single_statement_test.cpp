// The one-statement check against the server itself: each text is sent to
// the test cluster whole, as one query (psql -c, the simple query protocol),
// and what the server did with it is the verdict the check must agree with.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "db_fixture.h"
#include "dbcore/query_text.h"

namespace {

using dbcore_test::facts;

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What the server does with `text` sent as one query: "two" when it ran a
// second statement (each text's second one selects 'second'), "one" when it
// ran the text as one statement, "refused" when it ran none of it.
std::string server_reading(const std::string& text) {
  const auto& f = facts();
  const std::string command = "PGPASSFILE=" + quoted(f.passfile) + " psql -X -A -t -q -h " + quoted(f.host) +
                              " -p " + quoted(f.port) + " -U " + quoted(f.user) + " -d " +
                              quoted(f.database) + " -c " + quoted(text) + " 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "no psql";
  std::string out;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  const int status = ::pclose(p);
  if (out.find("second") != std::string::npos) return "two";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "one";
  // Only a text the server cannot read at all is refused whole (its error
  // goes to the standard error, which repeats the text); each case is
  // written so that its first statement runs when the server reads it.
  return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? "refused" : "psql: " + out;
}

// Dollar quotes behind every kind of token: the server's verdict, and the
// check takes a text only where the server runs it as one statement. A text
// the server refuses whole runs nothing either way; the check refuses those
// whose "$tag$" the server opens as a quote.
TEST(SingleStatementOnTheServer, DollarQuotesAreReadWhereTheServerReadsThem) {
  VAK_REQUIRE_DATABASE();
  const struct {
    const char* text;
    const char* server;  // what the server does with it
    bool single;         // the check's verdict
  } cases[] = {
      // Behind a closing dollar quote, quote, quoted name, E'' and U&''.
      {"DO LANGUAGE $l$plpgsql$l$$b$BEGIN END -- $b$; SELECT 'second'", "two", false},
      {"DO LANGUAGE 'plpgsql'$b$BEGIN END -- $b$; SELECT 'second'", "two", false},
      {"DO LANGUAGE \"plpgsql\"$b$BEGIN END -- $b$; SELECT 'second'", "two", false},
      {"DO LANGUAGE E'plpgsql'$b$BEGIN END -- $b$; SELECT 'second'", "two", false},
      {"DO LANGUAGE U&'plpgsql'$b$BEGIN END -- $b$; SELECT 'second'", "two", false},
      {"SELECT 'x' ||$a$ -- $a$; SELECT 'second'", "two", false},
      // Behind a number or a parameter the quote opens too; the server
      // cannot read the rest and runs nothing.
      {"SELECT 1$a$ -- $a$; SELECT 'second'", "refused", false},
      {"SELECT 15$a$ -- $a$; SELECT 'second'", "refused", false},
      {"SELECT .5$a$ -- $a$; SELECT 'second'", "refused", false},
      {"SELECT 1.$a$ -- $a$; SELECT 'second'", "refused", false},
      {"SELECT 1.5e3$a$ -- $a$; SELECT 'second'", "refused", false},
      {"SELECT $1$a$ -- $a$; SELECT 'second'", "refused", false},
      {"SELECT $_$a$_$$e$ -- $e$; SELECT 'second'", "refused", false},
      {"SELECT 1e$a$ -- $a$; SELECT 'second'", "refused", true},
      // Inside a name or key word "$" opens nothing: one statement.
      {"SELECT 1 AS x$a$ -- $a$; SELECT 'second'", "one", true},
      {"SELECT 1 AS a$$b$$ -- $$; SELECT 'second'", "one", true},
      {"SELECT 2 AS x_1$ -- $; SELECT 'second'", "one", true},
      {"DO LANGUAGE $l$plpgsql$l$$b$BEGIN END$b$ -- ; SELECT 'second'", "one", true},
      {"SELECT $x$a;b$x$ AS v, 'c;d' AS \"e;f\", 1e3 AS g /* ; */", "one", true},
      {"SELECT 1; SELECT 'second'", "two", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(server_reading(c.text), c.server);
    EXPECT_EQ(db_is_single_statement(c.text), c.single);
  }
}

}  // namespace
