// Inserts, table updates and deletes through database streams on a real
// server: the INSERT text, values of every kind read back with psql's eyes,
// the running extent, arrays that fail whole, updates of shape-holding and
// NULL-shape rows, id lists cut into statements, and the refusals.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/logfiles.h"
#include "dbcore/cli.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/edit.h"
#include "dbdata/stream.h"
#include "geometry/envelope.h"
#include "protocol/compressed_feature.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"
#include "testing/feature_fixtures.h"

namespace {

using dbcatalog_test::CatalogDatabase;
using vak::feature::test::Feature;

// System units of a plane value under srid 1 (origin -1000/-2000, 1000 units).
int32_t sx(double x) { return static_cast<int32_t>((x + 1000) * 1000); }
int32_t sy(double y) { return static_cast<int32_t>((y + 2000) * 1000); }

REGISTRATION registration(const std::string& owner, const std::string& table, int32_t flags) {
  REGISTRATION r{};
  std::memcpy(r.tag, "ReG", 4);
  r.registration_id = 3;
  std::snprintf(r.table_owner, sizeof r.table_owner, "%s", owner.c_str());
  std::snprintf(r.table_name, sizeof r.table_name, "%s", table.c_str());
  std::snprintf(r.rowid_column, sizeof r.rowid_column, "objectid");
  r.object_flags = flags;
  return r;
}

COLUMN_DEF column(const char* name, int32_t type, int32_t size = 0) {
  COLUMN_DEF c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.type = type;
  c.size = size;
  return c;
}

// A compressed line from plane points; with_envelope stores its envelope.
void line(Feature& f, std::vector<std::pair<double, double>> points, bool with_envelope) {
  std::vector<POINT> p;
  for (auto [x, y] : points) p.push_back({sx(x), sy(y)});
  f.set(FG_SHAPE_SIMPLE_LINE, p);
  if (with_envelope) {
    ASSERT_EQ(FgsNvelop(&f.f.shape), 0);
  }
  ASSERT_EQ(VKS_feature_compress(&f.f, 0), 0);
}

int roads_registration(void*, const char*, const char*, const char* table, REGISTRATION* out) {
  if (std::strcmp(table, "roads") != 0) return vak::VK_TABLE_NOTREGISTERED;
  *out = registration("", table, VK_REG_ROWID_COLUMN);
  return 0;
}

class StreamEdit : public CatalogDatabase {
 protected:
  void SetUp() override {
    CatalogDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    owner_table("roads",
                "objectid integer UNIQUE, name varchar(20), len double precision, born date, doc bytea, "
                "shape vakext.st_geometry, shape_vkx bytea",
                "SELECT, INSERT, UPDATE, DELETE ON " + owner_ + ".roads TO PUBLIC");
    layer(7, "roads", "shape", "NULL, 4, NULL, NULL, NULL, 1");
    c_ = open_reader();
    ASSERT_EQ(DB_stream_init(&s_, c_, reader_.c_str(), settings()), 0);
  }
  void TearDown() override {
    if (s_ != nullptr) DB_stream_release(s_);
    CatalogDatabase::TearDown();
  }

  static db_stream_settings settings() {
    db_stream_settings s;
    std::snprintf(s.name, sizeof s.name, "1_1");
    const int32_t spec[10] = {4096, 65536, 10, 100, 60000, 20000, 60000, 0, 10, 65536};
    std::memcpy(s.spec, spec, sizeof spec);
    return s;
  }

  std::string one(const std::string& q) {
    auto r = su_->query(q);
    EXPECT_TRUE(r.has_value()) << q << ": " << su_->error();
    if (!r || r->empty() || !(*r)[0]) return "NULL";
    return *(*r)[0];
  }

