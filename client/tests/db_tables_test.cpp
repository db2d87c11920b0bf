// Tables and streams end to end in both channel kinds: a real portierd, real
// workers and the real database. Create and describe, 10,000 rows written
// buffered and read back equal, blobs of every size read back whole, the
// statuses of a missing table, an update of no row and a delete of none.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/stream.h"
#include "client/table.h"
#include "portierd_instance.h"
#include "svrsys/status.h"
#include "test_tables.h"

namespace {

using vak::client_test::column;

// Expected and received rows share this type, so a round trip is compared field by field. An empty
// string can stand for NULL because make_row gives every non-NULL blob at least one byte.
struct Row {
  int32_t id = 0;
  std::string name;
  double value = 0;
  std::string data;  // empty: NULL
};

// Every 7th row has no blob; blobs grow up to a few kilobytes so that some
// rows do not fit a stream buffer with others.
Row make_row(int i) {
  // Multiples of 0.25 are exact in binary and need at most two decimals, so the values can later
  // be compared with plain equality.
  Row r{i, "row " + std::to_string(i), i * 0.25, ""};
  // Row 1 gets 1 + 37 = 38 bytes of 'b', row 81 gets 1 + 2997 = 2998 bytes, and row 82 wraps round
  // to 1 + 34 = 35. Row 7 stays empty and is sent as NULL.
  if (i % 7 != 0) r.data.assign(static_cast<size_t>(1 + (i * 37) % 3000), static_cast<char>('a' + i % 26));
  return r;
}

// Each test runs once for each channel kind, with a connection of its own and table names that end
// in the kind.
class Tables : public vak::client_test::Instance, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    Instance::SetUp();
    ::setenv("VAKCHANNEL", GetParam(), 1);
    // VAKCHANNEL is set before the connect, so that the connection is made under the channel kind
    // of this run.
    VK_ERROR error{};
    ASSERT_EQ(VK_connection_create("127.0.0.1", service(), "", "vak", password(), &error, &c_), 0)
        << error.status << " " << error.message;
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that failed, and then the connection may never have been
    // made.
    if (c_ != nullptr) VK_connection_free(c_);
    ::unsetenv("VAKCHANNEL");
  }
  // The table's name for this channel kind, so both kinds start afresh.
  std::string name(const char* base) const { return std::string(base) + "_" + GetParam(); }
  // Opened by SetUp and freed by TearDown; the tests borrow it and must free their streams
  // themselves.
  VK_CONNECTION* c_ = nullptr;
};

