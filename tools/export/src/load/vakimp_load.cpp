// The insert loop of vakload: every record of an opened, checked export file
// into the target through one insert stream, under one transaction.
//
// Commits. Every `commit_interval` records the loop sends what it buffered
// (with buffered writes a refused row is only reported when a later buffer
// goes out), commits and opens the transaction again, so *stored counts
// exactly the records the database keeps. Any failure (a record
// that cannot be read, a refused row, a failed flush or commit) drops the
// rows still buffered, rolls back the open interval and fails the load; only
// the end of the data (-4) ends it normally.
//
// A row the server refuses is named by its record: with buffered writes the
// refusal comes back when a later buffer goes out, so the loop counts the
// rows the interval put into the load's transaction (the rows before the
// refused one go in, the rows after it do not) before and after the
// rollback, and the difference tells which record it was.
//
// Rasters cannot travel in buffered writes: a file with a raster column is
// loaded one row per request, its tiles pulled from the file through the
// tile callback while the row goes out.
//
// Release 2.1 files are read by their own reader into the handle's value
// buffers and shape; the loop is the same.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/filters.h"
#include "client/raster_import.h"
#include "client/shape_helpers.h"
#include "client/stream.h"
#include "export/codecs.h"
#include "export/errors.h"
#include "export/raster_post.h"
#include "export/target.h"
#include "export/vakload.h"
#include "export/vakx21.h"
#include "geometry/shape.h"
#include "svrsys/status.h"

namespace {

// A live line on a terminal: rows loaded and rows per second, shown once a
// load has run a little while and then refreshed twice a second.
class Progress {
 public:
  Progress(FILE* out, bool enabled)
      : out_(out), on_(enabled && out != nullptr && ::isatty(::fileno(out)) == 1), start_(Clock::now()) {}
  void tick(int rows) {
    if (!on_ || (rows & 255) != 0) return;
    const auto now = Clock::now();
    const double since_start = seconds(start_, now);
    if (since_start < kFirstAfter || (shown_ && seconds(last_, now) < kEvery)) return;
    show(rows, since_start);
    last_ = now;
  }
  void done(int rows) {
    if (!shown_) return;
    show(rows, seconds(start_, Clock::now()));
    std::fprintf(out_, "\n");
    std::fflush(out_);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr double kFirstAfter = 2.0;
  static constexpr double kEvery = 0.5;
  static double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  }
  void show(int rows, double elapsed) {
    std::fprintf(out_, "\r%d rows loaded, %.0f rows/s   ", rows, elapsed > 0 ? rows / elapsed : 0.0);
    std::fflush(out_);
    shown_ = true;
  }
  FILE* out_;
  bool on_;
  bool shown_ = false;
  Clock::time_point start_, last_;
};

// The state of one load.
struct Load {
  vakxfile* h = nullptr;
  FILE* out = nullptr;
  VK_STREAM* stream = nullptr;
  bool transaction = false;
  bool buffered = false;
  int interval = 0;
  int committed = 0;  // records in finished intervals
  int pending = 0;    // records since the last boundary
  int read = 0;
};

// Drops what is still buffered, rolls the open interval back and frees the
// stream: the load's failure path.
int fail(Load& l, int code) {
  if (l.stream != nullptr) {
    VKS_stream_discard_buffered_writes(l.stream, nullptr);
    if (l.transaction) VK_connection_rollback_transaction(l.h->connection);
    VK_stream_free(l.stream);
    l.stream = nullptr;
  } else if (l.transaction) {
    VK_connection_rollback_transaction(l.h->connection);
  }
  l.transaction = false;
  return code != 0 ? code : vak::VK_FAILURE;
}

// The columns of the insert: the target columns of the map, else every
// file column by its name; each bound to its buffer.
int bind_columns(Load& l, const char* table) {
  vakxfile* h = l.h;
  std::vector<const char*> names;
  std::vector<void*> values;
  std::vector<int16_t*> indicators;
  const int mapped = VKX_map_count(h);
  if (mapped > 0) {
    for (int i = 0; i < mapped; ++i) {
      const char* name = nullptr;
      void* value = nullptr;
      int16_t* indicator = nullptr;
      if (const int rc = VKX_map_binding(h, i, &name, &value, &indicator); rc != 0) return rc;
      names.push_back(name);
      values.push_back(value);
      indicators.push_back(indicator);
    }
  } else {
    for (int16_t i = 0; i < h->column_count; ++i) {
      names.push_back(h->columns[static_cast<size_t>(i)].name);
      values.push_back(h->values[static_cast<size_t>(i)]);
      indicators.push_back(&h->indicators[static_cast<size_t>(i)]);
    }
  }
  if (names.empty()) return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc =
          VK_stream_insert_table(l.stream, table, static_cast<int16_t>(names.size()), names.data());
      rc != 0) {
    vakerr_print_stream(l.stream, rc, "\nError in setting up the insert stream.");
    return rc;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (const int rc =
            VK_stream_bind_input_column(l.stream, static_cast<int16_t>(i + 1), values[i], indicators[i]);
        rc != 0) {
      std::fprintf(l.out, "Unable to bind input column <%s>\n", names[i]);
      return rc;
    }
  }
  return 0;
}

