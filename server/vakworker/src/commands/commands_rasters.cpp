// The raster-column commands (129-136), the band and raster commands
// (137-146) and the band object reads (209 statistics, 210 colour map).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dbcore/rules.h"
#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "protocol/raster_bitmap.h"
#include "svrsys/codepage.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/raster_columns.h"
#include "vakworker/rasters.h"
#include "vakworker/server_handle.h"

namespace vak::worker {
namespace {

// Turns client requests on raster columns, bands and rasters into calls on the database layer and
// sends back the results. A handler reads its arguments in wire order, makes the call, writes one
// status word and, only after a zero status, any result body. A request that cannot be read is
// answered with a network failure, while a body that cannot be written just returns that code, as
// the status has already gone. Small owner types and explicit frees release what the calls
// allocate on early returns too. Variable-length parts of a band are bounded, and many refused
// ones are still read to their end so that the channel stays in step.
constexpr size_t kNameRoom = 512;
// The largest colour map a band takes: 65536 entries of four channels of
// four bytes, and its length word.
constexpr int32_t kMaxColormapBytes = 65536 * 16 + 4;
// A histogram of n bins has n - 1 breaks between them, so the largest one accepted carries 255
// breaks.
constexpr int32_t kMaxBins = 256;
// Breaks sent beyond the bins a histogram may have are read and dropped up
// to this many; a client that claims more is out of step.
constexpr int32_t kMaxDrainedBreaks = 1 << 20;

// For requests that could not be read in full: no status has been sent yet, so one is written
// before the handler gives up.
int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

// Returns the code it sent, so a caller can send the status and decide in one expression whether a
// body follows.
int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// For the body after a status word. A failed write is reported to the caller alone, since a second
// status would be read as part of the body.
int written(int rc) { return rc == 0 ? 0 : VK_NET_FAILURE; }

// The coordinate reference the channel read made (or none).
struct ReadColumn {
  // Value-initialised so that coordref is null if the read fails before setting it; the destructor
  // runs on that path too.
  RASTERCOLUMN column{};
  ~ReadColumn() { FgCoordRefFree(column.coordref); }
};

// A reference area with its description buffer for a column read from the
// database; the read may set the record's pointer to null.
struct ColumnOut {
  // ref is kept apart from column.coordref so that the allocation can still be freed after a read
  // has cleared the record's pointer. Do not copy this type: the implicit copy would share ref,
  // and both destructors would free it.
  RASTERCOLUMN column{};
  FgCoordRef* ref = nullptr;
  ColumnOut() {
    ref = static_cast<FgCoordRef*>(std::calloc(1, sizeof(FgCoordRef)));
    // The description buffer is made here because the reading code fills a caller's reference; it
    // holds 1024 bytes including the terminator.
    if (ref != nullptr) ref->description = static_cast<char*>(std::calloc(1, 1024));
    column.coordref = ref;
  }
  // The constructor cannot return an error, so callers check this before they pass column on. It
  // is false if either allocation failed.
  bool ok() const { return ref != nullptr && ref->description != nullptr; }
  ~ColumnOut() {
    // The description goes first, as its pointer lives inside the block that ref points to.
    if (ref != nullptr) std::free(ref->description);
    std::free(ref);
  }
};

// Reads s bytes of a colour map: 0 with the bytes, a status for a size
// outside 1 .. kMaxColormapBytes (the bytes were read and dropped), or -10
// when the channel fails.
int read_colormap(server_handle* h, std::vector<unsigned char>* out, int* refusal) {
  // The return value tells only whether the channel still works; a bad size is reported through
  // refusal with a return of 0, so the caller can go on reading the rest of the request.
  int32_t size = 0;
  if (CH_read_long(h->channel, &size) != 0) return VK_NET_FAILURE;
  *refusal = 0;
  // Zero means no colour map: out stays empty and nothing is refused. A negative size is refused,
  // and there are no bytes to skip for it.
  if (size <= 0) {
    *refusal = size < 0 ? VK_INVALID_PARAM_VALUE : 0;
    return 0;
  }
  // An oversized map is skipped in pieces without being stored. The limit is 1048580 bytes, so a
  // size of 1048581 takes 256 chunks of 4096 and a last one of 5.
  if (size > kMaxColormapBytes) {
    unsigned char chunk[4096];
    for (int32_t left = size; left > 0;) {
      const int32_t n = left < static_cast<int32_t>(sizeof chunk) ? left : static_cast<int32_t>(sizeof chunk);
      if (CH_read_block(h->channel, chunk, static_cast<size_t>(n)) != 0) return VK_NET_FAILURE;
      left -= n;
    }
    *refusal = VK_INVALID_PARAM_VALUE;
    return 0;
  }
  // The size is now within 1 .. kMaxColormapBytes, which caps what a client's number can make the
  // server allocate.
  out->resize(static_cast<size_t>(size));
  return CH_read_block(h->channel, out->data(), out->size()) == 0 ? 0 : VK_NET_FAILURE;
}

// --- raster columns ----------------------------------------------------------------

int SV_raster_column_alter(server_handle* h) {
  ReadColumn in;
  if (CH_read_rastercolumn(h->channel, &in.column) != 0) return request_failed(h);
  // Conversion to the native code page works in place on the 32-byte keyword, so the terminator is
  // set after it, in the last byte, in case the text fills the field.
  if (h->codepage.convert != 0) CODEPAGE_tonative(in.column.config_keyword, 32, &h->codepage);
  in.column.config_keyword[31] = '\0';
  return answer(h, rastercolumn_alter(h, &in.column));
}

int SV_raster_column_create(server_handle* h) {
  ReadColumn in;
  if (CH_read_rastercolumn(h->channel, &in.column) != 0) return request_failed(h);
  // The column name is checked before the table name, and the first failure is the one answered;
  // nothing is created unless both pass.
  int rc = DB_check_identifier(h->db, in.column.raster_column);
  if (rc == 0) rc = DB_check_identifier(h->db, in.column.table_name);
  if (rc != 0) return answer(h, rc);
  return answer(h, rastercolumn_create(h, &in.column));
}

int SV_raster_column_delete(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "";
  int32_t drop = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, column, sizeof column) != 0 || CH_read_long(h->channel, &drop) != 0)
    return request_failed(h);
  // Any non-zero flag from the client is reduced to 1.
  return answer(h, rastercolumn_delete(h, table, column, drop != 0 ? 1 : 0));
}