TEST_P(Tables, CreateDescribeAndTenThousandRowsBufferedRoundTrip) {
  constexpr int kRows = 10000;
  const std::string table = name("e2e_rows");
  // Clears what an interrupted run may have left. The status is ignored because the table is
  // normally not there.
  VK_table_delete(c_, table.c_str());
  const std::vector<COLUMN_DEF> columns = {column("id", VK_INTEGER, 10, false), column("name", VK_STRING, 20),
                                           column("value", VK_DOUBLE, 15, true, 4),
                                           column("data", VK_BLOB, 0)};
  ASSERT_EQ(VK_table_create(c_, table.c_str(), 4, columns.data(), "DEFAULTS"), 0);
  // The same create a second time must be refused with its own status.
  EXPECT_EQ(VK_table_create(c_, table.c_str(), 4, columns.data(), "DEFAULTS"), vak::VK_TABLE_EXISTS);

  int16_t count = 0;
  COLUMN_DEF* described = nullptr;
  // The call hands over an array that the caller gives back with VK_table_free_descriptions.
  ASSERT_EQ(VK_table_describe(c_, table.c_str(), &count, &described), 0);
  ASSERT_EQ(count, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(described[i].name, columns[static_cast<size_t>(i)].name);
    EXPECT_EQ(described[i].type, columns[static_cast<size_t>(i)].type) << described[i].name;
  }
  EXPECT_EQ(described[0].nulls_allowed, 0);
  EXPECT_EQ(described[1].size, 80);  // a varchar(20): 4 bytes a character
  VK_table_free_descriptions(described);

  // Buffered writes: one execute per row, the rest sent by the flush.
  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  const char* names[] = {"id", "name", "value", "data"};
  ASSERT_EQ(VK_stream_insert_table(s, table.c_str(), 4, names), 0);
  // With buffering on, an execute that returns 0 does not prove that its row has reached the
  // database; the flush has to be checked as well.
  ASSERT_EQ(VK_stream_set_write_mode(s, 1), 0);
  int32_t id = 0;
  // Room for the column's 20 characters and the terminator. The same buffer is bound again for the
  // read.
  char text[21] = "";
  double value = 0;
  BLOB_DATA blob{0, nullptr};
  int16_t blob_indicator = VK_IND_VALUE;
  // The binds take addresses: the loop below changes the variables and each execute picks up their
  // current values, so they must outlive the statement.
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, text, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 3, &value, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 4, &blob, &blob_indicator), 0);
  std::vector<Row> sent;
  for (int i = 1; i <= kRows; ++i) {
    sent.push_back(make_row(i));
    // The reference and blob.data are taken anew for every row, since the next push_back may
    // reallocate the vector and leave older ones dangling.
    Row& r = sent.back();
    id = r.id;
    std::snprintf(text, sizeof text, "%s", r.name.c_str());
    value = r.value;
    // The indicator, not the zero size, marks the column as NULL. It is set for every row because
    // the value of the row before would otherwise stay in force.
    blob_indicator = r.data.empty() ? VK_IND_NULL : VK_IND_VALUE;
    blob.size = static_cast<int32_t>(r.data.size());
    blob.data = r.data.data();
    ASSERT_EQ(VK_stream_execute(s), 0) << "row " << i;
  }
  // Flushing before the close gives a failure among the rows still buffered a status of its own
  // here.
  ASSERT_EQ(VK_stream_flush_buffered_writes(s), 0);
  // The close ends the insert but keeps the stream, which is prepared again below.
  ASSERT_EQ(VK_stream_close(s, 1), 0);

  // Read back in order through SQL.
  const std::string sql = "SELECT id, name, value, data FROM " + table + " ORDER BY id";
  ASSERT_EQ(VK_stream_prepare_sql(s, sql.c_str()), 0);
  int16_t result_columns = 0;
  ASSERT_EQ(VK_stream_num_result_columns(s, &result_columns), 0);
  EXPECT_EQ(result_columns, 4);
  // It starts with a null pointer: the fetches supply the storage, and the test releases it once,
  // with std::free, after the loop.
  BLOB_DATA got_blob{0, nullptr};
  int16_t name_indicator = 0, data_indicator = 0;
  ASSERT_EQ(VK_stream_bind_output_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 2, text, &name_indicator), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 3, &value, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 4, &got_blob, &data_indicator), 0);
  ASSERT_EQ(VK_stream_execute(s), 0);
  std::vector<Row> received;
  int rc = 0;
  // Any non-zero status ends the loop, so the check for VK_FINISHED after it is what tells the end
  // of the rows from an error.
  while ((rc = VK_stream_fetch(s)) == 0) {
    Row r{id, text, value, ""};
    EXPECT_EQ(name_indicator, VK_IND_VALUE);
    // The bytes are copied out before the next fetch reuses the bound variable. A NULL leaves the
    // string empty, just as make_row does.
    if (data_indicator == VK_IND_VALUE) r.data.assign(got_blob.data, static_cast<size_t>(got_blob.size));
    received.push_back(r);
  }
  EXPECT_EQ(rc, vak::VK_FINISHED);
  std::free(got_blob.data);
  // This must stop the test on a mismatch, because the loop below indexes both vectors by the same
  // i. ORDER BY id makes the positions match.
  ASSERT_EQ(received.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i + 1);
    ASSERT_EQ(received[i].id, sent[i].id);
    ASSERT_EQ(received[i].name, sent[i].name);
    ASSERT_EQ(received[i].value, sent[i].value);
    // Lengths are compared first, so a cut blob is reported as two numbers and not as kilobytes of
    // text.
    ASSERT_EQ(received[i].data.size(), sent[i].data.size());
    ASSERT_EQ(received[i].data, sent[i].data);
  }
  EXPECT_EQ(VK_stream_free(s), 0);

  EXPECT_EQ(VK_table_truncate(c_, table.c_str()), 0);
  EXPECT_EQ(VK_table_delete(c_, table.c_str()), 0);
  EXPECT_EQ(VK_table_describe(c_, table.c_str(), &count, &described), vak::VK_TABLE_NOEXIST);
}

