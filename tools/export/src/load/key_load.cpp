// Delete, update and update_else_insert over a checked handle.
#include "export/key_load.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/raster_import.h"
#include "export/codecs.h"
#include "export/errors.h"
#include "export/key_where.h"
#include "export/raster_post.h"
#include "export/target.h"
#include "svrsys/status.h"

namespace {

constexpr int kOpUpdate = 6;
constexpr int kOpUpdateElseInsert = 7;

FILE* out(const vakxfile* h) { return h->messages != nullptr ? h->messages : stderr; }

// Frees a stream (when there is one) at the end of its scope.
struct StreamFree {
  void operator()(VK_STREAM* s) const { VK_stream_free(s); }
};
using Stream = std::unique_ptr<VK_STREAM, StreamFree>;

// The state a versioned load's streams work in: the child state when the
// load opened one, else the version's; -1 when the load is not versioned.
int32_t load_state(const vakxfile* h) { return h->new_state_id >= 0 ? h->new_state_id : h->state_id; }

int set_state(vakxfile* h, VK_STREAM* stream, bool announce) {
  const int32_t state = load_state(h);
  if (state < 0) return 0;
  if (announce && h->verbose != 0)
    std::fprintf(out(h), "Current version \"%s\" and %sstate %d. \n", h->version_full_name,
                 h->new_state_id >= 0 ? "child " : "", state);
  const int rc = VK_stream_set_state(stream, state, -1, 0);
  if (rc != 0) vakerr_print_stream(stream, rc, "\nUnable to set the stream's state.");
  return rc;
}

// Rasters of the file go with their row, their tiles through the handle's
// callback; `deferred` leaves the tiles in the file until the row is sent.
int prepare_raster(vakxfile* h, bool deferred) {
  if (h->has_raster == 0 || h->rasterattr == nullptr) return 0;
  h->release_attached = VKX_release_attached;
  if (VKS_rasterattr_set_import_mode(h->rasterattr, 1) != 0) {
    vakerr_print(vak::VK_FAILURE, "\nUnable to set import mode for raster attribute.");
    return vak::VK_FAILURE;
  }
  h->defer_tiles = deferred ? 1 : 0;
  if (VK_rasterattr_set_callback(h->rasterattr, VKX_raster_tile_callback, h) != 0) {
    vakerr_print(vak::VK_FAILURE, "\nUnable to set callback function for raster attribute.");
    return vak::VK_FAILURE;
  }
  return 0;
}

// Reads the next record: 1 a record, 0 the end of the file, else the
// failure's status (printed).
int next_record(vakxfile* h, int* status) {
  const int rc = VK_vakxfile_read_record(h);
  *status = rc;
  if (rc == 0) {
    // Columns mapped onto another numeric type take the record's values.
    const int converted = VKX_convert_mapped_values(h);
    *status = converted;
    if (converted == 0) return 1;
    vakerr_print(converted, "\nA value does not fit its target column.");
    std::fprintf(VKX_default_output(), "%s\n", h->error_text);
    return -1;
  }
  if (rc == vak::VK_FINISHED) return 0;
  vakerr_print(rc, "\nError in reading VAKX record.");
  return -1;
}

// Records by outcome: matched, and without a match (or inserted).
struct Counts {
  int matched = 0;
  int other = 0;
};

// The operation's transaction, one commit interval at a time. The loop
// commits itself every `step` records (the worker's own interval count is
// left off), so the counts of the committed intervals are exactly what the
// database keeps; a failure rolls back only the open interval.
class Intervals {
 public:
  Intervals(VK_CONNECTION* conn, int step) : conn_(conn), step_(step) {}
  Intervals(const Intervals&) = delete;
  Intervals& operator=(const Intervals&) = delete;

