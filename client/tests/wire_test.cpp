// What the client sends and reads, checked against a peer that plays the
// worker with the protocol module's own readers and writers over a socket
// pair, in both channel kinds: the release handshake, table calls, buffered
// and single-row inserts (blobs in the buffer, after it and out of band),
// fetches across many buffers, updates, deletes and extended errors.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/catalog.h"
#include "client/connection.h"
#include "client/stream.h"
#include "client/table.h"
#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/status.h"
#include "test_tables.h"
#include "worker_peer.h"

namespace {

namespace cmd = vak::command;
using vak::client_test::Peer;

using vak::client_test::column;

// The table of the tests: an id, a text, a number and a blob.
const std::vector<COLUMN_DEF> kColumns = {column("id", VK_INTEGER, 4), column("name", VK_STRING, 20),
                                          column("value", VK_DOUBLE, 8), column("data", VK_BLOB, 0)};

// One row as both ends of the wire keep it, so that the rows sent, received and fetched can be
// compared as whole vectors. An empty blob and NULL are the same thing here, which is why the
// tests never send a blob of no bytes.
struct Row {
  int32_t id = 0;
  std::string name;
  double value = 0;
  std::string data;  // empty: NULL
  bool operator==(const Row&) const = default;
};

// The row depends on i alone, so a failure repeats with the same bytes. Row 14 is "row 14" with
// value 7 and a blob of 24 letters 'o': 10 + 14 % 50 bytes of 'a' + 14 % 26.
Row make_row(int i) {
  Row r{i, "row " + std::to_string(i), i * 0.5, ""};
  if (i % 7 == 0) r.data = std::string(static_cast<size_t>(10 + i % 50), static_cast<char>('a' + i % 26));
  // 4998 and 7000 are both multiples of 7, so these two large blobs replace the small ones made
  // above, and no NULL is lost.
  if (i == 4998) r.data = std::string(200000, 'x');  // larger than any buffer
  if (i == 7000) r.data = std::string(9000, 'y');    // fits an empty buffer only
  return r;
}

// Reads one row's values from the peer's row record.
Row row_of(const ROW_POINTERS& row, const std::vector<BLOB_DATA>& blobs) {
  Row r;
  // The cast must match the column's type in kColumns: integer, text, double.
  r.id = *static_cast<int32_t*>(row.value_buffers[0]);
  r.name = static_cast<char*>(row.value_buffers[1]);
  r.value = *static_cast<double*>(row.value_buffers[2]);
  // The blob holder is used again for each row, so without the indicator check a NULL would pick
  // up the bytes of an earlier row.
  if (row.indicators[3] == VK_IND_VALUE) r.data.assign(blobs[3].data, static_cast<size_t>(blobs[3].size));
  return r;
}

// The peer's side of blobs that did not travel in the buffer: a length,
// then the segments.
void read_direct_blob(Peer& p, BLOB_DATA* blob) {
  // The length must be read first because it precedes the segments on the channel. It is then
  // checked against what the segments added up to.
  const int32_t length = p.long_value();
  ASSERT_EQ(VKS_read_direct_blob(p.ch(), 0, 0, -1, blob), 0);
  EXPECT_EQ(blob->size, length);
}

// The parameter is the channel kind, 0 for native and 1 for XDR. Both ends get the same value,
// since they have to encode alike.
class Wire : public ::testing::TestWithParam<int> {};

// Goes through the table calls one by one. The script given to the peer lists the commands in the
// order the client calls follow below, so adding or moving a call means changing both halves.
TEST_P(Wire, HandshakeAndTableCalls) {
  Peer peer(GetParam());
  VK_CONNECTION* c = nullptr;
  // The attach completes before the script starts, and it already provides the worker's release,
  // which is why the release can be asked for right away.
  ASSERT_EQ(VKS_connection_attach(peer.client_fd(), GetParam(), &c), 0);
  RELEASE r{};
  ASSERT_EQ(VK_connection_get_release(c, &r), 0);
  EXPECT_EQ(r.release_number, 83002);
  EXPECT_STREQ(r.description, "test worker");

  // The script runs beside the client calls, each of which waits for its answer. Every argument
  // has to be read in full: one left on the channel would be taken for the next command.
  peer.run([](Peer& p) {
    EXPECT_EQ(p.command(), cmd::TellServerClientRelease);
    EXPECT_EQ(p.long_value(), 83002);
    // TableCreate: name, the count, the list with its own count, keyword.
    EXPECT_EQ(p.command(), cmd::TableCreate);
    EXPECT_EQ(p.text(), "owner.roads");
    int16_t n = 0;
    EXPECT_EQ(CH_read_short(p.ch(), &n), 0);
    // The reader allocates this list and the script frees it with std::free, here and again for
    // the added column.
    COLUMN_DEF* defs = nullptr;
    int16_t listed = 0;
    EXPECT_EQ(CH_read_column_def(p.ch(), &listed, &defs), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(listed, 4);
    // The entries are looked at only when the count is right; a wrong count would otherwise index
    // past the list.
    if (listed == 4) {
      EXPECT_STREQ(defs[1].name, "name");
      EXPECT_EQ(defs[1].size, 20);
      EXPECT_EQ(defs[3].type, VK_BLOB);
    }
    std::free(defs);
    EXPECT_EQ(p.text(), "DEFAULTS");
    p.answer(vak::VK_TABLE_EXISTS);
    // TableDescribe: missing, then found.
    EXPECT_EQ(p.command(), cmd::TableDescribe);
    EXPECT_EQ(p.text(), "nosuch");
    p.answer(vak::VK_TABLE_NOEXIST);
    EXPECT_EQ(p.command(), cmd::TableDescribe);
    EXPECT_EQ(p.text(), "owner.roads");
    // A successful describe is the code 0 followed by the columns. The failure above was its code
    // alone, so the client must look at the code before it reads on.
    EXPECT_EQ(CH_write_long(p.ch(), 0), 0);
    EXPECT_EQ(CH_write_column_def(p.ch(), 4, kColumns.data()), 0);
    EXPECT_EQ(CH_flush(p.ch()), 0);
    // TableDelete: mode 0 empties, 1 drops.
    for (int32_t mode : {0, 1}) {
      EXPECT_EQ(p.command(), cmd::TableDelete);
      EXPECT_EQ(p.text(), "owner.roads");
      EXPECT_EQ(p.long_value(), mode);
      p.answer(0);
    }
    EXPECT_EQ(p.command(), cmd::TableGetPermissions);
    EXPECT_EQ(p.text(), "owner.roads");
    // Two numbers go back: the code 0, then the privilege mask, which the answer call on the next
    // line sends.
    EXPECT_EQ(CH_write_long(p.ch(), 0), 0);
    p.answer(VK_PRIV_SELECT | VK_PRIV_INSERT);
    EXPECT_EQ(p.command(), cmd::TableGrantAccess);
    EXPECT_EQ(p.text(), "owner.roads");
    // The privilege mask 30 and the grant flag 1 arrive just as the caller passed them.
    EXPECT_EQ(p.long_value(), 30);
    int16_t grant = 0;
    EXPECT_EQ(CH_read_short(p.ch(), &grant), 0);
    EXPECT_EQ(grant, 1);
    EXPECT_EQ(p.text(), "public");
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::TableAddColumn);
    EXPECT_EQ(p.text(), "owner.roads");
    EXPECT_EQ(CH_read_column_def(p.ch(), &listed, &defs), 0);
    EXPECT_EQ(listed, 1);
    if (listed == 1) {
      EXPECT_STREQ(defs[0].name, "extra");
    }
    std::free(defs);
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::TableDropColumn);
    EXPECT_EQ(p.text(), "owner.roads");
    EXPECT_EQ(p.text(), "extra");
    p.answer(0);
    // The client asks for the details of an error with a command of its own. The reply is the
    // status, the native code and two texts, in that order.
    EXPECT_EQ(p.command(), cmd::GetConnectionError);
    EXPECT_EQ(CH_write_long(p.ch(), vak::VK_DBMS_ERROR), 0);
    EXPECT_EQ(CH_write_long(p.ch(), 7), 0);
    EXPECT_EQ(CH_write_string(p.ch(), "relation does not exist"), 0);
    EXPECT_EQ(CH_write_string(p.ch(), "42P01"), 0);
    EXPECT_EQ(CH_flush(p.ch()), 0);
    // VK_connection_free sends this, so the script can end only after the client has freed its
    // connection.
    EXPECT_EQ(p.command(), cmd::Shutdown);
  });

