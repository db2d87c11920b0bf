// The base state and default version inserts, the state-tree reader and the
// state cursor in its three layouts, with the lineage read behind them.
//
// Cursors are per connection and fetch blocks of 100 rows. The lineage
// bytes a cursor hands out live in the cursor until its next step. The
// older layouts have no row address in this DBMS: a long stored lineage is
// read again by its state id.
#include "dbcore/state_rows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcore/block_scan.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/dates.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/sqlstates.h"
#include "dbcore/types.h"
#include "internal.h"
#include "protocol/varlong.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

// Inserts one state row or one version row stamped with the current time, and reads state rows
// back one at a time from blocks fetched over ODBC. A scan keeps its position in an object held by
// the connection and created on first use: a caller begins with DB_STEP_FIRST, steps on, and
// closes, unless an error or end code has already closed the scan. Each row fills a STATE and,
// when asked, carries its ancestors as a byte count followed by variable-length integers, taken
// from the row or built from a second query. The tree reader and the lineage lookup use statements
// apart from the state scan's.
constexpr int kBlock = 100;
// 32 characters and the terminator. It is also the distance between two rows' owners in the block
// buffer, so binding and reading must use the same value.
constexpr int kOwnerSize = 33;
constexpr int kStoredLineageSize = 256;

// SQL_SUCCESS_WITH_INFO counts as success: ODBC returns it for mere warnings, such as a truncated
// value, and the data is still delivered.
bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// Gives the layout of ctime, closing newline included; the debug text of DB_states_def_insert
// relies on that newline to separate its fields.
std::string time_text(const SQL_TIMESTAMP_STRUCT& ts) {
  std::tm tm{};
  tm.tm_year = ts.year - 1900;
  tm.tm_mon = ts.month - 1;
  tm.tm_mday = ts.day;
  tm.tm_hour = ts.hour;
  tm.tm_min = ts.minute;
  tm.tm_sec = ts.second;
  tm.tm_isdst = -1;
  // Called for its side effect: mktime works out the weekday that %a prints, and tm_isdst = -1
  // lets it decide about daylight saving time.
  std::mktime(&tm);
  char text[64] = {};
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &tm);
  return text;
}

// The diagnostics are read from the statement handle, so this has to run before the handle is
// closed.
void record(db_connection* connection, SQLHSTMT* handle, int code) {
  db_record_dbms_error(connection, db_get_diag_rec(connection, handle, code));
}

// The statement that reads one lineage, in one of its two forms.
struct LineageStatement {
  // The statement is bound to the addresses of the fields below, so an object must stay where it
  // is while its statement is prepared. read only changes the values and executes again.
  SQLHSTMT stmt = nullptr;
  int32_t name = 0;
  // The upper bound on lineage_id in the form by lineage name, and the only parameter in the form
  // by state id, where name is set but not bound.
  int32_t id = 0;
  int32_t ids[kBlock] = {};

  void close() { db_close_cursor(&stmt); }
  ~LineageStatement() { close(); }

  // 0 or the failing step's code (recorded).
  int prepare(db_connection* connection, bool by_state_id) {
    // A prepared statement is kept for later reads. The form is fixed by the first call, so one
    // object must not be asked for both forms.
    if (stmt != nullptr) return 0;
    const char* sql =
        by_state_id ? "SELECT /*+AVOID_FULL(vak.state_lineages)*/ lineage_id FROM   vak.state_lineages "
                      "WHERE  state_id = ? ORDER BY lineage_id"
                    : "SELECT /*+AVOID_FULL(vak.state_lineages)*/  lineage_id FROM   vak.state_lineages "
                      "WHERE  lineage_name = ? AND lineage_id <= ? ORDER BY lineage_id";
    if (const int r = db_prepare_cursor(connection, nullptr, &stmt, sql); r != 0) {
      if (stmt != nullptr) record(connection, &stmt, r);
      close();
      return r;
    }
    SQLRETURN r = SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                   by_state_id ? &id : &name, 0, nullptr);
    if (ok(r) && !by_state_id)
      r = SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    if (ok(r)) r = SQLBindCol(stmt, 1, SQL_C_SLONG, ids, sizeof ids[0], nullptr);
    if (!ok(r)) {
      record(connection, &stmt, r);
      close();
      return r;
    }
    return 0;
  }

  // The ids in ascending order. 0, -172 (none), -51.
  int read(db_connection* connection, int32_t lineage_name, int32_t state_id, std::vector<int32_t>* out) {
    out->clear();
    // The bound parameters are set before the execute, which picks them up by address.
    name = lineage_name;
    id = state_id;
    int32_t rows = 0;
    // The execute step records its own failure; a later block's is recorded here.
    int r = db_odbc_execute_fetch(connection, &stmt, 1, kBlock, &rows);
    bool recorded = r != 0;
    while (r == 0) {
      out->insert(out->end(), ids, ids + rows);
      // A short block is the last one. With 250 ids the blocks hold 100, 100 and 50 rows; with
      // exactly 100, one more fetch is needed, and its end code leaves the loop without being an
      // error.
      if (rows < kBlock) break;
      r = db_odbc_fetch_rows(&stmt, kBlock, &rows);
      recorded = false;
    }
    if (r != 0 && r != DB_NO_MORE_ROWS && r != DB_NO_DATA) {
      if (!recorded) record(connection, &stmt, r);
      db_xerr_default_dbms_error(connection);
      SQLFreeStmt(stmt, SQL_CLOSE);
      return vak::VK_DBMS_ERROR;
    }
    // SQL_CLOSE drops only the open result set. The prepared text and the bindings survive, which
    // is what lets the next read execute at once.
    SQLFreeStmt(stmt, SQL_CLOSE);
    // No rows at all means that the state has no lineage recorded, as a state's own id is expected
    // among the ids.
    return out->empty() ? vak::VK_STATE_NOEXIST : 0;
  }
};