// One stream serves the query, insert, update and delete in turn, with a close between statements.
// The construct is made while its table is missing and used again once the table exists.
TEST_P(Tables, MissingTablesAndWritesThatMatchNothing) {
  const std::string table = name("e2e_edits");
  VK_table_delete(c_, table.c_str());
  int16_t count = 0;
  COLUMN_DEF* described = nullptr;
  EXPECT_EQ(VK_table_describe(c_, table.c_str(), &count, &described), vak::VK_TABLE_NOEXIST);

  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  VK_SQL_CONSTRUCT* construct = nullptr;
  ASSERT_EQ(VK_sql_construct_alloc(1, &construct), 0);
  // Naming a missing table in the construct succeeds; the missing table shows only when the query
  // is made.
  ASSERT_EQ(VK_sql_construct_set_table(construct, 0, table.c_str()), 0);
  const char* wanted[] = {"id"};
  EXPECT_EQ(VK_stream_query(s, 1, wanted, construct), vak::VK_TABLE_NOEXIST);

  const std::vector<COLUMN_DEF> columns = {column("id", VK_INTEGER, 10, false), column("code", VK_STRING, 8)};
  // The last argument is null here, where the other tests pass DEFAULTS; the create must succeed
  // with either.
  ASSERT_EQ(VK_table_create(c_, table.c_str(), 2, columns.data(), nullptr), 0);
  const char* names[] = {"id", "code"};
  int32_t id = 0;
  char code[9] = "";
  // The refused query still has to be closed before the stream takes the insert.
  ASSERT_EQ(VK_stream_close(s, 1), 0);
  ASSERT_EQ(VK_stream_insert_table(s, table.c_str(), 2, names), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, code, nullptr), 0);
  for (int i = 1; i <= 3; ++i) {
    id = i;
    std::snprintf(code, sizeof code, "c%d", i);
    ASSERT_EQ(VK_stream_execute(s), 0);
  }
  ASSERT_EQ(VK_stream_close(s, 1), 0);

  // The query of the construct now finds the table; a where clause narrows it.
  ASSERT_EQ(VK_sql_construct_set_where(construct, "id >= 2"), 0);
  ASSERT_EQ(VK_stream_query(s, 1, wanted, construct), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_execute(s), 0);
  int fetched = 0;
  while (VK_stream_fetch(s) == 0) ++fetched;
  // Of the ids 1, 2 and 3, the clause "id >= 2" leaves two.
  EXPECT_EQ(fetched, 2);
  ASSERT_EQ(VK_stream_close(s, 1), 0);

  // One where clause, tried first by an update and then by a delete.
  struct Case {
    const char* where;
    int update;  // the update's status
    int remove;  // the delete's status
  };
  // The order matters: id 99 never existed, id 2 is updated and then deleted by the second case,
  // and the third case repeats that clause to find the row gone.
  const Case cases[] = {{"id = 99", vak::VK_NO_ROWS_UPDATED, vak::VK_NO_ROWS_DELETED},
                        {"id = 2", 0, 0},
                        {"id = 2", vak::VK_NO_ROWS_UPDATED, vak::VK_NO_ROWS_DELETED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const char* set[] = {"code"};
    ASSERT_EQ(VK_stream_update_table(s, table.c_str(), 1, set, c.where), 0);
    std::snprintf(code, sizeof code, "new");
    ASSERT_EQ(VK_stream_bind_input_column(s, 1, code, nullptr), 0);
    // An update reports its outcome at the execute, after the bind, whereas the delete below runs
    // within its single call.
    EXPECT_EQ(VK_stream_execute(s), c.update);
    ASSERT_EQ(VK_stream_close(s, 1), 0);
    EXPECT_EQ(VK_stream_delete_from_table(s, table.c_str(), c.where), c.remove);
    ASSERT_EQ(VK_stream_close(s, 1), 0);
  }
  // Free SQL is one statement per prepare: a second one is refused and never
  // runs; a closing semicolon is no second statement.
  const std::string two = "SELECT 1; DELETE FROM " + table;
  // The refusal comes from the prepare, so there is no execute that could reach the DELETE.
  EXPECT_EQ(VK_stream_prepare_sql(s, two.c_str()), vak::VK_INVALID_SQL);
  ASSERT_EQ(VK_stream_close(s, 1), 0);
  // What is left: rows 1 and 3, untouched.
  ASSERT_EQ(VK_stream_prepare_sql(s, ("SELECT id, code FROM " + table + " ORDER BY id ;\n").c_str()), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 2, code, nullptr), 0);
  ASSERT_EQ(VK_stream_execute(s), 0);
  std::vector<std::string> rows;
  while (VK_stream_fetch(s) == 0) rows.push_back(std::to_string(id) + ":" + code);
  // Both rows still being there shows that the refused DELETE did not run, and their old codes
  // show that no update strayed beyond its where clause.
  EXPECT_EQ(rows, (std::vector<std::string>{"1:c1", "3:c3"}));
  VK_sql_construct_free(construct);
  EXPECT_EQ(VK_stream_free(s), 0);
  EXPECT_EQ(VK_table_delete(c_, table.c_str()), 0);
}

