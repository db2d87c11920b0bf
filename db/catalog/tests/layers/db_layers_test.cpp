// Layer records, the layer cache, privileges and srids on a real server.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/object_names.h"
#include "dbcore/stream.h"
#include "geometry/coordref.h"
#include "geometry/units.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace dbcatalog_test {
namespace {

using Layers = CatalogDatabase;

// A record of the caller's with a reference and its description buffer.
struct CallerLayer {
  LAYER layer{};
  CallerLayer() {
    FgCoordRefCreate(&layer.coordref);
    // Starts as an empty text and takes 1,023 bytes plus the terminator, the limit the srtext
    // reads below run into.
    layer.coordref->description = static_cast<char*>(std::calloc(1024, 1));
  }
  // The struct owns its reference, so pass it on by address; a copy would free the same reference
  // twice.
  ~CallerLayer() { FgCoordRefFree(layer.coordref); }
};

// Of the six values given to layer(), the first is the description, the fifth the stats date and
// the last the minimum id. Layer 7 leaves all but the flags NULL, so its row shows the defaults.
TEST_F(Layers, RowsReadByTheNullRulesWithTheirReference) {
  owner_table("parcels", "objectid integer, shape bytea", "SELECT ON " + owner_ + ".parcels TO " + reader_);
  owner_table("roads", "objectid integer, shape bytea", "ALL ON " + owner_ + ".roads TO PUBLIC");
  layer(7, "parcels", "shape", "NULL, 16, NULL, NULL, NULL, NULL");
  layer(8, "roads", "shape", "'main roads', 16, 'DEFAULTS', 50, 1234, 0");
  // Blanks at both ends are stripped.
  const std::string srtext = "  " + std::string(1019, 'x') + "  ";
  // Two blanks at each end of 1,019 letters make 1,023 characters stored, of which 1,019 are left
  // after stripping.
  sql("INSERT INTO vak.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, falsem, munits, "
      "srtext) "
      "VALUES (2, -5, -6, 250, 1, 10, 2, 100, '" +
      srtext + "')");
  sql("UPDATE vak.layers SET srid = 2 WHERE layer_id = 8");
  db_connection* c = open_reader();

  LAYER* parcels = nullptr;
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 7, &parcels), 0);
  // A NULL text reads as an empty string and a NULL number as 0, except the minimum id, which
  // becomes 1.
  EXPECT_STREQ(parcels->description, "");
  EXPECT_STREQ(parcels->config_keyword, "");
  EXPECT_EQ(parcels->optimal_array_size, 0);
  EXPECT_EQ(parcels->stats_date, 0);
  EXPECT_EQ(parcels->minimum_id, 1);
  EXPECT_EQ(parcels->privileges, 2);
  EXPECT_STREQ(parcels->table_owner, owner_.c_str());
  EXPECT_STREQ(parcels->database_name, database_.c_str());
  EXPECT_EQ(parcels->extent.maxy, 4.0);
  EXPECT_EQ(parcels->coordref->falsey, -2000.0);
  EXPECT_STREQ(parcels->coordref->description, "UNKNOWN");

  LAYER* roads = nullptr;
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 8, &roads), 0);
  EXPECT_STREQ(roads->description, "main roads");
  EXPECT_EQ(roads->minimum_id, 1);  // a stored 0
  EXPECT_EQ(roads->stats_date, 1234);
  // ALL to PUBLIC reaches the reader as select 2, update 4, insert 8 and delete 16, together 30.
  EXPECT_EQ(roads->privileges, 30);
  EXPECT_EQ(roads->coordref->srid, 2);
  EXPECT_EQ(std::string(roads->coordref->description), std::string(1019, 'x'));
  // Rounding is not a column: the read derives it from the stored xyunits. The same two functions
  // run on 250 give the same doubles, so exact equality holds.
  double round = 0, half = 0;
  FgsCalcCRound(250, &round);
  FgsCalcHalfSU(round, &half);
  EXPECT_EQ(roads->coordref->xyround, round);
  EXPECT_EQ(roads->coordref->xyhalf, half);

  // The same rows past the cache and through the cursor.
  CallerLayer copy;
  // The caller's record is filled through its own reference, so the texts agree while the pointers
  // differ, and freeing the copy leaves the cache entry whole.
  ASSERT_EQ(DB_layer_view_get_info(c, nullptr, 8, &copy.layer), 0);
  EXPECT_STREQ(copy.layer.description, "main roads");
  EXPECT_STREQ(copy.layer.coordref->description, roads->coordref->description);
  EXPECT_NE(copy.layer.coordref, roads->coordref);
  CallerLayer listed;
  // The listing goes by layer id and overwrites the same record each time. Its end is reported
  // once as VK_FINISHED; asking again after that is an error.
  ASSERT_EQ(DB_layer_first(c, &listed.layer), 0);
  EXPECT_EQ(listed.layer.layer_id, 7);
  ASSERT_EQ(DB_layer_next(c, &listed.layer), 0);
  EXPECT_EQ(listed.layer.layer_id, 8);
  EXPECT_EQ(std::string(listed.layer.coordref->description), std::string(1019, 'x'));
  EXPECT_EQ(DB_layer_next(c, &listed.layer), vak::VK_FINISHED);
  EXPECT_EQ(DB_layer_next(c, &listed.layer), vak::VK_DBMS_ERROR);

  // A longer text than the reference's buffer holds (1,023 bytes) is
  // refused by its column, never cut (the cached entry is dropped: without a
  // stamp callback it stays fresh within its second).
  sql("UPDATE vak.spatial_references SET srtext = '  " + std::string(1019, 'x') + "  " +
      std::string(979, 'y') + "' WHERE srid = 2");
  EXPECT_EQ(db_layer_cache_remove(c, 8), 0);
  EXPECT_EQ(DB_layer_view_get_info(c, nullptr, 8, &copy.layer), vak::VK_DBMS_ERROR);
  // The length is taken after the ends are stripped but with the inner blanks: 1,019 + 2 + 979 =
  // 2,000 of the 2,002 characters stored.
  EXPECT_NE(std::string(c->xerr.message).find("\"spatial_references.srtext\" is 2000 bytes long"),
            std::string::npos)
      << c->xerr.message;
  // A 1,023-character srtext is read whole.
  const std::string exact(1023, 'z');
  sql("UPDATE vak.spatial_references SET srtext = '" + exact + "' WHERE srid = 2");
  EXPECT_EQ(db_layer_cache_remove(c, 8), 0);
  ASSERT_EQ(DB_layer_view_get_info(c, nullptr, 8, &copy.layer), 0);
  EXPECT_EQ(std::string(copy.layer.coordref->description), exact);
  EXPECT_EQ(DB_layer_get_info(c, nullptr, 99, &roads), vak::VK_LAYER_NOEXIST);
}