  EXPECT_EQ(VK_table_create(c, "owner.roads", 4, kColumns.data(), "DEFAULTS"), vak::VK_TABLE_EXISTS);
  int16_t n = 0;
  COLUMN_DEF* defs = nullptr;
  EXPECT_EQ(VK_table_describe(c, "nosuch", &n, &defs), vak::VK_TABLE_NOEXIST);
  // A failed describe leaves no list behind, so there is nothing to free.
  EXPECT_EQ(defs, nullptr);
  ASSERT_EQ(VK_table_describe(c, "owner.roads", &n, &defs), 0);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(defs[2].name, "value");
  EXPECT_EQ(defs[2].type, VK_DOUBLE);
  VK_table_free_descriptions(defs);
  // Truncate and delete share one command and differ only in the mode: 0 here, 1 for the next
  // call.
  EXPECT_EQ(VK_table_truncate(c, "owner.roads"), 0);
  EXPECT_EQ(VK_table_delete(c, "owner.roads"), 0);
  int32_t privileges = 0;
  EXPECT_EQ(VK_table_get_permissions(c, "owner.roads", &privileges), 0);
  EXPECT_EQ(privileges, VK_PRIV_SELECT | VK_PRIV_INSERT);
  EXPECT_EQ(VK_table_grant_access(c, "owner.roads", 30, 1, "public"), 0);
  const COLUMN_DEF extra = column("extra", VK_INTEGER, 4);
  EXPECT_EQ(VK_table_add_column(c, "owner.roads", &extra), 0);
  EXPECT_EQ(VK_table_drop_column(c, "owner.roads", "extra"), 0);
  // Names that do not fit the worker's room are refused before anything is
  // sent (the peer would read them as the next command otherwise).
  const std::string long_name(200, 't');
  EXPECT_EQ(VK_table_describe(c, long_name.c_str(), &n, &defs), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(VK_table_create(c, long_name.c_str(), 4, kColumns.data(), ""), vak::VK_INVALID_PARAM_VALUE);
  // Column names have their own, smaller limit: 40 characters are refused even though the table
  // name is fine.
  EXPECT_EQ(VK_table_drop_column(c, "t", std::string(40, 'c').c_str()), vak::VK_INVALID_PARAM_VALUE);
  VK_ERROR e{};
  // The refusals just above were decided in the client. This call goes to the worker, and the
  // script still finds the command it expects next, which shows that they sent nothing.
  ASSERT_EQ(VK_connection_get_ext_error(c, &e), 0);
  EXPECT_EQ(e.status, -51);
  EXPECT_EQ(e.native_code, 7);
  EXPECT_STREQ(e.message, "relation does not exist");
  EXPECT_STREQ(e.message2, "42P01");
  EXPECT_EQ(VK_connection_free(c), 0);
  // Joined only after the connection is freed; the script would otherwise still be waiting for its
  // Shutdown.
  peer.join();
}

// 10,000 rows inserted buffered and fetched back through many buffers.
TEST_P(Wire, BufferedInsertAndFetchRoundTrip) {
  constexpr int kRows = 10000;
  Peer peer(GetParam());
  VK_CONNECTION* c = nullptr;
  ASSERT_EQ(VKS_connection_attach(peer.client_fd(), GetParam(), &c), 0);
  // Filled by the script and compared by the test after the join, so the two never use it at the
  // same time. The same goes for the counters below.
  std::vector<Row> received;
  int buffers = 0, out_of_band = 0, after_buffer = 0;

  peer.run([&](Peer& p) {
    EXPECT_EQ(p.command(), cmd::TellServerClientRelease);
    EXPECT_EQ(p.long_value(), 83002);
    EXPECT_EQ(p.command(), cmd::CreateStream);
    // Id 3; buffers of 8,192 bytes, filled up to 4,096 bytes or 100 rows.
    for (int32_t v : {3, 4096, 8192, 100, 0}) EXPECT_EQ(CH_write_long(p.ch(), v), 0);
    EXPECT_EQ(CH_flush(p.ch()), 0);

    EXPECT_EQ(p.command(), cmd::InsertTable);
    EXPECT_EQ(p.long_value(), 3);
    EXPECT_EQ(p.text(), "roads");
    int16_t n = 0;
    EXPECT_EQ(CH_read_short(p.ch(), &n), 0);
    EXPECT_EQ(n, 4);
    // The names come one by one after their count, in the order the caller gave them.
    for (int16_t i = 0; i < n; ++i) EXPECT_EQ(p.text(), kColumns[static_cast<size_t>(i)].name);
    EXPECT_EQ(CH_write_long(p.ch(), 0), 0);
    EXPECT_EQ(CH_write_long(p.ch(), 0), 0);  // no registration
    EXPECT_EQ(CH_write_column_def(p.ch(), 4, kColumns.data()), 0);
    EXPECT_EQ(CH_flush(p.ch()), 0);
    EXPECT_EQ(p.command(), cmd::SetWriteMode);
    EXPECT_EQ(p.long_value(), 3);
    EXPECT_EQ(p.long_value(), 1);
    p.answer(0);

    // The rows, a buffer per ExecuteInsertTable until FlushBufferedWrites.
    ROW_POINTERS row{};
    // A copy, because the row record wants a pointer it may write through and kColumns is
    // constant.
    std::vector<COLUMN_DEF> cols = kColumns;
    row.column_count = 4;
    row.columns = cols.data();
    EXPECT_EQ(VKS_allocate_row_pointers(&row, 0), 0);
    STREAM_BUFFER* sb = nullptr;
    // The limits must be those announced in the reply to CreateStream: 4,096 bytes, 8,192 bytes
    // and 100 rows.
    EXPECT_EQ(SB_init(SB_READ_BUFFER, 4096, 8192, 100, p.kind(), &sb), 0);
    // One holder per column, so that a column's index finds its blob. Only the last, the blob
    // column, is ever filled, and its memory is freed at the end of the script.
    std::vector<BLOB_DATA> blobs(4, BLOB_DATA{0, nullptr});
    bool done = false;
    while (!done) {
      const int32_t code = p.command();
      EXPECT_TRUE(code == cmd::ExecuteInsertTable || code == cmd::FlushBufferedWrites) << code;
      // After an unexpected command the rest of the bytes can't be read in step, so the script
      // stops instead of reporting a flood of false failures.
      if (code != cmd::ExecuteInsertTable && code != cmd::FlushBufferedWrites) return;
      // The flush carries a buffer of rows too, so it is handled like the others and ends the loop
      // only afterwards.
      done = code == cmd::FlushBufferedWrites;
      EXPECT_EQ(p.long_value(), 3);
      p.answer(0);  // nothing pending: the buffer may come
      EXPECT_EQ(SB_receive_buffer(p.ch(), sb), 0);
      ++buffers;
      // The buffer is only a mark in this case: the row itself follows on the channel, then its
      // blob, if it has one. There are no rows to take from the buffer, hence the continue.
      if (SB_is_out_of_band(sb) == 1) {
        ++out_of_band;
        EXPECT_EQ(VKS_read_out_of_band_row(p.ch(), &row, 1), 0);
        if (row.indicators[3] == VK_IND_VALUE) read_direct_blob(p, &blobs[3]);
        received.push_back(row_of(row, blobs));
        continue;
      }
      int rc;
      while ((rc = SB_get_row(sb, &row)) == 0) {
        if (row.indicators[3] == VK_IND_VALUE) {
          // A blob either lies in the buffer with its row or follows on the channel. It has to be
          // read before the loop goes on, because the next bytes on the channel are the next
          // command.
          const int b = SB_get_blob(sb, &row, 3, &blobs[3]);
          if (b == vak::VK_BLOB_NOT_IN_BUFFER) {
            ++after_buffer;
            read_direct_blob(p, &blobs[3]);
          } else {
            EXPECT_EQ(b, 0);
          }
        }
        received.push_back(row_of(row, blobs));
      }
      // A drained buffer means that more rows will come; only the buffer sent with the flush
      // reports that the rows are finished.
      EXPECT_EQ(rc, done ? vak::VK_FINISHED : vak::VK_BUFFER_DRAINED);
      // The flush gets two answers: the one before its buffer and this one after the rows have
      // been read.
      if (done) p.answer(0);  // the final code
    }

    // The query: PrepareSql, ExecuteSql, then NextBuffer until the last.
    EXPECT_EQ(p.command(), cmd::PrepareSql);
    EXPECT_EQ(p.long_value(), 3);
    EXPECT_EQ(p.text(), "SELECT id, name, value, data FROM roads ORDER BY id");
    EXPECT_EQ(CH_write_long(p.ch(), 0), 0);
    EXPECT_EQ(CH_write_column_def(p.ch(), 4, kColumns.data()), 0);
    EXPECT_EQ(CH_flush(p.ch()), 0);
    EXPECT_EQ(p.command(), cmd::ExecuteSql);
    EXPECT_EQ(p.long_value(), 3);
    p.answer(0);
    STREAM_BUFFER* out = nullptr;
    EXPECT_EQ(SB_init(SB_WRITE_BUFFER, 4096, 8192, 100, p.kind(), &out), 0);
    // The first row not yet sent. It lives outside the loop, so each NextBuffer goes on where the
    // last one stopped.
    size_t next = 0;
    ROW_POINTERS send_row{};
    send_row.column_count = 4;
    send_row.columns = cols.data();
    EXPECT_EQ(VKS_allocate_row_pointers(&send_row, 0), 0);
    // The script sends back the rows it received, not newly made ones, so the rows the client
    // fetches have crossed the wire in both directions.
    std::vector<Row> copy = received;
    while (true) {
      EXPECT_EQ(p.command(), cmd::NextBuffer);
      EXPECT_EQ(p.long_value(), 3);
      // The one write buffer serves every NextBuffer, so the rows already sent must be cleared
      // from it first.
      SB_reset(out);
      bool blob_sent_apart = false;
      // Holds the index in `copy` of the row whose blob goes apart, not a column number.
      int32_t apart_column = -1;
      while (next < copy.size()) {
        Row& r = copy[next];
        // The record points at the row's own members and copies nothing, so `copy` must not change
        // while a row is being put.
        send_row.values[0] = &r.id;
        send_row.values[1] = r.name.data();
        send_row.values[2] = &r.value;
        send_row.indicators[0] = send_row.indicators[1] = send_row.indicators[2] = VK_IND_VALUE;
        send_row.indicators[3] = r.data.empty() ? VK_IND_NULL : VK_IND_VALUE;
        const int rc = SB_put_row(&send_row, 1, out);
        // The row did not go in and `next` has not moved, so the same row opens the next buffer.
        if (rc == vak::VK_BUFFER_FULL) break;
        if (rc == vak::VK_ROW_OUT_OF_BAND) {
          // A row goes out of band only from an empty buffer; with rows already in it, the buffer
          // would have been reported full first.
          EXPECT_EQ(out->object_count, 0);
          break;
        }
        // Moved on before the blob is tried. If the blob then does not fit, its row has still gone
        // into this buffer and is next - 1.
        ++next;
        if (rc == vak::VK_ROW_BLOBS_FOLLOW && !r.data.empty()) {
          const int b =
              SB_put_blob(static_cast<int32_t>(r.data.size()), r.data.data(), 3, SB_LAST_PIECE, out);
          if (b == vak::VK_BUFFER_FULL) {  // the client asks for it with SendBlob
            blob_sent_apart = true;
            apart_column = static_cast<int32_t>(next - 1);
            break;
          }
          EXPECT_EQ(b, 0);
        }
      }
      // The marked buffer goes first, then the row straight on the channel. `next` still points at
      // that row, because the loop above stopped before counting it.
      if (out->out_of_band) {
        EXPECT_EQ(SB_send_buffer(p.ch(), out), 0);
        Row& r = copy[next++];
        send_row.values[0] = &r.id;
        send_row.values[1] = r.name.data();
        send_row.values[2] = &r.value;
        EXPECT_EQ(VKS_write_out_of_band_row(p.ch(), &send_row), vak::VK_ROW_BLOBS_FOLLOW);
        EXPECT_EQ(CH_flush(p.ch()), 0);
        apart_column = static_cast<int32_t>(next - 1);
        blob_sent_apart = true;
      } else {
        // The mark must be set before sending, since the client reads it from the buffer to know
        // that it should not ask for another.
        if (next == copy.size()) SB_set_last_buffer(out);
        EXPECT_EQ(SB_send_buffer(p.ch(), out), 0);
      }
      if (blob_sent_apart) {
        EXPECT_EQ(p.command(), cmd::SendBlob);
        EXPECT_EQ(p.long_value(), 3);
        int16_t col = 0;
        EXPECT_EQ(CH_read_short(p.ch(), &col), 0);
        // Columns count from 0 on the wire, so the blob is 3 here, while the client's bind calls
        // count from 1 and name it 4.
        EXPECT_EQ(col, 3);
        const std::string& d = copy[static_cast<size_t>(apart_column)].data;
        // The cast is needed because BLOB_DATA has a writable pointer; the call here only sends
        // the bytes.
        const BLOB_DATA blob{static_cast<int32_t>(d.size()), const_cast<char*>(d.data())};
        EXPECT_EQ(VKS_write_direct_blob(p.ch(), &blob), 0);
        EXPECT_EQ(CH_flush(p.ch()), 0);
        if (next == copy.size()) {  // the last row went apart: an empty last buffer ends it
          EXPECT_EQ(p.command(), cmd::NextBuffer);
          EXPECT_EQ(p.long_value(), 3);
          SB_reset(out);
          SB_set_last_buffer(out);
          EXPECT_EQ(SB_send_buffer(p.ch(), out), 0);
          break;
        }
      }
      if (out->last) break;
    }
    // These still point into the rows of `copy`. They are set to null so that the record is freed
    // without pointers to memory it does not own.
    for (auto& send_value : {0, 1, 2}) send_row.values[send_value] = nullptr;
    VKS_free_row_pointers(&send_row);
    SB_free(out);
    SB_free(sb);
    VKS_free_row_pointers(&row);
    std::free(blobs[3].data);
    EXPECT_EQ(p.command(), cmd::DeleteStream);
    EXPECT_EQ(p.long_value(), 3);
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::Shutdown);
  });

  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c, &s), 0);
  const char* names[] = {"id", "name", "value", "data"};
  ASSERT_EQ(VK_stream_insert_table(s, "roads", 4, names), 0);
  ASSERT_EQ(VK_stream_set_write_mode(s, 1), 0);
  // Bound once and read again at every execute, so the loop only has to change these variables.
  int32_t id = 0;
  // The 20 characters of the column and a terminator.
  char name[21] = "";
  double value = 0;
  BLOB_DATA blob{0, nullptr};
  // Only the blob can be NULL in these rows, so it alone gets an indicator; the other columns pass
  // null for theirs.
  int16_t blob_indicator = VK_IND_VALUE;
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, name, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 3, &value, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 4, &blob, &blob_indicator), 0);
  // Bind positions run from 1 to 4 here, so 5 is just past the last column.
  EXPECT_EQ(VK_stream_bind_input_column(s, 5, &id, nullptr), vak::VK_INVALID_PARAM_VALUE);
  std::vector<Row> sent;
  for (int i = 0; i < kRows; ++i) {
    Row r = make_row(i);
    id = r.id;
    std::snprintf(name, sizeof name, "%s", r.name.c_str());
    value = r.value;
    blob_indicator = r.data.empty() ? VK_IND_NULL : VK_IND_VALUE;
    blob.size = static_cast<int32_t>(r.data.size());
    // Points into `r`, which ends with this turn of the loop, so the execute must be done with the
    // bytes before it returns.
    blob.data = r.data.data();
    ASSERT_EQ(VK_stream_execute(s), 0) << i;
    sent.push_back(r);
  }
  // Sends the rows still waiting in the client's buffer; the script leaves its receiving loop only
  // on this command.
  ASSERT_EQ(VK_stream_flush_buffered_writes(s), 0);

  // The same stream now turns from inserting to querying, so the script sees no new CreateStream.
  ASSERT_EQ(VK_stream_prepare_sql(s, "SELECT id, name, value, data FROM roads ORDER BY id"), 0);
  int16_t count = 0;
  ASSERT_EQ(VK_stream_num_result_columns(s, &count), 0);
  ASSERT_EQ(count, 4);
  int16_t indicators[4] = {};
  // Starts empty: the library allocates the room and uses it for all the rows, and the test frees
  // it once after the last fetch.
  BLOB_DATA out_blob{0, nullptr};
  // The variables that fed the insert now receive the results, so each fetch overwrites them.
  ASSERT_EQ(VK_stream_bind_output_column(s, 1, &id, &indicators[0]), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 2, name, &indicators[1]), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 3, &value, &indicators[2]), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 4, &out_blob, &indicators[3]), 0);
  ASSERT_EQ(VK_stream_execute(s), 0);
  std::vector<Row> fetched;
  int rc;
  while ((rc = VK_stream_fetch(s)) == 0) {
    Row r{id, name, value, ""};
    // On a NULL the holder may still have the bytes of an earlier row, so the indicator decides.
    if (indicators[3] == VK_IND_VALUE) r.data.assign(out_blob.data, static_cast<size_t>(out_blob.size));
    int32_t again = 0;
    // Reading a column by number must agree with the variable bound to it.
    EXPECT_EQ(VK_stream_get_integer(s, 1, &again), 0);
    EXPECT_EQ(again, r.id);
    fetched.push_back(r);
  }
  EXPECT_EQ(rc, vak::VK_FINISHED);
  // Fetching past the end repeats the answer without asking the worker: the script's next command
  // is DeleteStream.
  EXPECT_EQ(VK_stream_fetch(s), vak::VK_FINISHED);
  std::free(out_blob.data);
  EXPECT_EQ(VK_stream_free(s), 0);
  EXPECT_EQ(VK_connection_free(c), 0);
  // The join must come before the comparisons, because the script is what fills `received` and the
  // counters.
  peer.join();

  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
  EXPECT_TRUE(fetched == sent);
  // At 100 rows a buffer, 10,000 rows need at least 100 buffers, so this bound only proves that
  // the rows did not travel in a few large ones.
  EXPECT_GT(buffers, 10);
  EXPECT_EQ(out_of_band, 0);   // a row is out of band only when its values fit no buffer
  EXPECT_GE(after_buffer, 2);  // the blobs of rows 4998 and 7000 follow their buffers
}