// The file's indicators as the stream reads them: 1 NULL, 2 a value.
void normalise_indicators(vakxfile* h) {
  for (int16_t& ind : h->indicators) ind = ind == VK_IND_NULL ? VK_IND_NULL : VK_IND_VALUE;
}

void progress_line(const Load& l, bool verbose) {
  if (verbose) std::fprintf(l.out, "%d records processed\n", l.committed + l.pending);
}

// One record of a 2.1 file: the feature into the handle's shape, the values
// and blobs into its buffers. The feature's number is its place in the file.
// A feature without points is a NULL shape.
int read_record21(vakxfile* h, vakx21file* h21, int number) {
  COMP_FEATURE21* f = nullptr;
  const int got = VKX21_read_feature(h21, &f);
  if (got == -1) return vak::VK_FINISHED;  // only the clean end of the file
  if (got != 0) return got;
  const int32_t n = h21->columns->count;
  VAKX21_COLUMN* columns = h21->columns->columns;
  if (n > 0) {
    // A read error is the file's failure, not a damaged record.
    if (const int rc = xdr_vakx21_values(&h21->xdr, n, columns); rc != 0) {
      if (const int failed = VKX21_read_failure(h21, nullptr); failed != 0) return failed;
      return rc == vak::VK_FAILURE ? vak::VK_INVALID_EXPORT_FILE : rc;
    }
    if (const int rc = xdr_vakx21_blobs(&h21->xdr, n, columns, 0); rc != 0) {
      if (const int failed = VKX21_read_failure(h21, nullptr); failed != 0) return failed;
      return rc == vak::VK_FAILURE ? vak::VK_INVALID_EXPORT_FILE : rc;
    }
  }
  const auto shape_at = static_cast<size_t>(h->shape_file_position);
  if (h->feature == nullptr || shape_at >= h->indicators.size() || static_cast<size_t>(n) > shape_at)
    return vak::VK_INVALID_POINTER;
  for (int32_t i = 0; i < n; ++i)
    h->indicators[static_cast<size_t>(i)] =
        columns[i].indicator != nullptr && *columns[i].indicator != 0 ? VK_IND_NULL : VK_IND_VALUE;
  FgShape& shape = h->feature->shape;
  shape.fid = number;
  shape.entity = VKX21_type_to_shape_type(f->type);
  h->indicators[shape_at] = f->point_count > 0 ? VK_IND_VALUE : VK_IND_NULL;
  // The shape in its normal form, compressed as the insert sends it.
  if (f->point_count > 0) return VK_shape_prepare_for_insert(h->feature, h->layer.layer_flags);
  return 0;
}

// The rows of `table` that the load's state shows inside the load's
// transaction, or -1 when they cannot be counted.
int64_t rows_shown(const Load& l, const char* table) {
  VK_STREAM* s = nullptr;
  if (VK_stream_create(l.h->connection, &s) != 0) return -1;
  VK_SQL_CONSTRUCT* sql = nullptr;
  const char* columns[] = {"CAST(COUNT(*) AS INTEGER)"};
  const int32_t state = l.h->new_state_id >= 0 ? l.h->new_state_id : l.h->state_id;
  bool ok = VK_sql_construct_alloc(1, &sql) == 0 && VK_sql_construct_set_table(sql, 0, table) == 0;
  if (ok && state >= 0) ok = VK_stream_set_state(s, state, -1, 0) == 0;
  ok = ok && VK_stream_query(s, 1, columns, sql) == 0 && VK_stream_execute(s) == 0 && VK_stream_fetch(s) == 0;
  int32_t n = -1;
  if (ok && VK_stream_get_integer(s, 1, &n) != 0) n = -1;
  if (sql != nullptr) VK_sql_construct_free(sql);
  VK_stream_free(s);
  return ok ? n : -1;
}

