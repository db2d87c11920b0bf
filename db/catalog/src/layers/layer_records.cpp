// Layer records: one LAYERS row with its SPATIAL_REFERENCES row into a LAYER,
// single reads, the privilege mask, the srid of a reference, the extent
// growth, the layers defined on a layer and the per-connection cursor.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dbcatalog/layers.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/record_text.h"
#include "geometry/coordref.h"
#include "support/catalog_state.h"
#include "svrsys/debug.h"
#include "svrsys/helpers.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace dbcatalog {

namespace {

// The order must be that of the LayerField values, because bind_layer_row binds field 0 to the
// first column, field 1 to the second and so on. srid is qualified since both joined tables have a
// column of that name.
constexpr const char* kSelectList =
    "SELECT layer_id, ly.description, minx, miny, maxx, maxy, eflags, layer_mask, database_name, "
    "table_name, owner, spatial_column, cdate, layer_config, optimal_array_size, stats_date, minimum_id, "
    "base_layer_id, falsex, falsey, xyunits, falsez,zunits, falsem, munits, srtext, ly.srid";

// The constructor of OwnedLayer allocates this size, and row_to_reference and copy_layer write up
// to it. A reference passed in from elsewhere with a description must offer the same room.
constexpr std::size_t kDescriptionBuffer = 1024;

// Lets the functions that write a name into a caller's buffer be used inside string expressions.
std::string system_name(void (*name)(db_connection*, char*), db_connection* connection) {
  char text[228] = {};
  name(connection, text);
  return text;
}

// The reference's values from the row; rounding and half units computed.
// The reference text, stripped at both ends, goes whole into the
// description buffer or is refused through `texts`.
void row_to_reference(const LayerRow& row, FgCoordRef* ref, db_record_texts& texts) {
  set_origin(ref, row.origin);
  set_rounding(ref);
  ref->srid = row.srid;
  if (ref->description != nullptr) {
    // The text is trimmed in place, so it needs a copy that may be written to. The trimming gets
    // only a pointer and cannot change the string's size, which is why c_str() is passed on
    // instead of the string.
    std::string text = row.text_or_empty(LayerField::kSrtext, row.srtext);
    VKS_RemoveSpaces(text.data());
    texts.copy(ref->description, kDescriptionBuffer, text.c_str(), "spatial_references.srtext");
  }
}

// The cast to unsigned char is required: tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
void fold(char* text) {
  for (; *text != '\0'; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

}  // namespace

// Allocation failures do not throw here, so whoever creates one has to test ok() before using the
// reference. calloc makes the description start out as an empty text.
OwnedLayer::OwnedLayer() {
  layer.layer_id = -1;
  layer.minimum_id = 1;
  if (FgCoordRefCreate(&layer.coordref) != 0) return;
  layer.coordref->description = static_cast<char*>(std::calloc(kDescriptionBuffer, 1));
}

// Frees whatever layer.coordref holds at this moment. Code that overwrites the whole record must
// therefore put the pointer back, as row_to_record and copy_layer do.
OwnedLayer::~OwnedLayer() { FgCoordRefFree(layer.coordref); }

// Creates the connection's catalog state on first use and returns the same object afterwards. Null
// means a null connection or no memory; callers that have already checked the connection report it
// as VK_OUT_OF_SVMEM.
db_catalog* state_of(db_connection* connection) {
  if (connection == nullptr) return nullptr;
  if (connection->catalog) return connection->catalog.get();
  try {
    auto state = std::make_shared<db_catalog>();
    const int32_t size = connection->settings.layer_cache_size;
    // The cache gets at least 5 slots: a setting of 3, 0 or less gives 5, a setting of 20 gives
    // 20.
    state->slot_capacity = size > 5 ? size : 5;
    db_cli_init(connection, &state->privilege);
    db_cli_init(connection, &state->layer_cursor);
    db_cli_init(connection, &state->raster_cursor);
    // The state is attached only when it is complete, so an exception before this point leaves the
    // connection without one and the next call tries again.
    connection->catalog = std::move(state);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return connection->catalog.get();
}

// Cuts without a report: "abcdef" into 4 bytes gives "abc". The size must be at least 1, because
// size - 1 would wrap around for 0.
void cut_copy(char* out, std::size_t size, const char* text) {
  const std::size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// The error goes to the stream when there is one with an error record, otherwise to the
// connection, so callers without a stream pass null.
void record_failure(db_connection* connection, db_stream* stream, db_cli* cli) {
  if (stream != nullptr && db_stream_xerr(stream) != nullptr)
    db_cli_error_to_stream(cli, stream);
  else
    db_cli_error_to_instance(connection, cli);
}

bool equal_nocase(std::string_view a, std::string_view b) {
  return vak::ascii_lower(a) == vak::ascii_lower(b);
}

// Ends inside the WHERE clause, so that callers can append " AND ..." directly. The inner join
// hides a layer whose srid has no reference row.
std::string layer_query_head(db_connection* connection) {
  return std::string(kSelectList) + " FROM " + system_name(db_layers_name, connection) + " ly, " +
         system_name(db_spatial_references_name, connection) + " sr WHERE ly.srid = sr.srid";
}

namespace {

// Where a field's value goes in the row, with its C type and room.
DefinedColumn layer_column(LayerRow* row, LayerField field) {
  const auto integer = [](int32_t* value) { return DefinedColumn{SQL_C_SLONG, value, 0}; };
  const auto real = [](double* value) { return DefinedColumn{SQL_C_DOUBLE, value, 0}; };
  const auto text = [](char* buffer, std::size_t size) {
    return DefinedColumn{SQL_C_CHAR, buffer, static_cast<SQLLEN>(size)};
  };
  // The distance from the first field of a group is the array index: kMaxx is two after kMinx and
  // lands in envelope[2], kXyunits in origin[2]. The fields of each group must stay adjacent and
  // in this order in the enum.
  const auto after = [field](LayerField first) { return static_cast<int>(field) - static_cast<int>(first); };
  switch (field) {
    case LayerField::kLayerId:
      return integer(&row->layer_id);
    case LayerField::kDescription:
      return text(row->description, sizeof row->description);
    case LayerField::kMinx:
    case LayerField::kMiny:
    case LayerField::kMaxx:
    case LayerField::kMaxy:
      return real(&row->envelope[after(LayerField::kMinx)]);
    case LayerField::kEflags:
      return integer(&row->eflags);
    case LayerField::kLayerMask:
      return integer(&row->layer_mask);
    case LayerField::kDatabase:
      return text(row->database, sizeof row->database);
    case LayerField::kTable:
      return text(row->table, sizeof row->table);
    case LayerField::kOwner:
      return text(row->owner, sizeof row->owner);
    case LayerField::kColumn:
      return text(row->column, sizeof row->column);
    case LayerField::kCdate:
      return integer(&row->cdate);
    case LayerField::kConfig:
      return text(row->config, sizeof row->config);
    case LayerField::kArraySize:
      return integer(&row->array_size);
    case LayerField::kStatsDate:
      return integer(&row->stats_date);
    case LayerField::kMinimumId:
      return integer(&row->minimum_id);
    case LayerField::kBaseLayerId:
      return integer(&row->base_layer_id);
    case LayerField::kFalsex:
    case LayerField::kFalsey:
    case LayerField::kXyunits:
    case LayerField::kFalsez:
    case LayerField::kZunits:
    case LayerField::kFalsem:
    case LayerField::kMunits:
      return real(&row->origin[after(LayerField::kFalsex)]);
    case LayerField::kSrtext:
      return text(row->srtext, sizeof row->srtext);
    case LayerField::kSrid:
    case LayerField::kCount:  // counts the fields, names none
      // kSrid shares the return after the switch, which also gives the function a result on every
      // path.
      break;
  }
  return integer(&row->srid);
}

}  // namespace

// The first field takes the first selected column, the second the next one, whatever their enum
// values. The null indicators are stored by field instead, so is_null works for any order of
// columns. The row must stay in place for as long as the statement fetches.
int bind_layer_fields(db_cli* cli, LayerRow* row, std::span<const LayerField> fields) {
  db_cli_set_define_pos(cli, 1);
  for (const LayerField field : fields) {
    const DefinedColumn column = layer_column(row, field);
    if (const int r = db_cli_define_by_pos(cli, column.type, column.value, column.size,
                                           &row->ind[static_cast<int>(field)]);
        r != 0)
      return r;
  }
  return 0;
}

int bind_layer_row(db_cli* cli, LayerRow* row) {
  std::array<LayerField, static_cast<std::size_t>(LayerField::kCount)> all{};
  // Array position and field value are equal here, which gives the complete list in the order of
  // kSelectList.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<LayerField>(i);
  return bind_layer_fields(cli, row, all);
}

int row_to_layer(db_connection* connection, db_stream* stream, const LayerRow& row, LAYER* out,
                 bool fold_names) {
  using F = LayerField;
  // A null column leaves no usable number in the row, so the indicator decides and a fixed value
  // takes its place.
  const auto number = [&row](F field, int32_t value, int32_t null_value) {
    return row.is_null(field) ? null_value : value;
  };
  // Gathers the outcome of all text copies. The record is filled to the end even when a text is
  // refused, and the return value then tells that it must not be used as complete.
  db_record_texts texts;
  out->layer_id = row.layer_id;
  texts.copy(out->description, row.text_or_empty(F::kDescription, row.description), "layers.description");
  out->extent = VK_ENVELOPE{row.envelope[0], row.envelope[1], row.envelope[2], row.envelope[3]};
  out->layer_flags = row.eflags;
  out->layer_mask = row.layer_mask;
  texts.copy(out->database_name, row.text_or_empty(F::kDatabase, row.database), "layers.database_name");
  texts.copy(out->table_name, row.text_or_empty(F::kTable, row.table), "layers.table_name");
  texts.copy(out->table_owner, row.text_or_empty(F::kOwner, row.owner), "layers.owner");
  texts.copy(out->spatial_column, row.text_or_empty(F::kColumn, row.column), "layers.spatial_column");
  out->creation_date = row.cdate;
  texts.copy(out->config_keyword, row.text_or_empty(F::kConfig, row.config), "layers.layer_config");
  out->optimal_array_size = number(F::kArraySize, row.array_size, 0);
  out->stats_date = number(F::kStatsDate, row.stats_date, 0);
  out->minimum_id = number(F::kMinimumId, row.minimum_id, 1);
  // A stored 0 is treated like a null, so ids start at 1 in both cases.
  if (out->minimum_id == 0) out->minimum_id = 1;
  out->base_layer_id = number(F::kBaseLayerId, row.base_layer_id, 0);
  // The select has no columns for the grid sizes; setting them here keeps values of an earlier
  // layer out of a reused record.
  out->grid_size_1 = out->grid_size_2 = out->grid_size_3 = 0.0;
  // The cursor asks for folded names, read_layer does not. The owner is left as stored in both
  // cases, which matters because access_mask compares it with the user exactly.
  if (fold_names) {
    fold(out->database_name);
    fold(out->table_name);
    fold(out->spatial_column);
  }
  if (out->coordref != nullptr) row_to_reference(row, out->coordref, texts);
  return texts.result(connection, stream);
}

// The target keeps its own reference and receives the values, not the pointer. A plain assignment
// would leave both layers pointing to one reference, to be freed twice, and lose the target's own.
void copy_layer(const LAYER& from, LAYER* to) {
  FgCoordRef* keep = to->coordref;
  *to = from;
  to->coordref = keep;
  // If either side has no reference there is nothing to copy into or from, and the target's
  // reference stays as it was.
  if (keep == nullptr || from.coordref == nullptr) return;
  const FgCoordRef& f = *from.coordref;
  keep->falsex = f.falsex;
  keep->falsey = f.falsey;
  keep->xyunits = f.xyunits;
  keep->xyround = f.xyround;
  keep->xyhalf = f.xyhalf;
  keep->falsez = f.falsez;
  keep->zunits = f.zunits;
  keep->zround = f.zround;
  keep->zhalf = f.zhalf;
  keep->falsem = f.falsem;
  keep->munits = f.munits;
  keep->mround = f.mround;
  keep->mhalf = f.mhalf;
  keep->srid = f.srid;
  if (keep->description != nullptr)
    cut_copy(keep->description, kDescriptionBuffer, f.description != nullptr ? f.description : "");
}

// Reads one layer, chosen by id or by the query's own condition and texts. No row gives
// VK_LAYER_NOEXIST; if several match, the first one fetched is used. The statement belongs to this
// call, so an open listing is not disturbed.
int read_layer(db_connection* connection, db_stream* stream, const LayerQuery& query, LAYER* out) {
  Statement statement(connection);
  // The tail must begin with its own AND or another continuation of the WHERE clause, and hold one
  // mark for each entry in query.texts.
  const std::string sql = layer_query_head(connection) + (query.by_id ? " AND ly.layer_id = ?" : query.tail);
  auto row = std::make_unique<LayerRow>();
  int32_t id = query.id;
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0 && query.by_id) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &id, 0, nullptr);
  // The texts are input parameters, which the driver only reads, so removing const does not let
  // the query change. No indicator is given: the texts are read up to their terminator.
  for (std::size_t i = 0; r == 0 && !query.by_id && i < query.texts.size(); ++i)
    r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, query.texts[i].size(),
                           const_cast<char*>(query.texts[i].c_str()),
                           static_cast<SQLLEN>(query.texts[i].size() + 1), nullptr);
  if (r == 0) r = bind_layer_row(&statement, row.get());
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  if (r == vak::VK_FINISHED) return vak::VK_LAYER_NOEXIST;
  if (r != 0) {
    VKS_message(vak::MsgLevel::kError, "db_layer_get_info ODBCExecute/Fetch error (%s).",
                statement.cli.sqlstate);
    record_failure(connection, stream, &statement);
    // A missing table keeps its own code, so that callers can tell an absent catalog from a
    // failing database.
    return r == vak::VK_TABLE_NOEXIST ? r : vak::VK_DBMS_ERROR;
  }
  return row_to_layer(connection, stream, *row, out, false);
}

// Returns the rights as bits: 2 for select, 4 for update, 8 for insert, 16 for delete. The owner
// gets VK_PRIV_OWNER without a query. Others are looked up through a statement that is prepared
// once per connection and then reused. Success means that at least one bit is set.
int access_mask(db_connection* connection, db_stream* stream, const char* owner, const char* table,
                int32_t* mask) {
  *mask = 0;
  if (std::strcmp(owner, connection->user) == 0) {
    *mask = VK_PRIV_OWNER;
    return 0;
  }
  db_catalog* state = state_of(connection);
  if (state == nullptr) return vak::VK_OUT_OF_SVMEM;
  db_cli* cli = &state->privilege;
  int r = 0;
  // Preparing ties the statement to the buffers in the catalog state, so later calls only change
  // the buffers' contents and execute again.
  if (!state->privilege_prepared) {
    db_cli_free(cli);
    db_cli_init(connection, cli);
    // Schemas and tables are the owners' and tables' names folded to lower
    // case; the grants of the user, of PUBLIC and of the user's roles count.
    r = db_cli_prepare(
        cli,
        "SELECT tabauth from informix.systabauth au,informix.systables tab   where au.tabid = "
        "tab.tabid and tab.owner = ?    and tab.tabname = ?    and (au.grantee = ? or au.grantee "
        "= 'public' or    (au.grantee in (select rolename from informix.sysroleauth rol     "
        "where rol.grantee = ?)))");
    if (r == 0)
      r = db_cli_bind_by_pos(cli, SQL_C_CHAR, SQL_VARCHAR, 63, state->privilege_owner,
                             sizeof state->privilege_owner, nullptr);
    if (r == 0)
      r = db_cli_bind_by_pos(cli, SQL_C_CHAR, SQL_VARCHAR, 159, state->privilege_table,
                             sizeof state->privilege_table, nullptr);
    // The user fills two marks, once as the direct grantee and once as the holder of a role; both
    // read the same buffer.
    for (int i = 0; r == 0 && i < 2; ++i)
      r = db_cli_bind_by_pos(cli, SQL_C_CHAR, SQL_VARCHAR, 63, state->privilege_user,
                             sizeof state->privilege_user, nullptr);
    if (r == 0)
      r = db_cli_define_by_pos(cli, SQL_C_CHAR, state->privilege_tabauth, sizeof state->privilege_tabauth,
                               &state->privilege_tabauth_ind);
    // Set only when every bind has worked; after a failure the next call starts over with a fresh
    // handle instead of running a half-bound statement.
    state->privilege_prepared = r == 0;
  }
  if (r == 0) {
    // Writes into the bound buffers, which is how the new values reach the prepared statement.
    copy_text(state->privilege_owner, vak::ascii_lower(owner));
    copy_text(state->privilege_table, vak::ascii_lower(table));
    copy_text(state->privilege_user, connection->user);
    // A result left open by an earlier run would make the execution fail. SQL_CLOSE drops only the
    // result; the prepared text and the bindings remain.
    SQLFreeStmt(cli->hstmt, SQL_CLOSE);
    r = db_cli_execute_stmt(cli, 1);
  }
  while (r == 0) {
    // The indicator is not looked at, so the buffer is emptied first; otherwise a null value could
    // leave the previous row's rights in place and count them again.
    state->privilege_tabauth[0] = '\0';
    r = db_cli_fetch(cli);
    if (r != 0) break;
    const char* t = state->privilege_tabauth;
    const std::size_t n = std::strlen(t);
    // The rights are read by position, with the length checked before each: "su-id" gives 2 + 4 +
    // 8 + 16 = 30, "s----" gives 2. Rows are combined with OR, so a right granted to the user, a
    // role or public is enough.
    if (n > 0 && (t[0] == 's' || t[0] == 'S')) *mask |= 2;
    if (n > 1 && (t[1] == 'u' || t[1] == 'U')) *mask |= 4;
    if (n > 3 && (t[3] == 'i' || t[3] == 'I')) *mask |= 8;
    if (n > 4 && (t[4] == 'd' || t[4] == 'D')) *mask |= 16;
  }
  // The loop ends only on a nonzero code, so everything but VK_FINISHED is a failure. The handle
  // is given up and the mask cleared, so that rights read from the first rows are not used.
  if (r != vak::VK_FINISHED) {
    VKS_message(vak::MsgLevel::kError, "Error in db_get_access_info_table (%s.%s)", owner, table);
    record_failure(connection, stream, cli);
    db_cli_free(cli);
    state->privilege_prepared = false;
    *mask = 0;
    return vak::VK_DBMS_ERROR;
  }
  SQLFreeStmt(cli->hstmt, SQL_CLOSE);
  // No grant at all and grants without any of the four rights end the same way, as a refusal.
  if (*mask != 0) return 0;
  return db_refuse_right(connection, stream, "every right (SELECT, INSERT, UPDATE, DELETE)",
                         std::string("table ") + owner + "." + table);
}

}  // namespace dbcatalog

