// The translation of the DBMS's SQLSTATEs. Every routine of the database
// layer that turns a DBMS failure into a status code asks this table: the
// "tested" column gives the state the layer's own mappings are written in,
// the native column the number that some callers test, and the status column
// the system's code for a caller that only wants a code.
#include "dbcore/sqlstate.h"

#include <array>
#include <cctype>
#include <string>

#include "svrsys/status.h"

namespace {

using vak::VK_DBMS_ERROR;
using K = db_object_kind;

// Kind-specific rules come before the rule for any kind of the same state.
constexpr std::array kRules = {
    // Objects missing.
    db_state_rule{"42P01", K::any, "S0002", 0, vak::VK_TABLE_NOEXIST},
    db_state_rule{"42703", K::any, "S0022", 0, vak::VK_ATTR_NOEXIST},
    db_state_rule{"42704", K::index, "S0012", 0, vak::VK_INDEX_NOEXIST},
    db_state_rule{"42704", K::trigger, "", -634, 0},  // dropping a missing trigger is a warning
    db_state_rule{"42704", K::any, "", 0, VK_DBMS_ERROR},
    db_state_rule{"42883", K::any, "", -674, VK_DBMS_ERROR},  // routine cannot be resolved
    // Objects that exist already.
    db_state_rule{"42P07", K::index, "S0011", 0, vak::VK_INDEX_EXISTS},
    db_state_rule{"42P07", K::any, "S0001", 0, vak::VK_TABLE_EXISTS},
    db_state_rule{"42701", K::any, "S0021", 0, vak::VK_LAYER_EXISTS},
    db_state_rule{"42723", K::any, "S0011", 0, vak::VK_INDEX_EXISTS},  // routine exists
    db_state_rule{"42710", K::index, "S0011", 0, vak::VK_INDEX_EXISTS},
    db_state_rule{"42710", K::any, "", 0, VK_DBMS_ERROR},
    // Rights and syntax.
    db_state_rule{"42501", K::any, "42000", 0, vak::VK_NO_PERMISSIONS},
    db_state_rule{"42601", K::any, "37000", 0, vak::VK_INVALID_SQL},
    // Constraints.
    db_state_rule{"23505", K::any, "", -239, VK_DBMS_ERROR},  // duplicate value in a unique index
    db_state_rule{"23502", K::any, "", -391, VK_DBMS_ERROR},  // null into a not-null column
    // Transactions and locks.
    db_state_rule{"25P02", K::any, "", 0, VK_DBMS_ERROR},
    db_state_rule{"40P01", K::any, "", -289, vak::VK_LOCK_CONFLICT},
    db_state_rule{"55P03", K::any, "", -289, vak::VK_LOCK_CONFLICT},
    db_state_rule{"57014", K::any, "", -213, VK_DBMS_ERROR},  // statement cancelled
    // Connections.
    db_state_rule{"28P01", K::any, "28000", -951, vak::VK_INVALID_USER},
    db_state_rule{"28000", K::any, "28000", -951, vak::VK_INVALID_USER},
    db_state_rule{"3D000", K::any, "", 0, vak::VK_INVALID_DATABASE},
    db_state_rule{"IM002", K::any, "IM002", 0, vak::VK_DBMS_UNAVAILABLE},
    db_state_rule{"08001", K::any, "08001", 0, vak::VK_DBMS_UNAVAILABLE},
    db_state_rule{"08006", K::any, "", 0, VK_DBMS_ERROR},
    db_state_rule{"08S01", K::any, "", 0, VK_DBMS_ERROR},
    // Driver warnings and general failures.
    db_state_rule{"01004", K::any, "01004", 0, VK_DBMS_ERROR},  // string data truncated
    db_state_rule{"HY000", K::any, "", 0, VK_DBMS_ERROR},
};

bool same_state(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The leading words of a statement, upper-cased, blanks collapsed.
std::string leading_words(std::string_view sql, int words) {
  std::string out;
  std::size_t i = 0;
  for (int w = 0; w < words; ++w) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (i >= sql.size()) break;
    if (!out.empty()) out += ' ';
    while (i < sql.size() && !std::isspace(static_cast<unsigned char>(sql[i])))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

const db_state_rule* db_state_lookup(std::string_view sqlstate, db_object_kind kind) {
  const db_state_rule* general = nullptr;
  for (const auto& rule : kRules) {
    if (!same_state(rule.sqlstate, sqlstate)) continue;
    if (rule.kind == kind) return &rule;
    if (rule.kind == K::any && general == nullptr) general = &rule;
  }
  return general;
}

db_object_kind db_statement_object_kind(std::string_view sql) {
  const std::string head = leading_words(sql, 3);
  for (std::string_view verb : {"CREATE ", "DROP ", "ALTER "}) {
    if (!starts_with(head, verb)) continue;
    std::string_view rest = std::string_view(head).substr(verb.size());
    if (starts_with(rest, "UNIQUE INDEX") || starts_with(rest, "INDEX")) return K::index;
    if (starts_with(rest, "TRIGGER")) return K::trigger;
    if (starts_with(rest, "PROCEDURE") || starts_with(rest, "FUNCTION")) return K::routine;
    return K::table;
  }
  return K::any;
}

const char* db_tested_state(std::string_view sqlstate, db_object_kind kind) {
  const db_state_rule* rule = db_state_lookup(sqlstate, kind);
  return rule != nullptr ? rule->tested : "";
}

int32_t db_sqlstate_status(std::string_view sqlstate, db_object_kind kind) {
  const db_state_rule* rule = db_state_lookup(sqlstate, kind);
  return rule != nullptr ? rule->status : VK_DBMS_ERROR;
}

bool db_sqlstate_needs_rollback(std::string_view sqlstate) {
  return same_state(sqlstate, "40P01") || same_state(sqlstate, "55P03");
}

const char* db_connect_failure_state(std::string_view sqlstate, std::string_view message) {
  if (!same_state(sqlstate, "08001")) {
    const db_state_rule* rule = db_state_lookup(sqlstate);
    return rule != nullptr ? rule->sqlstate : "";
  }
  // The server's own messages (its lc_messages is C in every cluster the
  // system makes). A missing role is reported as a failed password check.
  if (message.find("password authentication failed") != std::string_view::npos ||
      message.find("no password supplied") != std::string_view::npos ||
      message.find("no pg_hba.conf entry") != std::string_view::npos)
    return "28000";
  if (message.find("database \"") != std::string_view::npos &&
      message.find("\" does not exist") != std::string_view::npos)
    return "3D000";
  return "08001";
}
