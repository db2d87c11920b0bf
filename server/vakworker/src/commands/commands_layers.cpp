// The layer commands: create (3), delete (4), alter (5), the reads (6-8, 35,
// 71, 72, 74, 75, 165) and grants (69, 70).
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/column_stats_reply.h"
#include "commands/table_list.h"
#include "dbcatalog/layers.h"
#include "dbcore/rules.h"
#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/codepage.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/layers.h"
#include "vakworker/server_handle.h"
#include "vakworker/tables.h"

namespace vak::worker {
namespace {

// Room for a qualified table name, a column or a user name from the client;
// a longer text fails the read.
constexpr size_t kNameRoom = 512;

// Reports a failed read to the client and also returns the code, so a handler can leave with this
// one call.
int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// The parameters are references to arrays, so sizeof gives the full 512 bytes and not the size of
// a pointer. The column is not read when the table name has failed.
bool read_names(server_handle* h, char (&table)[kNameRoom], char (&column)[kNameRoom]) {
  return CH_read_string(h->channel, table, sizeof table) == 0 &&
         CH_read_string(h->channel, column, sizeof column) == 0;
}

// A LAYER record read with a coordinate reference of the handler's own.
struct ReceivedLayer {
  LAYER layer{};
  // A constructor cannot return a code, so a failed creation shows as a null coordref. Handlers
  // must test for it before they read a layer into the record.
  ReceivedLayer() {
    if (FgCoordRefCreate(&layer.coordref) != 0) layer.coordref = nullptr;
  }
  ~ReceivedLayer() { FgCoordRefFree(layer.coordref); }
  // Copying is ruled out because two copies would hold the same coordinate reference and both
  // destructors would free it.
  ReceivedLayer(const ReceivedLayer&) = delete;
  ReceivedLayer& operator=(const ReceivedLayer&) = delete;
};

// Converts the keyword in place and within its own field, and only when the session's code page
// asks for conversion. The other texts of the record are left as received.
void keyword_to_native(server_handle* h, LAYER* layer) {
  if (h->codepage.convert != 0)
    CODEPAGE_tonative(layer->config_keyword, sizeof layer->config_keyword, &h->codepage);
}

int SV_layer_create(server_handle* h) {
  ReceivedLayer received;
  if (received.layer.coordref == nullptr) return VK_OUT_OF_SVMEM;
  int32_t a = 0, b = 0;
  if (CH_read_layer(h->channel, &received.layer) != 0 || CH_read_long(h->channel, &a) != 0 ||
      CH_read_long(h->channel, &b) != 0)
    return request_failed(h);
  // The column is checked before the table, so when both names are bad the client gets the
  // column's code. Both checks come before layer_create is called.
  int rc = DB_check_identifier(h->db, received.layer.spatial_column);
  if (rc == 0) rc = DB_check_identifier(h->db, received.layer.table_name);
  if (rc != 0) return answer(h, rc);
  keyword_to_native(h, &received.layer);
  return answer(h, layer_create(h, &received.layer, a, b));
}

int SV_layer_delete(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "";
  int32_t mode = 0;
  if (!read_names(h, table, column) || CH_read_long(h->channel, &mode) != 0) return request_failed(h);
  return answer(h, layer_delete(h, table, column, mode));
}

int SV_layer_alter(server_handle* h) {
  ReceivedLayer received;
  if (received.layer.coordref == nullptr) return VK_OUT_OF_SVMEM;
  if (CH_read_layer(h->channel, &received.layer) != 0) return request_failed(h);
  keyword_to_native(h, &received.layer);
  return answer(h, layer_alter(h, &received.layer, 1));
}

int send_layer(server_handle* h, int rc, const LAYER& layer) {
  if (answer(h, rc) != 0) return rc;
  // The database name is marked on a copy because the caller's record is const. After a failed
  // lookup this point is not reached, and the reply is the return code alone.
  LAYER sent = layer;
  layer_mark_database_name(&sent);
  return CH_write_layer(h->channel, &sent) == 0 ? 0 : VK_NET_FAILURE;
}

int SV_get_feature_type(server_handle* h) {
  LAYER layer{};
  int rc = 0;
  // One handler serves two commands: command 6 identifies the layer by number, the other by table
  // and column name. Reading the wrong form would misinterpret the request, so this test must
  // match the registrations below.
  if (h->command == 6) {
    int32_t id = 0;
    if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
    rc = layer_get_info_by_number(h, id, &layer);
  } else {
    char table[kNameRoom] = "", column[kNameRoom] = "";
    if (!read_names(h, table, column)) return request_failed(h);
    rc = layer_get_info_by_name(h, table, column, &layer);
  }
  return send_layer(h, rc, layer);
}

int SV_get_all_feature_types(server_handle* h) {
  LayerList list;
  const int rc = layer_get_list(h, &list);
  if (answer(h, rc) != 0) return rc;
  const auto count = static_cast<int32_t>(list.layers.size());
  if (CH_write_long(h->channel, count) != 0) return VK_NET_FAILURE;
  // An empty list ends with the count of 0, and no list record follows it.
  if (count == 0) return 0;
  // Marked in place, without the copy send_layer makes, because the list belongs to this call.
  for (LAYER& l : list.layers) layer_mark_database_name(&l);
  return CH_write_layer_list(h->channel, list.layers.data(), count) == 0 ? 0 : VK_NET_FAILURE;
}

int SV_layer_get_envelope(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "";
  int32_t whole = 0;
  VK_SQL_CONSTRUCT construct{};
  if (!read_names(h, table, column) || CH_read_long(h->channel, &whole) != 0) return request_failed(h);
  // The construct may be partly filled when reading fails, so it is freed on this path too.
  // Running out of memory is answered as such; any other failure counts as a network failure.
  if (const int read = read_table_list(h, &construct); read != 0) {
    CH_free_construct(&construct);
    return read == VK_OUT_OF_SVMEM ? answer(h, read) : request_failed(h);
  }
  VK_ENVELOPE e{};
  double low = 0, high = 0;
  const int rc = layer_calculate_envelope(h, table, column, whole, &construct, &e, &low, &high);
  // Freed as soon as the calculation is done, before the reply, so none of the returns below has
  // to do it.
  CH_free_construct(&construct);
  if (answer(h, rc) != 0) return rc;
  // The order is part of the reply: the four bounds first, then the low and high values, six
  // doubles in all.
  for (double v : {e.minx, e.miny, e.maxx, e.maxy, low, high}) {
    if (CH_write_lfloat(h->channel, v) != 0) return VK_NET_FAILURE;
  }
  return 0;
}

// Grantees are names the DDL carries: they must be plain identifiers.
int SV_layer_grant_access(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "", grantee[kNameRoom] = "";
  int32_t mask = 0, option = 0;
  if (!read_names(h, table, column) || CH_read_long(h->channel, &mask) != 0 ||
      CH_read_long(h->channel, &option) != 0 || CH_read_string(h->channel, grantee, sizeof grantee) != 0)
    return request_failed(h);
  const int rc = DB_check_identifier(h->db, grantee);
  // A dot or colon is refused even if the identifier check let the name through, so a qualified
  // grantee such as a.b gets the invalid-identifier code.
  if (rc != 0 || std::strpbrk(grantee, ".:") != nullptr)
    return answer(h, rc != 0 ? rc : VK_INVALID_IDENTIFIER);
  return answer(h, layer_grant_access(h, table, column, mask, option, grantee));
}

int SV_layer_revoke_access(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "", grantee[kNameRoom] = "";
  int32_t mask = 0;
  if (!read_names(h, table, column) || CH_read_long(h->channel, &mask) != 0 ||
      CH_read_string(h->channel, grantee, sizeof grantee) != 0)
    return request_failed(h);
  const int rc = DB_check_identifier(h->db, grantee);
  // The same rule as for granting, so both commands accept the same form of grantee name.
  if (rc != 0 || std::strpbrk(grantee, ".:") != nullptr)
    return answer(h, rc != 0 ? rc : VK_INVALID_IDENTIFIER);
  return answer(h, layer_revoke_access(h, table, column, mask, grantee));
}

int SV_layer_statistics(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "";
  if (!read_names(h, table, column)) return request_failed(h);
  LAYER_STATS stats{};
  const int rc = layer_get_stats(h, table, column, &stats);
  if (answer(h, rc) != 0) return rc;
  return CH_write_vk_layer_stats(h->channel, &stats) == 0 ? 0 : VK_NET_FAILURE;
}

int SV_layer_si_statistics(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "";
  if (!read_names(h, table, column)) return request_failed(h);
  S_INDEX_STATS stats{};
  const int rc = layer_get_si_stats(h, table, column, &stats);
  if (answer(h, rc) != 0) return rc;
  return CH_write_vk_si_stats(h->channel, &stats) == 0 ? 0 : VK_NET_FAILURE;
}

int SV_layer_shape_attribute_name(server_handle* h) {
  int32_t kind = 0, count = 0;
  char names[14][32] = {};
  const int rc = DB_dbms_shape_attr_name(&kind, &count, names);
  if (answer(h, rc) != 0) return rc;
  if (CH_write_long(h->channel, kind) != 0) return VK_NET_FAILURE;
  // For kind 1 the reply ends after the kind; a reader must not expect a count.
  if (kind == 1) return 0;
  // Keeps the loop inside the 14 entries of names. A count of 20 becomes 14, and since the reduced
  // number is the one sent, it matches the strings that follow.
  if (count > 14) count = 14;
  if (CH_write_long(h->channel, count) != 0) return VK_NET_FAILURE;
  for (int32_t i = 0; i < count; ++i) {
    if (CH_write_dynamic_string(h->channel, names[i]) != 0) return VK_NET_FAILURE;
  }
  return 0;
}

// The reply is the return code alone, which carries the stamp.
int SV_layers_table_last_modified(server_handle* h) {
  // The value sent is a stamp and not an error, so the handler returns 0 whatever it is.
  return_code_write(h->channel, layers_table_last_modified(h));
  return 0;
}

int SV_layer_shape_attr_name_resolve(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "";
  int32_t number = 0;
  if (!read_names(h, table, column) || CH_read_long(h->channel, &number) != 0) return request_failed(h);
  char expression[kDbShapeAttrTextSize] = "";
  const int rc = DB_dbms_shape_attr_name_resolve(h->db, table, column, number, expression);
  if (answer(h, rc) != 0) return rc;
  return CH_write_dynamic_string(h->channel, expression) == 0 ? 0 : VK_NET_FAILURE;
}

// The results follow a return code of 0 and also of -1003 (a distribution
// cut at the most distinct values allowed).
int SV_attribute_stats(server_handle* h) {
  char* column = nullptr;
  int32_t flags = 0, max_distinct = 0;
  VK_SQL_CONSTRUCT construct{};
  bool read = CH_read_dynamic_string(h->channel, &column) == 0 && CH_read_long(h->channel, &flags) == 0;
  const int list = read ? read_table_list(h, &construct) : VK_NET_FAILURE;
  // Running out of memory on the table list still counts as read, so that the value behind the
  // list can be taken from the channel before the refusal is answered.
  read = list == 0 || list == VK_OUT_OF_SVMEM;
  // A refused table list whose rest is unread leaves nothing more to read.
  if (read && !CH_broken(h->channel)) read = CH_read_long(h->channel, &max_distinct) == 0;
  // The name is copied so that the received buffer can be freed once, here, ahead of all the
  // returns below. A null name becomes an empty one.
  const std::string name = column != nullptr ? column : "";
  std::free(column);
  if (!read) {
    CH_free_construct(&construct);
    return request_failed(h);
  }
  // A table list past its room is refused once the request is read.
  if (list != 0) return answer(h, list);
  COLUMN_STATS stats;
  int32_t column_size = 0;
  const int rc =
      table_calculate_stats(h, name.c_str(), flags, &construct, max_distinct, &column_size, &stats);
  CH_free_construct(&construct);
  return_code_write(h->channel, rc);
  // A truncated distribution is still sent, and the handler then returns the truncation code and
  // not 0. Any other non-zero code ends the reply here.
  if (rc != 0 && rc != VK_STATS_TRUNCATED) return rc;
  return column_stats_write(h->channel, flags, stats, column_size) == 0 ? rc : VK_NET_FAILURE;
}

}  // namespace

// GetFeatureType and GetFeatureTypeByName share a handler, which tells them apart by the command
// number in the session.
void register_layer_commands(CommandTable& table) {
  table[command::LayerCreate] = &SV_layer_create;
  table[command::LayerDelete] = &SV_layer_delete;
  table[command::LayerAlter] = &SV_layer_alter;
  table[command::GetFeatureType] = &SV_get_feature_type;
  table[command::GetFeatureTypeByName] = &SV_get_feature_type;
  table[command::GetAllFeatureTypes] = &SV_get_all_feature_types;
  table[command::AttributeStats] = &SV_attribute_stats;
  table[command::LayerGetEnvelope] = &SV_layer_get_envelope;
  table[command::LayerGrantAccess] = &SV_layer_grant_access;
  table[command::LayerRevokeAccess] = &SV_layer_revoke_access;
  table[command::LayerStatistics] = &SV_layer_statistics;
  table[command::LayerSiStatistics] = &SV_layer_si_statistics;
  table[command::LayerShapeAttributeName] = &SV_layer_shape_attribute_name;
  table[command::LayersTableLastModified] = &SV_layers_table_last_modified;
  table[command::LayerShapeAttrNameResolve] = &SV_layer_shape_attr_name_resolve;
}

}  // namespace vak::worker
