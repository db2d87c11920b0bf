// Raster columns, rasters and bands: the records' helpers and the calls.
#include "client/raster_calls.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "client/table.h"
#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "protocol/xdr_transport.h"
#include "session.h"
#include "svrsys/status.h"

namespace {

namespace cmd = vak::command;
using vak::client::begin;
using vak::client::call_result;
using vak::client::check_table_and_column;
using vak::client::copy_text;
using vak::client::fits;
using vak::client::lost;
using vak::client::send_and_read_code;
using vak::client::unmark_database;

// The most bands a list carries over a channel.
constexpr int32_t kMaxBands = 20000;
// The largest statistics object or colour map a reply may bring.
constexpr int32_t kMaxObject = 64 * 1024 * 1024;
// Breaks of an explicit histogram.
constexpr int32_t kMaxBins = 65536;

// A statistics request that rides on the band record until it is sent.
struct BinRequest {
  int32_t function = 0;
  // The number of bins, not of breaks: an explicit request for 4 bins holds 3 breaks.
  int32_t count = 0;
  // Empty unless the function is explicit and there are at least two bins.
  std::vector<double> breaks;
};

// The second half of both single-column lookups. It reads straight into the caller's record, and
// only once the worker's return code is 0, since the record is expected only then.
int read_rastercolumn_reply(VK_CONNECTION* c, RASTERCOLUMN* r) {
  if (const int code = call_result(c); code != 0) return code;
  if (CH_read_rastercolumn(c->ch, r) != 0) return lost(c);
  unmark_database(r);
  return 0;
}

// Delete and truncate are the same command and differ only in the mode written last: 1 for delete,
// 0 for truncate.
int rastercolumn_delete(VK_CONNECTION* c, const char* table, const char* column, int32_t mode) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = check_table_and_column(table, column); rc != 0) return rc;
  if (const int rc = begin(c, cmd::RasterColumnDelete); rc != 0) return rc;
  if (CH_write_string(c->ch, table) != 0 || CH_write_string(c->ch, column) != 0 ||
      CH_write_long(c->ch, mode) != 0)
    return lost(c);
  return call_result(c);
}

// The breaks of an explicit histogram, read by the worker as one array: over
// XDR one record (the channel layer writes doubles one record each), on the
// byte-stream kinds the doubles one after the other, which is the same bytes.
int write_lfloat_array(CHANL_IO* ch, const std::vector<double>& values) {
  // With no breaks nothing is written at all, not even an empty array, so the bin count sent
  // before must tell the worker that none follow.
  if (values.empty()) return 0;
  if (ch->kind == CH_XDR)
    return XDR_write_lfloat_array(ch->xdr, values.data(), static_cast<int32_t>(values.size())) == 0 ? 0 : -1;
  for (double v : values)
    if (CH_write_lfloat(ch, v) != 0) return -1;
  return 0;
}

// The band record as it travels: its attached objects stay behind.
int write_band(VK_CONNECTION* c, const RASTERBAND* band, int32_t flags) {
  // A shallow copy, so the caller's band keeps its request and its own flags. The pointers are
  // cleared because they mean something only in this process. The flags come as a parameter so
  // that the caller can announce a new object before recording it on the band.
  RASTERBAND sent = *band;
  sent.leading_word = 0;
  sent.statistics = nullptr;
  sent.colormap = nullptr;
  sent.band_flags = flags;
  return CH_write_rasterband(c->ch, &sent) == 0 ? 0 : lost(c);
}

// 209 and 210: the object's length, then its bytes.
int read_object(VK_CONNECTION* c, int32_t command, int32_t rastercolumn_id, int32_t band_id,
                unsigned char** bytes, int32_t* size) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  // The outputs are cleared before the exchange, so after a failure from here on the caller holds
  // a null pointer and a size of 0.
  if (bytes == nullptr || size == nullptr) return vak::VK_INVALID_POINTER;
  *bytes = nullptr;
  *size = 0;
  if (const int rc = begin(c, command); rc != 0) return rc;
  if (CH_write_long(c->ch, rastercolumn_id) != 0 || CH_write_long(c->ch, band_id) != 0) return lost(c);
  if (const int code = call_result(c); code != 0) return code;
  int32_t n = 0;
  // The length comes from the channel and is checked before it is used as an allocation size. A
  // negative one would turn into a huge size_t.
  if (CH_read_long(c->ch, &n) != 0 || n < 0 || n > kMaxObject) return lost(c);
  // An object of length 0 still gets one byte, because malloc may answer null for zero bytes.
  // Success therefore gives a non-null block that the caller must free.
  auto* data = static_cast<unsigned char*>(std::malloc(n > 0 ? static_cast<size_t>(n) : 1));
  // Running out of memory counts as a lost connection here: the object's bytes are still unread on
  // the channel and would be taken for the next reply.
  if (data == nullptr) return lost(c);
  if (n > 0 && CH_read_block(c->ch, data, static_cast<size_t>(n)) != 0) {
    std::free(data);
    return lost(c);
  }
  *bytes = data;
  *size = n;
  return 0;
}

}  // namespace