// Blobs around the instance's blob buffer (30,000 bytes) and the 60,000-byte
// segment, up to the largest the instance takes (MAXBLOBSIZE), written and
// fetched back through streams equal byte for byte.
TEST_P(Tables, BlobsOfEverySizeArriveWhole) {
  const std::string table = name("e2e_blobs");
  VK_table_delete(c_, table.c_str());
  const std::vector<COLUMN_DEF> columns = {column("id", VK_INTEGER, 10, false), column("data", VK_BLOB, 0)};
  ASSERT_EQ(VK_table_create(c_, table.c_str(), 2, columns.data(), "DEFAULTS"), 0);
  // Each limit is tried exactly and one byte over. 120000 is two full segments, and 1000000 is
  // sixteen segments of 60000 and a rest of 40000.
  const std::vector<size_t> sizes = {30000, 30001, 60000, 60001, 120000, 1000000};
  std::vector<std::string> sent;
  for (size_t n : sizes) {
    // Byte i becomes (7i + i/251 + n) mod 256. The term 7i alone repeats every 256 bytes; i/251
    // breaks that. For n = 30000, byte 0 is 48 and byte 256 is 49, so a shift by 256 is noticed
    // too.
    std::string data(n, '\0');
    // Position-dependent bytes: a lost, repeated or shifted piece shows.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 7 + i / 251 + n) & 0xff);
    sent.push_back(std::move(data));
  }
  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  const char* names[] = {"id", "data"};
  ASSERT_EQ(VK_stream_insert_table(s, table.c_str(), 2, names), 0);
  int32_t id = 0;
  BLOB_DATA blob{0, nullptr};
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, &blob, nullptr), 0);
  // Ids count from 0 here, so that a fetched id is directly the index of its blob in sent. The
  // vector is complete by now, so its data pointers stay valid.
  for (size_t i = 0; i < sent.size(); ++i) {
    id = static_cast<int32_t>(i);
    blob.size = static_cast<int32_t>(sent[i].size());
    blob.data = sent[i].data();
    ASSERT_EQ(VK_stream_execute(s), 0) << sizes[i];
  }
  ASSERT_EQ(VK_stream_close(s, 1), 0);

  const std::string sql = "SELECT id, data FROM " + table + " ORDER BY id";
  ASSERT_EQ(VK_stream_prepare_sql(s, sql.c_str()), 0);
  // The rows come back in growing size, so the one bound blob has to take 30000 bytes first and
  // 1000000 last.
  BLOB_DATA got{0, nullptr};
  int16_t indicator = 0;
  ASSERT_EQ(VK_stream_bind_output_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 2, &got, &indicator), 0);
  ASSERT_EQ(VK_stream_execute(s), 0);
  size_t rows = 0;
  int rc = 0;
  while ((rc = VK_stream_fetch(s)) == 0) {
    // Guards the indexing below; a negative id turns into a huge size_t and fails here as well.
    ASSERT_LT(static_cast<size_t>(id), sent.size());
    SCOPED_TRACE(sizes[static_cast<size_t>(id)]);
    ASSERT_EQ(indicator, VK_IND_VALUE);
    // The sizes must agree before memcmp, which would otherwise read past the shorter buffer.
    ASSERT_EQ(static_cast<size_t>(got.size), sent[static_cast<size_t>(id)].size());
    EXPECT_EQ(
        std::memcmp(got.data, sent[static_cast<size_t>(id)].data(), sent[static_cast<size_t>(id)].size()), 0);
    ++rows;
  }
  EXPECT_EQ(rc, vak::VK_FINISHED);
  EXPECT_EQ(rows, sent.size());
  std::free(got.data);
  EXPECT_EQ(VK_stream_free(s), 0);
  EXPECT_EQ(VK_table_delete(c_, table.c_str()), 0);
}

