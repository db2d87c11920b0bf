// Delete, update and update_else_insert over a checked handle.
#include "export/key_load.h"

#include <cstdio>
#include <memory>

#include "client/raster_import.h"
#include "export/codecs.h"
#include "export/errors.h"
#include "export/key_where.h"
#include "export/target.h"
#include "svrsys/status.h"

namespace {

// Applies the records of an export file to an existing table by key: each record deletes or
// updates the rows its key clause selects, and a missed update can become an insert. Both loads
// run the same way: check the handle, open a transaction, create a stream in the version's state,
// then read, convert and apply records until the file ends. A failure inside the transaction goes
// through a local fail function that rolls back. Values are bound by address, so reading and
// converting a record puts its data where the streams look for it. Messages go to the handle's
// output, or to stderr without one.
constexpr int kOpUpdate = 6;
constexpr int kOpUpdateElseInsert = 7;

FILE* out(const vakxfile* h) { return h->messages != nullptr ? h->messages : stderr; }

// Frees a stream (when there is one) at the end of its scope.
struct StreamFree {
  // The result of the free is dropped here, which is why S_vakimp_updateRecords frees its insert
  // stream by hand when buffered rows may still go out.
  void operator()(VK_STREAM* s) const { VK_stream_free(s); }
};
using Stream = std::unique_ptr<VK_STREAM, StreamFree>;

// The state a versioned load's streams work in: the child state when the
// load opened one, else the version's; -1 when the load is not versioned.
int32_t load_state(const vakxfile* h) { return h->new_state_id >= 0 ? h->new_state_id : h->state_id; }

// Puts a stream into the load's state and does nothing for a load that is not versioned. The
// caller passes announce for its main stream; the later insert stream works in the same state and
// stays silent, so the line is not printed twice.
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
  // Without a raster the handle is left as it is, defer_tiles included, and the load goes on.
  if (h->has_raster == 0 || h->rasterattr == nullptr) return 0;
  if (VKS_rasterattr_set_import_mode(h->rasterattr, 1) != 0) {
    vakerr_print(vak::VK_FAILURE, "\nUnable to set import mode for raster attribute.");
    return vak::VK_FAILURE;
  }
  // Set before the callback is registered, since the callback receives this same handle.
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
  // The record is converted right after it is read, because the streams are bound to the
  // conversion buffers for mapped columns and would otherwise send the previous record's values.
  const int rc = VK_vakxfile_read_record(h);
  *status = rc;
  if (rc == 0) {
    // Columns mapped onto another numeric type take the record's values.
    const int converted = VKX_convert_mapped_values(h);
    *status = converted;
    if (converted == 0) return 1;
    vakerr_print(converted, "\nA value does not fit its target column.");
    return -1;
  }
  // The end of the file also leaves a non-zero status, so callers must test the returned 0 before
  // they look at status.
  if (rc == vak::VK_FINISHED) return 0;
  vakerr_print(rc, "\nError in reading VAKX record.");
  return -1;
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
    // Counts each name with its comma and stops before the total reaches 55. With three names of
    // 20 characters the total goes 21, 42, then 63, so the third is replaced by ",...".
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

// Deletes the rows matching each record's key and counts records, not rows: a record goes to
// matched when the delete succeeds and to unmatched when it removes nothing. Both counts are reset
// before the work starts and keep their values when a later step fails.
int S_vakimp_deleteRecords(vakxfile* h, LAYER*, RASTERCOLUMN*, int commit_interval, int* matched,
                           int* unmatched) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (matched == nullptr || unmatched == nullptr) return vak::VK_INVALID_POINTER;
  *matched = *unmatched = 0;
  if (VKX_xdr_is_decode(h) == 0) return vak::VK_FAILURE;
  VK_CONNECTION* conn = h->connection;
  // A negative or zero interval becomes 0, which also turns off the progress lines below and keeps
  // the modulo from dividing by zero.
  const int step = commit_interval > 0 ? commit_interval : 0;
  if (const int rc = VK_connection_start_transaction(conn); rc != 0) {
    vakerr_print(rc, "\nUnable to start a transaction.");
    return rc;
  }
  // Defined once the transaction has started; the returns above it have nothing to roll back.
  auto fail = [&](int status) {
    VK_connection_rollback_transaction(conn);
    return status;
  };
  if (const int rc = VK_connection_set_transaction_autocommit(conn, step); rc != 0) {
    vakerr_print(rc, "Unable to set auto commit.");
    return fail(rc);
  }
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
    // A key clause that cannot be formed ends a delete load, whereas S_vakimp_updateRecord counts
    // such a record as a miss.
    if (const int rc = S_vakimp_buildKeyWhere(h, &where); rc != 0) {
      vakerr_print(rc, "\nUnable to form the key columns' where clause.");
      return fail(rc);
    }
    const int rc = VK_stream_delete_from_table(stream.get(), h->table_name, where.c_str());
    if (rc == 0) {
      ++*matched;
      // Progress follows the matched count. With a step of 1000, 2000 matched and 5 unmatched, the
      // line reports 2005 records processed with 2000 matched.
      if (h->verbose != 0 && step > 0 && *matched % step == 0)
        std::fprintf(out(h), "%d VAKX records processed with %d matched DELETE.\n", *matched + *unmatched,
                     *matched);
    } else if (rc == vak::VK_NO_ROWS_DELETED) {
      // A key without a row is an ordinary result and does not stop the load.
      ++*unmatched;
    } else if (rc == vak::VK_NOT_SUPPORTED) {
      std::fprintf(out(h), "This QuzVAK server does not support the DELETE from table operation.\n");
      return fail(rc);
    } else {
      vakerr_print_stream(stream.get(), rc, "\nError in DELETE from table...");
      return fail(vak::VK_FAILURE);
    }
    // Releases this record's blobs once the delete is done, so that they do not pile up over a
    // long file.
    VK_vakxfile_free_blobs(h);
  }
  // The stream is freed before the commit, while its transaction is still open.
  stream.reset();
  if (const int rc = VK_connection_commit_transaction(conn); rc != 0) {
    vakerr_print(rc, "Error in VK_connection_commit_transaction()");
    return fail(rc);
  }
  if (h->verbose != 0) {
    if (*unmatched == 0)
      std::fprintf(out(h), "%d VAKX records processed with matched DELETE.\n", *matched);
    else
      std::fprintf(out(h), "%d VAKX records processed with %d matched DELETE.\n", *matched + *unmatched,
                   *matched);
  }
  return 0;
}