// The record is handed out only when complete, with its own coordinate reference. On failure the
// caller's pointer is null and nothing is left allocated.
int VK_rascolinfo_create(RASTERCOLUMN** column) {
  if (column == nullptr) return vak::VK_INVALID_POINTER;
  *column = nullptr;
  auto* made = new (std::nothrow) RASTERCOLUMN{};
  if (made == nullptr) return vak::VK_OUT_OF_CLMEM;
  if (FgCoordRefCreate(&made->coordref) != 0) {
    delete made;
    return vak::VK_OUT_OF_CLMEM;
  }
  // A zeroed record would hold 0, which VK_rascolinfo_set_minimum_id refuses; 1 is the lowest it
  // accepts.
  made->minimum_raster_id = 1;
  *column = made;
  return 0;
}

void VK_rascolinfo_free(RASTERCOLUMN* column) {
  if (column == nullptr) return;
  FgCoordRefFree(column->coordref);
  delete column;
}

// Copies the fields but keeps separate coordinate references, so that each record can be freed on
// its own. target must be initialised, because its coordref is kept and reused.
int VK_rascolinfo_duplicate(const RASTERCOLUMN* source, RASTERCOLUMN* target) {
  if (source == nullptr || target == nullptr) return vak::VK_INVALID_POINTER;
  // Copying a record onto itself would duplicate its coordinate reference into itself, so it ends
  // here.
  if (source == target) return 0;
  // The target's pointer is saved because the assignment below overwrites it with the source's.
  // Without this the target's object would leak and both records would free the same one. A
  // missing object is created before the assignment, so running out of memory there leaves the
  // target unchanged.
  FgCoordRef* own = target->coordref;
  if (source->coordref != nullptr && own == nullptr && FgCoordRefCreate(&own) != 0)
    return vak::VK_OUT_OF_CLMEM;
  *target = *source;
  target->coordref = own;
  // By now the other fields have been copied, so a failure here returns an error with the target
  // already changed. A source without a coordinate reference leaves the target's own as it was.
  if (source->coordref != nullptr && FgCoordRefDuplicate(source->coordref, own) != 0)
    return vak::VK_OUT_OF_CLMEM;
  return 0;
}

int VK_rascolinfo_set_raster_column(RASTERCOLUMN* r, const char* table, const char* raster_column) {
  if (r == nullptr || table == nullptr || raster_column == nullptr) return vak::VK_INVALID_POINTER;
  return vak::client::put_table_and_column(r, table, raster_column, r->raster_column,
                                           sizeof r->raster_column);
}

// table must have room for VK_QUALIFIED_NAME_SIZE bytes and raster_column for the size of the
// record's field.
int VK_rascolinfo_get_raster_column(const RASTERCOLUMN* r, char* table, char* raster_column) {
  if (r == nullptr || table == nullptr || raster_column == nullptr) return vak::VK_INVALID_POINTER;
  raster_column[0] = '\0';
  // The buffers start zeroed and take all but the last byte of each field, so each copy is
  // terminated even when the field is full and has no terminator.
  char owner[sizeof r->table_owner] = "", name[sizeof r->table_name] = "",
                    column[sizeof r->raster_column] = "";
  std::memcpy(owner, r->table_owner, sizeof owner - 1);
  std::memcpy(name, r->table_name, sizeof name - 1);
  std::memcpy(column, r->raster_column, sizeof column - 1);
  if (const int rc =
          VK_table_make_qualified_name(nullptr, owner, name, nullptr, table, VK_QUALIFIED_NAME_SIZE);
      rc != 0)
    return rc;
  // The column name is given out only after the table name was built; on failure raster_column
  // stays the empty string set above.
  std::memcpy(raster_column, column, std::strlen(column) + 1);
  return 0;
}