using namespace dbcatalog;

// Splits the table name and passes owner and name to access_mask; the database part plays no role
// in the check.
int db_get_access_info_table(db_connection* connection, db_stream* stream, const char* table, int32_t* mask) {
  if (connection == nullptr || table == nullptr || mask == nullptr) return vak::VK_INVALID_POINTER;
  char database[32] = {}, owner[32] = {}, name[160] = {};
  db_split_table_name(connection, table, connection->user, database, owner, name);
  return access_mask(connection, stream, owner, name, mask);
}

// Releases the statement but keeps the catalog state. Clearing the flag makes the next rights
// check prepare again, so this may be called at any time between checks, and more than once.
void db_privilege_query_close(db_connection* connection) {
  if (connection == nullptr || !connection->catalog) return;
  db_catalog* state = connection->catalog.get();
  db_cli_free(&state->privilege);
  state->privilege_prepared = false;
}

int db_layer_privileges(db_connection* connection, db_stream* stream, LAYER* layer) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  int32_t mask = 0;
  const int r = access_mask(connection, stream, layer->table_owner, layer->table_name, &mask);
  if (r != 0) return r;
  if ((mask & 2) == 0)
    return db_refuse_right(connection, stream, "the SELECT right",
                           std::string("table ") + layer->table_owner + "." + layer->table_name);
  // A layer on a view is readable only: with a mask of 30 it keeps 2, a layer on a table keeps all
  // 30.
  layer->privileges = (layer->layer_flags & VK_LAYER_ON_VIEW) != 0 ? (mask & 2) : mask;
  return 0;
}