  int begin() {
    if (const int rc = VK_connection_start_transaction(conn_); rc != 0) {
      vakerr_print(rc, "\nUnable to start a transaction.");
      return rc;
    }
    open_ = true;
    if (const int rc = VK_connection_set_transaction_autocommit(conn_, 0); rc != 0) {
      vakerr_print(rc, "Unable to set auto commit.");
      return rc;
    }
    return 0;
  }
  void count(int Counts::*which) { ++(pending_.*which); }
  // After each record: the end of an interval commits it.
  int record_done() {
    if (step_ <= 0 || ++records_ < step_) return 0;
    records_ = 0;
    if (const int rc = commit(); rc != 0) return rc;
    return begin();
  }
  int finish() { return commit(); }
  void rollback() {
    if (open_) VK_connection_rollback_transaction(conn_);
    open_ = false;
    pending_ = Counts{};
  }
  const Counts& kept() const { return kept_; }

 private:
  int commit() {
    if (const int rc = VK_connection_commit_transaction(conn_); rc != 0) {
      vakerr_print(rc, "Error in VK_connection_commit_transaction()");
      return rc;
    }
    open_ = false;
    kept_.matched += pending_.matched;
    kept_.other += pending_.other;
    pending_ = Counts{};
    return 0;
  }

  VK_CONNECTION* conn_;
  int step_;
  int records_ = 0;
  bool open_ = false;
  Counts pending_, kept_;
};

// After a row written with a raster: the server computes its bands'
// statistics and the bands take the file's names. Failures are printed;
// the row stays written.
void raster_after_row(vakxfile* h, VK_STREAM* stream, const RASTERCOLUMN* column) {
  const int16_t at = h->raster_file_position;
  if (column == nullptr || at < 0 || static_cast<size_t>(at) >= h->indicators.size() ||
      h->indicators[static_cast<size_t>(at)] == VK_IND_NULL)
    return;
  int32_t raster_id = 0;
  if (const int rc = VK_stream_last_inserted_raster_id(stream, &raster_id); rc != 0) {
    vakerr_print(rc, "\nError in getting last inserted raster ID.");
    return;
  }
  if (const int rc = S_vakimp_rasterPostProcess(h, column, raster_id); rc != 0)
    vakerr_print(rc, "\nError in post processing on raster image.");
}

// The tiles of the record's raster that no row took (a record without a
// match): read past, so that the next record starts where it should.
int skip_tiles(vakxfile* h) {
  if (h->defer_tiles == 0) return 0;
  while (h->next_tile < h->total_tiles) {
    RASTILE* tiles = nullptr;
    int32_t count = 0;
    if (const int rc = VKX_xdr_next_tiles(h, &tiles, &count); rc != 0) return rc;
    if (count <= 0) break;
  }
  return 0;
}

// The tiles of the current record, read out of the file once, so that
// every row its keys select is sent a raster of its own.
struct KeptTiles {
  std::vector<RASTILE> tiles;
  std::vector<std::vector<unsigned char>> bytes;
  bool given = false;  // this row's raster has had them
};

int keep_tiles(vakxfile* h, KeptTiles* kept) {
  while (h->defer_tiles != 0 && h->next_tile < h->total_tiles) {
    RASTILE* tiles = nullptr;
    int32_t count = 0;
    if (const int rc = VKX_xdr_next_tiles(h, &tiles, &count); rc != 0) return rc;
    if (count <= 0 || tiles == nullptr) break;
    for (int32_t k = 0; k < count; ++k) {
      const RASTILE& t = tiles[k];
      if (t.length < 0) return vak::VK_FAILURE;
      kept->bytes.emplace_back(t.data, t.data + t.length);
      kept->tiles.push_back(t);
    }
  }
  for (size_t i = 0; i < kept->tiles.size(); ++i) kept->tiles[i].data = kept->bytes[i].data();
  return 0;
}

// The loader's tile callback over kept tiles: all of them at the first
// call of a row, none after.
int kept_tiles_callback(void* handle, RASTILE** tiles, int32_t* count) {
  if (handle == nullptr || tiles == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  auto* kept = static_cast<KeptTiles*>(handle);
  *tiles = nullptr;
  *count = 0;
  if (kept->given || kept->tiles.empty()) return 0;
  kept->given = true;
  *tiles = kept->tiles.data();
  *count = static_cast<int32_t>(kept->tiles.size());
  return 0;
}

// Gives the raster description back its callback on the file.
struct FileTiles {
  vakxfile* h;
  ~FileTiles() { VK_rasterattr_set_callback(h->rasterattr, VKX_raster_tile_callback, h); }
};

// The rows `where` selects in `table`: *rows their number, *ids their row
// ids when the table has a row-id column (else left empty). `counted` is
// a column to count them by when there is none. 0 or the status (printed).
int selected_rows(vakxfile* h, const char* table, const std::string& where, const std::string& counted,
                  std::vector<int32_t>* ids, int* rows) {
  ids->clear();
  *rows = 0;
  VK_STREAM* raw = nullptr;
  if (const int rc = VK_stream_create(h->connection, &raw); rc != 0) {
    vakerr_print(rc, "\nUnable to create a stream.");
    return rc;
  }
  Stream query(raw);
  if (const int rc = set_state(h, query.get(), false); rc != 0) return rc;
  const bool by_id = h->rowid_column[0] != '\0';
  const std::string column = by_id ? std::string(h->rowid_column) : counted;
  const char* columns[] = {column.c_str()};
  std::string table_text = table;
  std::string where_text = where;
  char* tables[] = {table_text.data()};
  const VK_SQL_CONSTRUCT construct{1, tables, where_text.data()};
  int rc = VK_stream_query(query.get(), 1, columns, &construct);
  if (rc == 0) rc = VK_stream_execute(query.get());
  while (rc == 0) {
    rc = VK_stream_fetch(query.get());
    if (rc != 0) break;
    ++*rows;
    if (!by_id) continue;
    int32_t id = 0;
    rc = VK_stream_get_integer(query.get(), 1, &id);
    if (rc == 0) ids->push_back(id);
  }
  if (rc == vak::VK_FINISHED) return 0;
  vakerr_print_stream(query.get(), rc, "\nError in finding the rows of a record's keys.");
  return rc;
}

bool mapped(const std::vector<int16_t>& positions, int16_t position) {
  for (const int16_t p : positions)
    if (p == position) return true;
  return false;
}

}  // namespace

std::string VKX_update_column_line(const std::vector<std::string>& names) {
  std::string joined;
  size_t length = 0;
  for (const std::string& name : names) {
    if (length + name.size() + 1 >= 55) {
      joined += ",...";
      break;
    }
    if (!joined.empty()) joined += ",";
    joined += name;
    length += name.size() + 1;
  }
  return "  Update Column" + std::string(names.size() > 1 ? "s" : "") + " : " + joined + "\n";
}

int S_vakimp_deleteRecords(vakxfile* h, LAYER*, RASTERCOLUMN*, int commit_interval, int* matched,
                           int* unmatched, int* processed) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (matched == nullptr || unmatched == nullptr) return vak::VK_INVALID_POINTER;
  *matched = *unmatched = 0;
  if (VKX_xdr_is_decode(h) == 0) return vak::VK_FAILURE;
  VK_CONNECTION* conn = h->connection;
  const int step = commit_interval > 0 ? commit_interval : 0;
  Intervals work(conn, step);
  Counts seen;  // every record so far; work.kept() those committed
  const auto give = [&](const Counts& c) {
    *matched = c.matched;
    *unmatched = c.other;
    if (processed != nullptr) *processed = seen.matched + seen.other;
  };
  auto fail = [&](int status) {
    work.rollback();
    give(work.kept());
    return status;
  };
  if (const int rc = work.begin(); rc != 0) return fail(rc);
  VK_STREAM* raw = nullptr;
  if (const int rc = VK_stream_create(conn, &raw); rc != 0) {
    vakerr_print(rc, "\nUnable to create a stream.");
    return fail(rc);
  }
  Stream stream(raw);
  if (const int rc = set_state(h, stream.get(), true); rc != 0) return fail(rc);
  // Nothing of a raster is sent: its tiles are read past.
  h->defer_tiles = 0;

