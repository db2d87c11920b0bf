// Lineage sub-selects and state-list texts.
#include "dbdata/lineage_texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/logfiles.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/routines.h"
#include "dbcore/state_rows.h"
#include "svrsys/status.h"
#include "versioning_state.h"

using namespace dbdata;

namespace {

// Builds SQL sub-selects of state ids: a state's lineage, the part above a common ancestor, the
// part from a given ancestor on, or a plain list of ids. The first two texts call the table's
// getter routines instead of holding ids, so they read what the session's setter stored;
// DB_state_lineage_string runs that setter, while DB_state_sublineage_string only reports the
// common ancestor and leaves the setting to its caller. The partial text carries its ids as
// literals. A long list is written to a temporary log, which the connection's versioning record
// remembers until the next long list or DB_state_list_string_free deletes it.
constexpr int32_t kInlineBelow = 150;

// Getter kinds of db_mv_function_name.
constexpr int kStateIdGetter = 4, kLineageIdGetter = 5, kDiffIdGetter = 8, kLineageNameGetter = 10,
              kDiffLineageNameGetter = 12;
// Setter kinds: 0 to 3 the lineage setter, 11 the global one, any other the lineage-id setter.
constexpr int kLineageIdSetter = 4;

// The routine as SQL calls it: schema-qualified, since the sessions' search
// path does not hold the system schema.
std::string routine(int32_t registration_id, int kind, int getter) {
  char name[96] = {};
  db_mv_function_name(registration_id, name, sizeof name, kind, getter);
  return std::string("vak.") + name;
}

// A group of pieces ends in a newline only when pretty texts are asked for.
std::string group_end() { return std::getenv("VAKPRETTYSQL") != nullptr ? "\n" : ""; }

std::string lineages_table(db_connection* connection) {
  char name[200] = {};
  db_state_lineages_name(connection, name);
  return name;
}

// The copy includes the closing zero and belongs to the caller, who releases it with free. When
// malloc fails, *out keeps the value it had.
int hand_out(const std::string& text, char** out) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return vak::VK_OUT_OF_SVMEM;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *out = copy;
  return 0;
}

// The state's lineage followed by its own id; empty for damaged bytes.
std::vector<int32_t> lineage_and_self(const STATE* state) {
  std::vector<int32_t> ids;
  // A decoded lineage of 0, 3, 5 for state 9 gives 0, 3, 5, 9. If decoding fails, any ids already
  // decoded are dropped, so the result is just 9 and not a partial path.
  if (state->lineage_length > 0 && db_decode_state_lineage(state->lineage, state->lineage_length, &ids) != 0)
    ids.clear();
  ids.push_back(state->state_id);
  return ids;
}

// The environment is read once per process, so a later change of VAKTHRESHOLD has no effect.
// Concurrent first callers wait in call_once until the value is stored.
int32_t threshold() {
  static std::once_flag once;
  static int32_t value = 0;
  std::call_once(once, [] { value = db_state_list_threshold(std::getenv("VAKTHRESHOLD")); });
  return value;
}

// Deletes the connection's temporary state log, when there is one.
int drop_state_log(db_connection* connection, db_versioning* v) {
  if (!v->state_log) return 0;
  // The flag is cleared only after the delete succeeds, so a log that could not be deleted stays
  // remembered and the next call tries again.
  if (const int r = DB_log_delete(connection, v->state_log_record.name); r != 0) return r;
  v->state_log = false;
  return 0;
}

}  // namespace

// Gives 0 for a missing, empty, negative or partly numeric value and caps the rest at 999: "20x"
// gives 0, "1200" gives 999. Because of the cap, the narrowing to int32_t cannot overflow.
int32_t db_state_list_threshold(const char* value) {
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || n < 0) return 0;
  return n > 999 ? 999 : static_cast<int32_t>(n);
}