// Finds a stored reference whose numbers and text all match. No match gives 100, which is not an
// error: nothing is recorded and srid is left unchanged.
int db_get_srid(db_connection* connection, db_stream* stream, const FgCoordRef* reference, int32_t* srid) {
  if (connection == nullptr || reference == nullptr || srid == nullptr) return vak::VK_INVALID_POINTER;
  // The numbers travel as text with every digit a double has and are
  // compared as doubles, so that a stored value matches itself exactly;
  // srtext is a blank-padded CHAR column: trailing blanks do not count.
  const double values[7] = {reference->falsex, reference->falsey, reference->xyunits, reference->falsez,
                            reference->zunits, reference->falsem, reference->munits};
  char texts[7][40] = {};
  // 17 significant digits are enough to read the same double back: 0.1 becomes
  // "0.10000000000000001". With fewer, an equality test could miss a row that holds the very same
  // value.
  for (int i = 0; i < 7; ++i) std::snprintf(texts[i], sizeof texts[i], "%.17g", values[i]);
  std::string srtext = reference->description != nullptr ? reference->description : "";
  const std::string sql = "select srid from " + system_name(db_spatial_references_name, connection) +
                          " where falsex = CAST(? AS double precision) and falsey = CAST(? AS double "
                          "precision) and xyunits = CAST(? AS double precision) and falsez = CAST(? AS "
                          "double precision) and zunits = CAST(? AS double precision) and falsem = CAST(? AS "
                          "double precision) and munits = CAST(? AS double precision) and srtext = ?";
  Statement statement(connection);
  int32_t found = 0;
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &found, 0, nullptr);
  for (int i = 0; r == 0 && i < 7; ++i)
    r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, std::strlen(texts[i]), texts[i],
                           sizeof texts[i], nullptr);
  if (r == 0)
    r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, srtext.size() + 1, srtext.data(),
                           static_cast<SQLLEN>(srtext.size() + 1), nullptr);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  if (r == vak::VK_FINISHED) return 100;
  if (r != 0) {
    VKS_message(vak::MsgLevel::kError, "db_get_srid() Execute error (%d).", r);
    record_failure(connection, nullptr, &statement);
    return vak::VK_DBMS_ERROR;
  }
  *srid = found;
  (void)stream;
  return 0;
}