int VK_rascolinfo_get_id(const RASTERCOLUMN* r, int32_t* id) {
  if (r == nullptr || id == nullptr) return vak::VK_INVALID_POINTER;
  *id = r->rastercolumn_id;
  return 0;
}

int VK_rascolinfo_get_access(const RASTERCOLUMN* r, int32_t* privileges) {
  if (r == nullptr || privileges == nullptr) return vak::VK_INVALID_POINTER;
  *privileges = r->privileges;
  return 0;
}

int VK_rascolinfo_set_config_keyword(RASTERCOLUMN* r, const char* keyword) {
  if (r == nullptr || keyword == nullptr) return vak::VK_INVALID_POINTER;
  return copy_text(r->config_keyword, sizeof r->config_keyword, keyword) ? 0 : vak::VK_INVALID_PARAM_VALUE;
}

int VK_rascolinfo_set_minimum_id(RASTERCOLUMN* r, int32_t minimum_id) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  if (minimum_id < 1) return vak::VK_INVALID_PARAM_VALUE;
  r->minimum_raster_id = minimum_id;
  return 0;
}

// The record gets its own copy, so the caller keeps ownership of coordref. A record whose
// reference was released by VK_rastercolumn_free_info gets a new one here first.
int VK_rascolinfo_set_coordref(RASTERCOLUMN* r, const FgCoordRef* coordref) {
  if (r == nullptr || coordref == nullptr) return vak::VK_INVALID_POINTER;
  if (r->coordref == nullptr && FgCoordRefCreate(&r->coordref) != 0) return vak::VK_OUT_OF_CLMEM;
  return FgCoordRefDuplicate(coordref, r->coordref) == 0 ? 0 : vak::VK_OUT_OF_CLMEM;
}

// Releases what the record owns but not the record, so it suits array entries and records held by
// the caller. Clearing the pointer keeps a later free from releasing the same object twice.
void VK_rastercolumn_free_info(RASTERCOLUMN* r) {
  if (r == nullptr) return;
  FgCoordRefFree(r->coordref);
  r->coordref = nullptr;
}

int VK_rastercolumn_create(VK_CONNECTION* c, const RASTERCOLUMN* r) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::RasterColumnCreate); rc != 0) return rc;
  // The copy exists to clear leading_word without changing the caller's record. It shares the
  // caller's coordref, so it must not be freed.
  RASTERCOLUMN sent = *r;
  sent.leading_word = 0;
  if (CH_write_rastercolumn(c->ch, &sent) != 0) return lost(c);
  return call_result(c);
}

int VK_rastercolumn_delete(VK_CONNECTION* c, const char* table, const char* column) {
  return rastercolumn_delete(c, table, column, 1);
}

int VK_rastercolumn_truncate(VK_CONNECTION* c, const char* table, const char* column) {
  return rastercolumn_delete(c, table, column, 0);
}

int VK_rastercolumn_get_info_by_name(VK_CONNECTION* c, const char* table, const char* column,
                                     RASTERCOLUMN* r) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = check_table_and_column(table, column); rc != 0) return rc;
  if (const int rc = begin(c, cmd::RasterColumnGetByName); rc != 0) return rc;
  if (CH_write_string(c->ch, table) != 0 || CH_write_string(c->ch, column) != 0) return lost(c);
  return read_rastercolumn_reply(c, r);
}

int VK_rastercolumn_get_info_by_id(VK_CONNECTION* c, int32_t id, RASTERCOLUMN* r) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::RasterColumnGetById); rc != 0) return rc;
  if (CH_write_long(c->ch, id) != 0) return lost(c);
  return read_rastercolumn_reply(c, r);
}