// Single-row writes, updates of no row, deletes of none, stream errors.
TEST_P(Wire, UpdatesDeletesAndStreamErrors) {
  // The first part of the script refuses a stream, and everything after it uses stream 1. The
  // client's own refusals in between send nothing, so they do not appear in the script.
  Peer peer(GetParam());
  VK_CONNECTION* c = nullptr;
  ASSERT_EQ(VKS_connection_attach(peer.client_fd(), GetParam(), &c), 0);
  peer.run([](Peer& p) {
    EXPECT_EQ(p.command(), cmd::TellServerClientRelease);
    EXPECT_EQ(p.long_value(), 83002);
    EXPECT_EQ(p.command(), cmd::CreateStream);
    p.answer(-12);  // no stream: the code alone
    EXPECT_EQ(p.command(), cmd::CreateStream);
    for (int32_t v : {1, 4096, 8192, 100, 0}) EXPECT_EQ(CH_write_long(p.ch(), v), 0);
    EXPECT_EQ(CH_flush(p.ch()), 0);
    EXPECT_EQ(p.command(), cmd::UpdateTable);
    EXPECT_EQ(p.long_value(), 1);
    EXPECT_EQ(p.text(), "roads");
    int16_t n = 0;
    EXPECT_EQ(CH_read_short(p.ch(), &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(p.text(), "name");
    EXPECT_EQ(p.text(), "id = 99");
    EXPECT_EQ(CH_write_long(p.ch(), 0), 0);
    // Only the definition of the column being updated comes back, so the row that follows has one
    // value.
    EXPECT_EQ(CH_write_column_def(p.ch(), 1, &kColumns[1]), 0);
    EXPECT_EQ(CH_flush(p.ch()), 0);
    EXPECT_EQ(p.command(), cmd::ExecuteUpdateTable);
    EXPECT_EQ(p.long_value(), 1);
    ROW_POINTERS row{};
    std::vector<COLUMN_DEF> cols = {kColumns[1]};
    row.column_count = 1;
    row.columns = cols.data();
    EXPECT_EQ(VKS_allocate_row_pointers(&row, 0), 0);
    // An update sends its row straight on the channel, in the same form as an out-of-band row,
    // without a stream buffer.
    EXPECT_EQ(VKS_read_out_of_band_row(p.ch(), &row, 1), 0);
    EXPECT_EQ(row.indicators[0], VK_IND_VALUE);
    EXPECT_STREQ(static_cast<char*>(row.value_buffers[0]), "renamed");
    VKS_free_row_pointers(&row);
    p.answer(vak::VK_NO_ROWS_UPDATED);
    EXPECT_EQ(p.command(), cmd::StreamDeleteWhere);
    EXPECT_EQ(p.long_value(), 1);
    EXPECT_EQ(p.text(), "roads");
    EXPECT_EQ(p.text(), "id < 0");
    p.answer(vak::VK_NO_ROWS_DELETED);
    EXPECT_EQ(p.command(), cmd::StreamSetState);
    EXPECT_EQ(p.long_value(), 1);
    // The three numbers after the stream id are the caller's arguments, in the same order.
    EXPECT_EQ(p.long_value(), 5);
    EXPECT_EQ(p.long_value(), -1);
    EXPECT_EQ(p.long_value(), 0);
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::UpdateSdoDimTable);
    EXPECT_EQ(p.long_value(), 1);
    char* table = nullptr;
    // This text comes with a length of its own and in memory the reader allocates, so it is freed
    // by hand.
    EXPECT_EQ(CH_read_dynamic_string(p.ch(), &table), 0);
    EXPECT_STREQ(table, "roads");
    std::free(table);
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::QueryLayer);
    EXPECT_EQ(p.long_value(), 1);
    EXPECT_EQ(CH_read_short(p.ch(), &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(p.text(), "id");
    VK_SQL_CONSTRUCT construct{};
    EXPECT_EQ(CH_read_construct(p.ch(), &construct), 0);
    EXPECT_EQ(construct.num_tables, 1);
    if (construct.num_tables == 1) {
      EXPECT_STREQ(construct.tables[0], "nosuch");
    }
    EXPECT_STREQ(construct.where_clause, "id > 1");
    CH_free_construct(&construct);
    // A refused query answers with its code alone; no column definitions follow.
    p.answer(vak::VK_TABLE_NOEXIST);
    EXPECT_EQ(p.command(), cmd::GetstreamError);
    EXPECT_EQ(p.long_value(), 1);
    EXPECT_EQ(CH_write_long(p.ch(), -51), 0);
    EXPECT_EQ(CH_write_long(p.ch(), 1), 0);
    EXPECT_EQ(CH_write_string(p.ch(), "no such table"), 0);
    EXPECT_EQ(CH_write_string(p.ch(), "42P01"), 0);
    EXPECT_EQ(CH_flush(p.ch()), 0);
    EXPECT_EQ(p.command(), cmd::CloseStream);
    EXPECT_EQ(p.long_value(), 1);
    // The stream id and the second argument of VK_stream_close happen to be 1 both; this is the
    // argument.
    EXPECT_EQ(p.long_value(), 1);
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::DeleteStream);
    EXPECT_EQ(p.long_value(), 1);
    p.answer(0);
    EXPECT_EQ(p.command(), cmd::Shutdown);
  });
  VK_STREAM* s = nullptr;
  EXPECT_EQ(VK_stream_create(c, &s), -12);
  // A refused stream leaves the pointer null, so the same variable can be used for the next try.
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(VK_stream_create(c, &s), 0);
  const char* set[] = {"name"};
  ASSERT_EQ(VK_stream_update_table(s, "roads", 1, set, "id = 99"), 0);
  // 25 characters, while the column takes 20. The array is larger than the text so that the width
  // of the column is what refuses it.
  char name[40] = "a text longer than twenty";
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, name, nullptr), 0);
  EXPECT_EQ(VK_stream_execute(s), vak::VK_INVALID_PARAM_VALUE);  // wider than the column: nothing sent
  std::snprintf(name, sizeof name, "renamed");
  // The binding still holds, so the new text in the same array is what goes out. The script finds
  // "renamed" as the first and only row.
  EXPECT_EQ(VK_stream_execute(s), vak::VK_NO_ROWS_UPDATED);
  EXPECT_EQ(VK_stream_delete_from_table(s, "roads", "id < 0"), vak::VK_NO_ROWS_DELETED);
  EXPECT_EQ(VK_stream_set_state(s, 5, -1, 0), 0);
  EXPECT_EQ(VK_stream_update_sdodim_table(s, "roads"), 0);
  VK_SQL_CONSTRUCT* construct = nullptr;
  ASSERT_EQ(VK_sql_construct_alloc(1, &construct), 0);
  ASSERT_EQ(VK_sql_construct_set_table(construct, 0, "nosuch"), 0);
  // The construct was made for one table, so 0 is its only index.
  EXPECT_EQ(VK_sql_construct_set_table(construct, 1, "x"), vak::VK_INVALID_PARAM_VALUE);
  ASSERT_EQ(VK_sql_construct_set_where(construct, "id > 1"), 0);
  const char* cols[] = {"id"};
  EXPECT_EQ(VK_stream_query(s, 1, cols, construct), vak::VK_TABLE_NOEXIST);
  VK_sql_construct_free(construct);
  EXPECT_EQ(VK_stream_fetch(s), vak::VK_INVALID_PARAM_VALUE);  // nothing ran
  VK_ERROR e{};
  // The worker's details of the refused query can still be read, although the fetch in between
  // failed in the client.
  ASSERT_EQ(VK_stream_get_ext_error(s, &e), 0);
  EXPECT_EQ(e.status, -51);
  EXPECT_STREQ(e.message, "no such table");
  EXPECT_STREQ(e.message2, "42P01");
  EXPECT_EQ(VK_stream_close(s, 1), 0);
  EXPECT_EQ(VK_stream_free(s), 0);
  EXPECT_EQ(VK_connection_free(c), 0);
  peer.join();
}