// Prepares and runs one update for the current record. The key values are part of the where
// clause, so the statement is set up and its columns bound anew for each record.
// VK_NO_ROWS_UPDATED tells the caller of a miss, which it may turn into an insert; a set-up error
// is printed here and comes back as VK_FAILURE. The two lists run in parallel and must have the
// same length.
int S_vakimp_updateRecord(vakxfile* h, VK_STREAM* stream, const char* table,
                          const std::vector<std::string>& names, const std::vector<int16_t>& file_positions) {
  std::string where;
  // A record whose keys cannot be compared matches no row.
  if (S_vakimp_buildKeyWhere(h, &where) != 0 || where.empty()) return vak::VK_NO_ROWS_UPDATED;
  std::vector<const char*> columns;
  // The pointers borrow the strings in names, which must stay unchanged until the call below is
  // done.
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
    // Stream columns count from 1 while the lists count from 0, so entry 0 is bound as column 1.
    if (rc == 0) rc = VK_stream_bind_input_column(stream, static_cast<int16_t>(i + 1), value, indicator);
    if (rc != 0) {
      const std::string text = "\nUnable to bind input column <" + names[static_cast<size_t>(i)] + ">";
      vakerr_print_stream(stream, rc, text.c_str());
      return vak::VK_FAILURE;
    }
  }
  return VK_stream_execute(stream);
}

// Builds the insert stream once, and the caller then executes it for each missed record without
// binding again. The bound value, conversion and indicator buffers must therefore keep their
// addresses for as long as the stream lives. *stream stays null until everything has succeeded;
// then ownership passes to the caller. On failure the local holder frees the half-made stream.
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
  // Rasters go one row per request; everything else in buffered writes.
  if (h->has_raster == 0) {
    if (const int rc = VK_stream_set_write_mode(s.get(), 1); rc != 0) {
      vakerr_print_stream(s.get(), rc, "VK_stream_set_write_mode");
      return vak::VK_FAILURE;
    }
  }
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