// The two cursors are moved in turn to show that neither disturbs the other. While a stands on
// layer 2, b starts at 1; a goes on to 3 and its end, and b still gets 2 next.
TEST_F(Layers, EachConnectionListsLayersWithItsOwnCursor) {
  for (int id = 1; id <= 3; ++id) {
    std::string table = "t";
    table += std::to_string(id);
    owner_table(table, "shape bytea", "SELECT ON " + owner_ + "." + table + " TO PUBLIC");
    layer(id, table, "shape", "NULL, 16, NULL, NULL, NULL, 1");
  }
  db_connection* a = open_reader();
  db_connection* b = open_reader();
  CallerLayer la, lb;
  ASSERT_EQ(DB_layer_first(a, &la.layer), 0);
  ASSERT_EQ(DB_layer_next(a, &la.layer), 0);
  ASSERT_EQ(DB_layer_first(b, &lb.layer), 0);
  EXPECT_EQ(lb.layer.layer_id, 1);
  ASSERT_EQ(DB_layer_next(a, &la.layer), 0);
  EXPECT_EQ(la.layer.layer_id, 3);
  EXPECT_EQ(DB_layer_next(a, &la.layer), vak::VK_FINISHED);
  ASSERT_EQ(DB_layer_next(b, &lb.layer), 0);
  EXPECT_EQ(lb.layer.layer_id, 2);
}