// A worker that goes away mid-reply leaves the connection lost, not hung
// or out of step.
TEST_P(Wire, ALostWorkerGivesNetworkFailures) {
  // The peer promises a reply with the code 0 and closes before the two values, so the client has
  // to notice the loss in the middle of reading.
  Peer peer(GetParam());
  VK_CONNECTION* c = nullptr;
  ASSERT_EQ(VKS_connection_attach(peer.client_fd(), GetParam(), &c), 0);
  peer.run([](Peer& p) {
    EXPECT_EQ(p.command(), cmd::TellServerClientRelease);
    EXPECT_EQ(p.long_value(), 83002);
    EXPECT_EQ(p.command(), cmd::GetDbmsInfo);
    EXPECT_EQ(CH_write_long(p.ch(), 0), 0);  // the code, then nothing
    EXPECT_EQ(CH_flush(p.ch()), 0);
    ::shutdown(p.fd(), SHUT_RDWR);
  });
  int32_t id = 0, properties = 0;
  // The 0 already received must not count as success, since the values after it never came.
  EXPECT_EQ(VK_connection_get_dbms_info(c, &id, &properties), vak::VK_NET_FAILURE);
  peer.join();
  // The peer is gone by now, so a later call has to fail at once as well.
  EXPECT_EQ(VK_connection_start_transaction(c), vak::VK_NET_FAILURE);
  // Freeing still succeeds: giving back the client's own memory does not depend on the worker.
  EXPECT_EQ(VK_connection_free(c), 0);
}