// The list: one counted list after the return code, read whole, into room
// for the most the worker's list carries.
int VK_rastercolumn_get_info_list(VK_CONNECTION* c, RASTERCOLUMN** out, int32_t* count) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (out == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  *count = 0;
  constexpr size_t kMaxColumns = 5000;
  if (const int rc = begin(c, cmd::RasterColumnGetList); rc != 0) return rc;
  if (const int code = call_result(c); code != 0) return code;
  auto* list = static_cast<RASTERCOLUMN*>(std::calloc(kMaxColumns, sizeof(RASTERCOLUMN)));
  // The worker has already answered with success and its list is waiting unread, so the connection
  // cannot go on to another call.
  if (list == nullptr) return lost(c);
  int32_t n = 0;
  if (CH_read_rastercolumn_list(c->ch, list, &n, kMaxColumns) != 0) {
    // How many entries were filled before the failure is not relied on, so all 5000 are released.
    // calloc left the untouched ones with a null coordref.
    VK_rastercolumn_free_info_list(list, static_cast<int32_t>(kMaxColumns));
    return lost(c);
  }
  if (n <= 0) {
    std::free(list);
    return 0;
  }
  // Gives back the unused part of the 5000-entry block. If realloc fails the old block is still
  // valid and is handed out at its full size. Entries may move, but the objects they point to do
  // not.
  if (auto* fitted =
          static_cast<RASTERCOLUMN*>(std::realloc(list, static_cast<size_t>(n) * sizeof(RASTERCOLUMN))))
    list = fitted;
  for (int32_t i = 0; i < n; ++i) vak::client::unmark_database(&list[i]);
  *out = list;
  *count = n;
  return 0;
}

// count must be the number returned with the list: each entry owns a coordinate reference, freed
// before the array.
void VK_rastercolumn_free_info_list(RASTERCOLUMN* list, int32_t count) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < count; ++i) VK_rastercolumn_free_info(&list[i]);
  std::free(list);
}

int VK_rastercolumn_alter(VK_CONNECTION* c, const RASTERCOLUMN* r) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::RasterColumnAlter); rc != 0) return rc;
  RASTERCOLUMN sent = *r;
  sent.leading_word = 0;
  if (CH_write_rastercolumn(c->ch, &sent) != 0) return lost(c);
  return call_result(c);
}

namespace {

constexpr int kUserRoom = 32;

// Grant and revoke share this exchange. grant_option is a pointer so that its absence can be told
// from a value of 0: grant writes the number between the privileges and the user, while revoke
// passes null and writes nothing there.
int rastercolumn_access(VK_CONNECTION* c, int32_t command, const char* table, const char* column,
                        int32_t privileges, const int32_t* grant_option, const char* user) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (user == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = check_table_and_column(table, column); rc != 0) return rc;
  // The user name must be non-empty and fit its room. Like the other checks this comes before
  // begin, so a refusal sends nothing of the command.
  if (user[0] == '\0' || !fits(user, kUserRoom)) return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = begin(c, command); rc != 0) return rc;
  if (CH_write_string(c->ch, table) != 0 || CH_write_string(c->ch, column) != 0 ||
      CH_write_long(c->ch, privileges) != 0 ||
      (grant_option != nullptr && CH_write_long(c->ch, *grant_option) != 0) ||
      CH_write_string(c->ch, user) != 0)
    return lost(c);
  return call_result(c);
}

}  // namespace

int VK_rastercolumn_grant_access(VK_CONNECTION* c, const char* table, const char* column, int32_t privileges,
                                 int32_t with_grant_option, const char* user) {
  return rastercolumn_access(c, cmd::RasterColumnGrantAccess, table, column, privileges, &with_grant_option,
                             user);
}

int VK_rastercolumn_revoke_access(VK_CONNECTION* c, const char* table, const char* column, int32_t privileges,
                                  const char* user) {
  return rastercolumn_access(c, cmd::RasterColumnRevokeAccess, table, column, privileges, nullptr, user);
}

int VK_raster_get_info_by_id(VK_CONNECTION* c, int32_t rastercolumn_id, int32_t raster_id, RASTER* raster) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (raster == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::RasterGetById); rc != 0) return rc;
  if (CH_write_long(c->ch, rastercolumn_id) != 0 || CH_write_long(c->ch, raster_id) != 0) return lost(c);
  if (const int code = call_result(c); code != 0) return code;
  // Reads into the caller's record directly; it is reached only after a return code of 0.
  return CH_read_raster(c->ch, raster) == 0 ? 0 : lost(c);
}