// Calculates the layer record with the extent enlarged, without touching the database. VK_FAILURE
// also means that there is nothing to grow. out is already a copy of the layer by then, and it
// shares the layer's reference pointer, so it must not free it.
int db_layer_grow_extent(const LAYER* layer, const VK_ENVELOPE* extent, LAYER* out) {
  if (layer == nullptr || extent == nullptr || out == nullptr || layer->layer_id == 0) return vak::VK_FAILURE;
  *out = *layer;
  const VK_ENVELOPE& l = layer->extent;
  const VK_ENVELOPE& s = *extent;
  // An empty layer extent takes the new one as a whole, since comparing sides with inverted limits
  // would keep false ones.
  if (l.minx > l.maxx || l.miny > l.maxy) {
    out->extent = s;
    return 0;
  }
  // The new extent must lie strictly inside on all four sides to count as no growth. One that
  // touches an edge, such as 0 to 5 within 0 to 10, goes on and returns 0 with an unchanged
  // extent.
  if (l.minx < s.minx && l.miny < s.miny && l.maxx > s.maxx && l.maxy > s.maxy) return vak::VK_FAILURE;
  if (s.minx > s.maxx || s.miny > s.maxy) return vak::VK_FAILURE;
  // The union of both: x from 0 to 10 and from 5 to 20 gives 0 to 20.
  out->extent.minx = s.minx < l.minx ? s.minx : l.minx;
  out->extent.miny = s.miny < l.miny ? s.miny : l.miny;
  out->extent.maxx = s.maxx > l.maxx ? s.maxx : l.maxx;
  out->extent.maxy = s.maxy > l.maxy ? s.maxy : l.maxy;
  return 0;
}