  // Opens the insert stream of objectid, name, len, born, doc, shape.
  void init_insert() {
    const char* names[] = {"objectid", "name", "len", "born", "doc", "shape"};
    REGISTRATION reg = registration(owner_, "roads", VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
    ASSERT_EQ(DB_stream_init_insert_table(s_, (owner_ + ".roads").c_str(), &reg, 0, 6, names), 0);
    ASSERT_EQ(DB_stream_init_array_insert(s_, 6, defs_, 0), 0);
  }

  // Sends the gathered rows, all `rows` of them going in, and commits.
  void send_gathered(int32_t rows) {
    int32_t inserted = -1, failed = -2;
    ASSERT_EQ(DB_stream_insert_batch_execute(s_, &inserted, &failed), 0) << DB_stream_get_xerr(s_).message;
    EXPECT_EQ(inserted, rows);
    ASSERT_EQ(DB_trans_auto_commit_rows(c_, inserted), 0);
    ASSERT_EQ(DB_stream_flush_buffered_inserts(s_), 0);
  }

  // Rows with ids and a shape for each (or NULL where shapes is null).
  void ids(int from, int to) {
    for (int id = from; id <= to; ++id)
      sql("INSERT INTO " + owner_ + ".roads (objectid, name) VALUES (" + std::to_string(id) + ", 'r')");
  }

  COLUMN_DEF defs_[6] = {column("objectid", VK_INTEGER), column("name", VK_STRING, 20),
                         column("len", VK_DOUBLE),       column("born", VK_DATE_TYPE),
                         column("doc", VK_BLOB),         column("shape", VK_SHAPE)};
  db_connection* c_ = nullptr;
  db_stream* s_ = nullptr;
};

TEST_F(StreamEdit, InsertsRowsOfEveryKindAndGrowsTheExtent) {
  init_insert();
  // The column carries no srid, so neither do the shapes written to it.
  EXPECT_EQ(s_->statement_text,
            "INSERT INTO " + owner_ +
                ".roads  (objectid, name, len, born, doc, shape, shape_vkx) VALUES (?, ?, ?, "
                "?, ?, VK_LineFromVak(?,?,0), ?)");
  // A second layout changes nothing.
  COLUMN_DEF other[1] = {column("x", 99)};
  EXPECT_EQ(DB_stream_init_array_insert(s_, 1, other, 0), 0);

  Feature a, b;
  line(a, {{10, 20}, {30, 40}}, true);
  line(b, {{-5, 25}, {12, 90}}, false);  // envelope measured from its points
  int32_t id = 1;
  char name[21] = "main";
  double len = 12.5;
  VK_DATE born{};
  born.tm_year = 120, born.tm_mon = 1, born.tm_mday = 29;
  char bytes[] = {1, 0, 2, 3};
  BLOB_DATA doc{4, bytes};
  void* values[6] = {&id, name, &len, &born, &doc, &a.f};
  int16_t flags[6] = {2, 2, 2, 2, 2, 2};
  ENVELOPE env{};
  int32_t layer_id = 0;
  EXPECT_EQ(DB_envelope_get_insert(s_, flags, values, &env, &layer_id), 0);
  EXPECT_EQ(layer_id, 7);
  EXPECT_EQ(env.minx, sx(10));
  ASSERT_EQ(DB_stream_execute_insert_table(s_, flags, values, 0, 0), 0);

  id = 2;
  values[5] = &b.f;
  ASSERT_EQ(DB_stream_execute_insert_table(s_, flags, values, 0, 0), 0);
  // A NULL shape and NULL values leave the extent alone.
  id = 3;
  const int16_t nulls[6] = {2, 1, 1, 1, 1, 1};
  ASSERT_EQ(DB_stream_execute_insert_table(s_, nulls, values, 1, 0), 0);
  ASSERT_EQ(DB_stream_flush_buffered_inserts(s_), 0);

  const VK_ENVELOPE x = db_stream_running_extent(s_);
  EXPECT_DOUBLE_EQ(x.minx, -5);
  EXPECT_DOUBLE_EQ(x.miny, 20);
  EXPECT_DOUBLE_EQ(x.maxx, 30);
  EXPECT_DOUBLE_EQ(x.maxy, 90);

  const std::string t = owner_ + ".roads";
  EXPECT_EQ(one("SELECT string_agg(concat_ws('|', objectid, name, len, born, encode(doc, 'hex'), "
                "ST_AsText(shape), shape_vkx IS NOT NULL), ';' ORDER BY objectid) FROM " +
                t),
            "1|main|12.5|2020-02-29|01000203|LINESTRING(10 20,30 40)|t;"
            "2|main|12.5|2020-02-29|01000203|LINESTRING(-5 25,12 90)|t;3|f");
}

// A client's 24:00:00 is midnight of the next day, in a date column as in a
// timestamp column (the database reads it so only into a timestamp, and
// kept the written day in a date); other times keep their day. A timestamp
// keeps the microseconds the record carries in its daylight flag; a date
// column keeps the day.
TEST_F(StreamEdit, HourTwentyFourIsTheNextDayInEveryDateColumn) {
  sql("ALTER TABLE " + owner_ + ".roads ADD COLUMN seen timestamp");
  const char* names[] = {"objectid", "born", "seen"};
  const COLUMN_DEF defs[3] = {column("objectid", VK_INTEGER), column("born", VK_DATE_TYPE),
                              column("seen", VK_DATE_TYPE)};
  REGISTRATION reg = registration(owner_, "roads", VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
  ASSERT_EQ(DB_stream_init_insert_table(s_, (owner_ + ".roads").c_str(), &reg, 0, 3, names), 0);
  ASSERT_EQ(DB_stream_init_array_insert(s_, 3, defs, 0), 0);
  const struct {
    int year, month, day, hour, minute, microseconds;
    const char* stored;  // the date and the timestamp, as psql shows them
  } cases[] = {
      {2024, 2, 29, 24, 0, 0, "2024-03-01|2024-03-01 00:00:00"},
      {2024, 2, 28, 24, 0, 0, "2024-02-29|2024-02-29 00:00:00"},
      {2023, 2, 28, 24, 0, 0, "2023-03-01|2023-03-01 00:00:00"},
      {2024, 12, 31, 24, 0, 0, "2025-01-01|2025-01-01 00:00:00"},
      {2024, 4, 30, 24, 0, 0, "2024-05-01|2024-05-01 00:00:00"},
      {2024, 2, 29, 23, 59, 0, "2024-02-29|2024-02-29 23:59:00"},
      {2024, 2, 29, 0, 0, 0, "2024-02-29|2024-02-29 00:00:00"},
      {2024, 2, 29, 23, 59, 999999, "2024-02-29|2024-02-29 23:59:00.999999"},
      {1900, 1, 1, 0, 0, 1, "1900-01-01|1900-01-01 00:00:00.000001"},
  };
  int32_t id = 0;
  VK_DATE day{};
  void* values[3] = {&id, &day, &day};
  const int16_t flags[3] = {2, 2, 2};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ++id;
    day = VK_DATE{};
    day.tm_year = c.year - 1900;
    day.tm_mon = c.month - 1;
    day.tm_mday = c.day;
    day.tm_hour = c.hour;
    day.tm_min = c.minute;
    VKS_date_set_microseconds(&day, c.microseconds);
    ASSERT_EQ(DB_stream_execute_insert_table(s_, flags, values, 0, 0), 0);
  }
  ASSERT_EQ(DB_stream_flush_buffered_inserts(s_), 0);
  id = 0;
  for (const auto& c : cases)
    EXPECT_EQ(
        one("SELECT born || '|' || seen FROM " + owner_ + ".roads WHERE objectid = " + std::to_string(++id)),
        c.stored);
}

// A date the road cannot carry (a year outside 1 to 9999, also after 24:00
// or a second 60 carried it there, or a field outside its range, however
// far) is refused before the row is bound, -51 with 22008 and a message
// naming the column and the value; nothing of the row is stored. A second
// 60 is the first second of the next minute, in both kinds of column.
TEST_F(StreamEdit, DatesOutsideTheCarriedYearsAreRefusedBeforeTheRowIsBound) {
  sql("ALTER TABLE " + owner_ + ".roads ADD COLUMN seen timestamp");
  const char* names[] = {"objectid", "name", "born", "seen"};
  const COLUMN_DEF defs[4] = {column("objectid", VK_INTEGER), column("name", VK_STRING, 20),
                              column("born", VK_DATE_TYPE), column("seen", VK_DATE_TYPE)};
  REGISTRATION reg = registration(owner_, "roads", VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
  constexpr int32_t kMax = 2147483647, kMin = -2147483647 - 1;
  const char* kYears = "not a date of the years 1 to 9999";
  const char* kMonths = "not a date: a year has the months 1 to 12";
  const char* kTime = "not a time of day (00:00:00 to 23:59:60, or 24:00:00)";
  const struct {
    int32_t year, month, day, hour, minute, second;  // record fields: years since 1900, month 0-11
    const char* stored;  // as psql shows born|seen; nullptr: refused, naming the value
    const char* reason;  // of a refusal
  } cases[] = {
      {8099, 11, 31, 23, 59, 59, "9999-12-31|9999-12-31 23:59:59", nullptr},
      {-1899, 0, 1, 0, 0, 0, "0001-01-01|0001-01-01 00:00:00", nullptr},
      {124, 1, 29, 23, 59, 60, "2024-03-01|2024-03-01 00:00:00", nullptr},
      {124, 1, 29, 12, 0, 60, "2024-02-29|2024-02-29 12:01:00", nullptr},
      {8099, 11, 31, 24, 0, 0, "9999-12-31 24:00:00", kYears},  // would carry into year 10000
      {8099, 11, 31, 23, 59, 60, "9999-12-31 23:59:60", kYears},
      {8100, 0, 1, 0, 0, 0, "10000-01-01 00:00:00", kYears},
      {10100, 5, 1, 0, 0, 0, "12000-06-01 00:00:00", kYears},
      {-1900, 0, 1, 0, 0, 0, "0000-01-01 00:00:00", kYears},
      {kMax, 0, 1, 0, 0, 0, "2147485547-01-01 00:00:00", kYears},
      {kMin, 0, 1, 0, 0, 0, "-2147481748-01-01 00:00:00", kYears},
      {124, kMax, 1, 0, 0, 0, "2024-2147483648-01 00:00:00", kMonths},
      {124, 12, 1, 0, 0, 0, "2024-13-01 00:00:00", kMonths},
      {124, -1, 1, 0, 0, 0, "2024-00-01 00:00:00", kMonths},
      {124, 1, 30, 0, 0, 0, "2024-02-30 00:00:00", "not a date: 2024-02 has the days 1 to 29"},
      {123, 1, 29, 0, 0, 0, "2023-02-29 00:00:00", "not a date: 2023-02 has the days 1 to 28"},
      {124, 0, 65537, 0, 0, 0, "2024-01-65537 00:00:00", "not a date: 2024-01 has the days 1 to 31"},
      {124, 0, 0, 0, 0, 0, "2024-01-00 00:00:00", "not a date: 2024-01 has the days 1 to 31"},
      {124, 0, 1, 24, 0, 1, "2024-01-01 24:00:01", kTime},
      {124, 0, 1, 25, 0, 0, "2024-01-01 25:00:00", kTime},
      {124, 0, 1, kMin, 0, 0, "2024-01-01 -2147483648:00:00", kTime},
      {124, 0, 1, 0, 60, 0, "2024-01-01 00:60:00", kTime},
      {124, 0, 1, 0, 0, 61, "2024-01-01 00:00:61", kTime},
  };
  int32_t id = 0;
  char name[21] = "n";
  VK_DATE good{0, 0, 0, 1, 0, 124, 0, 0, -1}, date{};
  const int16_t flags[4] = {2, 2, 2, 2};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(DB_stream_init_insert_table(s_, (owner_ + ".roads").c_str(), &reg, 0, 4, names), 0);
    ASSERT_EQ(DB_stream_init_array_insert(s_, 4, defs, 0), 0);
    ++id;
    date = VK_DATE{c.second, c.minute, c.hour, c.day, c.month, c.year, 0, 0, -1};
    // The bad date in either column; a good row after it is stored.
    void* values[4] = {&id, name, id % 2 == 0 ? &date : &good, id % 2 == 0 ? &good : &date};
    if (c.stored[4] == '-' && std::strchr(c.stored, '|') != nullptr) {
      values[2] = values[3] = &date;
      ASSERT_EQ(DB_stream_execute_insert_table(s_, flags, values, 0, 0), 0) << DB_stream_get_xerr(s_).message;
      ASSERT_EQ(DB_stream_flush_buffered_inserts(s_), 0);
      EXPECT_EQ(
          one("SELECT born || '|' || seen FROM " + owner_ + ".roads WHERE objectid = " + std::to_string(id)),
          c.stored);
      continue;
    }
    EXPECT_EQ(DB_stream_execute_insert_table(s_, flags, values, 0, 0), vak::VK_DBMS_ERROR);
    const db_xerr& x = DB_stream_get_xerr(s_);
    const std::string column = id % 2 == 0 ? "born" : "seen";
    EXPECT_EQ(std::string(x.message),
              "The value of column \"" + column + "\" is " + c.stored + ", " + c.reason);
    EXPECT_EQ(std::string(x.text), "22008");
    ASSERT_EQ(DB_stream_flush_buffered_inserts(s_), 0);
    EXPECT_EQ(one("SELECT count(*) FROM " + owner_ + ".roads WHERE objectid = " + std::to_string(id)), "0");
  }
}

TEST_F(StreamEdit, AFailedRowOfAnArrayLeavesNoRowOfIt) {
  init_insert();
  int32_t id[3] = {10, 11, 10};  // the third repeats a unique id
  char name[21] = "n";
  const int16_t flags[6] = {2, 2, 1, 1, 1, 1};
  void* row[3][6];
  const int16_t* fl[3];
  void* const* rows[3];
  for (int i = 0; i < 3; ++i) {
    void* v[6] = {&id[i], name, nullptr, nullptr, nullptr, nullptr};
    std::memcpy(row[i], v, sizeof v);
    fl[i] = flags;
    rows[i] = row[i];
  }
  int32_t failed = 0;
  EXPECT_EQ(DB_stream_execute_insert_array(s_, 2, fl, rows, 0, &failed), 0);
  EXPECT_EQ(failed, -1);
  id[0] = 20, id[1] = 21, id[2] = 20;
  init_insert();  // the failed row dropped the statement
  EXPECT_EQ(DB_stream_execute_insert_array(s_, 3, fl, rows, 0, &failed), vak::VK_DBMS_ERROR);
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(one("SELECT string_agg(objectid::text, ',' ORDER BY objectid) FROM " + owner_ + ".roads"),
            "10,11");
}

TEST_F(StreamEdit, UpdatesShapeHoldingAndNullShapeRows) {
  const std::string t = owner_ + ".roads";
  ids(1, 4);
  sql("UPDATE " + t + " SET shape = ST_GeomFromText('LINESTRING(1 1,2 2)', 1) WHERE objectid IN (1, 2)");
  const char* names[] = {"name", "shape"};
  COLUMN_DEF defs[2] = {column("name", VK_STRING, 20), column("shape", VK_SHAPE)};
  Feature f;
  line(f, {{50, 60}, {70, 80}}, true);
  char name[21] = "new";
  void* values[2] = {name, &f.f};
  const int16_t flags[2] = {2, 2};

  ASSERT_EQ(DB_stream_init_update_table(s_, t.c_str(), 2, names, " where objectid in (2, 3)"), 0);
  ASSERT_EQ(DB_stream_init_update_buffer(s_, 2, defs), 0);
  // The area to lock: the old shape of row 2 and the new shape.
  ENVELOPE env{};
  int32_t layer_id = 0;
  ASSERT_EQ(DB_envelope_get_update(s_, flags, values, &env, &layer_id), 0);
  EXPECT_EQ(layer_id, 7);
  EXPECT_EQ(env.minx, sx(1));
  EXPECT_EQ(env.miny, sy(1));
  EXPECT_EQ(env.maxx, sx(70));
  EXPECT_EQ(env.maxy, sy(80));
  REGISTRATION reg = registration(owner_, "roads", VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
  ASSERT_EQ(DB_envelope_get_delete(s_, &reg, 1, &env, &layer_id), 0);
  EXPECT_EQ(env.maxx, sx(2));
  EXPECT_EQ(DB_envelope_get_delete(s_, &reg, 4, &env, &layer_id), vak::VK_NO_SUCH_ROW);
  const int32_t list[] = {3, 4, 2};
  ASSERT_EQ(DB_envelope_get_id_list(s_, &reg, s_->layer, list, 3, &env), 0);
  EXPECT_EQ(env.minx, sx(1));
  EXPECT_EQ(env.maxy, sy(2));
  ASSERT_EQ(DB_stream_execute_update_table(s_, flags, values, 0), 0);
  ASSERT_EQ(db_commit_work(c_), 0);
  EXPECT_EQ(
      one("SELECT string_agg(concat_ws('|', objectid, name, ST_AsText(shape), shape_vkx IS NOT NULL), ';' "
          "ORDER BY objectid) FROM " +
          t),
      "1|r|LINESTRING(1 1,2 2)|f;2|new|LINESTRING(50 60,70 80)|t;"
      "3|new|LINESTRING(50 60,70 80)|t;4|r|f");
  const VK_ENVELOPE x = db_stream_running_extent(s_);
  EXPECT_DOUBLE_EQ(x.minx, 50);
  EXPECT_DOUBLE_EQ(x.maxy, 80);

  // Without a shape among the values; then a clause that selects nothing.
  const char* only[] = {"name"};
  ASSERT_EQ(DB_stream_init_update_table(s_, t.c_str(), 1, only, "objectid = 4"), 0);
  ASSERT_EQ(DB_stream_init_update_buffer(s_, 1, defs), 0);
  ASSERT_EQ(DB_stream_execute_update_table(s_, flags, values, 0), 0);
  ASSERT_EQ(db_commit_work(c_), 0);
  EXPECT_EQ(one("SELECT name FROM " + t + " WHERE objectid = 4"), "new");
  ASSERT_EQ(DB_stream_init_update_table(s_, t.c_str(), 1, only, "objectid = 99"), 0);
  ASSERT_EQ(DB_stream_init_update_buffer(s_, 1, defs), 0);
  EXPECT_EQ(DB_stream_execute_update_table(s_, flags, values, 0), vak::VK_NO_ROWS_UPDATED);
  // A where clause of two statements is refused.
  EXPECT_EQ(DB_stream_init_update_table(s_, t.c_str(), 1, only, "true; DROP TABLE x"), vak::VK_INVALID_SQL);
}

TEST_F(StreamEdit, UpdatesSingleRowsByTheirIds) {
  const std::string t = owner_ + ".roads";
  ids(1, 3);
  REGISTRATION reg = registration(owner_, "roads", VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
  const char* names[] = {"name", "shape", "id"};
  COLUMN_DEF defs[3] = {column("name", VK_STRING, 20), column("shape", VK_SHAPE), column("id", VK_INTEGER)};
  ASSERT_EQ(DB_stream_init_set_row(s_, &reg, -1, 3, names), 0);
  ASSERT_EQ(DB_stream_init_update_buffer(s_, 3, defs), 0);
  Feature f;
  line(f, {{5, 6}, {7, 8}}, false);
  char name[21] = "one";
  int32_t id = 1;
  void* values[3] = {name, &f.f, &id};
  int16_t flags[3] = {2, 2, 2};
  // Row 1 has no shape yet: the area to lock is the new shape's.
  VK_ENVELOPE old{};
  int32_t layer_id = 0;
  ASSERT_EQ(DB_envelope_get_rows_update(s_, flags, &old, 0, 1, "objectid", &layer_id), 0);
  EXPECT_GT(old.minx, old.maxx);
  ENVELOPE env{};
  f.f.shape.envelope = ENVELOPE{sx(5), sy(6), sx(7), sy(8)};
  ASSERT_EQ(DB_envelope_readjust(s_, flags, values, old, &env), 0);
  EXPECT_EQ(env.maxx, sx(7));
  ASSERT_EQ(DB_envelope_readjust(s_, flags, values, VK_ENVELOPE{1, 1, 2, 2}, &env), 0);
  EXPECT_EQ(env.minx, sx(1));
  EXPECT_EQ(env.maxy, sy(8));
  ASSERT_EQ(DB_stream_execute_update_row(s_, flags, values, 1, "objectid", 0), 0);
  EXPECT_EQ(s_->statement_text,
            "UPDATE " + t + " SET name = ?, shape = VK_LineFromVak(?,?,0), shape_vkx = ? WHERE objectid = ?");
  // A NULL shape leaves the shape column as it is.
  std::snprintf(name, sizeof name, "two");
  id = 2;
  flags[1] = 1;
  ASSERT_EQ(DB_stream_execute_update_row(s_, flags, values, 1, "objectid", 0), 0);
  EXPECT_EQ(s_->statement_text, "UPDATE " + t + " SET name = ? WHERE objectid = ?");
  id = 99;
  EXPECT_EQ(DB_stream_execute_update_row(s_, flags, values, 1, "objectid", 0), vak::VK_NO_ROWS_UPDATED);
  ASSERT_EQ(db_commit_work(c_), 0);
  EXPECT_EQ(
      one("SELECT string_agg(concat_ws('|', objectid, name, ST_AsText(shape)), ';' ORDER BY objectid) FROM " +
          t),
      "1|one|LINESTRING(5 6,7 8);2|two;3|r");
  const VK_ENVELOPE x = db_stream_running_extent(s_);
  EXPECT_DOUBLE_EQ(x.minx, 5);
  EXPECT_DOUBLE_EQ(x.maxy, 8);
}

TEST_F(StreamEdit, UpdateNeedsTheUpdateGrantNotTheInsertGrant) {
  sql("REVOKE INSERT ON " + owner_ + ".roads FROM PUBLIC");
  const char* names[] = {"objectid", "name"};
  const std::string t = owner_ + ".roads";
  EXPECT_EQ(DB_stream_init_update_table(s_, t.c_str(), 2, names, nullptr), 0);
  REGISTRATION reg = registration(owner_, "roads", VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
  EXPECT_EQ(DB_stream_init_insert_table(s_, t.c_str(), &reg, 0, 2, names), vak::VK_NO_PERMISSIONS);
}

TEST_F(StreamEdit, DeletesByRowIdListAndWhereClause) {
  const std::string t = owner_ + ".roads";
  ids(1, 160);
  REGISTRATION reg = registration(owner_, "roads", VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
  std::vector<int32_t> list;
  for (int i = 1; i <= 151; ++i) list.push_back(i);
  EXPECT_EQ(DB_stream_delete_by_ids(s_, &reg, list.data(), 151), 0);
  EXPECT_EQ(db_stream_delete_statements(s_), 2);
  EXPECT_EQ(one("SELECT count(*) FROM " + t), "9");
  // The first block deletes nothing, the second deletes: still 0.
  std::vector<int32_t> late(150, 1);
  late.push_back(152);
  EXPECT_EQ(DB_stream_delete_by_ids(s_, &reg, late.data(), 151), 0);
  EXPECT_EQ(DB_stream_delete_by_ids(s_, &reg, late.data(), 151), vak::VK_NO_ROWS_DELETED);

  EXPECT_EQ(DB_stream_delete_row(s_, &reg, 153), 0);
  EXPECT_EQ(DB_stream_delete_row(s_, &reg, 153), vak::VK_NO_SUCH_ROW);
  ASSERT_EQ(db_commit_work(c_), 0);
  EXPECT_EQ(DB_stream_delete_where(s_, t.c_str(), "where objectid = 154"), 0);
  EXPECT_EQ(DB_stream_delete_where(s_, t.c_str(), "objectid = 154"), vak::VK_NO_ROWS_DELETED);
  EXPECT_EQ(DB_stream_delete_where(s_, t.c_str(), "true; DELETE FROM x"), vak::VK_INVALID_SQL);
  EXPECT_EQ(one("SELECT count(*) FROM " + t), "6");
  // A clause of blanks, or "where" alone, deletes every row.
  EXPECT_EQ(DB_stream_delete_where(s_, t.c_str(), "  where "), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + t), "0");
  EXPECT_EQ(DB_stream_delete_where(s_, t.c_str(), "   "), vak::VK_NO_ROWS_DELETED);
}

TEST_F(StreamEdit, RowIdLookupTellsNoRowFromAFailure) {
  ids(5, 5);
  db_instance_settings settings;
  settings.registration_by_name = &roads_registration;
  db_connection* c = nullptr;
  ASSERT_EQ(DB_instance_open("", reader_.c_str(), password_.c_str(), &settings, 0, &c), 0);
  connections_.push_back(c);
  db_stream* s = nullptr;
  ASSERT_EQ(DB_stream_init(&s, c, reader_.c_str(), StreamEdit::settings()), 0);
  const char* names[] = {"objectid"};
  ASSERT_EQ(DB_stream_init_update_table(s, (owner_ + ".roads").c_str(), 1, names, nullptr), 0);
  int32_t row = -1;
  EXPECT_EQ(db_get_fid_by_rowid(s, "objectid", 5, &row), 0);
  EXPECT_EQ(row, 5);
  EXPECT_EQ(db_get_fid_by_rowid(s, "objectid", 6, &row), 0);
  EXPECT_EQ(row, 0);
  // A text column compared with an integer is a DBMS failure, not "no row".
  EXPECT_EQ(db_get_fid_by_rowid(s, "name", 5, &row), vak::VK_DBMS_ERROR);
  DB_stream_release(s);
}

TEST_F(StreamEdit, VersionedTablesAreRefused) {
  const char* names[] = {"objectid"};
  REGISTRATION reg = registration(owner_, "roads", VK_REG_ROWID_COLUMN | VK_REG_MULTIVERSION);
  const std::string t = owner_ + ".roads";
  EXPECT_EQ(DB_stream_init_insert_table(s_, t.c_str(), &reg, 0, 1, names), vak::VK_NOT_SUPPORTED);
  reg.object_flags = VK_REG_ROWID_COLUMN;
  EXPECT_EQ(DB_stream_init_insert_table(s_, t.c_str(), &reg, 5, 1, names), vak::VK_NOT_SUPPORTED);
  reg.object_flags = VK_REG_ROWID_COLUMN | VK_REG_MULTIVERSION;
  const int32_t one_id = 1;
  EXPECT_EQ(DB_stream_delete_row(s_, &reg, 1), vak::VK_NOT_SUPPORTED);
  EXPECT_EQ(DB_stream_delete_by_ids(s_, &reg, &one_id, 1), vak::VK_NOT_SUPPORTED);
}

// A layer log keeps the row ids of the layer's table: an insert adds each
// new row's id, and a stream that leaves the row-id column out is refused
// before any row is written.
TEST_F(StreamEdit, InsertedRowIdsReachALayerLog) {
  sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
      "object_flags, registration_date) VALUES (3, '" +
      database_ + "', '" + owner_ + "', 'roads', 'objectid', 5, 0)");
  if (DB_log_system_tables_exist(c_) != 0) {
    ASSERT_EQ(DB_log_system_tables_create(c_), 0);
  }
  ASSERT_EQ(DB_log_init(c_), 0);
  LOGFILE log{};
  std::snprintf(log.name, sizeof log.name, "%s", "picked");
  std::snprintf(log.target_table, sizeof log.target_table, "%s.roads", owner_.c_str());
  std::snprintf(log.spatial_column, sizeof log.spatial_column, "shape");
  log.flags = 1 | VK_LOG_LAYER_TARGET;
  int32_t handle = 0;
  ASSERT_EQ(DB_log_open(c_, &log, DB_LOG_WRITE_NEW, &handle), 0);
  init_insert();
  char name[21] = "n";
  for (int32_t id : {41, 42}) {
    void* values[6] = {&id, name, nullptr, nullptr, nullptr, nullptr};
    const int16_t flags[6] = {2, 2, 1, 1, 1, 1};
    ASSERT_EQ(DB_stream_execute_insert_table(s_, flags, values, 0, handle), 0)
        << DB_stream_get_xerr(s_).message;
  }
  const char* names[] = {"name"};
  REGISTRATION reg = registration(owner_, "roads", VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
  ASSERT_EQ(DB_stream_init_insert_table(s_, (owner_ + ".roads").c_str(), &reg, 0, 1, names), 0);
  ASSERT_EQ(DB_stream_init_array_insert(s_, 1, &defs_[1], 0), 0);
  void* values[1] = {name};
  const int16_t flags[1] = {2};
  EXPECT_EQ(DB_stream_execute_insert_table(s_, flags, values, 0, handle), vak::VK_NO_ROWID_COLUMN);
  ASSERT_EQ(DB_stream_flush_buffered_inserts(s_), 0);
  ASSERT_EQ(DB_log_close(c_, handle), 0);
  EXPECT_EQ(one("SELECT string_agg(objectid::text, ',' ORDER BY objectid) FROM " + owner_ + ".roads"),
            "41,42");
  ASSERT_EQ(DB_log_open(c_, &log, DB_LOG_READ, &handle), 0);
  std::vector<int32_t> ids(8);
  int32_t n = 0;
  const int r = DB_log_get_id_list(c_, handle, 8, ids.data(), &n);
  EXPECT_TRUE(r == 0 || r == vak::VK_FINISHED) << r;
  ids.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(ids, (std::vector<int32_t>{41, 42}));
  EXPECT_EQ(DB_log_close(c_, handle), 0);
}

// Gathered rows go in many to a statement with the meaning each has alone:
// values of every kind, the running extent, the auto-log ids in row order;
// a failing row is named by its index with the rows before it in and the
// rows after it out; the commit interval bounds what one statement takes.
TEST_F(StreamEdit, GatheredRowsGoInManyToAStatement) {
  sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
      "object_flags, registration_date) VALUES (3, '" +
      database_ + "', '" + owner_ + "', 'roads', 'objectid', 5, 0)");
  if (DB_log_system_tables_exist(c_) != 0) {
    ASSERT_EQ(DB_log_system_tables_create(c_), 0);
  }
  ASSERT_EQ(DB_log_init(c_), 0);
  LOGFILE log{};
  std::snprintf(log.name, sizeof log.name, "%s", "gathered");
  std::snprintf(log.target_table, sizeof log.target_table, "%s.roads", owner_.c_str());
  std::snprintf(log.spatial_column, sizeof log.spatial_column, "shape");
  log.flags = 1 | VK_LOG_LAYER_TARGET;
  int32_t handle = 0;
  ASSERT_EQ(DB_log_open(c_, &log, DB_LOG_WRITE_NEW, &handle), 0);

  // With the blob column and without it the rows can be gathered.
  init_insert();
  EXPECT_EQ(DB_stream_insert_batch_possible(s_), 1);
  const char* names[] = {"objectid", "name", "len", "born", "shape"};
  const COLUMN_DEF defs[5] = {defs_[0], defs_[1], defs_[2], defs_[3], defs_[5]};
  REGISTRATION reg = registration(owner_, "roads", VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
  ASSERT_EQ(DB_stream_init_insert_table(s_, (owner_ + ".roads").c_str(), &reg, 0, 5, names), 0);
  ASSERT_EQ(DB_stream_init_array_insert(s_, 5, defs, 0), 0);
  ASSERT_EQ(DB_stream_insert_batch_possible(s_), 1);
  EXPECT_EQ(DB_stream_insert_batch_room(s_), 1000);

  Feature a, b;
  line(a, {{10, 20}, {30, 40}}, true);
  line(b, {{-5, 25}, {12, 90}}, false);  // envelope measured from its points
  int32_t id = 0;
  char name[21] = "";
  double len = 0;
  VK_DATE born{};
  born.tm_year = 120, born.tm_mon = 1, born.tm_mday = 29;
  void* values[5] = {&id, name, &len, &born, nullptr};
  auto add = [&](int32_t row_id, const char* text, COMPRESSED_FEATURE* shape) {
    id = row_id;
    std::snprintf(name, sizeof name, "%s", text);
    len = row_id / 2.0;
    values[4] = shape;
    const int16_t flags[5] = {2, 2, 2, 2, static_cast<int16_t>(shape != nullptr ? 2 : 1)};
    return DB_stream_insert_batch_add(s_, flags, values, handle);
  };
  const std::string t = owner_ + ".roads";
  int32_t inserted = -1, failed = -2;
  // Inside a user transaction with a commit interval of 3, one statement
  // takes the rows up to the next commit (no auto-log here).
  auto addn = [&](int32_t row_id) {
    id = row_id;
    const int16_t flags[5] = {2, 1, 1, 1, 1};
    return DB_stream_insert_batch_add(s_, flags, values, 0);
  };
  ASSERT_EQ(DB_trans_user_start(c_), 0);
  ASSERT_EQ(DB_trans_set_autocommit(c_, 3), 0);
  EXPECT_EQ(DB_stream_insert_batch_room(s_), 3);
  ASSERT_EQ(addn(10), 0);
  ASSERT_EQ(addn(11), 0);
  EXPECT_EQ(DB_stream_insert_batch_room(s_), 1);
  ASSERT_EQ(addn(12), 0);
  EXPECT_EQ(DB_stream_insert_batch_room(s_), 0);
  EXPECT_EQ(addn(13), vak::VK_INVALID_PARAM_VALUE);
  ASSERT_EQ(DB_stream_insert_batch_execute(s_, &inserted, &failed), 0);
  ASSERT_EQ(DB_trans_auto_commit_rows(c_, inserted), 0);  // the interval is reached: committed
  EXPECT_EQ(one("SELECT count(*) FROM " + t + " WHERE objectid >= 10"), "3");
  EXPECT_EQ(DB_stream_insert_batch_room(s_), 3);
  ASSERT_EQ(addn(13), 0);
  ASSERT_EQ(DB_stream_insert_batch_execute(s_, &inserted, &failed), 0);
  ASSERT_EQ(DB_trans_auto_commit_rows(c_, inserted), 0);
  EXPECT_EQ(DB_stream_insert_batch_room(s_), 2);
  EXPECT_EQ(one("SELECT count(*) FROM " + t + " WHERE objectid >= 10"), "3");  // not yet committed
  ASSERT_EQ(DB_trans_user_commit(c_), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + t + " WHERE objectid >= 10"), "4");

  // Outside it, with the auto-log.
  ASSERT_EQ(add(1, "one", &a.f), 0);
  ASSERT_EQ(add(2, "", nullptr), 0);
  ASSERT_EQ(add(3, "three", &b.f), 0);
  EXPECT_EQ(DB_stream_insert_batch_rows(s_), 3);
  EXPECT_EQ(DB_stream_insert_batch_room(s_), 997);
  ASSERT_EQ(DB_stream_insert_batch_execute(s_, &inserted, &failed), 0) << DB_stream_get_xerr(s_).message;
  EXPECT_EQ(inserted, 3);
  EXPECT_EQ(failed, -1);
  EXPECT_EQ(DB_stream_insert_batch_rows(s_), 0);
  ASSERT_EQ(DB_trans_auto_commit_rows(c_, inserted), 0);
  const VK_ENVELOPE x = db_stream_running_extent(s_);
  EXPECT_DOUBLE_EQ(x.minx, -5);
  EXPECT_DOUBLE_EQ(x.miny, 20);
  EXPECT_DOUBLE_EQ(x.maxx, 30);
  EXPECT_DOUBLE_EQ(x.maxy, 90);

  // Row 2 of the next statement repeats id 3.
  for (int32_t row_id : {4, 5, 3, 6}) ASSERT_EQ(add(row_id, "again", &a.f), 0);
  EXPECT_EQ(DB_stream_insert_batch_execute(s_, &inserted, &failed), vak::VK_DBMS_ERROR);
  EXPECT_EQ(inserted, 2);
  EXPECT_EQ(failed, 2);
  EXPECT_NE(std::string(DB_stream_get_xerr(s_).message).find("duplicate"), std::string::npos);
  // The failed row dropped the statement, as a single row's failure does.
  EXPECT_EQ(DB_stream_insert_batch_possible(s_), 0);
  ASSERT_EQ(DB_trans_auto_commit_rows(c_, inserted), 0);
  ASSERT_EQ(DB_log_close(c_, handle), 0);

  EXPECT_EQ(
      one("SELECT string_agg(concat_ws('|', objectid, name, len, born, ST_AsText(shape), "
          "shape_vkx IS NOT NULL), ';' ORDER BY objectid) FROM " +
          t + " WHERE objectid < 10"),
      "1|one|0.5|2020-02-29|LINESTRING(10 20,30 40)|t;2||1|2020-02-29|f;"
      "3|three|1.5|2020-02-29|LINESTRING(-5 25,12 90)|t;"
      "4|again|2|2020-02-29|LINESTRING(10 20,30 40)|t;5|again|2.5|2020-02-29|LINESTRING(10 20,30 40)|t");
  ASSERT_EQ(DB_log_open(c_, &log, DB_LOG_READ, &handle), 0);
  std::vector<int32_t> ids(16);
  int32_t n = 0;
  const int r = DB_log_get_id_list(c_, handle, 16, ids.data(), &n);
  EXPECT_TRUE(r == 0 || r == vak::VK_FINISHED) << r;
  ids.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(DB_log_close(c_, handle), 0);
}

// Gathered shapes go in byte for byte as the same rows inserted one at a
// time: a short line, a line of 2,000 vertices (its value longer than the
// driver's longest VARCHAR), a NULL shape, with their companion values.
TEST_F(StreamEdit, GatheredShapesAreStoredAsSingleRowsStoreThem) {
  const char* names[] = {"objectid", "shape"};
  const COLUMN_DEF defs[2] = {defs_[0], defs_[5]};
  REGISTRATION reg = registration(owner_, "roads", VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
  ASSERT_EQ(DB_stream_init_insert_table(s_, (owner_ + ".roads").c_str(), &reg, 0, 2, names), 0);
  ASSERT_EQ(DB_stream_init_array_insert(s_, 2, defs, 0), 0);
  ASSERT_EQ(DB_stream_insert_batch_possible(s_), 1);
  Feature short_line, long_line;
  line(short_line, {{10.25, 20.5}, {30, 40.125}}, true);
  std::vector<std::pair<double, double>> zigzag;
  for (int i = 0; i < 2000; ++i) zigzag.emplace_back(i * 0.5, (i % 2) * 3.25 - i * 0.001);
  line(long_line, zigzag, false);
  int32_t id = 0;
  void* values[2] = {&id, nullptr};
  const std::vector<COMPRESSED_FEATURE*> shapes = {&short_line.f, &long_line.f, nullptr, &long_line.f};
  const auto flags_of = [](COMPRESSED_FEATURE* shape) {
    return std::array<int16_t, 2>{2, static_cast<int16_t>(shape != nullptr ? 2 : 1)};
  };
  // Ids 1.. one at a time, 101.. gathered into one statement.
  for (size_t i = 0; i < shapes.size(); ++i) {
    id = static_cast<int32_t>(i) + 1;
    values[1] = shapes[i];
    ASSERT_EQ(DB_stream_execute_insert_table(s_, flags_of(shapes[i]).data(), values, 0, 0), 0);
  }
  for (size_t i = 0; i < shapes.size(); ++i) {
    id = static_cast<int32_t>(i) + 101;
    values[1] = shapes[i];
    ASSERT_EQ(DB_stream_insert_batch_add(s_, flags_of(shapes[i]).data(), values, 0), 0);
  }
  send_gathered(4);
  const std::string t = owner_ + ".roads";
  EXPECT_EQ(one("SELECT count(*) FROM " + t + " a JOIN " + t +
                " b ON b.objectid = a.objectid + 100 WHERE ST_AsEWKB(a.shape) IS NOT DISTINCT FROM "
                "ST_AsEWKB(b.shape) AND a.shape_vkx IS NOT DISTINCT FROM b.shape_vkx"),
            "4");
  EXPECT_EQ(one("SELECT string_agg(objectid || ':' || coalesce(ST_NPoints(shape)::text, 'NULL') || ':' || "
                "(shape_vkx IS NOT NULL), ';' ORDER BY objectid) FROM " +
                t + " WHERE objectid > 100"),
            "101:2:true;102:2000:true;103:NULL:false;104:2000:true");
}

// Gathered blobs go in byte for byte as the same rows inserted one at a
// time: every byte value, an empty blob beside a NULL one, a blob of 3 MB
// (its hex text longer than the driver's longest VARCHAR) with rows after
// it, and a blob that is not valid (a size without bytes) refused when it
// is added, as it is inserted alone.
TEST_F(StreamEdit, GatheredBlobsAreStoredAsSingleRowsStoreThem) {
  const char* names[] = {"objectid", "doc", "name"};
  const COLUMN_DEF defs[3] = {defs_[0], defs_[4], defs_[1]};
  REGISTRATION reg = registration(owner_, "roads", VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
  ASSERT_EQ(DB_stream_init_insert_table(s_, (owner_ + ".roads").c_str(), &reg, 0, 3, names), 0);
  ASSERT_EQ(DB_stream_init_array_insert(s_, 3, defs, 0), 0);
  ASSERT_EQ(DB_stream_insert_batch_possible(s_), 1);
  std::string every(512, '\0');
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<char>(255 - i % 256);
  std::string large(3 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 3);
  std::string empty;
  // nullptr: a NULL blob.
  const std::vector<std::string*> blobs = {&every, &empty, nullptr, &large, &every};
  int32_t id = 0;
  BLOB_DATA blob{};
  char name[21] = "n";
  void* values[3] = {&id, &blob, name};
  const auto row = [&](size_t i, int32_t row_id) {
    id = row_id;
    blob = blobs[i] != nullptr ? BLOB_DATA{static_cast<int32_t>(blobs[i]->size()), blobs[i]->data()}
                               : BLOB_DATA{0, nullptr};
    return std::array<int16_t, 3>{2, static_cast<int16_t>(blobs[i] != nullptr ? 2 : 1), 2};
  };
  // Ids 1.. one at a time, 101.. gathered into one statement.
  for (size_t i = 0; i < blobs.size(); ++i) {
    const auto flags = row(i, static_cast<int32_t>(i) + 1);
    ASSERT_EQ(DB_stream_execute_insert_table(s_, flags.data(), values, 0, 0), 0);
  }
  for (size_t i = 0; i < blobs.size(); ++i) {
    const auto flags = row(i, static_cast<int32_t>(i) + 101);
    ASSERT_EQ(DB_stream_insert_batch_add(s_, flags.data(), values, 0), 0);
  }
  // A size without bytes is refused and adds nothing.
  id = 200;
  blob = BLOB_DATA{5, nullptr};
  const int16_t bad[3] = {2, 2, 2};
  EXPECT_EQ(DB_stream_insert_batch_add(s_, bad, values, 0), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(DB_stream_insert_batch_rows(s_), 5);
  send_gathered(5);
  const std::string t = owner_ + ".roads";
  EXPECT_EQ(one("SELECT count(*) FROM " + t + " a JOIN " + t +
                " b ON b.objectid = a.objectid + 100 WHERE a.doc IS NOT DISTINCT FROM b.doc"),
            "5");
  EXPECT_EQ(one("SELECT string_agg(objectid || ':' || coalesce(length(doc)::text, 'NULL') || ':' || "
                "coalesce(md5(doc), ''), ';' ORDER BY objectid) FROM " +
                t + " WHERE objectid > 100"),
            one("SELECT string_agg(objectid + 100 || ':' || coalesce(length(doc)::text, 'NULL') || ':' || "
                "coalesce(md5(doc), ''), ';' ORDER BY objectid) FROM " +
                t + " WHERE objectid < 100"));
  EXPECT_EQ(one("SELECT string_agg(coalesce(length(doc)::text, 'NULL'), ',' ORDER BY objectid) FROM " + t +
                " WHERE objectid > 100"),
            "512,0,NULL,3145728,512");
  // The bytes themselves, beside their hex text made here.
  std::string hex;
  for (const unsigned char c : every) hex += {"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
  EXPECT_EQ(one("SELECT count(*) FROM " + t + " WHERE objectid IN (101, 105) AND doc = decode('" + hex +
                "', 'hex')"),
            "2");
}

// Gathered shapes keep the layer's kind check: a shape of the layer's kind
// goes in as it is (a collection of one in a multipart layer), one of
// another kind fails by its index with the rows before it in, as inserted
// alone. Updates build the layer's kind as inserts do.
TEST_F(StreamEdit, GatheredShapesKeepTheLayersKind) {
  // Beside the line layer roads, a multipart line layer.
  owner_table("routes", "objectid integer, shape vakext.st_geometry, shape_vkx bytea",
              "SELECT, INSERT, UPDATE ON " + owner_ + ".routes TO PUBLIC");
  layer(8, "routes", "shape", "NULL, " + std::to_string(4 | VK_LAYER_MULTIPART) + ", NULL, NULL, NULL, 1");
  const char* names[] = {"objectid", "shape"};
  const COLUMN_DEF defs[2] = {defs_[0], defs_[5]};
  const auto open = [&](const std::string& table) {
    REGISTRATION reg = registration(owner_, table, VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
    ASSERT_EQ(DB_stream_init_insert_table(s_, (owner_ + "." + table).c_str(), &reg, 0, 2, names), 0);
    ASSERT_EQ(DB_stream_init_array_insert(s_, 2, defs, 0), 0);
    ASSERT_EQ(DB_stream_insert_batch_possible(s_), 1);
  };
  Feature plain, parts;
  line(plain, {{10, 20}, {30, 40}}, true);
  // Two parts, parted by (-1, 0).
  parts.set(FG_SHAPE_SIMPLE_LINE | FG_SHAPE_MULTIPART,
            {{sx(0), sy(0)}, {sx(5), sy(5)}, {-1, 0}, {sx(6), sy(6)}, {sx(7), sy(8)}});
  ASSERT_EQ(FgsNvelop(&parts.f.shape), 0);
  ASSERT_EQ(VKS_feature_compress(&parts.f, 0), 0);
  int32_t id = 0;
  void* values[2] = {&id, nullptr};
  const auto add = [&](int32_t row_id, COMPRESSED_FEATURE* shape) {
    id = row_id;
    values[1] = shape;
    const int16_t flags[2] = {2, static_cast<int16_t>(shape != nullptr ? 2 : 1)};
    return DB_stream_insert_batch_add(s_, flags, values, 0);
  };
  const auto kinds = [&](const std::string& table) {
    return one(
        "SELECT string_agg(objectid || ':' || coalesce(ST_AsText(shape), 'NULL'), ';' ORDER BY "
        "objectid) FROM " +
        owner_ + "." + table);
  };
  int32_t inserted = -1, failed = -2;

  // The line layer: the line in two parts fails.
  open("roads");
  for (auto [row_id, shape] :
       {std::pair{1, &plain.f}, {2, nullptr}, {3, &plain.f}, {4, &parts.f}, {5, &plain.f}})
    ASSERT_EQ(add(row_id, shape), 0);
  EXPECT_EQ(DB_stream_insert_batch_execute(s_, &inserted, &failed), vak::VK_DBMS_ERROR);
  EXPECT_EQ(inserted, 3);
  EXPECT_EQ(failed, 3);
  EXPECT_NE(std::string(DB_stream_get_xerr(s_).message).find("does not fit"), std::string::npos)
      << DB_stream_get_xerr(s_).message;
  ASSERT_EQ(DB_trans_auto_commit_rows(c_, inserted), 0);
  EXPECT_EQ(kinds("roads"), "1:LINESTRING(10 20,30 40);2:NULL;3:LINESTRING(10 20,30 40)");

  // The multipart layer takes both, each as a collection.
  open("routes");
  for (auto [row_id, shape] : {std::pair{1, &plain.f}, {2, &parts.f}, {3, nullptr}})
    ASSERT_EQ(add(row_id, shape), 0);
  ASSERT_EQ(DB_stream_insert_batch_execute(s_, &inserted, &failed), 0) << DB_stream_get_xerr(s_).message;
  EXPECT_EQ(inserted, 3);
  ASSERT_EQ(DB_trans_auto_commit_rows(c_, inserted), 0);
  EXPECT_EQ(kinds("routes"),
            "1:MULTILINESTRING((10 20,30 40));2:MULTILINESTRING((0 0,5 5),(6 6,7 8));3:NULL");

  // A single part written over a row of the multipart layer, by a where
  // clause and by the row's id, is a collection of one too: a column typed
  // for collections refuses anything else.
  const char* shape_only[] = {"shape"};
  const COLUMN_DEF shape_def[1] = {defs_[5]};
  void* shape_value[1] = {&plain.f};
  const int16_t shape_flag[1] = {2};
  ASSERT_EQ(DB_stream_init_update_table(s_, (owner_ + ".routes").c_str(), 1, shape_only, "objectid = 2"), 0);
  ASSERT_EQ(DB_stream_init_update_buffer(s_, 1, shape_def), 0);
  ASSERT_EQ(DB_stream_execute_update_table(s_, shape_flag, shape_value, 0), 0)
      << DB_stream_get_xerr(s_).message;
  const char* by_id[] = {"shape", "id"};
  const COLUMN_DEF by_id_defs[2] = {defs_[5], column("id", VK_INTEGER)};
  REGISTRATION reg = registration(owner_, "routes", VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER);
  ASSERT_EQ(DB_stream_init_set_row(s_, &reg, -1, 2, by_id), 0);
  ASSERT_EQ(DB_stream_init_update_buffer(s_, 2, by_id_defs), 0);
  id = 3;
  void* row_values[2] = {&plain.f, &id};
  const int16_t row_flags[2] = {2, 2};
  ASSERT_EQ(DB_stream_execute_update_row(s_, row_flags, row_values, 1, "objectid", 0), 0)
      << DB_stream_get_xerr(s_).message;
  ASSERT_EQ(db_commit_work(c_), 0);
  EXPECT_EQ(
      kinds("routes"),
      "1:MULTILINESTRING((10 20,30 40));2:MULTILINESTRING((10 20,30 40));3:MULTILINESTRING((10 20,30 40))");
}

}  // namespace
