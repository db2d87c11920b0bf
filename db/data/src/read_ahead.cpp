// Reading the blocks of rows after the one in hand on a thread of their own
// (read_ahead.h).
#include "read_ahead.h"

#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/stream.h"
#include "stream_data.h"

namespace {

// The most bytes the blocks read ahead of one stream take.
constexpr size_t kMostAheadBytes = size_t{8} << 20;

// Whether every value of a block of `rows` rows (the stream's layout;
// `indicators(i)` column i's indicators) lies whole in it and no numeric
// value needs its text read again: the rows need nothing more from the
// driver (fetch.cpp reads a value cut in the block, and checks a numeric
// read as 0 or an infinity, from the driver's row).
template <class Indicators>
bool block_is_whole(const db_stream_data* d, const unsigned char* attributes, Indicators indicators,
                    size_t rows) {
  for (size_t i = 0; i < d->fetch.size(); ++i) {
    const db_fetch_column& c = d->fetch[i];
    const std::vector<SQLLEN>& ind = indicators(i);
    if (!c.bound) {
      const SQLLEN end = c.c_type == SQL_C_CHAR ? 1 : 0;
      for (size_t k = 0; k < rows; ++k)
        if (ind[k] != SQL_NULL_DATA && (ind[k] < 0 || ind[k] + end > c.size)) return false;
    }
    if (c.numeric) {
      for (size_t k = 0; k < rows; ++k) {
        if (ind[k] == SQL_NULL_DATA) continue;
        double v = 0;
        std::memcpy(&v, attributes + c.offset + k * static_cast<size_t>(c.size), sizeof v);
        if (std::isinf(v) || v == 0) return false;
      }
    }
  }
  return true;
}

// Binds the statement's columns (`indicators(i)` column i's indicators),
// row states and row count to the given buffers.
template <class Indicators>
bool bind(db_stream_data* d, unsigned char* attributes, Indicators indicators, SQLUSMALLINT* status,
          SQLULEN* fetched) {
  SQLRETURN r = SQLSetStmtAttr(d->query, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  if (SQL_SUCCEEDED(r)) r = SQLSetStmtAttr(d->query, SQL_ATTR_ROWS_FETCHED_PTR, fetched, 0);
  for (size_t i = 0; i < d->fetch.size() && SQL_SUCCEEDED(r); ++i) {
    const db_fetch_column& c = d->fetch[i];
    r = SQLBindCol(d->query, static_cast<SQLUSMALLINT>(i + 1), c.c_type, attributes + c.offset, c.size,
                   indicators(i).data());
  }
  return SQL_SUCCEEDED(r);
}

// Reads one block into `b`; whether the thread may read on after it.
bool read_block(db_stream* stream, db_spare_block& b) {
  db_stream_data* d = db_data(stream);
  b.fetched = 0;
  b.failure = db_diag{};
  b.row_failure = db_diag{};
  const auto slot = [&](size_t i) -> std::vector<SQLLEN>& { return b.indicators[i]; };
  if (!bind(d, b.attributes.data(), slot, b.row_status.data(), &b.fetched)) {
    // The block in hand's binding is made again by the fetch that follows.
    b.result = SQL_ERROR;
    b.failure = db_get_diag_rec(stream->connection, &d->query, SQL_ERROR);
    return false;
  }
  b.result = SQLFetchScroll(d->query, SQL_FETCH_NEXT, 0);
  if (b.result == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(b.result)) {
    b.failure = db_get_diag_rec(stream->connection, &d->query, b.result);
    return false;
  }
  const size_t rows = std::min<size_t>(b.fetched, b.row_status.size());
  if (b.result == SQL_SUCCESS_WITH_INFO &&
      std::find(b.row_status.begin(), b.row_status.begin() + static_cast<std::ptrdiff_t>(rows),
                SQL_ROW_ERROR) != b.row_status.begin() + static_cast<std::ptrdiff_t>(rows))
    b.row_failure = db_get_diag_rec(stream->connection, &d->query, SQL_ERROR);
  return rows == static_cast<size_t>(d->block_rows) && block_is_whole(d, b.attributes.data(), slot, rows);
}

// The thread: fills the free slots of the ring, one block after another,
// until it is asked to stop or a block ends its reading.
void run(db_stream* stream) {
  db_read_ahead& a = *db_data(stream)->ahead;
  std::unique_lock<std::mutex> held(a.lock);
  while (true) {
    a.changed.wait(held, [&] { return a.stop || a.filled < a.ring.size(); });
    if (a.stop) break;
    db_spare_block& b = a.ring[(a.head + a.filled) % a.ring.size()];
    held.unlock();
    const bool more = read_block(stream, b);
    held.lock();
    ++a.filled;
    a.changed.notify_all();
    if (!more) {
      a.ended = b.result == SQL_NO_DATA || !SQL_SUCCEEDED(b.result) ||
                b.fetched < static_cast<SQLULEN>(b.row_status.size());
      a.pinned = !a.ended;
      break;
    }
  }
  a.running = false;
  a.changed.notify_all();
}

// Waits for the thread of a stream to stop (asked to stop after the read in
// hand); the blocks read stay.
void stop_thread(db_read_ahead& a) {
  {
    std::lock_guard<std::mutex> held(a.lock);
    a.stop = true;
  }
  a.changed.notify_all();
  if (a.thread.joinable()) a.thread.join();
  a.stop = false;
}

void settle(db_stream* stream) { db_read_ahead_settle(stream); }

}  // namespace

db_read_ahead::~db_read_ahead() { stop_thread(*this); }

void db_read_ahead_start(db_stream* stream) {
  db_stream_data* d = db_data(stream);
  if (!d->read_ahead || d->auto_log != 0 || d->query == nullptr || !d->executed) return;
  db_connection* c = stream->connection;
  if (c == nullptr) return;
  if (d->ahead != nullptr && (d->ahead->running || d->ahead->ended || d->ahead->pinned)) return;
  const auto rows = static_cast<size_t>(d->block_fetched);
  const auto in_hand = [&](size_t i) -> std::vector<SQLLEN>& { return d->fetch[i].indicators; };
  if (rows != static_cast<size_t>(d->block_rows) || !block_is_whole(d, d->attributes.data(), in_hand, rows))
    return;
  if (d->ahead == nullptr) d->ahead = std::make_unique<db_read_ahead>();
  db_read_ahead& a = *d->ahead;
  if (a.thread.joinable()) a.thread.join();
  if (a.ring.empty()) {
    // Enough blocks for the driver's batch of rows and one more, within
    // kMostAheadBytes (two at least).
    const size_t block_bytes = std::max<size_t>(1, d->attributes.size());
    const size_t wanted = static_cast<size_t>(kDbDriverFetchRows) / rows + 1;
    a.ring.resize(std::max<size_t>(2, std::min(wanted, kMostAheadBytes / block_bytes)));
    for (db_spare_block& b : a.ring) {
      b.attributes.resize(d->attributes.size());
      b.indicators.resize(d->fetch.size());
      for (size_t i = 0; i < d->fetch.size(); ++i) b.indicators[i].resize(d->fetch[i].indicators.size());
      b.row_status.resize(d->row_status.size());
    }
  }
  if (a.filled == a.ring.size()) return;
  if (c->reading_ahead != stream) db_connection_settle_reads(c);
  a.running = true;
  a.stop = false;
  d->bound_elsewhere = true;
  c->reading_ahead = stream;
  c->settle_reading_ahead = &settle;
  a.thread = std::thread(run, stream);
}

void db_read_ahead_settle(db_stream* stream) {
  db_stream_data* d = db_data(stream);
  if (d->ahead != nullptr) stop_thread(*d->ahead);
  db_connection* c = stream->connection;
  if (c != nullptr && c->reading_ahead == stream) c->reading_ahead = nullptr;
}

bool db_read_ahead_take(db_stream* stream, SQLRETURN* result, db_diag* failure) {
  db_stream_data* d = db_data(stream);
  if (d->ahead == nullptr) return false;
  db_read_ahead& a = *d->ahead;
  std::unique_lock<std::mutex> held(a.lock);
  a.changed.wait(held, [&] { return a.filled > 0 || !a.running; });
  if (a.filled == 0) return false;
  db_spare_block& b = a.ring[a.head];
  // The buffers change places: the block read is in hand, and the slot
  // takes the buffers of the block handed out, for a read to come.
  std::swap(d->attributes, b.attributes);
  for (size_t i = 0; i < d->fetch.size(); ++i) std::swap(d->fetch[i].indicators, b.indicators[i]);
  std::swap(d->row_status, b.row_status);
  d->block_fetched = b.fetched;
  if (b.result == SQL_SUCCESS_WITH_INFO) d->row_failure = b.row_failure;
  *result = b.result;
  *failure = b.failure;
  a.head = (a.head + 1) % a.ring.size();
  // The block that needs the driver is the last one read: once it is in
  // hand, the blocks after it may be read ahead again.
  if (--a.filled == 0) a.pinned = false;
  held.unlock();
  a.changed.notify_all();
  return true;
}

void db_read_ahead_drop(db_stream* stream) {
  db_stream_data* d = db_data(stream);
  db_read_ahead_settle(stream);
  d->ahead.reset();
}

bool db_read_ahead_rebind(db_stream* stream) {
  db_stream_data* d = db_data(stream);
  if (!d->bound_elsewhere) return true;
  const auto in_hand = [&](size_t i) -> std::vector<SQLLEN>& { return d->fetch[i].indicators; };
  d->bound_elsewhere = !bind(d, d->attributes.data(), in_hand, d->row_status.data(), &d->block_fetched);
  return !d->bound_elsewhere;
}