  std::string where;
  for (int status = 0;;) {
    const int got = next_record(h, &status);
    if (got == 0) break;
    if (got < 0) return fail(status);
    if (const int rc = S_vakimp_buildKeyWhere(h, &where); rc != 0) {
      vakerr_print(rc, "\nUnable to form the key columns' where clause.");
      return fail(rc);
    }
    const int rc = VK_stream_delete_from_table(stream.get(), h->table_name, where.c_str());
    if (rc == 0) {
      work.count(&Counts::matched);
      ++seen.matched;
      if (h->verbose != 0 && step > 0 && seen.matched % step == 0)
        std::fprintf(out(h), "%d VAKX records processed with %d matched DELETE.\n", seen.matched + seen.other,
                     seen.matched);
    } else if (rc == vak::VK_NO_ROWS_DELETED) {
      work.count(&Counts::other);
      ++seen.other;
    } else if (rc == vak::VK_NOT_SUPPORTED) {
      std::fprintf(out(h), "This QuzVAK server does not support the DELETE from table operation.\n");
      return fail(rc);
    } else {
      vakerr_print_stream(stream.get(), rc, "\nError in DELETE from table...");
      return fail(vak::VK_FAILURE);
    }
    VK_vakxfile_free_blobs(h);
    if (const int rc2 = work.record_done(); rc2 != 0) return fail(rc2);
  }
  stream.reset();
  if (const int rc = work.finish(); rc != 0) return fail(rc);
  give(work.kept());
  if (h->verbose != 0) {
    if (*unmatched == 0)
      std::fprintf(out(h), "%d VAKX records processed with matched DELETE.\n", *matched);
    else
      std::fprintf(out(h), "%d VAKX records processed with %d matched DELETE.\n", *matched + *unmatched,
                   *matched);
  }
  return 0;
}