// Constraints go as one statement built from checked names only.
TEST_P(Wire, ConstraintsAreStatementsOfCheckedNames) {
  Peer peer(GetParam());
  VK_CONNECTION* c = nullptr;
  ASSERT_EQ(VKS_connection_attach(peer.client_fd(), GetParam(), &c), 0);
  // Collected by the script and compared after the join, so the exact text of each statement is
  // checked.
  std::vector<std::string> statements;
  peer.run([&](Peer& p) {
    EXPECT_EQ(p.command(), cmd::TellServerClientRelease);
    EXPECT_EQ(p.long_value(), 83002);
    // Each constraint call uses a stream of its own, from CreateStream to DeleteStream. Three
    // turns match the three calls that get through; a statement from a refused call would break
    // the order.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(p.command(), cmd::CreateStream);
      for (int32_t v : {i + 1, 4096, 8192, 100, 0}) EXPECT_EQ(CH_write_long(p.ch(), v), 0);
      EXPECT_EQ(CH_flush(p.ch()), 0);
      EXPECT_EQ(p.command(), cmd::PrepareSql);
      EXPECT_EQ(p.long_value(), i + 1);
      statements.push_back(p.text());
      EXPECT_EQ(CH_write_long(p.ch(), 0), 0);
      EXPECT_EQ(CH_write_column_def(p.ch(), 0, nullptr), 0);  // no result columns
      EXPECT_EQ(CH_flush(p.ch()), 0);
      EXPECT_EQ(p.command(), cmd::ExecuteSql);
      EXPECT_EQ(p.long_value(), i + 1);
      // The third statement fails, yet its stream is still deleted, and the caller gets this code
      // and not the 0 of the deletion.
      p.answer(i == 2 ? vak::VK_DBMS_ERROR : 0);
      EXPECT_EQ(p.command(), cmd::DeleteStream);
      EXPECT_EQ(p.long_value(), i + 1);
      p.answer(0);
    }
    EXPECT_EQ(p.command(), cmd::Shutdown);
  });
  const char* key[] = {"id"};
  const char* pair[] = {"name", "owner"};
  // The keyword is accepted but has no place in the statement, as the first comparison below
  // shows.
  EXPECT_EQ(VK_table_create_primarykey_constraint(c, "vak.fst_release", 1, key, "fst_release_pk",
                                                  "DATA_DICTIONARY"),
            0);
  // The database before the colon is dropped: the statement names vak.fst_items only.
  EXPECT_EQ(
      VK_table_create_unique_constraint(c, "db:vak.fst_items", 2, pair, "fst_items_uk", "DATA_DICTIONARY"),
      0);
  // Anything but plain names is refused before a statement is made.
  const char* bad[] = {"id) ; DROP TABLE vak.version; --"};
  // A column, a table and a constraint name are each tried with more than a plain name in them,
  // since all three are put into the statement as text.
  EXPECT_EQ(VK_table_create_unique_constraint(c, "vak.t", 1, bad, "c1", ""), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(VK_table_delete_constraint(c, "vak.t; DROP TABLE x", "c1"), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(VK_table_delete_constraint(c, "vak.t", "c1 CASCADE"), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(VK_table_delete_constraint(c, "vak.fst_items", "fst_items_uk"), vak::VK_DBMS_ERROR);
  EXPECT_EQ(VK_connection_free(c), 0);
  peer.join();
  // Fatal, because the lines below index the vector.
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0], "ALTER TABLE vak.fst_release ADD CONSTRAINT fst_release_pk PRIMARY KEY (id)");
  EXPECT_EQ(statements[1], "ALTER TABLE vak.fst_items ADD CONSTRAINT fst_items_uk UNIQUE (name, owner)");
  EXPECT_EQ(statements[2], "ALTER TABLE vak.fst_items DROP CONSTRAINT fst_items_uk");
}