// column is taken by reference: callers fill the same record in the argument beside it, and its
// contents are read only after that call has finished.
int write_column(server_handle* h, int rc, const RASTERCOLUMN& column) {
  if (answer(h, rc) != 0) return rc;
  return written(CH_write_rastercolumn(h->channel, &column));
}

int SV_raster_column_get_by_id(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  ColumnOut out;
  // The request has been read completely by now, so running out of memory can be answered with an
  // ordinary status.
  if (!out.ok()) return answer(h, VK_OUT_OF_SVMEM);
  return write_column(h, rastercolumn_get_info_by_id(h, id, &out.column), out.column);
}

int SV_raster_column_get_by_name(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, column, sizeof column) != 0)
    return request_failed(h);
  ColumnOut out;
  if (!out.ok()) return answer(h, VK_OUT_OF_SVMEM);
  return write_column(h, rastercolumn_get_info_by_name(h, table, column, &out.column), out.column);
}

int SV_raster_column_get_list(server_handle* h) {
  RASTERCOLUMN* list = nullptr;
  int32_t count = 0;
  const int rc = rastercolumn_get_list(h, &list, &count);
  if (answer(h, rc) != 0) {
    // The list is released on failure as well, with whatever pointer and count the call left; both
    // start as null and 0.
    rastercolumn_list_free(list, count);
    return rc;
  }
  // The write result is held back so that the list can be freed before returning.
  const int w = CH_write_rastercolumn_list(h->channel, list, count);
  rastercolumn_list_free(list, count);
  return written(w);
}