namespace {

// One UPDATE of the current record's columns over the rows `where` selects.
int update_rows(vakxfile* h, VK_STREAM* stream, const char* table, const std::vector<std::string>& names,
                const std::vector<int16_t>& file_positions, const std::string& where) {
  std::vector<const char*> columns;
  for (const std::string& n : names) columns.push_back(n.c_str());
  const auto count = static_cast<int16_t>(columns.size());
  if (const int rc = VK_stream_update_table(stream, table, count, columns.data(), where.c_str()); rc != 0) {
    vakerr_print_stream(stream, rc, "\nError in stream update...");
    return vak::VK_FAILURE;
  }
  for (int16_t i = 0; i < count; ++i) {
    void* value = nullptr;
    int16_t* indicator = nullptr;
    int rc = VKX_column_binding(h, file_positions[static_cast<size_t>(i)], &value, &indicator);
    if (rc == 0) rc = VK_stream_bind_input_column(stream, static_cast<int16_t>(i + 1), value, indicator);
    if (rc != 0) {
      const std::string text = "\nUnable to bind input column <" + names[static_cast<size_t>(i)] + ">";
      vakerr_print_stream(stream, rc, text.c_str());
      return vak::VK_FAILURE;
    }
  }
  return VK_stream_execute(stream);
}

// A record with a raster whose keys select several rows: each row is
// updated alone, by its row id, and sent the record's raster (its tiles
// kept in memory), so that no two rows share a raster: a raster shared
// would be flagged by the delete of one row while the other still holds
// it, and replaced for both by the update of one. Every raster but the
// last is post-processed here; the caller does the last.
int update_rows_each(vakxfile* h, VK_STREAM* stream, const char* table, const std::vector<std::string>& names,
                     const std::vector<int16_t>& file_positions, const std::string& where,
                     const std::string& raster_name, const RASTERCOLUMN* raster_column) {
  std::vector<int32_t> ids;
  int rows = 0;
  if (const int rc = selected_rows(h, table, where, raster_name, &ids, &rows); rc != 0)
    return vak::VK_FAILURE;
  if (rows <= 1) return update_rows(h, stream, table, names, file_positions, where);
  if (ids.size() != static_cast<size_t>(rows)) {
    std::fprintf(out(h),
                 "\nThe keys of a record select %d rows of %s, each to get a raster of its own, and the "
                 "table has no row id column to tell them apart.\n",
                 rows, table);
    return vak::VK_FAILURE;
  }
  KeptTiles kept;
  if (const int rc = keep_tiles(h, &kept); rc != 0) {
    vakerr_print(rc, "\nError in reading VAKX record.");
    return vak::VK_FAILURE;
  }
  FileTiles restore{h};
  if (const int rc = VK_rasterattr_set_callback(h->rasterattr, kept_tiles_callback, &kept); rc != 0) {
    vakerr_print(rc, "\nUnable to set callback function for raster attribute.");
    return vak::VK_FAILURE;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    kept.given = false;
    const std::string one = where + " AND " + h->rowid_column + " = " + std::to_string(ids[i]);
    if (const int rc = update_rows(h, stream, table, names, file_positions, one); rc != 0) return rc;
    if (i + 1 < ids.size()) raster_after_row(h, stream, raster_column);
  }
  return 0;
}

}  // namespace