// Registrations and layers: the records as the protocol writes them; the
// layer's database name arrives behind a blank and is given back without it.
TEST_P(Wire, RegistrationAndLayerLookups) {
  Peer peer(GetParam());
  VK_CONNECTION* c = nullptr;
  ASSERT_EQ(VKS_connection_attach(peer.client_fd(), GetParam(), &c), 0);
  peer.run([](Peer& p) {
    EXPECT_EQ(p.command(), cmd::TellServerClientRelease);
    EXPECT_EQ(p.long_value(), 83002);
    EXPECT_EQ(p.command(), cmd::RegistrationGetByName);
    EXPECT_EQ(p.text(), "vak.roads");
    REGISTRATION r{};
    // Four bytes, the three letters and the terminator, mark the record as a registration.
    std::memcpy(r.tag, "ReG", 4);
    r.registration_id = 12;
    std::snprintf(r.table_name, sizeof r.table_name, "roads");
    std::snprintf(r.rowid_column, sizeof r.rowid_column, "objectid");
    r.object_flags = 0x6;
    EXPECT_EQ(CH_write_long(p.ch(), 0), 0);
    EXPECT_EQ(CH_write_registration(p.ch(), &r), 0);
    EXPECT_EQ(CH_flush(p.ch()), 0);
    EXPECT_EQ(p.command(), cmd::RegistrationGetById);
    EXPECT_EQ(p.long_value(), 99);
    // An unknown id is answered with the code alone, and the client returns it unchanged.
    p.answer(-220);
    EXPECT_EQ(p.command(), cmd::GetFeatureTypeByName);
    EXPECT_EQ(p.text(), "vak.roads");
    EXPECT_EQ(p.text(), "shape");
    LAYER l{};
    l.layer_id = 4;
    // The blank and 30 letters: the client must remove the blank without losing the last letter.
    std::snprintf(l.database_name, sizeof l.database_name, " %s", std::string(30, 'd').c_str());
    std::snprintf(l.table_name, sizeof l.table_name, "roads");
    std::snprintf(l.spatial_column, sizeof l.spatial_column, "shape");
    // The layer is written together with its coordinate reference, so it needs a real one, which
    // the script frees again after sending.
    EXPECT_EQ(FgCoordRefCreate(&l.coordref), 0);
    EXPECT_EQ(CH_write_long(p.ch(), 0), 0);
    EXPECT_EQ(CH_write_layer(p.ch(), &l), 0);
    EXPECT_EQ(CH_flush(p.ch()), 0);
    FgCoordRefFree(l.coordref);
    EXPECT_EQ(p.command(), cmd::Shutdown);
  });
  REGISTRATION r{};
  ASSERT_EQ(VK_registration_get_info(c, "vak.roads", &r), 0);
  EXPECT_EQ(r.registration_id, 12);
  EXPECT_STREQ(r.rowid_column, "objectid");
  EXPECT_EQ(r.object_flags, 0x6);
  EXPECT_EQ(VK_registration_get_info_by_id(c, 99, &r), -220);
  LAYER l{};
  ASSERT_EQ(VK_layer_get_info(c, "vak.roads", "shape", &l), 0);
  EXPECT_EQ(l.layer_id, 4);
  EXPECT_EQ(std::string(l.database_name), std::string(30, 'd'));
  EXPECT_STREQ(l.spatial_column, "shape");
  // The client's record gets a reference of its own while reading, although it started as null.
  EXPECT_NE(l.coordref, nullptr);
  // Frees what the record holds, not the record, which is a local variable. The null pointer
  // afterwards shows that the reference is no longer held.
  VK_layer_free_info(&l);
  EXPECT_EQ(l.coordref, nullptr);
  EXPECT_EQ(VK_connection_free(c), 0);
  peer.join();
}

