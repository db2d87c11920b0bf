// GRANT and REVOKE of rights, and stored routines created or replaced.
#include "dbdata/grants.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/sqlstates.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

std::string trim(std::string_view s) { return std::string(vak::trim(s)); }

// The comma-separated parts of a text, each trimmed.
std::vector<std::string> parts(std::string_view text) {
  // An empty text gives one empty part and "a,,b" gives an empty middle one, so callers see a
  // missing item instead of losing it.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    out.push_back(trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The quote of a block that runs several statements as one.
constexpr const char* kUnitQuote = "$vak_unit$";

// A text as an SQL string literal that reads the same whatever the
// session's standard_conforming_strings.
std::string literal(std::string_view text) { return db_sql_literal(text); }

// Splits at the first dot only: whatever follows it, further dots included, is put to
// db_is_sql_identifier as one name.
bool qualified_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return db_is_sql_identifier(name);
  return db_is_sql_identifier(name.substr(0, dot)) && db_is_sql_identifier(name.substr(dot + 1));
}

// SELECT, INSERT, ...: rights as words, commas between.
bool privileges_text(std::string_view text) {
  static const char* const kWords[] = {"SELECT", "INSERT", "UPDATE",     "DELETE",    "EXECUTE",
                                       "ALL",    "USAGE",  "REFERENCES", "TRIGGER",   "TRUNCATE",
                                       "CREATE", "ALTER",  "INDEX",      "PRIVILEGES"};
  for (const std::string& p : parts(text)) {
    // Refuses an empty text as well as a stray comma, as in "SELECT,,INSERT".
    if (p.empty()) return false;
    std::size_t start = 0;
    const std::string u = vak::ascii_upper(p);
    while (start < u.size()) {
      const std::size_t blank = u.find(' ', start);
      const std::string word = u.substr(start, blank == std::string::npos ? blank : blank - start);
      // Words are checked one by one, so "ALL PRIVILEGES" passes as two known words. An empty word
      // comes from doubled blanks and counts as known.
      bool known = word.empty();
      for (const char* w : kWords) known = known || word == w;
      if (!known) return false;
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
  }
  return true;
}

// [kind ][schema.]name[(argument types)].
bool object_text(std::string_view text) {
  std::string t = trim(text);
  const std::string u = vak::ascii_upper(t);
  // Each kind ends in a blank, so a table named "tables" is not cut. The match is made on the
  // uppercase copy and the cut on t, which works because both have the same length.
  for (const char* kind : {"TABLE ", "SEQUENCE ", "FUNCTION ", "PROCEDURE ", "SCHEMA "})
    if (u.rfind(kind, 0) == 0) {
      t = trim(std::string_view(t).substr(std::strlen(kind)));
      break;
    }
  if (const std::size_t open = t.find('('); open != std::string::npos) {
    // For "f(integer, text)", 16 characters with the parenthesis at 1, the loop below checks the
    // 13 characters "integer, text"; "f()" leaves nothing to check. Dots, brackets and inner
    // parentheses are refused, so "integer[]" or "numeric(10,2)" does not pass.
    if (t.back() != ')') return false;
    for (char c : std::string_view(t).substr(open + 1, t.size() - open - 2))
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ',' && c != ' ') return false;
    return qualified_name(trim(std::string_view(t).substr(0, open)));
  }
  return qualified_name(t);
}

bool grantees_text(std::string_view text) {
  for (const std::string& p : parts(text))
    if (vak::ascii_upper(p) != "PUBLIC" && !db_is_sql_identifier(p)) return false;
  return true;
}

// Compares the first five characters of the connection's extended error text, so it answers for
// the latest statement only if that text was cleared before the statement ran.
bool sqlstate_is(db_connection* connection, const char* state) {
  return std::strncmp(DB_instance_get_xerr(connection).text, state, 5) == 0;
}

}  // namespace

// The three texts become part of the statement as passed, since GRANT and REVOKE take no bound
// parameters for them; the checks on their form must therefore come before the text is built.
int db_grant_revoke(db_connection* connection, const char* privileges, const char* object, const char* user,
                    int grant, int grant_option) {
  if (connection == nullptr || privileges == nullptr || object == nullptr || user == nullptr)
    return vak::VK_INVALID_PARAM_VALUE;
  if (!privileges_text(privileges) || !object_text(object) || !grantees_text(user))
    return vak::VK_INVALID_IDENTIFIER;
  std::string sql = grant ? std::string("GRANT ") + privileges + " ON " + object + " TO " + user
                          : std::string("REVOKE ") + privileges + " ON " + object + " FROM " + user;
  if (grant && grant_option) sql += " WITH GRANT OPTION";
  // Measured with the grant option included: 511 bytes still go through, 512 do not.
  if (sql.size() > 511) return vak::VK_SQL_TOO_LONG;
  return db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
}

// The name serves only the drop and must be that of the routine the text creates, as the two are
// not compared here. It carries no argument types, so the drop fails when several routines share
// the name.
int db_execute_create_routine(db_connection* connection, db_stream* stream, const char* text,
                              const char* name) {
  if (connection == nullptr || text == nullptr || name == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (!qualified_name(name)) return vak::VK_INVALID_IDENTIFIER;
  // CREATE [OR REPLACE] FUNCTION|PROCEDURE ...
  std::string body = trim(text);
  // The longest head below has 27 characters, so 40 are enough to match. Words must stand one
  // blank apart: a line break or second blank inside the head is refused.
  const std::string u = vak::ascii_upper(body.substr(0, 40));
  std::size_t rest = 0;
  std::string kind;
  for (const char* head :
       {"CREATE OR REPLACE FUNCTION", "CREATE OR REPLACE PROCEDURE", "CREATE FUNCTION", "CREATE PROCEDURE"})
    if (u.rfind(head, 0) == 0) {
      rest = std::strlen(head);
      kind = std::strstr(head, "FUNCTION") != nullptr ? "FUNCTION" : "PROCEDURE";
      break;
    }
  if (kind.empty()) return vak::VK_INVALID_IDENTIFIER;
  // "create function f() ..." has rest = 15 and becomes "CREATE OR REPLACE FUNCTION f() ...", the
  // tail keeping its own case.
  const std::string sql = "CREATE OR REPLACE " + kind + body.substr(rest);
  DB_instance_clear_xerr(connection);
  int r = db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
  // A routine whose result type or parameter names change cannot be
  // replaced in place: it is dropped and made again, both in one statement
  // (a block), so a new text that fails leaves the old routine as it was.
  if (r != 0 && sqlstate_is(connection, sqlstate::kInvalidFunctionDefinition)) {
    // The same quote inside the routine's text would end the block early.
    if (sql.find(kUnitQuote) != std::string::npos) return vak::VK_INVALID_PARAM_VALUE;
    DB_instance_clear_xerr(connection);
    // Both statements are string literals for EXECUTE, inside the block's dollar quote. The DROP
    // has no CASCADE, so a routine that other objects depend on makes the block fail and stays.
    // Rights granted on the old routine go with it when the block succeeds.
    const std::string unit = std::string("DO ") + kUnitQuote + " BEGIN EXECUTE " +
                             literal("DROP " + kind + " " + name) + "; EXECUTE " + literal(sql) + "; END " +
                             kUnitQuote;
    r = db_execute_ddlsql(connection, unit.c_str(), DB_RECORD_ERROR, DB_COMMIT);
  }
  // After a retry, r and the connection's error are those of the block, not of the first attempt.
  if (r != 0 && stream != nullptr) db_xerr_copy_to_stream(connection, stream);
  return r;
}