// Appends the ids to the caller's array, starting at *count. The array is resized with realloc, so
// it must be null with a count of 0 or come from malloc, and the caller frees it, after an error
// too.
int DB_view_layer_get_ids(db_connection* connection, int32_t layer_id, int32_t* count, int32_t** ids) {
  if (connection == nullptr || count == nullptr || ids == nullptr) return vak::VK_INVALID_POINTER;
  const std::string sql =
      "SELECT layer_id from " + system_name(db_layers_name, connection) + " WHERE base_layer_id = ?";
  Statement statement(connection);
  int32_t id = 0;
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &layer_id, 0, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &id, 0, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  // The room of a passed array is taken to be its count, so the first id found already makes it
  // grow.
  int32_t room = *ids != nullptr ? *count : 0;
  while (r == 0 && (r = db_cli_fetch(&statement)) == 0) {
    if (*count >= room) {
      // Grows by 10 entries at a time: from an empty list the first id makes room for 10, the
      // eleventh for 20. The result is checked before *ids is replaced, so when memory runs out
      // the caller still holds the old array and its ids.
      auto* grown =
          static_cast<int32_t*>(std::realloc(*ids, sizeof(int32_t) * static_cast<std::size_t>(room + 10)));
      if (grown == nullptr) return vak::VK_OUT_OF_SVMEM;
      *ids = grown;
      room += 10;
    }
    (*ids)[(*count)++] = id;
  }
  if (r == vak::VK_FINISHED) return 0;
  VKS_print_debug(stderr, "DB_get_view_layer_ids ODBCExecute/Fetch error (%s).\n", statement.cli.sqlstate);
  record_failure(connection, nullptr, &statement);
  return vak::VK_DBMS_ERROR;
}