// Saved pointers show that an entry's address holds through growth and re-reading, and the count
// of reads shows which lookups went to the server.
TEST_F(Layers, CacheGrowsByFiveKeepsPointersAndReadsOnlyStaleEntries) {
  for (int id = 1; id <= 11; ++id) {
    std::string table = "l";
    table += std::to_string(id);
    owner_table(table, "shape bytea", "SELECT ON " + owner_ + "." + table + " TO PUBLIC");
    layer(id, table, "shape", "'layer " + std::to_string(id) + "', 16, NULL, NULL, NULL, 1");
  }
  // On this connection g_stamps decides freshness: an entry stays fresh until the number under its
  // layer id changes.
  db_connection* c = open_reader(3, true);
  std::vector<LAYER*> first;
  for (int id = 1; id <= 5; ++id) {
    LAYER* l = nullptr;
    ASSERT_EQ(DB_layer_get_info(c, nullptr, id, &l), 0);
    first.push_back(l);
  }
  int32_t count = 0, allocated = 0;
  ASSERT_EQ(db_layer_cache_size(c, &count, &allocated), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(allocated, 5);
  LAYER* sixth = nullptr;
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 6, &sixth), 0);
  ASSERT_EQ(db_layer_cache_size(c, &count, &allocated), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(allocated, 10);

  // Fresh hits: the same entries, no query; a row changed by another
  // connection is not seen until the layer's stamp moves.
  sql("UPDATE vak.layers SET description = 'renamed' WHERE layer_id = 2");
  const int32_t reads = db_layer_cache_reads(c);
  for (int id = 1; id <= 5; ++id) {
    LAYER* l = nullptr;
    ASSERT_EQ(DB_layer_get_info(c, nullptr, id, &l), 0);
    EXPECT_EQ(l, first[static_cast<std::size_t>(id - 1)]);
  }
  EXPECT_EQ(db_layer_cache_reads(c), reads);
  EXPECT_STREQ(first[1]->description, "layer 2");
  // Moving one stamp costs one read, and the new values go into the same entry. Code that holds
  // the LAYER pointer sees its contents change.
  g_stamps[2] = 1;
  LAYER* again = nullptr;
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 2, &again), 0);
  EXPECT_EQ(again, first[1]);
  EXPECT_STREQ(again->description, "renamed");
  EXPECT_EQ(db_layer_cache_reads(c), reads + 1);

  // By name with an empty column: read every time, ending on the entry.
  LAYER* by_name = nullptr;
  // This lookup costs a read, yet it ends on the entry layer 4 already has and does not make a
  // second one.
  ASSERT_EQ(DB_layer_get_info_by_table_name(c, nullptr, (owner_ + ".l4").c_str(), "", nullptr, &by_name), 0);
  EXPECT_EQ(by_name, first[3]);
  EXPECT_EQ(db_layer_cache_reads(c), reads + 2);
  // With the column named, the entry is found without a read, and capitals match the stored
  // lower-case names.
  ASSERT_EQ(DB_layer_get_info_by_table_name(c, nullptr, (owner_ + ".L4").c_str(), "SHAPE", nullptr, &by_name),
            0);
  EXPECT_EQ(by_name, first[3]);
  EXPECT_EQ(db_layer_cache_reads(c), reads + 2);
  // Without its owner the name does not reach the owner's l4, and by_name is set to null instead
  // of keeping the previous hit.
  EXPECT_EQ(DB_layer_get_info_by_table_name(c, nullptr, "l4", "shape", nullptr, &by_name),
            vak::VK_LAYER_NOEXIST);
  EXPECT_EQ(by_name, nullptr);

  // A freed middle entry is the next new layer's; freeing the last shrinks.
  EXPECT_EQ(db_layer_cache_remove(c, 3), 0);
  // Layer 11 lands at the address that was layer 3's, so a pointer kept across
  // db_layer_cache_remove can come to describe another layer.
  LAYER* eleventh = nullptr;
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 11, &eleventh), 0);
  EXPECT_EQ(eleventh, first[2]);
  EXPECT_STREQ(eleventh->description, "layer 11");
  // Layer 6 sits in the last place, since 11 took the one of 3, and the count drops from 6 to 5.
  EXPECT_EQ(db_layer_cache_remove(c, 6), 0);
  ASSERT_EQ(db_layer_cache_size(c, &count, &allocated), 0);
  EXPECT_EQ(count, 5);
  // The answer comes from the cached entries: l3 still has its table and layer row, but its entry
  // was removed.
  EXPECT_EQ(db_layer_cache_has_column(c, "", owner_.c_str(), "l11", "SHAPE"), 1);
  EXPECT_EQ(db_layer_cache_has_column(c, "", owner_.c_str(), "l3", "shape"), 0);

  // A stream takes the layer on its table and the layer's spatial column.
  db_stream stream;
  stream.connection = c;
  // The table is named without an owner below, so the stream's user supplies it; the connection
  // itself is the reader's.
  stream.user = owner_.c_str();
  // Table and column identify a layer together. With the wrong column the call fails and the
  // stream is left without a layer.
  EXPECT_EQ(DB_stream_set_layer(&stream, "l9", "other"), vak::VK_LAYER_NOEXIST);
  EXPECT_EQ(db_stream_get_layer_info(&stream), nullptr);
  ASSERT_EQ(DB_stream_set_layer(&stream, "l9", "SHAPE"), 0);
  ASSERT_NE(db_stream_get_layer_info(&stream), nullptr);
  EXPECT_EQ(db_stream_get_layer_info(&stream)->layer_id, 9);
  EXPECT_STREQ(stream.spatial_column, "shape");

  char name[228] = {};
  // A known layer's name is qualified with the table's owner; an id without a layer gets the bare
  // name S404 instead.
  db_s_table_name(c, nullptr, 11, name);
  EXPECT_EQ(std::string(name), owner_ + ".S11");
  db_s_table_name(c, nullptr, 404, name);
  EXPECT_STREQ(name, "S404");
}

