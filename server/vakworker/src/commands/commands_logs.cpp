// The log-file commands: open, close, delete, add ids (15-19), sort (33),
// count (34), envelope (36), type (38), combine (39), copy (40), a new name
// (41), the record-based commands 150-159 and the grants (192, 193).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "commands/table_list.h"
#include "dbcatalog/logfiles.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/codepage.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/logfiles.h"
#include "vakworker/server_handle.h"

namespace vak::worker {
namespace {

// Room for a log-file, table or user name from the client; a longer text
// fails the read.
constexpr size_t kNameRoom = 512;
// Ids of LogIdList and LogDeleteIdList are read and applied this many at a
// time, so a count from the client never sizes an allocation.
constexpr int32_t kIdChunk = 1000;

// Sends VK_NET_FAILURE and returns it, for requests that could not be read in full. No log
// function has been given the request at that point, except in apply_ids, where earlier chunks may
// already be applied.
int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

// Passes rc through, so a handler can send the code and decide in one expression whether data
// follows.
int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// Turns the result of a handler's last write into its return value: whatever code the writer gave
// becomes VK_NET_FAILURE.
int sent(int rc) { return rc == 0 ? 0 : VK_NET_FAILURE; }

// A record after the return code; a failed write is answered with its code
// once more.
int write_logfile(server_handle* h, const LOGFILE* record) {
  // The writer's own code is returned, so callers that want VK_NET_FAILURE must map it themselves,
  // as SV_log_open_by_loginfo does.
  const int rc = CH_write_logfile(h->channel, record);
  if (rc != 0) return_code_write(h->channel, rc);
  return rc;
}

// Reads a record; a failed read answers the read's own code.
bool read_logfile(server_handle* h, LOGFILE* record, int* code) {
  *record = LOGFILE{};
  *code = CH_read_logfile(h->channel, record);
  if (*code == 0) return true;
  // The answer is sent here. A caller that gets false must just return the code; answering again
  // would put an extra code on the channel.
  return_code_write(h->channel, *code);
  return false;
}

// Opens a log by name. Both request and reply depend on the type: the request is name, type, a
// table name for two of the types, then persistence; the reply is the code, a table name for
// DB_LOG_WRITE_APPEND, then the handle.
int SV_open_log(server_handle* h) {
  char name[kNameRoom] = "", table[kNameRoom] = "";
  int32_t type = 0, persistence = 0;
  if (CH_read_string(h->channel, name, sizeof name) != 0 || CH_read_long(h->channel, &type) != 0)
    return request_failed(h);
  // Only these two types carry a table name. Reading one for another type would swallow the
  // persistence value that comes next; in that case table stays empty.
  if ((type == DB_LOG_WRITE_EMPTY || type == DB_LOG_WRITE_NEW) &&
      CH_read_string(h->channel, table, sizeof table) != 0)
    return request_failed(h);
  if (CH_read_long(h->channel, &persistence) != 0) return request_failed(h);
  // Sized from the record's own field, so the buffer follows any change to LOGFILE.
  char log_table[sizeof LOGFILE::target_table] = "";
  int32_t handle = 0;
  const int rc = log_open(h, name, type, table, persistence, log_table, &handle);
  if (answer(h, rc) != 0) return rc;
  // When appending, the client did not send a table name, so it gets the log's table back, ahead
  // of the handle. The other types get just the handle.
  if (type == DB_LOG_WRITE_APPEND && CH_write_string(h->channel, log_table) != 0) return VK_NET_FAILURE;
  return sent(CH_write_long(h->channel, handle));
}

int SV_close_log(server_handle* h) {
  int32_t handle = 0;
  if (CH_read_long(h->channel, &handle) != 0) return request_failed(h);
  return answer(h, log_close(h, handle));
}

// Works by name, not by handle, so the log need not have been opened through this connection
// first.
int SV_delete_log(server_handle* h) {
  char name[kNameRoom] = "";
  if (CH_read_string(h->channel, name, sizeof name) != 0) return request_failed(h);
  return answer(h, log_delete(h, name));
}

int SV_log_id(server_handle* h) {
  int32_t handle = 0, id = 0;
  if (CH_read_long(h->channel, &handle) != 0 || CH_read_long(h->channel, &id) != 0) return request_failed(h);
  // A single id is passed as an array of one. Unlike the list commands, this call is not enclosed
  // in log_ids_start and log_ids_end.
  return answer(h, log_add_ids(h, handle, &id, 1));
}

// A handle, a count and that many ids, applied chunk by chunk. After a
// failure the rest is still read (and dropped), so the channel stays in
// step; a count of 0 or less applies nothing.
template <typename Apply>
int apply_ids(server_handle* h, Apply apply) {
  // Shared by the add and delete lists, which differ only in the function applied to a chunk.
  int32_t handle = 0, count = 0;
  if (CH_read_long(h->channel, &handle) != 0 || CH_read_long(h->channel, &count) != 0)
    return request_failed(h);
  // Allocated once for the largest chunk: a count of 2500 gives room for 1000 ids, a count of 30
  // room for 30, and a negative count is clamped to 0.
  std::vector<int32_t> ids(static_cast<size_t>(std::clamp(count, 0, kIdChunk)));
  // The request's ids are one unit (log_ids_start).
  int rc = count > 0 ? log_ids_start(h, handle) : 0;
  // Remembered separately because rc may change in the loop. log_ids_end must run exactly when
  // log_ids_start was called and succeeded.
  const bool framed = count > 0 && rc == 0;
  for (int32_t done = 0; done < count;) {
    // A count of 2500 is handled as 1000, 1000 and 500. Since n never exceeds the clamped count,
    // it fits the buffer.
    const int32_t n = std::min(count - done, kIdChunk);
    if (CH_read_fid_array(h->channel, ids.data(), n) != 0) {
      // The unit is closed with a failure code before leaving, so that it does not stay open after
      // a broken request. Chunks applied before belong to that same unit.
      if (framed) log_ids_end(h, handle, VK_NET_FAILURE);
      return request_failed(h);
    }
    // After the first failure the ids are still read but no longer applied. If the second of three
    // chunks fails, the third is taken off the channel and dropped.
    if (rc == 0) rc = apply(handle, ids.data(), n);
    done += n;
  }
  // The end call is told how the chunks went, and its result replaces rc, so an error while
  // closing the unit also reaches the client.
  if (framed) rc = log_ids_end(h, handle, rc);
  return answer(h, rc);
}

int SV_log_id_list(server_handle* h) {
  // The lambda captures h because apply_ids hands over only the handle and the chunk.
  return apply_ids(
      h, [h](int32_t handle, const int32_t* ids, int32_t n) { return log_add_ids(h, handle, ids, n); });
}

int SV_log_delete_id_list(server_handle* h) {
  return apply_ids(h, [h](int32_t handle, const int32_t* ids, int32_t n) {
    return log_delete_id_list(h, handle, ids, n);
  });
}

// Sorts the named log and reports the number that log_sort stored in count.
int SV_sort_log(server_handle* h) {
  char name[kNameRoom] = "";
  if (CH_read_string(h->channel, name, sizeof name) != 0) return request_failed(h);
  int32_t count = 0;
  const int rc = log_sort(h, name, &count);
  if (answer(h, rc) != 0) return rc;
  // The count goes out through return_code_write, as a second value behind the code 0.
  // SV_log_count does the same, while SV_log_count_ids uses CH_write_long.
  return return_code_write(h->channel, count);
}

// Counts by open handle; SV_log_count_ids is the variant that takes a log record.
int SV_log_count(server_handle* h) {
  int32_t handle = 0;
  if (CH_read_long(h->channel, &handle) != 0) return request_failed(h);
  int32_t count = 0;
  const int rc = log_count(h, handle, &count);
  if (answer(h, rc) != 0) return rc;
  return return_code_write(h->channel, count);
}

int SV_get_envelope_by_log(server_handle* h) {
  char name[kNameRoom] = "";
  if (CH_read_string(h->channel, name, sizeof name) != 0) return request_failed(h);
  // Zeroed before the read, because CH_free_construct also runs on it when read_table_list fails
  // part way.
  VK_SQL_CONSTRUCT construct{};
  if (const int read = read_table_list(h, &construct); read != 0) {
    CH_free_construct(&construct);
    // Running out of memory is reported as such; any other failed read is answered as
    // VK_NET_FAILURE.
    return read == VK_OUT_OF_SVMEM ? answer(h, read) : request_failed(h);
  }
  VK_ENVELOPE e{};
  double low = 0, high = 0;
  const int rc = log_get_envelope(h, name, &construct, &e, &low, &high);
  // Freed as soon as the query is done, so none of the returns below has to care about it.
  CH_free_construct(&construct);
  if (answer(h, rc) != 0) return rc;
  // The client gets six values in this fixed order: the four envelope values, then low and high.
  for (double v : {e.minx, e.miny, e.maxx, e.maxy, low, high}) {
    if (CH_write_lfloat(h->channel, v) != 0) return VK_NET_FAILURE;
  }
  return 0;
}

int SV_set_log_type(server_handle* h) {
  char name[kNameRoom] = "";
  int32_t type = 0;
  if (CH_read_string(h->channel, name, sizeof name) != 0 || CH_read_long(h->channel, &type) != 0)
    return request_failed(h);
  return answer(h, log_set_type(h, name, type));
}

int SV_combine_logs(server_handle* h) {
  char first[kNameRoom] = "", second[kNameRoom] = "", result[kNameRoom] = "";
  int32_t operation = 0;
  // The order is two inputs, the result name, then the operation. Swapping the reads would mix up
  // source and result logs.
  if (CH_read_string(h->channel, first, sizeof first) != 0 ||
      CH_read_string(h->channel, second, sizeof second) != 0 ||
      CH_read_string(h->channel, result, sizeof result) != 0 || CH_read_long(h->channel, &operation) != 0)
    return request_failed(h);
  const int rc = log_combine(h, first, second, result, operation);
  answer(h, rc);
  // Codes above 0 go to the client but do not count as a failure of the command. A code of 5 is
  // sent as 5 and returned as 0; -10 is sent and returned as -10.
  return rc < 0 ? rc : 0;
}

int SV_copy_log(server_handle* h) {
  char source[kNameRoom] = "", target[kNameRoom] = "";
  if (CH_read_string(h->channel, source, sizeof source) != 0 ||
      CH_read_string(h->channel, target, sizeof target) != 0)
    return request_failed(h);
  return answer(h, log_copy(h, source, target));
}

// Takes no arguments. The generated name is sent only after a code of 0.
int SV_make_log_name(server_handle* h) {
  char name[DB_LOG_NAME_SIZE] = "";
  const int rc = log_make_name(h, name);
  if (answer(h, rc) != 0) return rc;
  // Converted only after the code was sent and only when the handle's code page asks for it;
  // otherwise the name goes out as log_make_name wrote it.
  if (h->codepage.convert != 0) CODEPAGE_tocpg(name, DB_LOG_NAME_SIZE, &h->codepage);
  // Keeps the text terminated within the buffer, even if the conversion filled it to the last
  // byte.
  name[DB_LOG_NAME_SIZE - 1] = '\0';
  return sent(CH_write_string(h->channel, name));
}

// Opens a log described by a record instead of a name. The reply is the code, the record and the
// handle.
int SV_log_open_by_loginfo(server_handle* h) {
  LOGFILE record;
  int code = 0;
  if (!read_logfile(h, &record, &code)) return code;
  int32_t mode = 0;
  if (CH_read_long(h->channel, &mode) != 0) return request_failed(h);
  int32_t handle = 0;
  // The record goes in by pointer and is sent back below, so the client sees any field that the
  // open changed.
  const int rc = log_open_by_info(h, &record, mode, &handle);
  if (answer(h, rc) != 0) return rc;
  // write_logfile has already sent its own code on failure, so nothing more is answered here.
  if (write_logfile(h, &record) != 0) return VK_NET_FAILURE;
  return sent(CH_write_long(h->channel, handle));
}

// Looks a log up by name without opening it; SV_log_get_open_loginfo does the same for a handle.
int SV_log_get_by_name(server_handle* h) {
  char name[kNameRoom] = "";
  if (CH_read_string(h->channel, name, sizeof name) != 0) return request_failed(h);
  LOGFILE record{};
  const int rc = log_get_by_name(h, name, &record);
  if (answer(h, rc) != 0) return rc;
  return write_logfile(h, &record);
}

// Common reply of the owner and table searches: the code, the count, then the records. An empty
// list ends after the count, and a failed search after the code.
int write_list(server_handle* h, int rc, const std::vector<LOGFILE>& list) {
  if (answer(h, rc) != 0) return rc;
  const auto count = static_cast<int32_t>(list.size());
  if (CH_write_long(h->channel, count) != 0 ||
      (count > 0 && CH_write_logfile_list(h->channel, list.data(), count) != 0)) {
    // A code of 0 was sent before, so this second code is what tells the client that the list
    // broke off.
    return_code_write(h->channel, VK_NET_FAILURE);
    return VK_NET_FAILURE;
  }
  return 0;
}

int SV_log_get_by_owner(server_handle* h) {
  char owner[kNameRoom] = "";
  if (CH_read_string(h->channel, owner, sizeof owner) != 0) return request_failed(h);
  std::vector<LOGFILE> list;
  const int rc = log_get_by_owner(h, owner, &list);
  return write_list(h, rc, list);
}

// The owner is read before the table name; both go to the search in that order.
int SV_log_get_by_table(server_handle* h) {
  char owner[kNameRoom] = "", table[kNameRoom] = "";
  if (CH_read_string(h->channel, owner, sizeof owner) != 0 ||
      CH_read_string(h->channel, table, sizeof table) != 0)
    return request_failed(h);
  std::vector<LOGFILE> list;
  const int rc = log_get_by_table(h, owner, table, &list);
  return write_list(h, rc, list);
}

int SV_log_get_open_loginfo(server_handle* h) {
  int32_t handle = 0;
  if (CH_read_long(h->channel, &handle) != 0) return request_failed(h);
  LOGFILE record{};
  const int rc = log_get_by_id(h, handle, &record);
  if (answer(h, rc) != 0) return rc;
  return write_logfile(h, &record);
}

// The record is sent back after the create, so the client gets it as log_create left it.
// SV_log_alter answers with the code alone.
int SV_log_create(server_handle* h) {
  LOGFILE record;
  int code = 0;
  if (!read_logfile(h, &record, &code)) return code;
  const int rc = log_create(h, &record);
  if (answer(h, rc) != 0) return rc;
  return write_logfile(h, &record);
}

int SV_log_alter(server_handle* h) {
  LOGFILE record;
  int code = 0;
  if (!read_logfile(h, &record, &code)) return code;
  return answer(h, log_alter(h, &record));
}

// The log is given by a record, so it does not need an open handle.
int SV_log_count_ids(server_handle* h) {
  LOGFILE record;
  int code = 0;
  if (!read_logfile(h, &record, &code)) return code;
  int32_t count = 0;
  const int rc = log_count_ids(h, &record, &count);
  if (answer(h, rc) != 0) return rc;
  return sent(CH_write_long(h->channel, count));
}

// The last page comes with -4; its count (and ids) follow all the same.
int SV_log_get_id_list(server_handle* h) {
  int32_t handle = 0, maximum = 0;
  if (CH_read_long(h->channel, &handle) != 0 || CH_read_long(h->channel, &maximum) != 0)
    return request_failed(h);
  // Sized by kLogPageMax and not by the client's maximum, so the request does not decide the
  // allocation. log_get_id_list has to stay within this size whatever maximum it is given.
  std::vector<int32_t> ids(kLogPageMax);
  int32_t count = 0;
  const int rc = log_get_id_list(h, handle, maximum, ids.data(), &count);
  answer(h, rc);
  // VK_FINISHED marks the last page and is no error, so it goes on to the ids. For other codes the
  // client gets no count.
  if (rc != 0 && rc != VK_FINISHED) return rc;
  if (CH_write_long(h->channel, count) != 0) return VK_NET_FAILURE;
  if (count > 0 && CH_write_fid_array(h->channel, ids.data(), count) != 0) return VK_NET_FAILURE;
  // Returns rc and not 0, so the end of the list stays visible to the caller. A last page of 30
  // ids is sent as -4, 30 and the ids.
  return rc;
}

// Reads the log name first and the user second; the revoke request has the same layout.
int SV_log_grant_access(server_handle* h) {
  char name[kNameRoom] = "", user[kNameRoom] = "";
  if (CH_read_string(h->channel, name, sizeof name) != 0 ||
      CH_read_string(h->channel, user, sizeof user) != 0)
    return request_failed(h);
  return answer(h, log_grant_access(h, name, user));
}

int SV_log_revoke_access(server_handle* h) {
  char name[kNameRoom] = "", user[kNameRoom] = "";
  if (CH_read_string(h->channel, name, sizeof name) != 0 ||
      CH_read_string(h->channel, user, sizeof user) != 0)
    return request_failed(h);
  return answer(h, log_revoke_access(h, name, user));
}

}  // namespace

// Enters the handlers into the command table. They have internal linkage, so a command without a
// line here does not reach its handler.
void register_log_commands(CommandTable& table) {
  table[command::OpenLog] = &SV_open_log;
  table[command::CloseLog] = &SV_close_log;
  table[command::DeleteLog] = &SV_delete_log;
  table[command::LogId] = &SV_log_id;
  table[command::LogIdList] = &SV_log_id_list;
  table[command::SortLog] = &SV_sort_log;
  table[command::LogCount] = &SV_log_count;
  table[command::GetEnvelopeByLog] = &SV_get_envelope_by_log;
  table[command::SetLogType] = &SV_set_log_type;
  table[command::CombineLogs] = &SV_combine_logs;
  table[command::CopyLog] = &SV_copy_log;
  table[command::MakeLogName] = &SV_make_log_name;
  table[command::LogOpenByLoginfo] = &SV_log_open_by_loginfo;
  table[command::LogGetByName] = &SV_log_get_by_name;
  table[command::LogGetByOwner] = &SV_log_get_by_owner;
  table[command::LogGetByTable] = &SV_log_get_by_table;
  table[command::LogGetOpenLoginfo] = &SV_log_get_open_loginfo;
  table[command::LogCreate] = &SV_log_create;
  table[command::LogAlter] = &SV_log_alter;
  table[command::LogCountIds] = &SV_log_count_ids;
  table[command::LogGetIdList] = &SV_log_get_id_list;
  table[command::LogDeleteIdList] = &SV_log_delete_id_list;
  table[command::LogGrantAccess] = &SV_log_grant_access;
  table[command::LogRevokeAccess] = &SV_log_revoke_access;
}

}  // namespace vak::worker