// A block cursor's position.
struct StateCursor : db_block_scan {
  db_state_layout layout = DB_STATES_CURRENT;
  bool with_lineage = false;
  std::vector<int32_t> id, lineage_name, lineage_length;
  std::vector<char> owner;
  std::vector<SQLLEN> owner_ind, created_ind, closed_ind, lineage_ind;
  std::vector<SQL_TIMESTAMP_STRUCT> created, closed;
  std::vector<unsigned char> stored;  // the older in-row lineages, 256 bytes a row
  std::vector<unsigned char> handed;  // the lineage bytes handed out last

  // Sizes every buffer for a full block. This must come before bind_state_columns, which hands the
  // vectors' addresses to the driver; resizing them during a scan would leave the driver writing
  // to old memory.
  void allocate() {
    id.assign(kBlock, 0);
    lineage_name.assign(kBlock, 0);
    lineage_length.assign(kBlock, 0);
    owner.assign(kBlock * kOwnerSize, 0);
    owner_ind.assign(kBlock, 0);
    created_ind.assign(kBlock, 0);
    closed_ind.assign(kBlock, 0);
    lineage_ind.assign(kBlock, 0);
    created.assign(kBlock, SQL_TIMESTAMP_STRUCT{});
    closed.assign(kBlock, SQL_TIMESTAMP_STRUCT{});
    stored.assign(static_cast<std::size_t>(kBlock) * kStoredLineageSize, 0);
  }
  // The statement is closed before the buffers are emptied, since it is bound to them. A lineage
  // pointer given out earlier is no longer valid after this.
  void release() {
    close();
    id.clear();
    owner.clear();
    stored.clear();
    handed.clear();
  }
  ~StateCursor() { release(); }
};

// The block of the tree reader. Its buffers are plain arrays, so unlike StateCursor it has nothing
// to allocate before binding.
struct TreeCursor : db_block_scan {
  int32_t id[kBlock] = {};
  int32_t parent[kBlock] = {};
  void release() { close(); }
  ~TreeCursor() { release(); }
};

}  // namespace

// The connection's cursors and lineage statements.
struct db_state_cursors {
  StateCursor scan;
  TreeCursor tree;
  LineageStatement lineage[2];  // by lineage name, by state id
  // Kept apart from the pair above so that a lineage can be looked up while a state scan is under
  // way. Ending a scan closes the pair but leaves this one prepared.
  LineageStatement lookup_lineage;
};