int DB_state_lineage_string(db_connection* connection, const STATE* state, db_lineage_decoder,
                            int32_t registration_id, char** out, int32_t, int32_t difference) {
  if (state == nullptr || out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  const std::string e = group_end();
  const std::string state_fn = routine(registration_id, difference ? kDiffIdGetter : kStateIdGetter, 1);
  const std::string name_fn =
      routine(registration_id, difference ? kDiffLineageNameGetter : kLineageNameGetter, 1);
  // The upper bound is inclusive, so the state itself belongs to the result, while larger ids
  // under the same lineage name are cut off.
  const std::string text = "SELECT /*+AVOID_INDEX(l lineage_id_idx), AVOID_FULL(l)*/ l.lineage_id " + e +
                           "FROM " + lineages_table(connection) + " l " + e +
                           "WHERE l.lineage_name = " + name_fn + "()" + " AND " + e +
                           " l.lineage_id <= " + state_fn + "()" + e;
  // The session's values for the table's getters. Not committed: they live
  // in the session (a rollback keeps them), and a commit would end the
  // caller's user transaction. Its result does not change the text.
  char set[256];
  const std::string setter = routine(registration_id, kLineageIdSetter, 0);
  if (difference)
    std::snprintf(set, sizeof set, "SELECT %s (%d, NULL, NULL, NULL, NULL, NULL, NULL, %d)", setter.c_str(),
                  state->state_id, state->lineage_name);
  else
    std::snprintf(set, sizeof set, "SELECT %s (%d, NULL, NULL, NULL, NULL, %d, NULL, NULL)", setter.c_str(),
                  state->state_id, state->lineage_name);
  db_execute_ddlsql(connection, set, 0, DB_NO_COMMIT);
  return hand_out(text, out);
}

int DB_state_sublineage_string(db_connection* connection, const STATE* s, const STATE* other,
                               db_lineage_decoder, int32_t registration_id, int32_t* common_id, char** out,
                               int32_t difference) {
  if (common_id == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (s == nullptr || other == nullptr || out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  *out = nullptr;
  // Both lists are compared from the front while they agree. With 0, 3, 5, 9 for s and 0, 3, 7 for
  // other, the loop stops at 5 against 7 and leaves 3 as the common ancestor.
  const std::vector<int32_t> a = lineage_and_self(s), b = lineage_and_self(other);
  int32_t common = 0;
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    // When other's list is the shorter one, -1 takes the place of the missing id and ends the
    // walk: 0, 3, 5 against 0, 3 also gives 3.
    const int32_t theirs = i < b.size() ? b[i] : -1;
    if (a[i] != theirs) break;
    common = a[i];
  }
  // Nothing of s lies above the common ancestor here. The call succeeds with *out null and
  // *common_id untouched, so callers must test *out before using either.
  if (i == a.size()) return 0;  // s is other or one of its ancestors
  if (i == 0) common = 0;
  *common_id = common;
  const std::string e = group_end();
  const std::string state_fn = routine(registration_id, difference ? kDiffIdGetter : kStateIdGetter, 1);
  const std::string name_fn =
      routine(registration_id, difference ? kDiffLineageNameGetter : kLineageNameGetter, 1);
  // The lower bound is a getter call too. The id returned in *common_id therefore counts only once
  // the caller has stored it in the session.
  const std::string lineage_fn = routine(registration_id, kLineageIdGetter, 1);
  const std::string text =
      "SELECT /*+AVOID_INDEX(l lineage_id_idx), AVOID_FULL(l)*/ l.lineage_id " + e + "FROM " +
      lineages_table(connection) + " l " + e + "WHERE l.lineage_name = " + name_fn + "()" + " AND " + e +
      " l.lineage_id <= " + state_fn + "()" + " AND " + e + "l.lineage_id > " + lineage_fn + "()" + e;
  return hand_out(text, out);
}

int DB_state_partial_lineage_string(db_connection* connection, const STATE* state, int32_t first_id,
                                    db_lineage_decoder, char** out) {
  if (state == nullptr || out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  *out = nullptr;
  std::vector<int32_t> ancestors;
  if (state->lineage_length > 0 &&
      db_decode_state_lineage(state->lineage, state->lineage_length, &ancestors) != 0)
    return vak::VK_INVALID_PARAM_VALUE;
  // first_id must occur in the decoded lineage; the state's own id is not added here as it is in
  // lineage_and_self. Both bounds of the text are inclusive: state 9 with first_id 3 selects the
  // lineage's ids from 3 to 9.
  bool found = false;
  for (const int32_t id : ancestors) found = found || id == first_id;
  if (!found) return vak::VK_STATES_ARE_NOT_RELATED;
  const std::string e = group_end();
  const std::string text = "SELECT /*+AVOID_INDEX(l lineage_id_idx), AVOID_FULL(l)*/ l.lineage_id " + e +
                           "FROM " + lineages_table(connection) + " l " + e +
                           "WHERE l.lineage_name = " + std::to_string(state->lineage_name) + " AND " + e +
                           " l.lineage_id <= " + std::to_string(state->state_id) + " AND " + e +
                           "l.lineage_id >= " + std::to_string(first_id) + e;
  return hand_out(text, out);
}

int DB_state_list_string(db_connection* connection, const int32_t* ids, int32_t count,
                         db_state_list_formatter formatter, char** out) {
  if (out == nullptr || (count > 0 && ids == nullptr)) return vak::VK_INVALID_PARAM_VALUE;
  // The environment can raise the limit but not lower it below 150: a threshold of 20 still
  // inlines 149 ids and logs 150, while 300 inlines up to 299.
  const int32_t limit = threshold() > kInlineBelow ? threshold() : kInlineBelow;
  if (count < limit) return formatter(ids, count, out);

  db_versioning* v = versioning_of(connection);
  if (v == nullptr) return vak::VK_OUT_OF_SVMEM;
  // The versioning record holds one log, so the old one must go before its name is overwritten.
  if (const int r = drop_state_log(connection, v); r != 0) return r;
  LOGFILE record{};
  if (const int r = db_log_write_temporary(connection, nullptr, ids, count, &record); r != 0) return r;
  // Noted before the remaining steps, so that if one of them fails the log can still be found and
  // deleted later.
  v->state_log_record = record;
  v->state_log = true;
  char user[kDbNameTextSize] = {};
  DB_instance_get_current_user(connection, user);
  std::string data;
  if (const int r = db_log_data_table(connection, user, &data); r != 0) return r;
  const std::string e = group_end();
  // DISTINCT returns an id once even when the caller's list repeats it.
  const std::string text = "SELECT DISTINCT vak_row_id " + e + "FROM " + data + " " + e + "WHERE " + data +
                           ".logfile_data_id = " + std::to_string(record.data_id) + e;
  return hand_out(text, out);
}

// Call this after the query has run, since a logged text reads rows of the log that is deleted
// here. A null text is allowed, and the log is dropped whichever kind of text is passed.
int DB_state_list_string_free(db_connection* connection, char* text) {
  std::free(text);
  db_versioning* v = connection->versioning.get();
  if (v == nullptr) return 0;
  return drop_state_log(connection, v);
}