int SV_raster_column_grant_access(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "", grantee[kNameRoom] = "";
  int32_t privileges = 0, grant_option = 0;
  // The grant option comes before the grantee on the wire; the revoke request has no such field,
  // so the two layouts must not be merged.
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, column, sizeof column) != 0 || CH_read_long(h->channel, &privileges) != 0 ||
      CH_read_long(h->channel, &grant_option) != 0 ||
      CH_read_string(h->channel, grantee, sizeof grantee) != 0)
    return request_failed(h);
  return answer(h, rastercolumn_grant_access(h, table, column, privileges, grant_option, grantee));
}

int SV_raster_column_revoke_access(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "", grantee[kNameRoom] = "";
  int32_t privileges = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, column, sizeof column) != 0 || CH_read_long(h->channel, &privileges) != 0 ||
      CH_read_string(h->channel, grantee, sizeof grantee) != 0)
    return request_failed(h);
  return answer(h, rastercolumn_revoke_access(h, table, column, privileges, grantee));
}

// --- bands and rasters -----------------------------------------------------------------

int SV_raster_band_alter(server_handle* h) {
  RASTERBAND band{};
  int32_t mask = 0;
  if (CH_read_rasterband(h->channel, &band) != 0 || CH_read_long(h->channel, &mask) != 0)
    return request_failed(h);
  // Statistics and colour map travel after the record, so its pointers are cleared here and set
  // only from what is read below.
  band.statistics = nullptr;
  band.colormap = nullptr;
  std::vector<unsigned char> colormap;
  int refusal = 0;
  // A part is on the wire only if the mask selects it and the band's flags say it exists: bit 2
  // for the colour map, bit 1 for statistics. The colour map comes first.
  if ((mask & 2) != 0 && (band.band_flags & VK_RASTERBAND_HAS_COLORMAP) != 0) {
    int colormap_refusal = 0;
    if (read_colormap(h, &colormap, &colormap_refusal) != 0) return request_failed(h);
    // A refused colour map is not answered yet, because the statistics may still be waiting on the
    // channel.
    refusal = colormap_refusal;
  }
  RASTERBAND_STATS stats{};
  std::vector<double> breaks;
  const bool with_stats = (mask & 1) != 0 && (band.band_flags & VK_RASTERBAND_HAS_STATISTICS) != 0;
  if (with_stats) {
    if (CH_read_long(h->channel, &stats.bin_function) != 0 || CH_read_long(h->channel, &stats.bin_count) != 0)
      return request_failed(h);
    // Breaks are sent only for bin function 5 with more than one bin, one fewer than the bins: 10
    // bins bring 9 values.
    if (stats.bin_function == 5 && stats.bin_count > 1) {
      const int32_t n = stats.bin_count - 1;
      // Beyond this limit the values are not skipped, and the request is answered as a channel
      // failure.
      if (n > kMaxDrainedBreaks) return request_failed(h);
      // Too many bins for a histogram, but few enough to skip: 300 bins mean 299 values read and
      // dropped, after which the request is refused.
      if (stats.bin_count > kMaxBins) {
        double dropped = 0;
        for (int32_t i = 0; i < n; ++i)
          if (CH_read_lfloat(h->channel, &dropped) != 0) return request_failed(h);
        // An earlier colour map refusal is kept, so the first problem found is the one answered.
        if (refusal == 0) refusal = VK_INVALID_PARAM_VALUE;
      } else {
        breaks.resize(static_cast<size_t>(n));
        if (CH_read_lfloat_array(h->channel, breaks.data(), n) != 0) return request_failed(h);
        // Points into the vector, which must live and keep its size until rasterband_alter
        // returns.
        stats.bin_breaks = breaks.data();
      }
    }
    band.statistics = &stats;
  }
  // The whole request has been consumed by this point, so refusing it leaves the channel at the
  // next command.
  if (refusal != 0) return answer(h, refusal);
  const int rc = rasterband_alter(h, &band, colormap.empty() ? nullptr : colormap.data(),
                                  static_cast<int32_t>(colormap.size()));
  // histogram starts null and is not read from the channel, so a block found here was put there
  // during rasterband_alter. bin_breaks belongs to the vector and must not be freed.
  std::free(stats.histogram);
  return answer(h, rc);
}