namespace {

// Creates the cursors on first use and returns the same object afterwards. Null means out of
// memory, which the callers report as VK_OUT_OF_SVMEM.
db_state_cursors* cursors_of(db_connection* connection) {
  if (!connection->state_cursors) {
    try {
      connection->state_cursors = std::make_shared<db_state_cursors>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return connection->state_cursors.get();
}

// The columns are bound by position, so the order here must match the column lists in
// db_state_cursor: four common ones, then lineage_name for the current layout, or lineage_length
// and lineage for the in-row one. The old-lineages layout adds none. A failure comes back as the
// raw ODBC code.
int bind_state_columns(StateCursor& c) {
  SQLUSMALLINT col = 1;
  SQLRETURN r = SQLBindCol(c.stmt, col++, SQL_C_SLONG, c.id.data(), sizeof(int32_t), nullptr);
  if (ok(r)) r = SQLBindCol(c.stmt, col++, SQL_C_CHAR, c.owner.data(), kOwnerSize, c.owner_ind.data());
  if (ok(r))
    r = SQLBindCol(c.stmt, col++, SQL_C_TYPE_TIMESTAMP, c.created.data(), sizeof(SQL_TIMESTAMP_STRUCT),
                   c.created_ind.data());
  if (ok(r))
    r = SQLBindCol(c.stmt, col++, SQL_C_TYPE_TIMESTAMP, c.closed.data(), sizeof(SQL_TIMESTAMP_STRUCT),
                   c.closed_ind.data());
  if (c.layout == DB_STATES_CURRENT) {
    if (ok(r)) r = SQLBindCol(c.stmt, col++, SQL_C_SLONG, c.lineage_name.data(), sizeof(int32_t), nullptr);
  } else if (c.layout == DB_STATES_IN_ROW) {
    if (ok(r)) r = SQLBindCol(c.stmt, col++, SQL_C_SLONG, c.lineage_length.data(), sizeof(int32_t), nullptr);
    if (ok(r))
      r = SQLBindCol(c.stmt, col++, SQL_C_BINARY, c.stored.data(), kStoredLineageSize, c.lineage_ind.data());
  }
  return ok(r) ? 0 : r;
}

// A whole stored lineage of the in-row layout, read again by state id.
int reread_stored_lineage(db_connection* connection, int32_t state_id, std::vector<unsigned char>* out) {
  SQLHSTMT stmt = nullptr;
  const std::string read =
      std::string("SELECT ") + DB_SERVER_BINARY_READ + " lineage FROM vak.states WHERE state_id = ?";
  int r = db_prepare_cursor(connection, nullptr, &stmt, read.c_str());
  int32_t id = state_id;
  if (r == 0) r = SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  if (r == 0) r = ok(SQLExecute(stmt)) ? 0 : vak::VK_DBMS_ERROR;
  if (r == 0) r = ok(SQLFetch(stmt)) ? 0 : vak::VK_DBMS_ERROR;
  out->clear();
  // Reads the value in pieces of up to 1024 bytes. SQLGetData answers SQL_SUCCESS_WITH_INFO while
  // more remains and SQL_SUCCESS with the last piece, so 2500 bytes arrive as 1024, 1024 and 452.
  while (r == 0) {
    unsigned char piece[1024];
    SQLLEN got = 0;
    const SQLRETURN g = SQLGetData(stmt, 1, SQL_C_BINARY, piece, sizeof piece, &got);
    if (g == SQL_NO_DATA) break;
    // A null lineage is no failure here: the output stays empty, and fill_state turns that into
    // VK_DBMS_ERROR.
    if (!ok(g) || got == SQL_NULL_DATA) {
      r = ok(g) ? 0 : vak::VK_DBMS_ERROR;
      break;
    }
    // The indicator gives the bytes remaining before this call, not those delivered, and may be
    // SQL_NO_TOTAL. In both cases a truncated piece has filled the whole buffer.
    const std::size_t n = got == SQL_NO_TOTAL || got > static_cast<SQLLEN>(sizeof piece)
                              ? sizeof piece
                              : static_cast<std::size_t>(got);
    out->insert(out->end(), piece, piece + n);
    if (g == SQL_SUCCESS) break;
  }
  if (r != 0) {
    if (stmt != nullptr) record(connection, &stmt, r);
    r = vak::VK_DBMS_ERROR;
  }
  db_close_cursor(&stmt);
  return r;
}

// Fills the record from row k; the lineage as the layout gives it.
int fill_state(db_connection* connection, db_state_cursors* cs, int k, STATE* out) {
  StateCursor& c = cs->scan;
  // Zeroing first gives the fields that a layout does not supply their defaults: lineage_name
  // stays 0 in the older layouts, and the lineage pointer stays null when no lineage is wanted.
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->tag, "StA", 4);
  out->state_id = c.id[k];
  const char* owner = &c.owner[static_cast<std::size_t>(k) * kOwnerSize];
  // The length is searched only within this row's slot, so the text cannot run on into the next
  // row's owner.
  dbcore::copy_text(out->owner, sizeof out->owner, std::string_view(owner, strnlen(owner, kOwnerSize)));
  out->creation_time = db_timestamp_to_seconds(c.created[k]);
  // A null closing time becomes 0. The indicator must be tested first, because the timestamp
  // buffer is not set for a null.
  out->closing_time = c.closed_ind[k] == SQL_NULL_DATA ? 0 : db_timestamp_to_seconds(c.closed[k]);
  if (c.layout == DB_STATES_CURRENT) out->lineage_name = c.lineage_name[k];
  if (!c.with_lineage) return 0;

  if (c.layout == DB_STATES_IN_ROW) {
    const SQLLEN n = c.lineage_ind[k];
    if (n == SQL_NULL_DATA) return vak::VK_DBMS_ERROR;
    // The in-row buffer holds 256 bytes, and a value that reaches 255 or has no known length is
    // fetched again in full. A lineage of 254 bytes is still copied from the block.
    if (n >= kStoredLineageSize - 1 || n == SQL_NO_TOTAL) {
      if (const int r = reread_stored_lineage(connection, out->state_id, &c.handed); r != 0) return r;
    } else {
      const unsigned char* row = &c.stored[static_cast<std::size_t>(k) * kStoredLineageSize];
      c.handed.assign(row, row + n);
    }
    std::vector<int32_t> ancestors;
    // The decoded ids are thrown away. Decoding only proves that the bytes hold lineage_length
    // numbers before the caller receives them.
    if (c.handed.empty() || db_decode_state_lineage(c.handed.data(), c.lineage_length[k], &ancestors) != 0)
      return vak::VK_DBMS_ERROR;
    out->lineage_length = c.lineage_length[k];
    out->lineage = c.handed.data();
    return 0;
  }
  std::vector<int32_t> ids;
  // The index matches the form each statement was prepared with: 0 reads by lineage name, 1 by
  // state id. In the old layout out->lineage_name is 0, which does no harm because that form does
  // not bind it.
  LineageStatement& ls = cs->lineage[c.layout == DB_STATES_OLD_LINEAGES ? 1 : 0];
  if (const int r = ls.read(connection, out->lineage_name, out->state_id, &ids); r != 0) return r;
  unsigned char* bytes = nullptr;
  int32_t length = 0;
  if (db_encode_state_lineage(ids, &bytes, &length) != 0) return vak::VK_OUT_OF_SVMEM;
  int32_t b = 0;
  // The encoder returns the number of ancestors, not of bytes, so the byte size is recovered from
  // the prefix: p points just past it and b bytes follow.
  const unsigned char* p = VKS_decode_varLONG(bytes, &b);
  // The copy moves the bytes into the cursor, which owns what the caller sees; the encoder's own
  // block is then freed.
  c.handed.assign(static_cast<const unsigned char*>(bytes), p + b);
  std::free(bytes);
  out->lineage_length = length;
  out->lineage = c.handed.data();
  return 0;
}

}  // namespace

// Numbers 1 to 256 give all 256 two-digit hex strings once each, the plain decimal ones first. 1
// to 99 give 01 to 99; 100 to 159 give a digit and a letter, so 100 is 0a, 105 is 0f, 106 is 1a
// and 159 is 9f; 160 to 255 give a0 to ff; 256 gives the 00 left over. Any other number gives an
// empty suffix.
void db_version_name_suffix(int t, char out[3]) {
  out[0] = '\0';
  if (t >= 1 && t <= 99)
    std::snprintf(out, 3, "%02d", t);
  else if (t >= 100 && t <= 159)
    std::snprintf(out, 3, "%02x", ((t - 100) / 6) * 16 + (t - 100) % 6 + 10);
  else if (t >= 160 && t <= 255)
    std::snprintf(out, 3, "%02x", t);
  else if (t == 256)
    std::snprintf(out, 3, "00");
}

// Expects the ids in ascending order with the state itself last, and leaves that last one out: {0,
// 5, 9} encodes 0 and 5 and sets length to 2. The result is the byte count of the numbers, then
// the numbers. The caller frees it with std::free; on failure neither output is set.
int db_encode_state_lineage(const std::vector<int32_t>& ids, unsigned char** bytes, int32_t* length) {
  const std::size_t ancestors = ids.empty() ? 0 : ids.size() - 1;
  const int32_t b = static_cast<int32_t>(VKS_size_varLONG_array(ids.data(), ancestors));
  // The prefix has a variable size too, so the room it needs depends on the byte count it will
  // hold.
  const std::size_t total = static_cast<std::size_t>(b) + vak::varlong::size(b);
  auto* out = static_cast<unsigned char*>(std::malloc(total));
  if (out == nullptr) return vak::VK_OUT_OF_SVMEM;
  unsigned char* p = VKS_encode_varLONG(b, out);
  for (std::size_t i = 0; i < ancestors; ++i) p = VKS_encode_varLONG(ids[i], p);
  *bytes = out;
  *length = static_cast<int32_t>(ancestors);
  return 0;
}

int db_decode_state_lineage(const unsigned char* bytes, int32_t length, std::vector<int32_t>* ancestors) {
  ancestors->clear();
  if (bytes == nullptr || length < 0) return vak::VK_INVALID_PARAM_VALUE;
  int32_t b = 0;
  const unsigned char* p = VKS_decode_varLONG(bytes, &b);
  // Each number takes at least one byte, so a byte count below the number of ancestors cannot be
  // right: a length of 3 with 2 bytes is refused.
  if (p == nullptr || b < 0 || b < length) return vak::VK_INVALID_PARAM_VALUE;
  const std::size_t read = vak::varlong::decodeArray(std::span<const uint8_t>(p, static_cast<std::size_t>(b)),
                                                     static_cast<std::size_t>(length), *ancestors);
  // Nothing read although numbers were expected means malformed bytes. A length of 0 is valid and
  // gives an empty list.
  if (length > 0 && read == 0) return vak::VK_INVALID_PARAM_VALUE;
  return 0;
}

// Takes the id, owner and lineage name from the record; the times and the parent are set here,
// whatever the record says.
int DB_states_def_insert(db_connection* connection, const STATE* state) {
  SQL_TIMESTAMP_STRUCT now = db_seconds_to_timestamp(std::time(nullptr));
  char sql[512];
  char states[200] = {};
  db_states_name(connection, states);
  std::snprintf(sql, sizeof sql,
                "INSERT INTO %s  (state_id,                 owner,                 creation_time,          "
                "       closing_time,                 parent_state_id,                 lineage_name)      "
                "VALUES (?, ?, ?, ?, ?, ?)",
                states);
  SQLHSTMT stmt = nullptr;
  if (const int r = db_prepare_cursor(connection, nullptr, &stmt, sql); r != 0) {
    VKS_print_debug(stderr, "DB_state_def_insert ODBC parse error.\n");
    db_close_cursor(&stmt);
    return r;
  }
  // Parameters are bound by address and read at execute time, so these locals must live until the
  // execute is done. The parent is 0 for this state.
  int32_t id = state->state_id, parent = 0, lineage_name = state->lineage_name;
  char owner[33] = {};
  dbcore::copy_text(owner, sizeof owner, std::string_view(state->owner, strnlen(state->owner, 32)));
  // An empty owner is stored as null.
  SQLLEN owner_ind = owner[0] == '\0' ? SQL_NULL_DATA : SQL_NTS;
  SQLRETURN r = SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  if (ok(r))
    r = SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, owner, sizeof owner,
                         &owner_ind);
  // Creation and closing time share one buffer, so the state is stored as already closed, at the
  // moment it was created.
  for (SQLUSMALLINT p : {3, 4})
    if (ok(r))
      r = SQLBindParameter(stmt, p, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &now, 0,
                           nullptr);
  if (ok(r))
    r = SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &parent, 0, nullptr);
  if (ok(r))
    r = SQLBindParameter(stmt, 6, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &lineage_name, 0, nullptr);
  if (!ok(r)) {
    record(connection, &stmt, r);
    db_close_cursor(&stmt);
    return vak::VK_DBMS_ERROR;
  }
  const int e = db_odbc_execute(connection, &stmt, 1, DB_EXEC_COMMIT);
  if (e != 0) {
    const std::string t = time_text(now);
    VKS_print_debug(stderr, "DB_state_def_insert() ODBC Exec error (%d).\n", e);
    VKS_print_debug(stderr,
                    "state_id       = %d\nowner          = \"%s\"\ncreation_time  = %sclosing_time   = "
                    "%sparent_state   = %dlineage_name   = %d\n",
                    id, owner, t.c_str(), t.c_str(), parent, lineage_name);
    db_xerr_default_dbms_error(connection);
    db_close_cursor(&stmt);
    return vak::VK_DBMS_ERROR;
  }
  db_commit_work(connection);
  db_close_cursor(&stmt);
  return 0;
}