// Facts kept with a cache entry: computed once while the entry stays as it
// is, again after its layer's stamp moved or the entry was freed; a failed
// computation keeps nothing; a record outside the cache keeps nothing.
TEST_F(Layers, FactsOfACachedLayerLastUntilItsEntryIsReadAgain) {
  for (const char* table : {"f1", "f2"}) {
    owner_table(table, "shape bytea", std::string("SELECT ON ") + owner_ + "." + table + " TO PUBLIC");
    layer(table[1] - '0', table, "shape", "NULL, 16, NULL, NULL, NULL, 1");
  }
  db_connection* c = open_reader(0, true);
  LAYER* first = nullptr;
  LAYER* second = nullptr;
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 1, &first), 0);
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 2, &second), 0);
  // runs counts the computations and next is what the coming one returns, so a value tells when it
  // was computed: 10 after next became 11 can only be the kept one.
  int runs = 0;
  int32_t next = 10;
  auto count = [&](int32_t* v) {
    ++runs;
    *v = next;
    return 0;
  };
  auto fact = [&](LAYER* l, db_layer_fact_kind kind) {
    int32_t v = -1;
    EXPECT_EQ(db_layer_fact(c, l, kind, count, &v), 0);
    return v;
  };
  EXPECT_EQ(fact(first, DB_LAYER_FACT_SEARCH_SRID), 10);
  next = 11;
  EXPECT_EQ(fact(first, DB_LAYER_FACT_SEARCH_SRID), 10);
  EXPECT_EQ(fact(first, DB_LAYER_FACT_COMPANION), 11);  // each kind on its own
  EXPECT_EQ(fact(second, DB_LAYER_FACT_SEARCH_SRID), 11);
  // Four requests but three runs: the second request for the first layer's search srid was
  // answered from its entry.
  EXPECT_EQ(runs, 3);

  // A failure is handed back and not kept.
  int32_t v = -1;
  EXPECT_EQ(db_layer_fact(
                c, second, DB_LAYER_FACT_COMPANION, [](int32_t*) { return vak::VK_DBMS_ERROR; }, &v),
            vak::VK_DBMS_ERROR);
  next = 12;
  EXPECT_EQ(fact(second, DB_LAYER_FACT_COMPANION), 12);

  // The layer changed: its entry is read again and its facts go; the other
  // entry keeps its own.
  g_stamps[1] = 7;
  // This lookup meets the moved stamp and reads the entry again, which drops the facts kept with
  // the old contents.
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 1, &first), 0);
  next = 13;
  EXPECT_EQ(fact(first, DB_LAYER_FACT_SEARCH_SRID), 13);
  EXPECT_EQ(fact(second, DB_LAYER_FACT_SEARCH_SRID), 11);

  // A freed entry reused by another layer starts without facts.
  EXPECT_EQ(db_layer_cache_remove(c, 2), 0);
  // second still points at the entry just freed. Getting 14 and not the kept 11 shows that freeing
  // clears the facts.
  next = 14;
  EXPECT_EQ(fact(second, DB_LAYER_FACT_SEARCH_SRID), 14);

  // A record of the caller's: computed every time.
  CallerLayer own;
  const int before = runs;
  fact(&own.layer, DB_LAYER_FACT_SEARCH_SRID);
  fact(&own.layer, DB_LAYER_FACT_SEARCH_SRID);
  EXPECT_EQ(runs, before + 2);
}