// Runs every Wire test once per channel kind, with names that end in Native or Xdr.
INSTANTIATE_TEST_SUITE_P(BothChannelKinds, Wire, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Native" : "Xdr"; });

// A name reads as [database:][owner.]table, and a third part after the dots is the column. Each
// accepted text must join back to itself; a refused one leaves all four parts empty.
TEST(QualifiedNames, SplitAndJoin) {
  struct Case {
    const char* text;
    int rc;
    const char *database, *owner, *table, *column;
  };
  // One part is the table, two are owner and table, three add the column, and a fourth is refused.
  // Empty parts, a second colon and blanks are refused as well.
  const Case cases[] = {
      {"roads", 0, "", "", "roads", ""},
      {"vak.roads", 0, "", "vak", "roads", ""},
      {"db:vak.roads", 0, "db", "vak", "roads", ""},
      {"db:vak.roads.shape", 0, "db", "vak", "roads", "shape"},
      {"a.b.c.d", -66, "", "", "", ""},
      {"vak..roads", -66, "", "", "", ""},
      {":roads", -66, "", "", "", ""},
      {"a:b:c", -66, "", "", "", ""},
      {"vak.ro ads", -66, "", "", "", ""},
      {"", -66, "", "", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    char db[VK_DATABASE_NAME_SIZE], owner[VK_OWNER_NAME_SIZE], table[VK_TABLE_NAME_SIZE],
        col[VK_COLUMN_NAME_SIZE];
    EXPECT_EQ(VK_table_parse_qualified_name(k.text, db, owner, table, col), k.rc);
    EXPECT_STREQ(db, k.database);
    EXPECT_STREQ(owner, k.owner);
    EXPECT_STREQ(table, k.table);
    EXPECT_STREQ(col, k.column);
    // Refused names have no parts to join, so only accepted ones go back.
    if (k.rc == 0) {
      char joined[VK_QUALIFIED_NAME_SIZE];
      ASSERT_EQ(VK_table_make_qualified_name(db, owner, table, col, joined, sizeof joined), 0);
      EXPECT_STREQ(joined, k.text);
    }
  }
  char db[VK_DATABASE_NAME_SIZE], owner[VK_OWNER_NAME_SIZE], table[VK_TABLE_NAME_SIZE],
      col[VK_COLUMN_NAME_SIZE];
  // As many letters as the table field has bytes, which leaves no room for the terminator.
  const std::string too_long = "vak." + std::string(VK_TABLE_NAME_SIZE, 't');
  EXPECT_EQ(VK_table_parse_qualified_name(too_long.c_str(), db, owner, table, col), -66);
  // The owner "vak" was fine by itself, but a refusal gives back no part at all.
  EXPECT_STREQ(owner, "");
  char small[8];
  // "db:vak.roads" needs 13 bytes with its terminator and there are 8, so the result is empty, not
  // a shortened name that could mean another table.
  EXPECT_EQ(VK_table_make_qualified_name("db", "vak", "roads", nullptr, small, sizeof small), -66);
  EXPECT_STREQ(small, "");
  // A name without a table is refused whatever the other parts hold.
  EXPECT_EQ(VK_table_make_qualified_name("db", "vak", "", nullptr, small, sizeof small), -66);
}

}  // namespace