// After a row failed to go in (the current record `l.read + 1` or one sent
// earlier in a buffer): rolls the open interval back and returns the record
// the server refused, 0 when it cannot be told. Rows still held by the
// client mean the current record failed before reaching the server.
int refused_record(Load& l, const char* table) {
  const int current = l.read + 1;
  int32_t held = 0;
  VKS_stream_discard_buffered_writes(l.stream, &held);
  if (!l.buffered || held > 0 || !l.transaction) return current;
  const int64_t with_interval = rows_shown(l, table);
  VK_connection_rollback_transaction(l.h->connection);
  l.transaction = false;
  const int64_t without = rows_shown(l, table);
  if (with_interval < 0 || without < 0 || with_interval < without ||
      with_interval - without >= current - l.committed)
    return 0;
  return l.committed + static_cast<int>(with_interval - without) + 1;
}

// Names the refused record (kept in the handle for the failure lines) and
// fails the load.
int fail_on_row(Load& l, const char* table, int code, const std::string& file) {
  const int record = refused_record(l, table);
  l.h->refused_record = record;
  if (record > 0) std::fprintf(l.out, "Record %d of %s was refused.\n", record, file.c_str());
  return fail(l, code);
}

// Sends the buffered rows and learns the worker's code for them.
int flush(Load& l) {
  if (!l.buffered) return 0;
  const int rc = VK_stream_flush_buffered_writes(l.stream);
  if (rc != 0) vakerr_print_stream(l.stream, rc, "\nError in flushing stream buffer.");
  return rc;
}

// The end of one commit interval, once its buffered rows went out and the
// worker answered for them: the transaction is committed and opened again. The
// loop commits itself (the worker's own interval count is left off) so that
// the records counted as committed are exactly those the database keeps.
int commit_interval_rows(Load& l) {
  if (const int rc = VK_connection_commit_transaction(l.h->connection); rc != 0) {
    vakerr_print(rc, "\nError in VK_connection_commit_transaction()");
    return rc;
  }
  l.transaction = false;
  if (const int rc = VK_connection_start_transaction(l.h->connection); rc != 0) {
    vakerr_print(rc, "\nUnable to start the load's transaction.");
    return rc;
  }
  l.transaction = true;
  if (const int rc = VK_connection_set_transaction_autocommit(l.h->connection, 0); rc != 0) {
    std::fprintf(l.out, "Unable to set auto commit.\n");
    return rc;
  }
  return 0;
}

// After a row with a raster: the server computes its bands' statistics
// (and, for an old server, moves their tile origins). Failures are reported
// and the load goes on: the row is in and counts as stored.
void raster_post(Load& l, const RASTERCOLUMN* column) {
  vakxfile* h = l.h;
  const int16_t at = h->raster_file_position;
  if (column == nullptr || at < 0 || static_cast<size_t>(at) >= h->indicators.size() ||
      h->indicators[static_cast<size_t>(at)] == VK_IND_NULL)
    return;
  int32_t raster_id = 0;
  if (const int rc = VK_stream_last_inserted_raster_id(l.stream, &raster_id); rc != 0) {
    vakerr_print(rc, "\nError in getting last inserted raster ID.");
    return;
  }
  if (const int rc = S_vakimp_rasterPostProcess(h, column, raster_id); rc != 0)
    vakerr_print(rc, "\nError in post processing on raster image.");
}

// The next record into the handle's buffers: 0, VK_FINISHED at the end of
// the data, else the failure.
using RecordReader = std::function<int()>;
// The line that says where and why reading a record failed (its status and
// number given), or an empty one.
using FailureText = std::function<std::string(int, int)>;