// Updates the rows each record's key selects and, for update_else_insert, inserts the records that
// match none. The second counter holds misses, which are also the inserted rows when inserting is
// on. The insert stream is created at the first miss, so a file whose records all match never
// opens one.
int S_vakimp_updateRecords(vakxfile* h, int operation, LAYER* layer, RASTERCOLUMN*, int commit_interval,
                           int* matched, int* unmatched_or_inserted) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (matched == nullptr || unmatched_or_inserted == nullptr) return vak::VK_INVALID_POINTER;
  *matched = *unmatched_or_inserted = 0;
  if (operation != kOpUpdate && operation != kOpUpdateElseInsert) return vak::VK_INVALID_PARAM_VALUE;
  if (VKX_xdr_is_decode(h) == 0) return vak::VK_FAILURE;
  const bool insert_misses = operation == kOpUpdateElseInsert;
  // With nothing to set, the load ends with 0 before a transaction is opened, and both counts stay
  // 0.
  if (h->update_names.empty() || h->update_names.size() != h->update_file_positions.size()) {
    std::fprintf(out(h), "Cannot find any matching column for UPDATE opertion.\n");
    return 0;
  }
  if (h->verbose != 0) std::fputs(VKX_update_column_line(h->update_names).c_str(), out(h));
  VK_CONNECTION* conn = h->connection;
  const int step = commit_interval > 0 ? commit_interval : 0;
  if (const int rc = VK_connection_start_transaction(conn); rc != 0) {
    vakerr_print(rc, "\nUnable to start a transaction.");
    return rc;
  }
  // Declared before fail, which captures it by reference and has to see the stream once the loop
  // has made it.
  Stream inserts;
  auto fail = [&](int status) {
    // Rows still buffered must not leave with the stream's free.
    if (inserts != nullptr) VKS_stream_discard_buffered_writes(inserts.get(), nullptr);
    inserts.reset();
    VK_connection_rollback_transaction(conn);
    return status;
  };
  if (const int rc = VK_connection_set_transaction_autocommit(conn, step); rc != 0) {
    vakerr_print(rc, "Unable to set auto commit.");
    return fail(rc);
  }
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
  // The callback is registered before the first record is read, so that a raster's tiles already
  // find it.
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
        // The row id column is left out because the server assigns its value; a position of -1
        // matches no column.
        if (i == h->rowid_position) continue;
        insert_names.emplace_back(h->columns[static_cast<size_t>(i)].name);
        insert_positions.push_back(i);
      }
    }
  }
  bool buffered = false;
  for (int status = 0;;) {
    const int got = next_record(h, &status);
    if (got == 0) break;
    if (got < 0) return fail(status);
    const int rc =
        S_vakimp_updateRecord(h, updates.get(), h->table_name, h->update_names, h->update_file_positions);
    // Counts the current record before either counter moves: 9 matched and 2 missed make this the
    // 12th.
    const int processed = *matched + *unmatched_or_inserted + 1;
    if (rc == 0) {
      ++*matched;
      if (h->verbose != 0 && step > 0 && *matched % step == 0)
        std::fprintf(out(h), "%d VAKX records processed with %d matched UPDATE.\n", processed, *matched);
    } else if (rc == vak::VK_NO_ROWS_UPDATED) {
      ++*unmatched_or_inserted;
      if (insert_misses) {
        if (inserts == nullptr) {
          VK_STREAM* made = nullptr;
          if (S_vakimp_insertInit(h, layer, &made, h->table_name, insert_names, insert_positions) != 0) {
            vakerr_print(vak::VK_FAILURE, "\nError in stream insert init...");
            return fail(vak::VK_FAILURE);
          }
          inserts.reset(made);
          // Mirrors the choice in S_vakimp_insertInit: write buffering is on just when the file
          // has no raster, and the final flush depends on it.
          buffered = h->has_raster == 0;
        }
        if (const int executed = VK_stream_execute(inserts.get()); executed != 0) {
          vakerr_print_stream(inserts.get(), executed, "\nError in stream insert execute...");
          return fail(vak::VK_FAILURE);
        }
        if (h->verbose != 0 && step > 0 && *unmatched_or_inserted % step == 0)
          std::fprintf(out(h), "%d VAKX records processed with %d INSERT.\n", processed,
                       *unmatched_or_inserted);
      }
    } else {
      vakerr_print_stream(updates.get(), rc, "\nError in stream update execute...");
      return fail(vak::VK_FAILURE);
    }
    // Readies the update stream for the next record's statement. A failure here is printed but
    // does not end the load.
    if (const int closed = VK_stream_close(updates.get(), 0); closed != 0)
      vakerr_print_stream(updates.get(), closed, "\nError in stream close without rest...");
    VK_vakxfile_free_blobs(h);
  }
  updates.reset();
  if (inserts != nullptr) {
    if (buffered) {
      // Flushes while the stream is still held by inserts, so that fail can discard what remains
      // after an error. It also comes before the SDODIM update, which then follows the written
      // rows.
      if (const int rc = VK_stream_flush_buffered_writes(inserts.get()); rc != 0) {
        vakerr_print_stream(inserts.get(), rc, "\nError in flushing stream buffer.");
        return fail(vak::VK_FAILURE);
      }
    }
    if (layer != nullptr && (layer->layer_flags & VK_LAYER_STORAGE_NORMALIZED) != 0) {
      // A failure of this step is reported but leaves the loaded rows to be committed.
      if (const int rc = VK_stream_update_sdodim_table(inserts.get(), h->table_name); rc != 0)
        vakerr_print_stream(inserts.get(), rc, "\nUpdate SDODIM table error.");
    }
    // Rows still buffered leave with the free: a failure there is a failure of the load.
    if (const int rc = VK_stream_free(inserts.release()); rc != 0) {
      vakerr_print(rc, "\nError in flushing stream buffer.");
      return fail(rc);
    }
  }
  if (const int rc = VK_connection_commit_transaction(conn); rc != 0) {
    vakerr_print(rc, "Error in VK_connection_commit_transaction()");
    return fail(rc);
  }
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