int S_vakimp_updateRecord(vakxfile* h, VK_STREAM* stream, const char* table,
                          const std::vector<std::string>& names, const std::vector<int16_t>& file_positions,
                          const RASTERCOLUMN* raster_column) {
  std::string where;
  // A record whose keys cannot be compared matches no row.
  if (S_vakimp_buildKeyWhere(h, &where) != 0 || where.empty()) return vak::VK_NO_ROWS_UPDATED;
  // A raster written over the row's own: the raster column's guard takes a
  // new raster only on a row whose raster is NULL, so the rows' rasters are
  // cleared first (each old raster is flagged and kept, as a deleted row's
  // is). No row cleared is no row matched.
  const int16_t raster_at = h->raster_file_position;
  for (size_t i = 0; i < names.size() && raster_at >= 0; ++i) {
    if (file_positions[i] != raster_at || h->indicators[static_cast<size_t>(raster_at)] == VK_IND_NULL)
      continue;
    const char* column[] = {names[i].c_str()};
    int16_t null_indicator = VK_IND_NULL;
    if (const int rc = VK_stream_update_table(stream, table, 1, column, where.c_str()); rc != 0) {
      vakerr_print_stream(stream, rc, "\nError in stream update...");
      return vak::VK_FAILURE;
    }
    if (const int rc = VK_stream_bind_input_column(stream, 1, h->rasterattr, &null_indicator); rc != 0) {
      const std::string text = "\nUnable to bind input column <" + names[i] + ">";
      vakerr_print_stream(stream, rc, text.c_str());
      return vak::VK_FAILURE;
    }
    if (const int rc = VK_stream_execute(stream); rc != 0) return rc;
    return update_rows_each(h, stream, table, names, file_positions, where, names[i], raster_column);
  }
  return update_rows(h, stream, table, names, file_positions, where);
}