int load_records(vakxfile* h, LAYER* layer, const RASTERCOLUMN* raster, int commit_interval, int* read,
                 int* stored, const RecordReader& read_record, const FailureText& failure_text) {
  const bool with_raster = raster != nullptr;
  *read = 0;
  *stored = 0;
  Load l;
  l.h = h;
  l.interval = commit_interval > 0 ? commit_interval : 0;
  if (VK_vakxfile_get_output(h, &l.out) != 0) l.out = stderr;
  const bool verbose = h->verbose != 0 && l.interval > 0;
  char table[VKX_TABLE_NAME_SIZE] = "";
  VK_vakxfile_get_table_name(h, table);
  VK_CONNECTION* conn = h->connection;

  const auto finish_counts = [&]() {
    *read = l.read;
    *stored = l.committed;
  };

  if (const int rc = VK_connection_start_transaction(conn); rc != 0) {
    vakerr_print(rc, "\nUnable to start the load's transaction.");
    return rc;
  }
  l.transaction = true;
  // The worker commits only when told: the loop commits each interval.
  if (const int rc = VK_connection_set_transaction_autocommit(conn, 0); rc != 0) {
    std::fprintf(l.out, "Unable to set auto commit.\n");
    return fail(l, rc);
  }
  if (const int rc = VK_stream_create(conn, &l.stream); rc != 0) {
    l.stream = nullptr;
    vakerr_print(rc, "\nError in creating the insert stream.");
    return fail(l, rc);
  }
  // A versioned load writes into the version's state, or the child state
  // opened for it.
  if (h->state_id >= 0) {
    const bool child = h->new_state_id >= 0;
    const int32_t state = child ? h->new_state_id : h->state_id;
    if (verbose)
      std::fprintf(l.out, "Load as version \"%s\" into %sstate %d. \n", h->version_full_name,
                   child ? "child " : "", state);
    if (const int rc = VK_stream_set_state(l.stream, state, -1, 0); rc != 0) {
      vakerr_print_stream(l.stream, rc, "\nUnable to set the stream's state.");
      return fail(l, rc);
    }
  }
  if (const int rc = bind_columns(l, table); rc != 0) return fail(l, rc);

  if (layer != nullptr && h->feature != nullptr) {
    if (const int rc = FgShapeSetCoordRef(&h->feature->shape, layer->coordref); rc != 0) {
      const int mapped = VKS_map_shape_error_to_client(rc);
      vakerr_print(mapped, "\nError in setting the coordinate reference of the shapes.");
      return fail(l, mapped);
    }
  }
  if (with_raster) {
    if (h->raster_file_position < 0)
      h->raster_file_position = static_cast<int16_t>(
          VKX_column_index(h->rastercolumn != nullptr ? h->rastercolumn->raster_column : "", h->column_count,
                           h->columns.data()));
    h->release_attached = VKX_release_attached;
    if (const int rc = VKS_rasterattr_set_import_mode(h->rasterattr, 1); rc != 0) {
      vakerr_print(rc, "\nUnable to set import mode for raster attribute.");
      return fail(l, rc);
    }
    h->defer_tiles = 1;
    if (const int rc = VK_rasterattr_set_callback(h->rasterattr, VKX_raster_tile_callback, h); rc != 0) {
      vakerr_print(rc, "\nUnable to set callback function for raster attribute.");
      return fail(l, rc);
    }
  } else {
    if (const int rc = VK_stream_set_write_mode(l.stream, 1); rc != 0) {
      vakerr_print_stream(l.stream, rc, "\nUnable to set buffered writes.");
      return fail(l, rc);
    }
    l.buffered = true;
  }

  Progress progress(l.out, !verbose);
  while (true) {
    const int got = read_record();
    if (got == vak::VK_FINISHED) break;
    if (got != 0) {
      char text[128];
      std::snprintf(text, sizeof text, "\nError in reading export file record %d.", l.read + 1);
      vakerr_print(got, text);
      if (const std::string why = failure_text(got, l.read + 1); !why.empty())
        std::fprintf(l.out, "%s\n", why.c_str());
      finish_counts();
      return fail(l, got);
    }
    normalise_indicators(h);
    if (const int rc = VKX_convert_mapped_values(h); rc != 0) {
      vakerr_print(rc, "\nError in converting record values.");
      std::fprintf(l.out, "Record %d of %s: %s\n", l.read + 1, VK_vakxfile_shown_name(h).c_str(),
                   h->error_text);
      finish_counts();
      return fail(l, rc);
    }
    if (const int rc = VK_stream_execute(l.stream); rc != 0) {
      vakerr_print_stream(l.stream, rc, "\nError in stream loading...");
      finish_counts();
      return fail_on_row(l, table, rc, VK_vakxfile_shown_name(h));
    }
    if (with_raster) raster_post(l, raster);
    ++l.read;
    ++l.pending;
    if (l.interval > 0 && l.pending >= l.interval) {
      if (const int rc = flush(l); rc != 0) {
        finish_counts();
        return fail_on_row(l, table, rc, VK_vakxfile_shown_name(h));
      }
      if (const int rc = commit_interval_rows(l); rc != 0) {
        finish_counts();
        return fail(l, rc);
      }
      l.committed += l.pending;
      l.pending = 0;
      progress_line(l, verbose);
    }
    VK_vakxfile_free_blobs(h);
    progress.tick(l.read);
  }

  if (l.read > 0) {
    if (const int rc = flush(l); rc != 0) {
      finish_counts();
      return fail_on_row(l, table, rc, VK_vakxfile_shown_name(h));
    }
  }
  if (const int rc = VK_connection_commit_transaction(conn); rc != 0) {
    vakerr_print(rc, "\nError in VK_connection_commit_transaction()");
    finish_counts();
    return fail(l, rc);
  }
  l.transaction = false;
  // The count line of the last interval already said how many, when the
  // records ended on an interval boundary.
  const bool tail = l.pending > 0 || l.committed == 0;
  l.committed += l.pending;
  l.pending = 0;
  progress.done(l.read);
  if (layer != nullptr && (layer->layer_flags & VK_LAYER_STORAGE_NORMALIZED) != 0) {
    if (const int rc = VK_stream_update_sdodim_table(l.stream, table); rc != 0)
      vakerr_print(rc, "\nUpdate SDODIM table error.");
  }
  if (const int rc = VK_stream_free(l.stream); rc != 0) vakerr_print(rc, "Error in VK_stream_free()");
  l.stream = nullptr;
  finish_counts();
  if (tail) progress_line(l, verbose);
  return 0;
}

