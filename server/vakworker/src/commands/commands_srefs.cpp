// The spatial-reference commands (168-172), the VOREDE import and export
// (215, 216), the binary conversions (207, 208) and the dimension table of
// a query stream (166).
#include <cstdlib>
#include <string>

#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/server_handle.h"
#include "vakworker/spatial_refs.h"
#include "vakworker/tuning.h"

namespace vak::worker {
namespace {

// Serves the spatial-reference requests along with the VOREDE, binary-conversion and
// dimension-table commands: a handler reads its arguments, calls the operation and replies with
// its code. Records travel in a SpatialRef, whose coordinate reference must be made before a
// record is read or filled in and lives until the handler returns. The reply forms differ: most
// send a return code first, the conversions only a plain long, and a failed import adds texts.
constexpr size_t kNameRoom = 512;

int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// A record whose coordinate reference the handler makes before reading and
// frees after the reply.
struct SpatialRef {
  // Zeroed, so that coordref starts as null and not as a stray pointer should make() fail. Pass
  // the struct by pointer: a copy would share the reference and free it twice.
  VK_SPATIALREF record{};
  ~SpatialRef() { FgCoordRefFree(record.coordref); }
  int make() { return FgCoordRefCreate(&record.coordref); }
};

// Reads a record into its own reference; the creation's failure or the
// reader's code is the answer.
bool read_spatialref(server_handle* h, SpatialRef* ref) {
  // The reference has to exist first, because the reader fills in a record that already holds one.
  // If making it fails, the client's record is left unread.
  int rc = ref->make();
  if (rc == 0) rc = CH_read_spatialref(h->channel, &ref->record);
  if (rc == 0) return true;
  answer(h, rc);
  return false;
}

// A record after the return code; a failed write is answered once more.
int write_spatialref(server_handle* h, const VK_SPATIALREF* record) {
  const int rc = CH_write_spatialref(h->channel, record);
  if (rc != 0) return_code_write(h->channel, rc);
  return rc;
}

int SV_spatial_ref_alter(server_handle* h) {
  SpatialRef ref;
  // The real code has already been sent by read_spatialref. The handler itself ends with
  // VK_NET_FAILURE whatever that code was.
  if (!read_spatialref(h, &ref)) return VK_NET_FAILURE;
  return answer(h, spatial_ref_alter(h, &ref.record));
}

int SV_spatial_ref_create(server_handle* h) {
  SpatialRef ref;
  if (!read_spatialref(h, &ref)) return VK_NET_FAILURE;
  const int rc = spatial_ref_create(h, &ref.record);
  answer(h, rc);
  // An existing reference counts as a result here: the client gets VK_SPATIALREF_EXISTS and then
  // the record, just as after a 0. The handler then returns the outcome of that write, so it can
  // end with 0.
  if (rc != 0 && rc != VK_SPATIALREF_EXISTS) return rc;
  return write_spatialref(h, &ref.record);
}

int SV_spatial_ref_delete(server_handle* h) {
  int32_t srid = 0;
  // Answers with the reader's own code, where the other commands that read an id send
  // VK_NET_FAILURE.
  if (const int rc = CH_read_long(h->channel, &srid); rc != 0) return answer(h, rc);
  return answer(h, spatial_ref_delete(h, srid));
}

int SV_spatial_ref_get_info(server_handle* h) {
  int32_t srid = 0;
  if (CH_read_long(h->channel, &srid) != 0) return request_failed(h);
  SpatialRef ref;
  int rc = ref.make();
  if (rc == 0) rc = spatial_ref_get_info(h, srid, &ref.record);
  if (answer(h, rc) != 0) return rc;
  return write_spatialref(h, &ref.record);
}

int SV_spatial_ref_get_info_list(server_handle* h) {
  VK_SPATIALREF* list = nullptr;
  int32_t count = 0;
  const int rc = spatial_ref_get_list(h, &list, &count);
  int result = answer(h, rc);
  if (rc == 0 &&
      (CH_write_long(h->channel, count) != 0 || CH_write_spatialref_list(h->channel, list, count) != 0)) {
    return_code_write(h->channel, VK_NET_FAILURE);
    result = VK_NET_FAILURE;
  }
  // Reached after success, a failed operation and a failed write alike, which is why list and
  // count start as null and 0.
  spatial_ref_list_free(list, count);
  return result;
}

// The conversions answer with a plain long; a failed write ends nothing.
int SV_convert_binary_layer(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "";
  int32_t kind = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, column, sizeof column) != 0 || CH_read_long(h->channel, &kind) != 0)
    return request_failed(h);
  const int rc = layer_convert_binary(h, table, column, kind);
  // The operation's code is both the reply and the handler's result, unless writing it fails.
  return CH_write_long(h->channel, rc) == 0 ? rc : VK_NET_FAILURE;
}

int SV_convert_binary_table(server_handle* h) {
  char table[kNameRoom] = "";
  int32_t kind = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_long(h->channel, &kind) != 0)
    return request_failed(h);
  const int rc = table_convert_binary(h, table, kind);
  return CH_write_long(h->channel, rc) == 0 ? rc : VK_NET_FAILURE;
}

// After a failure (refusals included) the three texts follow.
int SV_vorede_import(server_handle* h) {
  char file[kNameRoom] = "";
  if (CH_read_string(h->channel, file, sizeof file) != 0) return request_failed(h);
  vorede_import_texts texts;
  const int rc = vorede_import(h, file, &texts);
  if (answer(h, rc) == 0) return 0;
  // This order is the one the client reads them in. The loop holds only pointers, so texts must
  // outlive it.
  for (const char* t : {texts.keyword, texts.parameter_name, texts.config_string}) {
    if (CH_write_string(h->channel, t) != 0) return VK_NET_FAILURE;
  }
  return rc;
}

int SV_vorede_export(server_handle* h) {
  char file[kNameRoom] = "";
  if (CH_read_string(h->channel, file, sizeof file) != 0) return request_failed(h);
  return answer(h, vorede_export(h, file));
}

int SV_update_sdo_dim_table(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  char* text = nullptr;
  const int read = CH_read_dynamic_string(h->channel, &text);
  // Copied so that the buffer can be freed once, ahead of the three returns below. A null text
  // becomes an empty string.
  const std::string kept = text != nullptr ? text : "";
  std::free(text);
  // Must come before the general test, which would answer this case with VK_NET_FAILURE instead.
  if (read == -999) return answer(h, VK_OUT_OF_SVMEM);
  if (read != 0) return request_failed(h);
  return answer(h, update_sdo_dim_table(h, id, kept.c_str()));
}

}  // namespace

void register_sref_commands(CommandTable& table) {
  table[command::UpdateSdoDimTable] = &SV_update_sdo_dim_table;
  table[command::SpatialRefAlter] = &SV_spatial_ref_alter;
  table[command::SpatialRefCreate] = &SV_spatial_ref_create;
  table[command::SpatialRefDelete] = &SV_spatial_ref_delete;
  table[command::SpatialRefGetInfo] = &SV_spatial_ref_get_info;
  table[command::SpatialRefGetInfoList] = &SV_spatial_ref_get_info_list;
  table[command::ConvertBinaryLayer] = &SV_convert_binary_layer;
  table[command::ConvertBinaryTable] = &SV_convert_binary_table;
  table[command::VORedeImport] = &SV_vorede_import;
  table[command::VORedeExport] = &SV_vorede_export;
}

}  // namespace vak::worker
