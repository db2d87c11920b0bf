// The lineage texts of states for the versioned paths, and the id lists
// they are made of.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbdata/lineage_texts.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/states.h"

// Supplies the comma-separated id texts that the versioned SQL uses as lineages and state lists.
// The first functions ask the database layer through the connection, and most of them record a
// failure there; the last ones work from STATE records alone. Every text built in this file comes
// from state_id_list_format, which is also handed to the database layer as its formatter. That
// text is allocated with malloc and belongs to the caller.
int state_lineage_string(server_handle* h, const STATE* state, int32_t registration_id, char** out,
                         int32_t difference, int32_t unused) {
  const int rc = DB_state_lineage_string(h->db, state, nullptr, registration_id, out, unused, difference);
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

int state_sublineage_string(server_handle* h, const STATE* state, const STATE* other, int32_t registration_id,
                            int32_t* common_id, char** out, int32_t difference, int32_t) {
  const int rc =
      DB_state_sublineage_string(h->db, state, other, nullptr, registration_id, common_id, out, difference);
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

int state_partial_lineage_string(server_handle* h, const STATE* state, int32_t first_id, char** out) {
  // The code goes back as it came; this wrapper does not record it in the connection.
  return DB_state_partial_lineage_string(h->db, state, first_id, nullptr, out);
}

int state_list_string(server_handle* h, const int32_t* ids, int32_t count, char** out) {
  const int rc = DB_state_list_string(h->db, ids, count, &state_id_list_format, out);
  // Its own refusals carry no database detail.
  if (rc == vak::VK_INVALID_STATEID || rc == vak::VK_OUT_OF_SVMEM) return rc;
  return operation_failed(h, rc);
}

int state_list_string_free(server_handle* h, char* text) { return DB_state_list_string_free(h->db, text); }

// Ids 3, 8 and 12 give "3,8,12", and a count of 0 gives an allocated empty string, not null. A
// negative id refuses the whole list and leaves the output null.
int state_id_list_format(const int32_t* ids, int32_t count, char** out) {
  *out = nullptr;
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    if (ids[i] < 0) return vak::VK_INVALID_STATEID;
    if (i > 0) text += ',';
    text += std::to_string(ids[i]);
  }
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return vak::VK_OUT_OF_SVMEM;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *out = copy;
  return 0;
}

namespace {

int format(const std::vector<int32_t>& ids, char** out) {
  return state_id_list_format(ids.data(), static_cast<int32_t>(ids.size()), out);
}

}  // namespace

// The lineage runs from the root down and does not hold the state itself. For state 12 with
// lineage 0,3,8 and first id 3 the text is "3,8", or "3,8,12" with include_own.
int state_lineage_decode(const STATE* state, int32_t first_id, int32_t include_own, char** out) {
  *out = nullptr;
  std::vector<int32_t> ids;
  if (const int rc = state_lineage_ids(state, &ids); rc != 0) return rc;
  std::vector<int32_t> tail;
  if (!ids.empty()) {
    std::size_t i = 0;
    while (i < ids.size() && ids[i] != first_id) ++i;
    // The first id must be a proper ancestor; the state's own id is not found here.
    if (i == ids.size()) return vak::VK_STATES_ARE_NOT_RELATED;
    tail.assign(ids.begin() + static_cast<std::ptrdiff_t>(i), ids.end());
  }
  // A state without ancestors yields its own id whatever include_own says, so the text is not
  // empty.
  if (include_own != 0 || ids.empty()) tail.push_back(state->state_id);
  return format(tail, out);
}

// Drops the ancestors both states share. With 0,3,8,12 against 0,3,9 the common start is 0,3 and
// the text is "8,12".
int state_sublineage_decode(const STATE* state, const STATE* other, char** out) {
  *out = nullptr;
  std::vector<int32_t> mine, theirs;
  if (const int rc = state_lineage_ids(state, &mine); rc != 0) return rc;
  if (const int rc = state_lineage_ids(other, &theirs); rc != 0) return rc;
  mine.push_back(state->state_id);
  theirs.push_back(other->state_id);
  std::size_t i = 0;
  while (i < mine.size() && i < theirs.size() && mine[i] == theirs[i]) ++i;
  // The state is the other one or an ancestor of it: success, with the output left null.
  if (i == mine.size()) return 0;
  return format(std::vector<int32_t>(mine.begin() + static_cast<std::ptrdiff_t>(i), mine.end()), out);
}