int S_vakimp_insertInit(vakxfile* h, LAYER*, VK_STREAM** stream, const char* table,
                        const std::vector<std::string>& names, const std::vector<int16_t>& file_positions) {
  if (stream == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  *stream = nullptr;
  if (names.empty() || names.size() != file_positions.size()) return vak::VK_INVALID_PARAM_VALUE;
  VK_STREAM* raw = nullptr;
  if (const int rc = VK_stream_create(h->connection, &raw); rc != 0) {
    vakerr_print(rc, "\nUnable to create a stream.");
    return vak::VK_FAILURE;
  }
  Stream s(raw);
  if (set_state(h, s.get(), false) != 0) return vak::VK_FAILURE;
  std::vector<const char*> columns;
  for (const std::string& n : names) columns.push_back(n.c_str());
  const auto count = static_cast<int16_t>(columns.size());
  if (const int rc = VK_stream_insert_table(s.get(), table, count, columns.data()); rc != 0) {
    vakerr_print_stream(s.get(), rc, "VK_stream_insert_table");
    return vak::VK_FAILURE;
  }
  // Every row goes in its own request, not in buffered writes: a later
  // record of the same key must find it and update it.
  for (int16_t i = 0; i < count; ++i) {
    void* value = nullptr;
    int16_t* indicator = nullptr;
    int rc = VKX_column_binding(h, file_positions[static_cast<size_t>(i)], &value, &indicator);
    if (rc == 0) rc = VK_stream_bind_input_column(s.get(), static_cast<int16_t>(i + 1), value, indicator);
    if (rc != 0) {
      const std::string text = "\nUnable to bind input column <" + names[static_cast<size_t>(i)] + ">";
      vakerr_print_stream(s.get(), rc, text.c_str());
      return vak::VK_FAILURE;
    }
  }
  *stream = s.release();
  return 0;
}

int S_vakimp_updateRecords(vakxfile* h, int operation, LAYER* layer, RASTERCOLUMN* raster_column,
                           int commit_interval, int* matched, int* unmatched_or_inserted, int* processed) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (matched == nullptr || unmatched_or_inserted == nullptr) return vak::VK_INVALID_POINTER;
  *matched = *unmatched_or_inserted = 0;
  if (operation != kOpUpdate && operation != kOpUpdateElseInsert) return vak::VK_INVALID_PARAM_VALUE;
  if (VKX_xdr_is_decode(h) == 0) return vak::VK_FAILURE;
  const bool insert_misses = operation == kOpUpdateElseInsert;
  if (h->update_names.empty() || h->update_names.size() != h->update_file_positions.size()) {
    std::fprintf(out(h), "Cannot find any matching column for UPDATE opertion.\n");
    return 0;
  }
  if (h->verbose != 0) std::fputs(VKX_update_column_line(h->update_names).c_str(), out(h));
  VK_CONNECTION* conn = h->connection;
  const int step = commit_interval > 0 ? commit_interval : 0;
  Intervals work(conn, step);
  Counts seen;  // every record so far; work.kept() those committed
  const auto give = [&](const Counts& c) {
    *matched = c.matched;
    *unmatched_or_inserted = c.other;
    if (processed != nullptr) *processed = seen.matched + seen.other;
  };
  Stream inserts;
  auto fail = [&](int status) {
    inserts.reset();
    work.rollback();
    give(work.kept());
    return status;
  };
  if (const int rc = work.begin(); rc != 0) return fail(rc);
  VK_STREAM* raw = nullptr;
  if (const int rc = VK_stream_create(conn, &raw); rc != 0) {
    vakerr_print(rc, "\nUnable to create a stream.");
    return fail(rc);
  }
  Stream updates(raw);
  if (const int rc = set_state(h, updates.get(), true); rc != 0) return fail(rc);
  // A raster that is written keeps its tiles in the file until its row goes.
  const bool raster_written = h->raster_file_position >= 0 &&
                              (mapped(h->update_file_positions, h->raster_file_position) ||
                               (insert_misses && mapped(h->map_file_positions, h->raster_file_position)));
  if (prepare_raster(h, raster_written) != 0) return fail(vak::VK_FAILURE);

  // The insert stream's columns: the column map, else every file column.
  std::vector<std::string> insert_names;
  std::vector<int16_t> insert_positions;
  if (insert_misses) {
    if (!h->map_names.empty()) {
      insert_names = h->map_names;
      insert_positions = h->map_file_positions;
    } else {
      for (int16_t i = 0; i < h->column_count; ++i) {
        if (i == h->rowid_position) continue;
        insert_names.emplace_back(h->columns[static_cast<size_t>(i)].name);
        insert_positions.push_back(i);
      }
    }
  }
  for (int status = 0;;) {
    const int got = next_record(h, &status);
    if (got == 0) break;
    if (got < 0) return fail(status);
    const int rc = S_vakimp_updateRecord(h, updates.get(), h->table_name, h->update_names,
                                         h->update_file_positions, raster_written ? raster_column : nullptr);
    const int processed = seen.matched + seen.other + 1;
    if (rc == 0) {
      if (raster_written) raster_after_row(h, updates.get(), raster_column);
      work.count(&Counts::matched);
      ++seen.matched;
      if (h->verbose != 0 && step > 0 && seen.matched % step == 0)
        std::fprintf(out(h), "%d VAKX records processed with %d matched UPDATE.\n", processed, seen.matched);
    } else if (rc == vak::VK_NO_ROWS_UPDATED) {
      if (insert_misses) {
        if (inserts == nullptr) {
          VK_STREAM* made = nullptr;
          if (S_vakimp_insertInit(h, layer, &made, h->table_name, insert_names, insert_positions) != 0) {
            vakerr_print(vak::VK_FAILURE, "\nError in stream insert init...");
            return fail(vak::VK_FAILURE);
          }
          inserts.reset(made);
        }
        // The row goes at once: a later record of the same key updates it.
        if (const int executed = VK_stream_execute(inserts.get()); executed != 0) {
          vakerr_print_stream(inserts.get(), executed, "\nError in stream insert execute...");
          return fail(vak::VK_FAILURE);
        }
        if (raster_written) raster_after_row(h, inserts.get(), raster_column);
      }
      work.count(&Counts::other);
      ++seen.other;
      if (insert_misses && h->verbose != 0 && step > 0 && seen.other % step == 0)
        std::fprintf(out(h), "%d VAKX records processed with %d INSERT.\n", processed, seen.other);
    } else {
      vakerr_print_stream(updates.get(), rc, "\nError in stream update execute...");
      return fail(vak::VK_FAILURE);
    }
    if (const int closed = VK_stream_close(updates.get(), 0); closed != 0)
      vakerr_print_stream(updates.get(), closed, "\nError in stream close without rest...");
    if (const int skipped = skip_tiles(h); skipped != 0) {
      vakerr_print(skipped, "\nError in reading VAKX record.");
      return fail(skipped);
    }
    VK_vakxfile_free_blobs(h);
    if (const int committed = work.record_done(); committed != 0) return fail(committed);
  }
  updates.reset();
  if (inserts != nullptr) {
    if (layer != nullptr && (layer->layer_flags & VK_LAYER_STORAGE_NORMALIZED) != 0) {
      if (const int rc = VK_stream_update_sdodim_table(inserts.get(), h->table_name); rc != 0)
        vakerr_print_stream(inserts.get(), rc, "\nUpdate SDODIM table error.");
    }
    if (const int rc = VK_stream_free(inserts.release()); rc != 0) {
      vakerr_print(rc, "\nError in VK_stream_free()");
      return fail(rc);
    }
  }
  if (const int rc = work.finish(); rc != 0) return fail(rc);
  give(work.kept());
  if (h->verbose != 0) {
    if (*unmatched_or_inserted == 0)
      std::fprintf(out(h), "%d VAKX records processed with matched UPDATE.\n", *matched);
    else
      std::fprintf(out(h), "%d VAKX records processed with %d matched UPDATE.\n",
                   *matched + *unmatched_or_inserted, *matched);
    if (insert_misses && *unmatched_or_inserted > 0)
      std::fprintf(out(h), "%d records inserted.\n", *unmatched_or_inserted);
  }
  return 0;
}