namespace {

// Does the work of DB_layer_first and DB_layer_next. A connection has one listing, kept in its
// catalog state: first starts it, each step fetches one layer, and VK_FINISHED closes it.
int cursor_step(db_connection* connection, LAYER* layer, bool first) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  db_catalog* state = state_of(connection);
  if (state == nullptr) return vak::VK_OUT_OF_SVMEM;
  db_cli* cli = &state->layer_cursor;
  int r = 0;
  if (first) {
    // Starting again gives up a listing that is still open, so a caller may stop halfway and begin
    // anew.
    db_cli_free(cli);
    db_cli_init(connection, cli);
    state->layer_cursor_open = false;
    // The fetch buffers must survive between calls, so the row lives in the catalog state and not
    // on the stack; it is allocated once and reused by later listings.
    if (!state->layer_cursor_row) state->layer_cursor_row = std::make_unique<LayerRow>();
    const std::string sql =
        layer_query_head(connection) + " AND ly.database_name = lower(?) ORDER BY layer_id";
    r = db_cli_prepare(cli, sql.c_str());
    if (r == 0)
      r = db_cli_bind_by_pos(cli, SQL_C_CHAR, SQL_VARCHAR, 31, connection->current_database,
                             sizeof connection->current_database, nullptr);
    if (r == 0) r = bind_layer_row(cli, state->layer_cursor_row.get());
    if (r == 0) r = db_cli_execute_stmt(cli, 1);
    state->layer_cursor_open = r == 0;
  } else if (!state->layer_cursor_open) {
    // No listing is open (never begun, or ended): nothing to fetch from.
    db_xerr& x = connection->xerr;
    // There is no failed statement to take an error from, so the instance error is cleared and
    // written by hand.
    x = db_xerr{};
    x.code = vak::VK_DBMS_ERROR;
    std::snprintf(x.message, sizeof x.message, "DB_layer_next: no layer listing is open");
    return vak::VK_DBMS_ERROR;
  }
  if (r == 0) r = db_cli_fetch(cli);
  // The end also releases the prepared rights query, which the listing used for each layer. A
  // further DB_layer_next then gets the error for a listing that is not open.
  if (r == vak::VK_FINISHED) {
    db_cli_free(cli);
    state->layer_cursor_open = false;
    db_privilege_query_close(connection);
    return vak::VK_FINISHED;
  }
  if (r != 0) {
    record_failure(connection, nullptr, cli);
    db_cli_free(cli);
    state->layer_cursor_open = false;
    return vak::VK_DBMS_ERROR;
  }
  // A layer refused here for its texts, or below for its rights, leaves the cursor open. The
  // caller gets the error for this one layer and can go on to the next.
  if (const int t = row_to_layer(connection, nullptr, *state->layer_cursor_row, layer, true); t != 0)
    return t;
  return db_layer_privileges(connection, nullptr, layer);
}

}  // namespace

// Must come before DB_layer_next, and returns the first layer itself, so a loop handles this
// result before asking for more.
int DB_layer_first(db_connection* connection, LAYER* layer) { return cursor_step(connection, layer, true); }

int DB_layer_next(db_connection* connection, LAYER* layer) { return cursor_step(connection, layer, false); }

// Runs when the last shared owner of the state lets go of it, and releases the statements that
// outlive single calls, including a listing that was not read to its end.
db_catalog::~db_catalog() {
  db_cli_free(&privilege);
  db_cli_free(&layer_cursor);
  db_cli_free(&raster_cursor);
  db_cli_free(&metadata_cursor);
  db_cli_free(&band_cursor);
}