// The declared type of each column, as the definitions that make it again:
// a table made from them has the same column types; a type without an exact
// definition is left to the describe (type 0).
TEST_P(Tables, DeclaredColumnsMakeTheirTypesAgain) {
  const std::string table = name("e2e_declared"), again = name("e2e_declared_again");
  // Runs one statement on a stream of its own and returns the first failing status, or -1 without
  // a stream. It records the failure with the database's text itself, so callers may ignore the
  // result.
  const auto run = [&](const std::string& sql) {
    VK_STREAM* s = nullptr;
    if (VK_stream_create(c_, &s) != 0) return -1;
    int rc = VK_stream_prepare_sql(s, sql.c_str());
    if (rc == 0) rc = VK_stream_execute(s);
    VK_ERROR error{};
    // The error text belongs to the stream, so it is read before the stream is freed.
    if (rc != 0 && VK_stream_get_ext_error(s, &error) == 0) ADD_FAILURE() << sql << ": " << error.message;
    VK_stream_free(s);
    return rc;
  };
  VK_table_delete(c_, again.c_str());
  run("DROP TABLE IF EXISTS vak." + table);
  // The table is made in plain SQL because it needs declarations, such as a negative scale, that
  // the library's definitions do not express.
  ASSERT_EQ(run("CREATE TABLE vak." + table +
                " (v varchar(10), c char(10), t text, u varchar, n numeric(12,3), s numeric(4,0), "
                "w numeric(40,2), a numeric, ts timestamp(6), t0 timestamp(0), tz timestamptz, i integer, "
                "m numeric(1000,500), g numeric(5,-2), f numeric(3,5))"),
            0);
  int16_t count = 0;
  COLUMN_DEF* declared = nullptr;
  // By the owner's name, and without it (the connected user's table).
  ASSERT_EQ(VKS_table_declared_columns(c_, ("vak." + table).c_str(), &count, &declared), 0);
  EXPECT_EQ(count, 15);
  // The first array is given back before the second call overwrites the pointer.
  VK_table_free_descriptions(declared);
  ASSERT_EQ(VKS_table_declared_columns(c_, table.c_str(), &count, &declared), 0);
  // Listed in the order of the CREATE TABLE, since entries are compared by position. A char column
  // is marked through its digits, and a numeric without precision has a size one above the widest,
  // which keeps it apart from column m.
  const struct {
    const char* name;
    int32_t type, size;
    int16_t digits;
  } want[] = {{"v", VK_STRING, 10, 0},
              {"c", VK_STRING, 10, VK_STRING_BLANK_PADDED},
              {"t", VK_STRING, VK_LONGEST_TEXT, 0},
              {"u", VK_STRING, VK_LONGEST_TEXT, 0},
              {"n", VK_DOUBLE, 12, 3},
              {"s", VK_FLOAT, 4, 0},
              {"w", VK_DOUBLE, 40, 2},
              {"a", VK_DOUBLE, VK_WIDEST_NUMERIC + 1, 0},
              {"ts", VK_DATE_TYPE, 0, 6},
              {"t0", VK_DATE_TYPE, 0, 0},
              {"tz", VK_DATE_TYPE, 0, 6},
              {"i", 0, 0, 0},
              // The widest precision; a negative scale and a scale above
              // the precision are left to the describe.
              {"m", VK_DOUBLE, VK_WIDEST_NUMERIC, 500},
              {"g", 0, 0, 0},
              {"f", 0, 0, 0}};
  // Stops the test before the loop could run past the 15 entries of want.
  ASSERT_EQ(count, 15);
  std::vector<COLUMN_DEF> remade;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_STREQ(declared[i].name, want[i].name);
    EXPECT_EQ(declared[i].type, want[i].type);
    EXPECT_EQ(declared[i].size, want[i].size);
    EXPECT_EQ(declared[i].decimal_digits, want[i].digits);
    // Columns i, g and f have type 0 and are left out, so 12 remain. The definitions are copied,
    // names included, and so outlive the free below.
    if (declared[i].type != 0) remade.push_back(declared[i]);
  }
  VK_table_free_descriptions(declared);
  ASSERT_EQ(
      VK_table_create(c_, again.c_str(), static_cast<int16_t>(remade.size()), remade.data(), "DEFAULTS"), 0);
  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  // format_type spells each column's type as it was declared, and attnum > 0 leaves out the system
  // columns.
  ASSERT_EQ(VK_stream_prepare_sql(s, ("SELECT string_agg(format_type(atttypid, atttypmod), ',' ORDER BY "
                                      "attnum)::varchar(600) FROM pg_attribute WHERE attrelid = 'vak." +
                                      again + "'::regclass AND attnum > 0")
                                         .c_str()),
            0);
  std::vector<char> types(1601);
  ASSERT_EQ(VK_stream_bind_output_column(s, 1, types.data(), nullptr), 0);
  ASSERT_EQ(VK_stream_execute(s), 0);
  ASSERT_EQ(VK_stream_fetch(s), 0);
  // Two columns come back changed: u, a varchar without a length, is now text, and tz has lost its
  // time zone.
  EXPECT_STREQ(types.data(),
               "character varying(10),character(10),text,text,numeric(12,3),numeric(4,0),numeric(40,2),"
               "numeric,timestamp(6) without time zone,timestamp(0) without time zone,"
               "timestamp(6) without time zone,numeric(1000,500)");
  VK_stream_free(s);

  EXPECT_EQ(VKS_table_declared_columns(c_, "no_such_declared", &count, &declared), vak::VK_TABLE_NOEXIST);
  // Text that is no table name is refused as a parameter value, unlike a well-formed name without
  // a table.
  EXPECT_EQ(VKS_table_declared_columns(c_, "x'; drop table x", &count, &declared),
            vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(VKS_table_declared_columns(c_, table.c_str(), &count, nullptr), vak::VK_INVALID_POINTER);
  VK_table_delete(c_, again.c_str());
  run("DROP TABLE vak." + table);
}