// The failure line of the current file formats: the volume stream's own
// (a read error, a missing or damaged volume), else a damaged record.
std::string read_failure_text(const vakxfile* h, int status, int record) {
  std::string text;
  if (VK_vakxfile_read_failure(h, &text) != 0) return text;
  return VK_vakxfile_damaged_text(h, status, record);
}

}  // namespace

int S_vakimp_loadRecords8x(vakxfile* h, LAYER* layer, RASTERCOLUMN* rc, int commit_interval, int* read,
                           int* stored) {
  if (read == nullptr || stored == nullptr) return vak::VK_INVALID_POINTER;
  if (VK_vakxfile_check(h) != 0) return vak::VK_FAILURE;
  if (VKX_xdr_is_decode(h) != 1) return vak::VK_FAILURE;
  const bool with_raster = rc != nullptr && h->has_raster && h->rasterattr != nullptr;
  return load_records(
      h, h->has_layer ? layer : nullptr, with_raster ? rc : nullptr, commit_interval, read, stored,
      [h] { return VK_vakxfile_read_record(h); },
      [h](int status, int record) { return read_failure_text(h, status, record); });
}

int S_vakimp_loadRecords3x(vakxfile* h, LAYER* layer, int commit_interval, int* read, int* stored) {
  if (read == nullptr || stored == nullptr) return vak::VK_INVALID_POINTER;
  if (VK_vakxfile_check(h) != 0) return vak::VK_FAILURE;
  if (VKX_xdr_is_decode(h) != 1) return vak::VK_FAILURE;
  return load_records(
      h, layer, nullptr, commit_interval, read, stored, [h] { return VK_vakxfile_read_record(h); },
      [h](int status, int record) { return read_failure_text(h, status, record); });
}

int S_vakimp_loadRecords21(vakxfile* h, vakx21file* h21, LAYER* layer, int commit_interval, int* read,
                           int* stored) {
  if (read == nullptr || stored == nullptr || h21 == nullptr || h21->columns == nullptr)
    return vak::VK_INVALID_POINTER;
  if (VK_vakxfile_check(h) != 0 || h21->linked_shape == nullptr) return vak::VK_FAILURE;
  int number = 0;
  return load_records(
      h, layer, nullptr, commit_interval, read, stored,
      [h, h21, &number] { return read_record21(h, h21, ++number); },
      [h, h21](int status, int record) {
        std::string text;
        if (VKX21_read_failure(h21, &text) != 0) return text;
        return VK_vakxfile_damaged_text(h, status, record);
      });
}