// Inserts the version and leaves the name actually used in name_out, which must have room for 64
// bytes. If the name is taken and unique_name is not 0, it tries the name with a two-character
// suffix; with 0, a taken name is reported as VK_DBMS_ERROR like any other failure.
int DB_versions_def_insert(db_connection* connection, const VERSION* version, int32_t unique_name,
                           char* name_out) {
  if (version == nullptr || name_out == nullptr) return vak::VK_INVALID_POINTER;
  SQL_TIMESTAMP_STRUCT now = db_seconds_to_timestamp(std::time(nullptr));
  char versions[200] = {};
  db_versions_name(connection, versions);
  char sql[1024];
  std::snprintf(sql, sizeof sql,
                "INSERT INTO %s     (name,                    owner,                    version_id,          "
                "          status,                    state_id,                    description,           "
                "         parent_name,                    parent_owner,                    "
                "parent_version_id,                    creation_time)        VALUES (?,?,?,?,?,?,?,?,?,?)",
                versions);
  SQLHSTMT stmt = nullptr;
  if (const int r = db_prepare_cursor(connection, nullptr, &stmt, sql); r != 0) {
    VKS_print_debug(stderr, "DB_version_def_insert ODBC oparse error.\n");
    db_close_cursor(&stmt);
    return r;
  }
  // Fixed fields of the record may fill their whole width: read up to it.
  const std::string_view name(version->name, strnlen(version->name, sizeof version->name));
  char owner[33] = {}, description[65] = {}, parent_name[65] = {}, parent_owner[33] = {};
  dbcore::copy_text(owner, sizeof owner, std::string_view(version->owner, strnlen(version->owner, 32)));
  dbcore::copy_text(description, sizeof description,
                    std::string_view(version->description, strnlen(version->description, 64)));
  dbcore::copy_text(parent_name, sizeof parent_name,
                    std::string_view(version->parent_name, strnlen(version->parent_name, 64)));
  dbcore::copy_text(parent_owner, sizeof parent_owner,
                    std::string_view(version->parent_owner, strnlen(version->parent_owner, 32)));
  dbcore::copy_text(name_out, 64, name);
  int32_t version_id = version->version_id, state_id = version->state_id, parent_id = version->parent_id;
  SQLUINTEGER status = static_cast<SQLUINTEGER>(version->access);
  SQLLEN nts = SQL_NTS, null_data = SQL_NULL_DATA;
  // Empty optional texts are stored as null, and so is a parent id of 0 below. Name and owner are
  // sent as strings even when empty.
  SQLLEN description_ind = description[0] ? SQL_NTS : SQL_NULL_DATA;
  SQLLEN parent_name_ind = parent_name[0] ? SQL_NTS : SQL_NULL_DATA;
  SQLLEN parent_owner_ind = parent_owner[0] ? SQL_NTS : SQL_NULL_DATA;
  SQLLEN name_ind = SQL_NTS;
  // The name is bound to the caller's buffer, not to a copy, so the loop below can change the name
  // by rewriting name_out without binding again.
  SQLRETURN r =
      SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 64, 0, name_out, 64, &name_ind);
  if (ok(r))
    r = SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, owner, sizeof owner, &nts);
  if (ok(r))
    r = SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &version_id, 0, nullptr);
  if (ok(r))
    r = SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_ULONG, SQL_INTEGER, 0, 0, &status, 0, nullptr);
  if (ok(r))
    r = SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &state_id, 0, nullptr);
  if (ok(r))
    r = SQLBindParameter(stmt, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 64, 0, description,
                         sizeof description, &description_ind);
  if (ok(r))
    r = SQLBindParameter(stmt, 7, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 64, 0, parent_name,
                         sizeof parent_name, &parent_name_ind);
  if (ok(r))
    r = SQLBindParameter(stmt, 8, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, parent_owner,
                         sizeof parent_owner, &parent_owner_ind);
  if (ok(r))
    r = SQLBindParameter(stmt, 9, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &parent_id, 0,
                         parent_id == 0 ? &null_data : nullptr);
  if (ok(r))
    r = SQLBindParameter(stmt, 10, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &now, 0,
                         nullptr);
  if (!ok(r)) {
    record(connection, &stmt, r);
    db_close_cursor(&stmt);
    return vak::VK_DBMS_ERROR;
  }
  // The first pass tries the plain name; after a clash, pass t writes suffix t for the next pass.
  // "A" is followed by "A01", then "A02".
  for (int t = 1;; ++t) {
    const int e = db_odbc_execute(connection, &stmt, 1, DB_EXEC_COMMIT);
    if (e == 0) break;
    // The recorded error text starts with the five-character SQLSTATE, which tells a duplicate key
    // from other failures.
    const bool taken = std::strncmp(connection->xerr.text, sqlstate::kUniqueViolation, 5) == 0;
    if (!taken || unique_name == 0) {
      VKS_print_debug(stderr, "DB_version_def_insert() ODBC Exec error (%d).\n", e);
      VKS_print_debug(stderr,
                      "version_name   = \"%s\"\nowner          = \"%s\"\nstatus         = %x\nstate_id       "
                      "= %d\ndescription =  = \"%s\"\n",
                      name_out, owner, static_cast<unsigned>(status), state_id, description);
      db_xerr_default_dbms_error(connection);
      db_close_cursor(&stmt);
      return vak::VK_DBMS_ERROR;
    }
    // By now the plain name and all 256 suffixed names have been refused, so there is nothing left
    // to try.
    if (t == 257) {
      db_close_cursor(&stmt);
      return vak::VK_VERSION_EXISTS;
    }
    // The suffixed name must fit the 64-byte buffer whole: a name of 62 or
    // 63 characters has no room for one.
    if (name.size() > 61) {
      db_close_cursor(&stmt);
      return vak::VK_INVALID_VERSION_NAME;
    }
    char suffix[3];
    db_version_name_suffix(t, suffix);
    // Built from the record's name each time, not from name_out, so suffixes replace each other
    // instead of piling up.
    std::snprintf(name_out, 64, "%.*s%s", static_cast<int>(name.size()), name.data(), suffix);
  }
  db_commit_work(connection);
  db_close_cursor(&stmt);
  return 0;
}

