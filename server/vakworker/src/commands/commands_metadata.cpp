// The metadata commands: change a table's rows (173 to 176) and read rows
// (177 to 179).
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/metadata.h"
#include "vakworker/server_handle.h"

namespace vak::worker {
namespace {

// Serves the commands that change or read metadata rows. The changing handlers read a table name
// plus records, ids or a condition, make one worker call and answer with its code. The reading
// handlers collect rows in a vector or a single record and send them behind a code of 0. A request
// that cannot be read in full changes nothing, because the worker call comes after the last read.
// Client conditions are held by a small owner type that frees them on every return.
constexpr size_t kNameRoom = 512;

// Answers and returns VK_NET_FAILURE. The reasons for a failed read are not told apart in this
// group of commands.
int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

// Sends rc and returns it, so the caller can test in the same expression whether rows may follow.
int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// A dynamic string owned here; null reads as empty.
struct Text {
  // Filled by the channel reader through its address. It starts as null, so the destructor has
  // nothing to free if the read never took place.
  char* p = nullptr;
  ~Text() { std::free(p); }
  const char* c_str() const { return p != nullptr ? p : ""; }
};

// The table and its n records, read one by one as they arrive.
int read_table_records(server_handle* h, char* table, size_t room, std::vector<METADATA>* out) {
  // Returns a code but sends nothing; the caller answers. On failure the vector may hold some
  // records, which the callers drop.
  int32_t n = 0;
  if (CH_read_string(h->channel, table, room) != 0 || CH_read_long(h->channel, &n) != 0)
    return VK_NET_FAILURE;
  // The vector grows with the records that arrive, so the count from the client reserves no
  // memory. A count of 0 or less gives an empty vector and success.
  for (int32_t i = 0; i < n; ++i) {
    METADATA m{};
    if (CH_read_metadata(h->channel, &m) != 0) return VK_NET_FAILURE;
    out->push_back(m);
  }
  return 0;
}

int SV_table_metadata_alter(server_handle* h) {
  char table[kNameRoom] = "";
  std::vector<METADATA> records;
  if (read_table_records(h, table, sizeof table, &records) != 0) return request_failed(h);
  // The number passed on is that of the records read, not the client's count, so a negative count
  // becomes 0.
  return answer(h, metadata_update(h, table, records.data(), static_cast<int32_t>(records.size())));
}

int SV_table_metadata_add(server_handle* h) {
  char table[kNameRoom] = "";
  std::vector<METADATA> records;
  if (read_table_records(h, table, sizeof table, &records) != 0) return request_failed(h);
  return answer(h, metadata_insert(h, table, records.data(), static_cast<int32_t>(records.size())));
}

int SV_table_metadata_delete(server_handle* h) {
  char table[kNameRoom] = "";
  int32_t n = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_long(h->channel, &n) != 0)
    return request_failed(h);
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < n; ++i) {
    int32_t id = 0;
    // Ids are read as arrays of one, so the list grows only with ids that arrived. A failure half
    // way deletes none of them.
    if (CH_read_fid_array(h->channel, &id, 1) != 0) return request_failed(h);
    ids.push_back(id);
  }
  return answer(h, metadata_delete(h, table, ids.data(), static_cast<int32_t>(ids.size())));
}

int SV_table_metadata_delete_where(server_handle* h) {
  char table[kNameRoom] = "";
  Text where;
  // The text is handed to where, which frees it even if the request fails afterwards.
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_dynamic_string(h->channel, &where.p) != 0)
    return request_failed(h);
  return answer(h, metadata_delete_where(h, table, where.c_str()));
}

// Shared by the two list commands. Three rows are sent as 0, 3 and the list; an empty result ends
// after the count.
int write_list(server_handle* h, int rc, const std::vector<METADATA>& rows) {
  if (answer(h, rc) != 0) return rc;
  const auto count = static_cast<int32_t>(rows.size());
  if (CH_write_long(h->channel, count) != 0) return VK_NET_FAILURE;
  if (count > 0 && CH_write_metadata_list(h->channel, rows.data(), count) != 0) return VK_NET_FAILURE;
  return 0;
}

int SV_table_metadata_get_list(server_handle* h) {
  char table[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0) return request_failed(h);
  std::vector<METADATA> rows;
  const int rc = metadata_get_list_by_table(h, table, &rows);
  return write_list(h, rc, rows);
}

int SV_metadata_get_by_id(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  METADATA row{};
  const int rc = metadata_get_info_by_id(h, id, &row);
  if (answer(h, rc) != 0) return rc;
  // One row is expected, so it follows the code directly, without a count.
  return CH_write_metadata(h->channel, &row) == 0 ? 0 : VK_NET_FAILURE;
}

int SV_metadata_get_list(server_handle* h) {
  Text where;
  if (CH_read_dynamic_string(h->channel, &where.p) != 0) return request_failed(h);
  std::vector<METADATA> rows;
  // A missing text reaches the search as an empty string, not as null.
  const int rc = metadata_get_list(h, where.c_str(), &rows);
  return write_list(h, rc, rows);
}

}  // namespace

// Enters the seven handlers, which have internal linkage, under their command codes.
void register_metadata_commands(CommandTable& table) {
  table[command::TableMetadataAlter] = &SV_table_metadata_alter;
  table[command::TableMetadataAdd] = &SV_table_metadata_add;
  table[command::TableMetadataDelete] = &SV_table_metadata_delete;
  table[command::TableMetadataDeleteWhere] = &SV_table_metadata_delete_where;
  table[command::TableMetadataGetList] = &SV_table_metadata_get_list;
  table[command::MetadataGetById] = &SV_metadata_get_by_id;
  table[command::MetadataGetList] = &SV_metadata_get_list;
}

}  // namespace vak::worker
