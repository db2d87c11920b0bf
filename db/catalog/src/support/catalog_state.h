// The catalogue's state of one connection and the helpers its files share;
// not exported.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "geometry/coordref.h"
#include "svrsys/text.h"

namespace dbcatalog {

// One result column of a row read into a record: its C type, where the
// value goes and the room there (0 for fixed-size types).
struct DefinedColumn {
  int16_t type;
  void* value;
  SQLLEN size;
};

// Defines the columns from position 1 on, each with its indicator in
// indicators[i]: 0 or the first failing definition's code.
inline int define_columns(db_cli* cli, const DefinedColumn* columns, int count, SQLLEN* indicators) {
  db_cli_set_define_pos(cli, 1);
  for (int i = 0; i < count; ++i)
    if (const int r =
            db_cli_define_by_pos(cli, columns[i].type, columns[i].value, columns[i].size, &indicators[i]);
        r != 0)
      return r;
  return 0;
}

// A LAYER whose coordinate reference and 1,024-byte description buffer it
// owns; the address of the record never changes.
struct OwnedLayer {
  LAYER layer{};
  OwnedLayer();
  ~OwnedLayer();
  OwnedLayer(const OwnedLayer&) = delete;
  OwnedLayer& operator=(const OwnedLayer&) = delete;
  bool ok() const { return layer.coordref != nullptr && layer.coordref->description != nullptr; }
};

// A db_cli statement record freed at the end of the scope.
struct Statement {
  db_cli cli;
  explicit Statement(db_connection* connection) { db_cli_init(connection, &cli); }
  ~Statement() { db_cli_free(&cli); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  db_cli* operator&() { return &cli; }
};

// The columns a layer read may select, named in the order of the layer
// select list (layer_query_head); a LayerRow keeps each one's indicator at
// its index.
enum class LayerField : uint8_t {
  kLayerId,
  kDescription,
  kMinx,
  kMiny,
  kMaxx,
  kMaxy,
  kEflags,
  kLayerMask,
  kDatabase,
  kTable,
  kOwner,
  kColumn,
  kCdate,
  kConfig,
  kArraySize,
  kStatsDate,
  kMinimumId,
  kBaseLayerId,
  kFalsex,
  kFalsey,
  kXyunits,
  kFalsez,
  kZunits,
  kFalsem,
  kMunits,
  kSrtext,
  kSrid,
  kCount
};

// One LAYERS row joined with its SPATIAL_REFERENCES row as the driver
// hands it over: text buffers large enough that no value is ever cut by the
// driver (a cut value is a failed fetch); the record's limits are applied
// when the row is copied. A field no query selected keeps its zero.
struct LayerRow {
  int32_t layer_id = 0;
  char description[264] = {};
  double envelope[4] = {};
  int32_t eflags = 0;
  int32_t layer_mask = 0;
  char database[132] = {};
  char table[516] = {};
  char owner[132] = {};
  char column[516] = {};
  int32_t cdate = 0;
  char config[132] = {};
  int32_t array_size = 0;
  int32_t stats_date = 0;
  int32_t minimum_id = 0;
  int32_t base_layer_id = 0;
  double origin[7] = {};  // falsex, falsey, xyunits, falsez, zunits, falsem, munits
  char srtext[8200] = {};
  int32_t srid = 0;
  SQLLEN ind[static_cast<int>(LayerField::kCount)] = {};

  bool is_null(LayerField field) const { return ind[static_cast<int>(field)] == SQL_NULL_DATA; }
  // The text of a text field; empty when NULL.
  const char* text_or_empty(LayerField field, const char* text) const { return is_null(field) ? "" : text; }
};

// Defines the given fields of the row as the result columns from position
// 1 on, in that order: 0 or the first failing definition's code.
int bind_layer_fields(db_cli* cli, LayerRow* row, std::span<const LayerField> fields);
// Binds the 27 columns of the layer select list to the row.
int bind_layer_row(db_cli* cli, LayerRow* row);
// The row into the record by the null rules; names folded to lower case
// when asked (the cursor does so). 0, or -51 (recorded in the stream's
// extended error when one is given, else the connection's) for a text
// longer than its field of the record, which is never cut.
int row_to_layer(db_connection* connection, db_stream* stream, const LayerRow& row, LAYER* out,
                 bool fold_names);

// The seven origin and unit values of a spatial reference row (falsex,
// falsey, xyunits, falsez, zunits, falsem, munits) into the reference.
void set_origin(FgCoordRef* ref, const double (&origin)[7]);
// The reference's rounding steps and their halves from its units.
void set_rounding(FgCoordRef* ref);

}  // namespace dbcatalog

// One RASTER_COLUMNS row with its spatial reference as the driver hands
// it over (buffers that never cut a value).
struct RasterRow {
  int32_t id = 0;
  char description[264] = {};
  char database[132] = {};
  char owner[132] = {};
  char table[516] = {};
  char column[516] = {};
  int32_t cdate = 0;
  char config[132] = {};
  int32_t minimum_id = 0;
  int32_t base_id = 0;
  int32_t mask = 0;
  double origin[7] = {};
  char srtext[8200] = {};
  int32_t srid = 0;
  SQLLEN ind[20] = {};
};

// One METADATA row as the driver hands it over: buffers that never cut a
// value of the table's columns.
struct MetadataRow {
  int32_t record_id = 0;
  char object_name[516] = {};
  char object_database[132] = {};
  char object_owner[132] = {};
  int32_t object_type = 0;
  char class_name[132] = {};
  char property[132] = {};
  char prop_value[1024] = {};
  char description[264] = {};
  SQL_TIMESTAMP_STRUCT created{};
  SQLLEN ind[10] = {};
};

namespace dbcatalog {
struct RegistryScan;  // registry.cpp
struct LogState;      // logfile_state.h
}  // namespace dbcatalog

struct db_catalog {
  // The layer cache: entries 0 .. count - 1 are in use or free (layer id -1);
  // entries are made five at a time and never move or go before the
  // connection closes.
  std::vector<std::unique_ptr<dbcatalog::OwnedLayer>> entries;
  std::vector<int32_t> stamps;
  // Facts about each entry's table that queries look up (db_layer_fact):
  // forgotten whenever the entry is read again or freed.
  std::vector<std::array<std::optional<int32_t>, DB_LAYER_FACT_COUNT>> facts;
  int32_t count = 0;
  int32_t slot_capacity = 5;
  int32_t groups = 0;
  int32_t layer_reads = 0;  // LAYERS queries run for the cache (for tests)