int SV_raster_band_create(server_handle* h) {
  RASTERBAND band{};
  if (CH_read_rasterband(h->channel, &band) != 0) return request_failed(h);
  band.statistics = nullptr;
  band.colormap = nullptr;
  std::vector<unsigned char> colormap;
  int refusal = 0;
  // There is no mask on create: the band's flag alone says whether a colour map follows, and no
  // statistics are read.
  if ((band.band_flags & VK_RASTERBAND_HAS_COLORMAP) != 0 && read_colormap(h, &colormap, &refusal) != 0)
    return request_failed(h);
  if (refusal != 0) return answer(h, refusal);
  // A colour map of length 0 leaves the vector empty and is passed on as a null pointer with size
  // 0.
  const int rc = rasterband_create(h, &band, nullptr, colormap.empty() ? nullptr : colormap.data(),
                                   static_cast<int32_t>(colormap.size()));
  if (answer(h, rc) != 0) return rc;
  // The id is taken from the record after the call, which is how rasterband_create hands back the
  // new band's number.
  return written(CH_write_long(h->channel, band.rasterband_id));
}

int SV_raster_band_delete(server_handle* h) {
  int32_t column = 0, band = 0;
  if (CH_read_long(h->channel, &column) != 0 || CH_read_long(h->channel, &band) != 0)
    return request_failed(h);
  return answer(h, rasterband_delete(h, column, band));
}

int SV_raster_band_get_by_id(server_handle* h) {
  int32_t column = 0, id = 0;
  if (CH_read_long(h->channel, &column) != 0 || CH_read_long(h->channel, &id) != 0) return request_failed(h);
  RASTERBAND band{};
  const int rc = rasterband_get_info(h, column, id, &band);
  if (answer(h, rc) != 0) return rc;
  return written(CH_write_rasterband(h->channel, &band));
}

int SV_raster_band_get_list(server_handle* h) {
  int32_t column = 0, raster = 0;
  if (CH_read_long(h->channel, &column) != 0 || CH_read_long(h->channel, &raster) != 0)
    return request_failed(h);
  RASTERBAND* bands = nullptr;
  int32_t count = 0;
  const int rc = rasterband_get_list(h, column, raster, &bands, &count);
  if (answer(h, rc) != 0) {
    // The array is released with free on both paths; it starts null, which free accepts.
    std::free(bands);
    return rc;
  }
  const int w = CH_write_rasterband_list(h->channel, bands, count);
  std::free(bands);
  return written(w);
}

int SV_raster_create(server_handle* h) {
  RASTER raster{};
  if (CH_read_raster(h->channel, &raster) != 0) return request_failed(h);
  const int rc = raster_create(h, &raster, nullptr);
  if (answer(h, rc) != 0) return rc;
  // As with bands, the id sent is the one in the record after creation.
  return written(CH_write_long(h->channel, raster.raster_id));
}

int SV_raster_delete(server_handle* h) {
  int32_t column = 0, raster = 0;
  if (CH_read_long(h->channel, &column) != 0 || CH_read_long(h->channel, &raster) != 0)
    return request_failed(h);
  return answer(h, raster_delete(h, column, raster));
}

int SV_raster_get_by_id(server_handle* h) {
  int32_t column = 0, id = 0;
  if (CH_read_long(h->channel, &column) != 0 || CH_read_long(h->channel, &id) != 0) return request_failed(h);
  RASTER raster{};
  const int rc = raster_get_info(h, column, id, &raster);
  if (answer(h, rc) != 0) return rc;
  return written(CH_write_raster(h->channel, &raster));
}

// Reads in the order column, band, raster, which both the add and drop requests share, and stops
// at the first failure.
int read_three(server_handle* h, int32_t* column, int32_t* band, int32_t* raster) {
  return CH_read_long(h->channel, column) == 0 && CH_read_long(h->channel, band) == 0 &&
                 CH_read_long(h->channel, raster) == 0
             ? 0
             : VK_NET_FAILURE;
}

int SV_raster_add_band(server_handle* h) {
  int32_t column = 0, band = 0, raster = 0;
  if (read_three(h, &column, &band, &raster) != 0) return request_failed(h);
  return answer(h, raster_add_band(h, column, band, raster, nullptr));
}