// Free SQL runs whatever its last line holds (a line comment too), a
// statement the database refuses gives the database's text and leaves
// nothing behind: the statements after it run.
TEST_P(Tables, FreeSqlRunsWhateverItsLastLineHolds) {
  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  // The value of a one-row, one-column query (its status when not 0).
  const auto value = [&](const std::string& sql) -> std::string {
    // Each step runs only if the one before it returned 0, so rc keeps the first failure.
    int rc = VK_stream_prepare_sql(s, sql.c_str());
    int32_t v = 0;
    if (rc == 0) rc = VK_stream_bind_output_column(s, 1, &v, nullptr);
    if (rc == 0) rc = VK_stream_execute(s);
    if (rc == 0) rc = VK_stream_fetch(s);
    // A second fetch must report the end, or the query gave more than one row. After a failure the
    // 0 is never looked at, since rc is reported first.
    const int end = rc == 0 ? VK_stream_fetch(s) : 0;
    VK_stream_close(s, 1);
    if (rc != 0) return "status " + std::to_string(rc);
    if (end != vak::VK_FINISHED) return "more rows: " + std::to_string(end);
    return std::to_string(v);
  };
  // The extended error of a refused prepare, with its status.
  const auto refused = [&](const std::string& sql) -> std::string {
    // The status comes first in the result, followed by a space, so callers can cut it off. The
    // error is read before the close.
    const int rc = VK_stream_prepare_sql(s, sql.c_str());
    VK_ERROR error{};
    VK_stream_get_ext_error(s, &error);
    VK_stream_close(s, 1);
    return std::to_string(rc) + " " + error.message;
  };
  // The second round repeats the good queries on the same stream after the failures of the first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(value("SELECT 2 -- c"), "2");
    // The semicolon belongs to the comment and ends nothing.
    EXPECT_EQ(value("SELECT 3 -- c;"), "3");
    EXPECT_EQ(value("SELECT 4 ; -- c"), "4");
    EXPECT_EQ(value("SELECT 5\n-- c\n-- d"), "5");
    EXPECT_EQ(value("SELECT 6 /* c */"), "6");
    EXPECT_EQ(value("-- c\nSELECT 7 -- d\n"), "7");
    // Here and in the next query the dashes are inside quotes, so taking them for a comment would
    // cut the statement in the middle of a name or a literal.
    EXPECT_EQ(value("SELECT 8 AS \"x -- y\""), "8");
    EXPECT_EQ(value("SELECT length('-- c')"), "4");
    // PostgreSQL allows a dollar sign within an identifier, so this reads as one long word and not
    // as SELECT with a quoted string.
    const std::string syntax = refused("SELECT$$x$$");
    EXPECT_EQ(syntax.substr(0, syntax.find(' ')), std::to_string(vak::VK_INVALID_SQL)) << syntax;
    EXPECT_NE(syntax.find("syntax error"), std::string::npos) << syntax;
    EXPECT_EQ(refused("SELECT 1 FROM no_such_table_here -- c").substr(0, 3),
              std::to_string(vak::VK_TABLE_NOEXIST));
    EXPECT_EQ(value("SELECT 9"), "9");
    // The statement is well formed: random() is below 1, so the first part is 1 / 1, and only the
    // division by zero makes it fail.
    EXPECT_EQ(value("SELECT 1 / (random() < 2)::integer - 1 / 0 -- c"),
              "status " + std::to_string(vak::VK_DBMS_ERROR));
    EXPECT_EQ(value("SELECT 10 -- c"), "10");
  }
  // The same in a transaction of the client's.
  ASSERT_EQ(VK_connection_start_transaction(c_), 0);
  EXPECT_EQ(value("SELECT 2 -- c"), "2");
  EXPECT_NE(refused("SELECT$$x$$").find("syntax error"), std::string::npos);
  // PostgreSQL refuses further statements in a transaction after an error, so this answer shows
  // that the refused one did not abort the client's transaction.
  EXPECT_EQ(value("SELECT 3 -- c"), "3");
  ASSERT_EQ(VK_connection_commit_transaction(c_), 0);
  EXPECT_EQ(VK_stream_free(s), 0);
}

// Each value becomes GetParam(), which sets VAKCHANNEL and ends the table names, as in
// e2e_rows_xdr.
INSTANTIATE_TEST_SUITE_P(BothChannelKinds, Tables, ::testing::Values("native", "xdr"));

}  // namespace