// DB_STEP_FIRST starts a scan and already returns its first row; any step other than first and
// close returns the next row and needs an open scan, or gives VK_OUT_OF_CONTEXT. The condition,
// layout and with_lineage are read only by the first step; later rows follow the stored values.
int db_state_cursor(db_connection* connection, int step, const char* condition, int with_lineage,
                    db_state_layout layout, STATE* out) {
  db_state_cursors* cs = cursors_of(connection);
  if (cs == nullptr) return vak::VK_OUT_OF_SVMEM;
  StateCursor& c = cs->scan;
  // Ends the scan and its lineage statements and passes the code through, so callers can return it
  // directly.
  const auto fail = [&](int code) {
    c.release();
    for (LineageStatement& l : cs->lineage) l.close();
    return code;
  };
  if (step == DB_STEP_CLOSE) {
    if (c.open) fail(0);
    return 0;
  }
  if (step == DB_STEP_FIRST) {
    if (c.open) {
      db_close_cursor(&c.stmt);
      c.handed.clear();
    }
    c.layout = layout;
    // The older layouts come with the lineage regardless of what the caller asks for; only the
    // current one can leave it out and save a query per row.
    c.with_lineage = with_lineage != 0 || layout != DB_STATES_CURRENT;
    if (c.with_lineage && layout != DB_STATES_IN_ROW) {
      if (const int r = cs->lineage[layout == DB_STATES_OLD_LINEAGES ? 1 : 0].prepare(
              connection, layout == DB_STATES_OLD_LINEAGES);
          r != 0)
        return r;
    }
    try {
      c.allocate();
    } catch (const std::bad_alloc&) {
      return fail(vak::VK_OUT_OF_SVMEM);
    }
    char states[200] = {};
    db_states_name(connection, states);
    // These lists and bind_state_columns must change together, since the columns are matched by
    // position.
    const char* columns = layout == DB_STATES_CURRENT
                              ? "state_id, owner,creation_time,closing_time,lineage_name"
                          : layout == DB_STATES_OLD_LINEAGES
                              ? "state_id, owner,creation_time,closing_time"
                              : "state_id, owner,creation_time,closing_time,       lineage_length,lineage";
    const std::string body = db_where_body(condition);
    // The condition goes into the statement as text, so one that is not a single statement is
    // refused before anything is prepared.
    if (!body.empty() && !db_is_single_statement(body)) return fail(vak::VK_INVALID_SQL);
    const std::string sql = std::string("SELECT ") + DB_SERVER_BINARY_READ + " " + columns + " FROM " +
                            states + (body.empty() ? "" : " WHERE " + body);
    if (const int r = db_prepare_cursor(connection, nullptr, &c.stmt, sql.c_str()); r != 0) {
      if (c.stmt != nullptr) record(connection, &c.stmt, r);
      return fail(r);
    }
    if (const int r = bind_state_columns(c); r != 0) {
      record(connection, &c.stmt, r);
      return fail(vak::VK_DBMS_ERROR);
    }
    if (const int r = db_block_scan_execute(connection, &c, kBlock); r != 0) return fail(r);
  } else if (!c.open) {
    return vak::VK_OUT_OF_CONTEXT;
  }
  const int k = db_block_scan_next(connection, &c, kBlock);
  // A negative value is a code, the end of the rows included, and closes the scan. Otherwise k is
  // the row's index within the current block, from 0 to 99.
  if (k < 0) return fail(k);
  if (const int r = fill_state(connection, cs, k, out); r != 0) {
    // A state without a readable lineage ends the scan; the record keeps
    // no lineage pointer into the released cursor.
    out->lineage = nullptr;
    out->lineage_length = 0;
    // A missing lineage, VK_STATE_NOEXIST, becomes VK_DBMS_ERROR here, so it cannot be mistaken
    // for an ordinary end; only lack of memory keeps its own code.
    return fail(r == vak::VK_OUT_OF_SVMEM ? r : vak::VK_DBMS_ERROR);
  }
  return 0;
}