// The mask adds select 2, update 4, insert 8 and delete 16 over the ways a right can reach the
// reader: a direct grant, PUBLIC, a role, or owning the table.
TEST_F(Layers, PrivilegesFromOwnerGranteePublicAndRole) {
  owner_table("granted", "a integer", "SELECT, UPDATE ON " + owner_ + ".granted TO " + reader_);
  owner_table("public", "a integer", "SELECT ON " + owner_ + ".public TO PUBLIC");
  owner_table("by_role", "a integer", "SELECT, INSERT, DELETE ON " + owner_ + ".by_role TO " + role_);
  owner_table("mixed", "a integer", "SELECT ON " + owner_ + ".mixed TO PUBLIC");
  // Here each right comes by a different way: select from PUBLIC, insert through the role and
  // delete directly, so 2 + 8 + 16 = 26.
  sql("GRANT INSERT ON " + owner_ + ".mixed TO " + role_);
  sql("GRANT DELETE ON " + owner_ + ".mixed TO " + reader_);
  owner_table("nothing", "a integer", "");
  // The table gets no grants; being its owner is what gives the reader all four rights, 30.
  sql("CREATE TABLE " + reader_ + ".mine (a integer)");
  sql("ALTER TABLE " + reader_ + ".mine OWNER TO " + reader_);
  db_connection* c = open_reader();
  struct Case {
    std::string table;
    int result;
    int32_t mask;
  };
  const Case cases[] = {
      {owner_ + ".granted", 0, 2 | 4},
      {owner_ + ".public", 0, 2},
      {owner_ + ".by_role", 0, 2 | 8 | 16},
      {owner_ + ".mixed", 0, 2 | 8 | 16},
      {owner_ + ".nothing", vak::VK_NO_PERMISSIONS, 0},
      {"mine", 0, 30},
      {database_ + ":" + owner_ + ".GRANTED", 0, 2 | 4},
  };
  for (const Case& k : cases) {
    // Starting at -1 shows that the mask is written, as 0, even when the result is
    // VK_NO_PERMISSIONS.
    int32_t mask = -1;
    EXPECT_EQ(db_get_access_info_table(c, nullptr, k.table.c_str(), &mask), k.result) << k.table;
    EXPECT_EQ(mask, k.mask) << k.table;
  }

  // A layer on a view keeps only select, whatever the grants.
  owner_table("base", "shape bytea", "ALL ON " + owner_ + ".base TO PUBLIC");
  // 536870928 is 536870912 + 16: the 16 of the other layers plus the bit that marks a view. base
  // is really a table, so the flag alone cuts the 30 that ALL would give down to 2.
  layer(21, "base", "shape", "NULL, 536870928, NULL, NULL, NULL, 1");
  layer(22, "nothing", "a", "NULL, 16, NULL, NULL, NULL, 1");
  LAYER* view = nullptr;
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 21, &view), 0);
  EXPECT_EQ(view->privileges, 2);
  EXPECT_EQ(DB_layer_get_info(c, nullptr, 22, &view), vak::VK_NO_PERMISSIONS);
}

TEST_F(Layers, SridMatchesExactNumbersAndTextWithoutTrailingBlanks) {
  // Numbers no short decimal text gives back exactly.
  const double falsex = 0.1 + 0.2, units = 1.0 / 3.0;
  char values[2][40];
  // Seventeen significant digits bring a double back exactly: 0.1 + 0.2 is written as
  // 0.30000000000000004. With fewer digits a neighbouring number could be stored and the match
  // below would fail.
  std::snprintf(values[0], sizeof values[0], "%.17g", falsex);
  std::snprintf(values[1], sizeof values[1], "%.17g", units);
  sql(std::string("INSERT INTO vak.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, "
                  "falsem, munits, "
                  "srtext) VALUES (5, ") +
      values[0] + ", 0, " + values[1] + ", 0, 1, 0, 1, 'PROJCS[\"it''s here\"]')");
  db_connection* c = open_reader();
  FgCoordRef* ref = nullptr;
  ASSERT_EQ(FgCoordRefCreate(&ref), 0);
  ref->falsex = falsex;
  ref->falsey = 0;
  ref->xyunits = units;
  ref->falsez = 0;
  ref->zunits = 1;
  ref->falsem = 0;
  ref->munits = 1;
  ref->description = static_cast<char*>(std::calloc(1024, 1));
  std::strcpy(ref->description, "PROJCS[\"it's here\"]   ");
  int32_t srid = 0;
  EXPECT_EQ(db_get_srid(c, nullptr, ref, &srid), 0);
  EXPECT_EQ(srid, 5);
  // 0.3 and 0.1 + 0.2 are different doubles, so nothing matches. The result 100 reports that, and
  // srid keeps the -7 it had.
  ref->falsex = 0.3;
  srid = -7;
  EXPECT_EQ(db_get_srid(c, nullptr, ref, &srid), 100);
  EXPECT_EQ(srid, -7);
  // The number is put back so that the text is the only difference left.
  ref->falsex = falsex;
  std::strcpy(ref->description, "PROJCS[\"it's there\"]");
  EXPECT_EQ(db_get_srid(c, nullptr, ref, &srid), 100);
  FgCoordRefFree(ref);
}

}  // namespace
}  // namespace dbcatalog_test