int SV_raster_drop_band(server_handle* h) {
  int32_t column = 0, band = 0, raster = 0;
  if (read_three(h, &column, &band, &raster) != 0) return request_failed(h);
  return answer(h, raster_drop_band(h, column, band, raster));
}

// A stored band object: its length word says how many bytes it has.
int write_object(server_handle* h, int rc, unsigned char* bytes, int32_t length, int short_code) {
  // Takes over bytes from here on, so each return below frees it and the callers must not.
  std::unique_ptr<unsigned char, void (*)(void*)> owned(bytes, std::free);
  if (rc == 0) {
    // The length word takes four bytes, so a shorter buffer is not looked into and counts as 0,
    // which the next test turns into short_code.
    const int32_t n = length >= 4 ? VKS_rasterband_get_serialized_length(bytes) : 0;
    if (n < 4 || n > length) rc = short_code;
    // The object's own length replaces the buffer's, so trailing bytes are not sent. A 100-byte
    // buffer whose word says 80 sends 80 bytes; a word of 120 is answered with short_code.
    length = n;
  }
  if (answer(h, rc) != 0) return rc;
  if (CH_write_long(h->channel, length) != 0) return VK_NET_FAILURE;
  return written(CH_write_block(h->channel, bytes, static_cast<size_t>(length)));
}

int SV_raster_band_get_stats(server_handle* h) {
  int32_t column = 0, band = 0;
  if (CH_read_long(h->channel, &column) != 0 || CH_read_long(h->channel, &band) != 0)
    return request_failed(h);
  unsigned char* bytes = nullptr;
  int32_t length = 0;
  const int rc = rasterband_get_stats(h, column, band, &bytes, &length);
  // The shared writer cannot tell the two kinds of object apart, so each caller supplies the code
  // for a damaged one.
  return write_object(h, rc, bytes, length, VK_INVALID_STATS_OBJECT);
}

int SV_raster_band_get_color_map(server_handle* h) {
  int32_t column = 0, band = 0;
  if (CH_read_long(h->channel, &column) != 0 || CH_read_long(h->channel, &band) != 0)
    return request_failed(h);
  unsigned char* bytes = nullptr;
  int32_t length = 0;
  const int rc = rasterband_get_colormap(h, column, band, &bytes, &length);
  return write_object(h, rc, bytes, length, VK_INVALID_COLORMAP_OBJECT);
}

}  // namespace

// The handlers are local to this source, so the table is the only way to reach them; a command
// gets its handler by an entry here.
void register_raster_commands(CommandTable& table) {
  table[command::RasterColumnAlter] = &SV_raster_column_alter;
  table[command::RasterColumnCreate] = &SV_raster_column_create;
  table[command::RasterColumnDelete] = &SV_raster_column_delete;
  table[command::RasterColumnGetById] = &SV_raster_column_get_by_id;
  table[command::RasterColumnGetByName] = &SV_raster_column_get_by_name;
  table[command::RasterColumnGetList] = &SV_raster_column_get_list;
  table[command::RasterColumnGrantAccess] = &SV_raster_column_grant_access;
  table[command::RasterColumnRevokeAccess] = &SV_raster_column_revoke_access;
  table[command::RasterBandAlter] = &SV_raster_band_alter;
  table[command::RasterBandCreate] = &SV_raster_band_create;
  table[command::RasterBandDelete] = &SV_raster_band_delete;
  table[command::RasterBandGetById] = &SV_raster_band_get_by_id;
  table[command::RasterBandGetList] = &SV_raster_band_get_list;
  table[command::RasterCreate] = &SV_raster_create;
  table[command::RasterDelete] = &SV_raster_delete;
  table[command::RasterGetById] = &SV_raster_get_by_id;
  table[command::RasterAddBand] = &SV_raster_add_band;
  table[command::RasterDropBand] = &SV_raster_drop_band;
  table[command::RasterBandGetStats] = &SV_raster_band_get_stats;
  table[command::RasterBandGetColorMap] = &SV_raster_band_get_color_map;
}

}  // namespace vak::worker