  // The privilege statement, prepared once and bound to the buffers below.
  db_cli privilege{};
  bool privilege_prepared = false;
  char privilege_owner[64] = {};
  char privilege_table[160] = {};
  char privilege_user[64] = {};
  char privilege_tabauth[16] = {};
  SQLLEN privilege_tabauth_ind = 0;

  // The layer cursor and the raster column cursor of this connection.
  db_cli layer_cursor{};
  bool layer_cursor_open = false;
  std::unique_ptr<dbcatalog::LayerRow> layer_cursor_row;
  db_cli raster_cursor{};
  bool raster_cursor_open = false;
  std::unique_ptr<RasterRow> raster_cursor_row;
  // The band cursor (bound to the caller's record at every step).
  db_cli band_cursor{};
  bool band_cursor_open = false;

  // The metadata cursor, the row it reads into and its bound texts.
  db_cli metadata_cursor{};
  bool metadata_cursor_open = false;
  std::unique_ptr<MetadataRow> metadata_row;
  std::vector<std::string> metadata_texts;

  // The registry scan and the log-file system of this connection, made at
  // their first use.
  std::shared_ptr<dbcatalog::RegistryScan> registry_scan;
  std::shared_ptr<dbcatalog::LogState> log;

  ~db_catalog();
};

namespace dbcatalog {

// The connection's catalogue state, made at the first use with the cache
// size of the connection's settings; null when memory runs out.
db_catalog* state_of(db_connection* connection);

// Copies text into a fixed buffer, cut to fit, always terminated.
template <std::size_t N>
void copy_text(char (&out)[N], std::string_view text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Copies at most size - 1 bytes of text and terminates (the buffer is meant
// to cut longer texts).
void cut_copy(char* out, std::size_t size, const char* text);

// Keeps a failed statement's diagnostic in the stream's extended error
// when a stream with one is given, else in the connection's.
void record_failure(db_connection* connection, db_stream* stream, db_cli* cli);

// Lower-case ASCII copy (names are created unquoted and fold so).
inline std::string lower(std::string_view text) { return vak::ascii_lower(text); }
bool equal_nocase(std::string_view a, std::string_view b);

// Binds the texts in order as the statement's next parameters (the texts
// must outlive its execution): 0 or the first failing call's code.
int bind_texts(db_cli* cli, std::initializer_list<const std::string*> texts);

// Prepares sql, binds the texts in order as its parameters, defines its one
// result column as a text of size bytes and fetches the first row: 0 with
// the text, VK_FINISHED without a row, or the failing call's code (its
// diagnostic in the statement).
int first_text(db_cli* cli, const char* sql, std::initializer_list<const std::string*> texts, char* out,
               SQLLEN size);

// The select list every whole-layer read starts with, and the FROM/WHERE
// head joining the two system tables ("... FROM vak.layers ly,
// vak.spatial_references sr WHERE ly.srid = sr.srid").
std::string layer_query_head(db_connection* connection);

// A layer read: a WHERE tail ("AND ...") and its text parameters, or an id.
struct LayerQuery {
  std::string tail;
  std::vector<std::string> texts;
  bool by_id = false;
  int32_t id = 0;
};

// Reads the first row of a layer query into the record, whose reference
// must carry a description buffer of 1,024 bytes (its tag, coordinate
// system and buffer stay). 0, -20 without a row, -51 (recorded), -12.
int read_layer(db_connection* connection, db_stream* stream, const LayerQuery& query, LAYER* out);

// Copies every field of a layer record and its reference's values into
// another record that keeps its own reference and description buffer.
void copy_layer(const LAYER& from, LAYER* to);

// The cache side of the stream resolution: stores a freshly read record
// (counting new entries), runs the by-name freshness check of an entry, and
// lists the entries in use (free ones have layer id -1); the list is valid
// until the next call.
int cache_insert(db_connection* connection, db_stream* stream, LAYER* working, LAYER** out, int* new_entries);
int cache_check_by_name(db_connection* connection, db_stream* stream, LAYER* layer);
int cache_entries(db_connection* connection, std::vector<LAYER*>* entries);

// The privilege mask of the current user on owner.table: 30 for the owner,
// else the union of the user's, PUBLIC's and the user's roles' grants.
// 0, -25 for no privilege at all, -51.
int access_mask(db_connection* connection, db_stream* stream, const char* owner, const char* table,
                int32_t* mask);

}  // namespace dbcatalog