// The band list: one counted list after the return code, read whole (over
// XDR it is one record), into room for the most a channel carries.
int VK_raster_get_bands(VK_CONNECTION* c, int32_t rastercolumn_id, int32_t raster_id, RASTERBAND** bands,
                        int32_t* count) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (bands == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *bands = nullptr;
  *count = 0;
  if (const int rc = begin(c, cmd::RasterBandGetList); rc != 0) return rc;
  if (CH_write_long(c->ch, rastercolumn_id) != 0 || CH_write_long(c->ch, raster_id) != 0) return lost(c);
  if (const int code = call_result(c); code != 0) return code;
  auto* list = static_cast<RASTERBAND*>(std::calloc(kMaxBands, sizeof(RASTERBAND)));
  // The band list is still unread at this point, so failing to make room for it ends the
  // connection's use as a failed read does.
  if (list == nullptr) return lost(c);
  int32_t n = 0;
  if (CH_read_rasterband_list(c->ch, list, &n, kMaxBands) != 0) {
    std::free(list);
    return lost(c);
  }
  if (n <= 0) {
    std::free(list);
    return 0;
  }
  // Shrinks the block from room for 20000 bands to the n that came. A failed realloc leaves the
  // larger block valid, so it is kept.
  if (auto* fitted =
          static_cast<RASTERBAND*>(std::realloc(list, static_cast<size_t>(n) * sizeof(RASTERBAND))))
    list = fitted;
  // These pointers must be null or a BinRequest made here, since the clearing helper deletes what
  // statistics points to. Whatever the read left in them is dropped.
  for (int32_t i = 0; i < n; ++i) {
    list[i].statistics = nullptr;
    list[i].colormap = nullptr;
  }
  *bands = list;
  *count = n;
  return 0;
}

// A caller may have set a bin function on bands of the list, so each entry's request is deleted
// before the array is freed.
void VK_rasterband_free_info_list(RASTERBAND* bands, int32_t count) {
  if (bands == nullptr) return;
  for (int32_t i = 0; i < count; ++i) VK_rasbandinfo_clear_bin_function(&bands[i]);
  std::free(bands);
}

int VK_rasterband_get_info_by_id(VK_CONNECTION* c, int32_t rastercolumn_id, int32_t band_id,
                                 RASTERBAND* band) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (band == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::RasterBandGetById); rc != 0) return rc;
  if (CH_write_long(c->ch, rastercolumn_id) != 0 || CH_write_long(c->ch, band_id) != 0) return lost(c);
  if (const int code = call_result(c); code != 0) return code;
  // The assignment below would overwrite the only pointer to a pending request, so it is deleted
  // first. band must therefore be initialised. The request is gone even if the read then fails,
  // but the other fields change only on success.
  VK_rasbandinfo_clear_bin_function(band);
  RASTERBAND read{};
  if (CH_read_rasterband(c->ch, &read) != 0) return lost(c);
  read.statistics = nullptr;
  read.colormap = nullptr;
  *band = read;
  return 0;
}

// Only stores the request on the band; VK_rasterband_alter sends it. A request already waiting is
// replaced only once the new one is complete, so bad arguments leave the old one in place.
int VK_rasbandinfo_set_bin_function(RASTERBAND* band, int32_t bin_function, int32_t bin_count,
                                    const double* breaks) {
  if (band == nullptr) return vak::VK_INVALID_POINTER;
  if ((bin_function != VK_BIN_FUNCTION_DEFAULT && bin_function != VK_BIN_FUNCTION_EXPLICIT) ||
      bin_count < 0 || bin_count > kMaxBins)
    return vak::VK_INVALID_PARAM_VALUE;
  // The unique_ptr frees the request on the error returns below, until release hands it to the
  // band.
  auto request = std::unique_ptr<BinRequest>(new (std::nothrow) BinRequest{bin_function, bin_count, {}});
  if (request == nullptr) return vak::VK_OUT_OF_CLMEM;
  // Breaks separate bins, so there is one fewer than bins, and a single bin needs none. For the
  // default function breaks is ignored.
  if (bin_function == VK_BIN_FUNCTION_EXPLICIT && bin_count > 1) {
    if (breaks == nullptr) return vak::VK_INVALID_POINTER;
    // The breaks must rise strictly. With 4 bins there are 3 breaks, and i runs over 1 and 2,
    // comparing the first with the second and the second with the third. The negated test also
    // refuses a comparison with NaN, which is never true.
    for (int32_t i = 1; i < bin_count - 1; ++i)
      if (!(breaks[i - 1] < breaks[i])) return vak::VK_INVALID_PARAM_VALUE;
    request->breaks.assign(breaks, breaks + (bin_count - 1));
  }
  VK_rasbandinfo_clear_bin_function(band);
  band->statistics = request.release();
  return 0;
}