// Steps through states of the older layouts with their lineages. It shares the connection's one
// state scan with db_state_cursor, so a first step here ends a scan begun there.
int db_lineages_read_states(db_connection* connection, int step, const char* condition, int old_table,
                            STATE* out) {
  return db_state_cursor(connection, step, condition, 1,
                         old_table ? DB_STATES_OLD_LINEAGES : DB_STATES_IN_ROW, out);
}

// Returns one state and its parent per call, in ascending state id. It has a cursor of its own and
// can run beside a state scan. At the end or on failure the cursor is released and the two outputs
// are left untouched.
int db_lineages_read_state_tree(db_connection* connection, int step, int32_t* state_id,
                                int32_t* parent_state_id) {
  db_state_cursors* cs = cursors_of(connection);
  if (cs == nullptr) return vak::VK_OUT_OF_SVMEM;
  TreeCursor& c = cs->tree;
  if (step == DB_STEP_CLOSE) {
    c.release();
    return 0;
  }
  if (step == DB_STEP_FIRST) {
    c.release();
    char states[200] = {};
    db_states_name(connection, states);
    const std::string sql =
        std::string("SELECT state_id,parent_state_id FROM ") + states + " ORDER BY state_id";
    if (const int r = db_prepare_cursor(connection, nullptr, &c.stmt, sql.c_str()); r != 0) {
      if (c.stmt != nullptr) record(connection, &c.stmt, r);
      c.release();
      return r;
    }
    SQLRETURN b = SQLBindCol(c.stmt, 1, SQL_C_SLONG, c.id, sizeof c.id[0], nullptr);
    if (ok(b)) b = SQLBindCol(c.stmt, 2, SQL_C_SLONG, c.parent, sizeof c.parent[0], nullptr);
    if (!ok(b)) {
      record(connection, &c.stmt, b);
      c.release();
      return vak::VK_DBMS_ERROR;
    }
    if (const int r = db_block_scan_execute(connection, &c, kBlock); r != 0) {
      c.release();
      return r;
    }
  } else if (!c.open) {
    return vak::VK_OUT_OF_CONTEXT;
  }
  const int k = db_block_scan_next(connection, &c, kBlock);
  if (k < 0) {
    c.release();
    return k;
  }
  *state_id = c.id[k];
  *parent_state_id = c.parent[k];
  return 0;
}

// Returns the ids of the lineage up to and including state_id, in ascending order. For a lineage
// of 0, 4, 7 and 12 and state 7 that is 0, 4 and 7; unlike the encoded lineage in a STATE, the
// last id is kept.
int db_state_lineage_ids(db_connection* connection, int32_t lineage_name, int32_t state_id,
                         std::vector<int32_t>* out) {
  db_state_cursors* cs = cursors_of(connection);
  if (cs == nullptr) return vak::VK_OUT_OF_SVMEM;
  if (const int r = cs->lookup_lineage.prepare(connection, false); r != 0) return r;
  return cs->lookup_lineage.read(connection, lineage_name, state_id, out);
}
