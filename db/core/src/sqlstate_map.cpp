// The translation of the DBMS's SQLSTATEs. Every routine of the database
// layer that turns a DBMS failure into a status code asks this table: the
// "tested" column gives the state the layer's own mappings are written in,
// the native column the number that some callers test, and the status column
// the system's code for a caller that only wants a code.
#include "dbcore/sqlstate.h"

#include <array>
#include <cctype>
#include <string>

#include "dbcore/sqlstates.h"
#include "svrsys/status.h"

namespace {

using vak::VK_DBMS_ERROR;
using K = db_object_kind;

// Kind-specific rules come before the rule for any kind of the same state.
constexpr std::array kRules = {
    // Objects missing.
    db_state_rule{sqlstate::kUndefinedTable, K::any, sqlstate::kOdbcTableNotFound, 0, vak::VK_TABLE_NOEXIST},
    db_state_rule{sqlstate::kUndefinedColumn, K::any, sqlstate::kOdbcColumnNotFound, 0, vak::VK_ATTR_NOEXIST},
    db_state_rule{sqlstate::kUndefinedObject, K::index, sqlstate::kOdbcIndexNotFound, 0,
                  vak::VK_INDEX_NOEXIST},
    // dropping a missing trigger is a warning
    db_state_rule{sqlstate::kUndefinedObject, K::trigger, "", -634, 0},
    db_state_rule{sqlstate::kUndefinedObject, K::any, "", 0, VK_DBMS_ERROR},
    // routine cannot be resolved
    db_state_rule{sqlstate::kUndefinedFunction, K::any, "", -674, VK_DBMS_ERROR},
    // Objects that exist already.
    db_state_rule{sqlstate::kDuplicateTable, K::index, sqlstate::kOdbcIndexExists, 0, vak::VK_INDEX_EXISTS},
    db_state_rule{sqlstate::kDuplicateTable, K::any, sqlstate::kOdbcTableExists, 0, vak::VK_TABLE_EXISTS},
    db_state_rule{sqlstate::kDuplicateColumn, K::any, sqlstate::kOdbcColumnExists, 0, vak::VK_LAYER_EXISTS},
    // routine exists
    db_state_rule{sqlstate::kDuplicateFunction, K::any, sqlstate::kOdbcIndexExists, 0, vak::VK_INDEX_EXISTS},
    db_state_rule{sqlstate::kDuplicateObject, K::index, sqlstate::kOdbcIndexExists, 0, vak::VK_INDEX_EXISTS},
    db_state_rule{sqlstate::kDuplicateObject, K::any, "", 0, VK_DBMS_ERROR},
    // Rights and syntax.
    db_state_rule{sqlstate::kInsufficientPrivilege, K::any, sqlstate::kSyntaxErrorOrAccessRule, 0,
                  vak::VK_NO_PERMISSIONS},
    db_state_rule{sqlstate::kSyntaxError, K::any, sqlstate::kOdbcSyntaxError, 0, vak::VK_INVALID_SQL},
    // Constraints.
    // duplicate value in a unique index
    db_state_rule{sqlstate::kUniqueViolation, K::any, "", -239, VK_DBMS_ERROR},
    // null into a not-null column
    db_state_rule{sqlstate::kNotNullViolation, K::any, "", -391, VK_DBMS_ERROR},
    // Transactions and locks.
    db_state_rule{sqlstate::kInFailedSqlTransaction, K::any, "", 0, VK_DBMS_ERROR},
    db_state_rule{sqlstate::kDeadlockDetected, K::any, "", -289, vak::VK_LOCK_CONFLICT},
    db_state_rule{sqlstate::kLockNotAvailable, K::any, "", -289, vak::VK_LOCK_CONFLICT},
    // statement cancelled
    db_state_rule{sqlstate::kQueryCanceled, K::any, "", -213, VK_DBMS_ERROR},
    // Connections.
    db_state_rule{sqlstate::kInvalidPassword, K::any, sqlstate::kInvalidAuthorization, -951,
                  vak::VK_INVALID_USER},
    db_state_rule{sqlstate::kInvalidAuthorization, K::any, sqlstate::kInvalidAuthorization, -951,
                  vak::VK_INVALID_USER},
    db_state_rule{sqlstate::kInvalidCatalogName, K::any, "", 0, vak::VK_INVALID_DATABASE},
    db_state_rule{sqlstate::kDataSourceNotFound, K::any, sqlstate::kDataSourceNotFound, 0,
                  vak::VK_DBMS_UNAVAILABLE},
    db_state_rule{sqlstate::kUnableToConnect, K::any, sqlstate::kUnableToConnect, 0,
                  vak::VK_DBMS_UNAVAILABLE},
    db_state_rule{sqlstate::kConnectionFailure, K::any, "", 0, VK_DBMS_ERROR},
    db_state_rule{sqlstate::kCommunicationLinkFailure, K::any, "", 0, VK_DBMS_ERROR},
    // Driver warnings and general failures.
    // string data truncated
    db_state_rule{sqlstate::kStringDataRightTruncation, K::any, sqlstate::kStringDataRightTruncation, 0,
                  VK_DBMS_ERROR},
    db_state_rule{sqlstate::kGeneralError, K::any, "", 0, VK_DBMS_ERROR},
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
  return same_state(sqlstate, sqlstate::kDeadlockDetected) ||
         same_state(sqlstate, sqlstate::kLockNotAvailable);
}

const char* db_connect_failure_state(std::string_view sqlstate, std::string_view message) {
  if (!same_state(sqlstate, sqlstate::kUnableToConnect)) {
    const db_state_rule* rule = db_state_lookup(sqlstate);
    return rule != nullptr ? rule->sqlstate : "";
  }
  // The server's own messages (its lc_messages is C in every cluster the
  // system makes). A missing role is reported as a failed password check.
  if (message.find("password authentication failed") != std::string_view::npos ||
      message.find("no password supplied") != std::string_view::npos ||
      message.find("no pg_hba.conf entry") != std::string_view::npos)
    return sqlstate::kInvalidAuthorization;
  if (message.find("database \"") != std::string_view::npos &&
      message.find("\" does not exist") != std::string_view::npos)
    return sqlstate::kInvalidCatalogName;
  return sqlstate::kUnableToConnect;
}