// The one place where a request is deleted. Clearing the pointer lets it be called again, or on a
// band without a request.
void VK_rasbandinfo_clear_bin_function(RASTERBAND* band) {
  if (band == nullptr) return;
  delete static_cast<BinRequest*>(band->statistics);
  band->statistics = nullptr;
}

// 137: the band, the alter mask, then what the mask and the flags announce.
int VK_rasterband_alter(VK_CONNECTION* c, RASTERBAND* band) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (band == nullptr) return vak::VK_INVALID_POINTER;
  const auto* request = static_cast<const BinRequest*>(band->statistics);
  int32_t flags = band->band_flags;
  // The flag goes into a local value and reaches the caller's band only after the worker has
  // accepted the change.
  if (request != nullptr) flags |= VK_RASTERBAND_HAS_STATISTICS;
  if (const int rc = begin(c, cmd::RasterBandAlter); rc != 0) return rc;
  if (const int rc = write_band(c, band, flags); rc != 0) return rc;
  // The mask is written even when it is 0, because the worker reads it after every band. With 0
  // nothing more follows.
  if (CH_write_long(c->ch, request != nullptr ? VK_RASTERBAND_ALTER_STATISTICS : 0) != 0) return lost(c);
  if (request != nullptr) {
    // The function and the bin count go before the breaks, so the worker knows how many doubles to
    // read: an explicit request with a count of 4 is followed by 3.
    if (CH_write_long(c->ch, request->function) != 0 || CH_write_long(c->ch, request->count) != 0)
      return lost(c);
    if (write_lfloat_array(c->ch, request->breaks) != 0) return lost(c);
  }
  const int code = call_result(c);
  // Only success uses up the request. After a failure it stays on the band with the old flags, so
  // the same alter can be tried again.
  if (code == 0) {
    VK_rasbandinfo_clear_bin_function(band);
    band->band_flags = flags;
  }
  return code;
}

// Uses the same command as VK_rasterband_alter but announces only the colour map. A bin request
// waiting on the band is neither sent nor dropped; it stays for the next VK_rasterband_alter.
int VK_rasterband_set_colormap(VK_CONNECTION* c, RASTERBAND* band, const unsigned char* colormap,
                               int32_t size) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (band == nullptr || colormap == nullptr) return vak::VK_INVALID_POINTER;
  // An empty map is refused, and the upper limit is the one read_object applies to replies, so a
  // map that can be sent can also be read back.
  if (size <= 0 || size > kMaxObject) return vak::VK_INVALID_PARAM_VALUE;
  const int32_t flags = band->band_flags | VK_RASTERBAND_HAS_COLORMAP;
  if (const int rc = begin(c, cmd::RasterBandAlter); rc != 0) return rc;
  if (const int rc = write_band(c, band, flags); rc != 0) return rc;
  // The size goes before the bytes because the block itself carries no length.
  if (CH_write_long(c->ch, VK_RASTERBAND_ALTER_COLORMAP) != 0 || CH_write_long(c->ch, size) != 0 ||
      CH_write_block(c->ch, colormap, static_cast<size_t>(size)) != 0)
    return lost(c);
  const int code = call_result(c);
  // The band records that it has a colour map only once the worker has stored it; the bytes are
  // not kept on the band.
  if (code == 0) band->band_flags = flags;
  return code;
}

// The bytes come back as one block from malloc, which the caller releases with free. They are
// passed on as received, without being interpreted.
int VK_rasterband_get_statistics(VK_CONNECTION* c, int32_t rastercolumn_id, int32_t band_id,
                                 unsigned char** bytes, int32_t* size) {
  return read_object(c, cmd::RasterBandGetStats, rastercolumn_id, band_id, bytes, size);
}

int VK_rasterband_get_colormap(VK_CONNECTION* c, int32_t rastercolumn_id, int32_t band_id,
                               unsigned char** bytes, int32_t* size) {
  return read_object(c, cmd::RasterBandGetColorMap, rastercolumn_id, band_id, bytes, size);
}
