// Metadata and locators through real workers: the table's owner changes its
// rows, a second user is refused, the locators attached to a table keep its
// locator flag in step, and texts written in psql arrive whole or refused.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/channel_records.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::finish;
using wt::number;
using wt::read_long;
using wt::send;
using wt::su;
using wt::text;

const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "mdowner" + kTag;
const std::string kOther = "mdother" + kTag;
const std::string kPassword = "metadata-test-pw";

std::string fixture_status() {
  static const std::string status = [] {
    if (std::string e = wt::make_login_roles({kOwner, kOther}, kPassword, true); !e.empty()) return e;
    return std::string();
  }();
  return status;
}

class WorkerMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
  }
};

std::unique_ptr<wt::Worker> worker(const std::string& user) {
  wt::StartOptions o;
  o.user = user;
  o.password = kPassword;
  return wt::ready_worker(o);
}

// TableCreate of a registered table with one integer column.
int32_t create_table(wt::Worker& w, const std::string& table) {
  send(w, 24, {table.c_str()});
  COLUMN_DEF column{};
  std::strcpy(column.name, "id");
  column.type = VK_INTEGER;
  column.size = 10;
  column.nulls_allowed = 1;
  EXPECT_EQ(CH_write_short(w.channel(), 1), 0);
  EXPECT_EQ(CH_write_column_def(w.channel(), 1, &column), 0);
  EXPECT_EQ(CH_write_string(w.channel(), ""), 0);
  return finish(w);
}

METADATA record(const std::string& object, const std::string& property, const std::string& value,
                int32_t id = 0) {
  METADATA m{};
  m.record_id = id;
  std::snprintf(m.object_name, sizeof m.object_name, "%s", object.c_str());
  std::strcpy(m.object_owner, "someone");
  std::strcpy(m.object_database, "elsewhere");
  m.object_type = 2;
  std::strcpy(m.class_name, "survey");
  std::snprintf(m.property, sizeof m.property, "%s", property.c_str());
  std::snprintf(m.property_value, sizeof m.property_value, "%s", value.c_str());
  std::strcpy(m.description, "d");
  return m;
}

// TableMetadataAdd (174) or TableMetadataAlter (173).
int32_t metadata_write(wt::Worker& w, int32_t code, const std::string& table,
                       const std::vector<METADATA>& rows) {
  send(w, code, {table.c_str()});
  EXPECT_EQ(CH_write_long(w.channel(), static_cast<int32_t>(rows.size())), 0);
  for (const METADATA& m : rows) EXPECT_EQ(CH_write_metadata(w.channel(), &m), 0);
  return finish(w);
}

int32_t metadata_delete(wt::Worker& w, const std::string& table, const std::vector<int32_t>& ids) {
  send(w, 175, {table.c_str()});
  EXPECT_EQ(CH_write_long(w.channel(), static_cast<int32_t>(ids.size())), 0);
  EXPECT_EQ(CH_write_fid_array(w.channel(), ids.data(), static_cast<int32_t>(ids.size())), 0);
  return finish(w);
}

int32_t metadata_delete_where(wt::Worker& w, const std::string& table, const char* where) {
  send(w, 176, {table.c_str()});
  EXPECT_EQ(CH_write_dynamic_string(w.channel(), where), 0);
  return finish(w);
}

// A list answer of 177 or 179: the count, then the list with its own count.
int32_t read_metadata_list(wt::Worker& w, std::vector<METADATA>* out) {
  const int32_t rc = finish(w);
  out->clear();
  if (rc != 0) return rc;
  const int32_t count = read_long(w);
  if (count > 0) {
    out->resize(static_cast<size_t>(count));
    int32_t got = 0;
    EXPECT_EQ(CH_read_metadata_list(w.channel(), out->data(), &got, out->size()), 0);
    EXPECT_EQ(got, count);
  }
  return rc;
}

std::string rows_of(const std::string& table) {
  return text(
      "SELECT coalesce(string_agg(property || '=' || prop_value || '/' || object_type || '/' || "
      "object_owner, ',' ORDER BY property), '') FROM vak.metadata WHERE object_name = '" +
      table + "' AND object_owner = '" + kOwner + "'");
}

TEST_F(WorkerMetadata, ChangesTouchOnlyTheTablesOwnRows) {
  auto owner = worker(kOwner);
  auto other = worker(kOther);
  ASSERT_TRUE(owner && other);
  EXPECT_EQ(metadata_write(*owner, 174, "nosuchtable", {record("x", "a", "1")}), -220);
  ASSERT_EQ(create_table(*owner, "parcels"), 0);
  ASSERT_EQ(create_table(*owner, "roads"), 0);

  // Stored with new ids and the table's own name, owner and type, whatever
  // the client put there.
  ASSERT_EQ(metadata_write(*owner, 174, "parcels", {record("x", "colour", "red"), record("y", "size", "4")}),
            0);
  ASSERT_EQ(metadata_write(*owner, 174, "roads", {record("roads", "colour", "grey")}), 0);
  EXPECT_EQ(rows_of("parcels"), "colour=red/1/" + kOwner + ",size=4/1/" + kOwner);
  EXPECT_EQ(number("SELECT count(DISTINCT record_id) FROM vak.metadata WHERE object_name = 'parcels' AND "
                   "object_database = (SELECT database_name FROM vak.table_registry WHERE table_name = "
                   "'parcels' AND owner = '" +
                   kOwner + "') AND record_id > 0"),
            2);
  const int32_t road_id = number(
      "SELECT record_id FROM vak.metadata WHERE object_name = 'roads' AND object_owner = '" + kOwner + "'");
  const int32_t colour_id = number(
      "SELECT record_id FROM vak.metadata WHERE object_name = 'parcels' AND "
      "property = 'colour' AND object_owner = '" +
      kOwner + "'");

  // Another user changes nothing.
  const std::string parcels = kOwner + ".parcels";
  EXPECT_EQ(metadata_write(*other, 174, parcels, {record("parcels", "z", "9")}), -25);
  EXPECT_EQ(metadata_delete_where(*other, parcels, nullptr), -25);
  EXPECT_EQ(metadata_delete(*other, parcels, {colour_id}), -25);

  // Alter: a record naming another table is skipped; an id of another
  // table's row refuses the call and nothing changes.
  EXPECT_EQ(metadata_write(*owner, 173, "parcels", {record("roads", "colour", "blue", road_id)}), 0);
  EXPECT_EQ(rows_of("roads"), "colour=grey/1/" + kOwner);
  EXPECT_EQ(metadata_write(*owner, 173, "parcels",
                           {record("parcels", "colour", "green", colour_id),
                            record("parcels", "colour", "blue", road_id)}),
            -25);
  EXPECT_EQ(rows_of("parcels"), "colour=red/1/" + kOwner + ",size=4/1/" + kOwner);
  EXPECT_EQ(rows_of("roads"), "colour=grey/1/" + kOwner);
  EXPECT_EQ(metadata_write(*owner, 173, "parcels", {record("parcels", "colour", "green", colour_id)}), 0);
  EXPECT_EQ(rows_of("parcels"), "colour=green/1/" + kOwner + ",size=4/1/" + kOwner);

  // Delete by ids: another table's id is refused, an own one deleted.
  EXPECT_EQ(metadata_delete(*owner, "parcels", {colour_id, road_id}), -25);
  EXPECT_EQ(rows_of("roads"), "colour=grey/1/" + kOwner);
  EXPECT_EQ(rows_of("parcels"), "colour=green/1/" + kOwner + ",size=4/1/" + kOwner);
  EXPECT_EQ(metadata_delete(*owner, "parcels", {colour_id}), 0);
  EXPECT_EQ(rows_of("parcels"), "size=4/1/" + kOwner);

  // Reads: by table, by id, by a condition.
  std::vector<METADATA> got;
  send(*other, 177, {parcels.c_str()});
  ASSERT_EQ(read_metadata_list(*other, &got), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0].property, "size");
  send(*owner, 178);
  EXPECT_EQ(CH_write_long(owner->channel(), road_id), 0);
  ASSERT_EQ(finish(*owner), 0);
  METADATA one{};
  ASSERT_EQ(CH_read_metadata(owner->channel(), &one), 0);
  EXPECT_STREQ(one.property_value, "grey");
  send(*owner, 179);
  EXPECT_EQ(CH_write_dynamic_string(owner->channel(), "property = 'nothing-like-this'"), 0);
  ASSERT_EQ(read_metadata_list(*owner, &got), 0);
  EXPECT_TRUE(got.empty());

  // A condition that is always true still deletes only this table's rows.
  ASSERT_EQ(metadata_write(*owner, 174, "parcels", {record("x", "colour", "red")}), 0);
  EXPECT_EQ(metadata_delete_where(*owner, "parcels", "1=1 OR 1=1"), 0);
  EXPECT_EQ(rows_of("parcels"), "");
  EXPECT_EQ(rows_of("roads"), "colour=grey/1/" + kOwner);
}

// An alteration names its row by id, with the table's name or with none;
// an id without a row refuses it with -267 and changes nothing, and reading
// such an id answers -267 as well (also once the row was deleted).
TEST_F(WorkerMetadata, AlterationsAndReadsOfMissingRecordsAnswerNotFound) {
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  ASSERT_EQ(create_table(*owner, "gauges"), 0);
  ASSERT_EQ(metadata_write(*owner, 174, "gauges", {record("x", "colour", "red"), record("x", "size", "4")}),
            0);
  const auto id_of = [](const char* property) {
    return number("SELECT record_id FROM vak.metadata WHERE object_name = 'gauges' AND property = '" +
                  std::string(property) + "' AND object_owner = '" + kOwner + "'");
  };
  const int32_t colour = id_of("colour");
  const int32_t size = id_of("size");
  const int32_t missing = number("SELECT max(record_id) + 1000 FROM vak.metadata");

  // Named by id alone: changed.
  EXPECT_EQ(metadata_write(*owner, 173, "gauges", {record("", "colour", "blue", colour)}), 0);
  EXPECT_EQ(rows_of("gauges"), "colour=blue/1/" + kOwner + ",size=4/1/" + kOwner);

  // An id without a row, by id alone or with the table's name, alone or
  // after a record that exists: refused whole.
  struct Case {
    const char* what;
    std::vector<METADATA> records;
  };
  const std::vector<Case> cases{
      {"by id alone", {record("", "colour", "green", missing)}},
      {"with the table's name", {record("gauges", "colour", "green", missing)}},
      {"after a record that exists",
       {record("gauges", "size", "9", size), record("", "colour", "green", missing)}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(metadata_write(*owner, 173, "gauges", k.records), -267) << k.what;
    EXPECT_EQ(rows_of("gauges"), "colour=blue/1/" + kOwner + ",size=4/1/" + kOwner) << k.what;
  }

  // Reads by id: a row, a deleted row, an id never given.
  const auto get = [&](int32_t id, METADATA* out) {
    send(*owner, 178);
    EXPECT_EQ(CH_write_long(owner->channel(), id), 0);
    const int32_t rc = finish(*owner);
    if (rc == 0) {
      EXPECT_EQ(CH_read_metadata(owner->channel(), out), 0);
    }
    return rc;
  };
  METADATA got{};
  ASSERT_EQ(get(size, &got), 0);
  EXPECT_STREQ(got.property_value, "4");
  ASSERT_EQ(metadata_delete(*owner, "gauges", {size}), 0);
  EXPECT_EQ(get(size, &got), -267);
  EXPECT_EQ(get(missing, &got), -267);
  // The connection goes on: a row read after the refusals.
  ASSERT_EQ(get(colour, &got), 0);
  EXPECT_STREQ(got.property_value, "blue");
  EXPECT_EQ(metadata_write(*owner, 173, "gauges", {record("", "colour", "green", size)}), -267);
}

// A locator with its properties; the caller frees nothing (the arrays are
// its own).
struct Locator {
  LOCATOR record{};
  std::vector<std::string> names, values;
  std::vector<char*> name_ptrs, value_ptrs;
  Locator(int32_t id, const std::string& name, std::vector<std::pair<std::string, std::string>> properties) {
    record.locator_id = id;
    std::snprintf(record.name, sizeof record.name, "%s", name.c_str());
    std::strcpy(record.category, "Address");
    record.type = VK_LOCATOR_DEFINED;
    std::strcpy(record.description, "made by a test");
    for (auto& [n, v] : properties) {
      names.push_back(n);
      values.push_back(v);
    }
    for (auto& s : names) name_ptrs.push_back(s.data());
    for (auto& s : values) value_ptrs.push_back(s.data());
    record.property_count = static_cast<int32_t>(names.size());
    record.property_names = name_ptrs.data();
    record.property_values = value_ptrs.data();
  }
};

int32_t locator_send(wt::Worker& w, int32_t code, const LOCATOR& l) {
  send(w, code);
  EXPECT_EQ(CH_write_locator(w.channel(), &l), 0);
  return finish(w);
}

int32_t by_long(wt::Worker& w, int32_t code, int32_t value) {
  send(w, code);
  EXPECT_EQ(CH_write_long(w.channel(), value), 0);
  return finish(w);
}

// LocatorGetInfo by name; 0 and the id, or the failure.
int32_t locator_id_of(wt::Worker& w, const std::string& name, int32_t* id) {
  send(w, 186, {name.c_str()});
  const int32_t rc = finish(w);
  if (rc != 0) return rc;
  LOCATOR l{};
  EXPECT_EQ(CH_read_locator(w.channel(), &l), 0);
  *id = l.locator_id;
  CH_free_locator_properties(&l);
  return 0;
}

int32_t table_flags(const std::string& table) {
  return number("SELECT object_flags FROM vak.table_registry WHERE owner = '" + kOwner +
                "' AND table_name = '" + table + "'");
}

int32_t table_locators(wt::Worker& w, const std::string& table, std::vector<int32_t>* ids) {
  send(w, 98, {table.c_str()});
  const int32_t rc = finish(w);
  ids->clear();
  if (rc != 0) return rc;
  const int32_t count = read_long(w);
  ids->resize(static_cast<size_t>(count > 0 ? count : 0));
  if (count > 0) {
    EXPECT_EQ(CH_read_fid_array(w.channel(), ids->data(), count), 0);
  }
  return rc;
}

TEST_F(WorkerMetadata, LocatorsAreTheirOwnersAndKeepTheTableFlag) {
  auto owner = worker(kOwner);
  auto other = worker(kOther);
  ASSERT_TRUE(owner && other);

  // A locator without a name is refused and nothing is stored.
  const std::string all_locators = "SELECT count(*) FROM vak.locators";
  const int32_t locators = number(all_locators);
  Locator nameless(0, "", {{"street", "A"}});
  EXPECT_EQ(locator_send(*owner, 184, nameless.record), -66);
  EXPECT_EQ(number(all_locators), locators);

  // Three properties take one locator id and three metadata ids.
  Locator first(0, "geo" + kTag, {{"street", "A"}, {"zone", "B"}, {"city", "C"}});
  ASSERT_EQ(locator_send(*owner, 184, first.record), 0);
  int32_t id = 0;
  ASSERT_EQ(locator_id_of(*owner, "geo" + kTag, &id), 0);
  ASSERT_GT(id, 0);
  EXPECT_EQ(SM_shared_info(wt::segment(), SM_INFO_NEW_LOCATOR_ID), id + 1);
  const std::string props = "FROM vak.metadata WHERE object_type = 2 AND object_name = 'geo" + kTag + "'";
  EXPECT_EQ(number("SELECT count(*) " + props), 3);
  EXPECT_EQ(number("SELECT max(record_id) - min(record_id) " + props), 2);
  EXPECT_EQ(SM_shared_info(wt::segment(), SM_INFO_NEW_METADATA_ID),
            number("SELECT max(record_id) + 1 " + props));
  EXPECT_EQ(text("SELECT owner FROM vak.locators WHERE locator_id = " + std::to_string(id)), kOwner);

  // Another user's alteration and deletion are refused, nothing changed.
  Locator changed(id, "geo" + kTag, {{"street", "Z"}});
  std::strcpy(changed.record.description, "changed");
  EXPECT_EQ(locator_send(*other, 183, changed.record), -25);
  EXPECT_EQ(by_long(*other, 185, id), -25);
  EXPECT_EQ(number("SELECT count(*) " + props), 3);
  ASSERT_EQ(locator_send(*owner, 183, changed.record), 0);
  EXPECT_EQ(number("SELECT count(*) " + props), 1);
  EXPECT_EQ(text("SELECT description FROM vak.locators WHERE locator_id = " + std::to_string(id)), "changed");
  ASSERT_EQ(by_long(*owner, 187, id), 0);
  LOCATOR got{};
  ASSERT_EQ(CH_read_locator(owner->channel(), &got), 0);
  EXPECT_EQ(got.property_count, 1);
  EXPECT_STREQ(got.property_values[0], "Z");
  CH_free_locator_properties(&got);

  // A table: TableAddLocator with id 0 creates the locator and flags the
  // table; a second, existing locator is attached as it is.
  ASSERT_EQ(create_table(*owner, "addresses"), 0);
  std::vector<int32_t> ids;
  EXPECT_EQ(table_locators(*owner, "addresses", &ids), -272);
  send(*owner, 96, {"addresses"});
  Locator fresh(0, "fresh" + kTag, {{"k", "v"}});
  EXPECT_EQ(CH_write_locator(owner->channel(), &fresh.record), 0);
  ASSERT_EQ(finish(*owner), 0);
  int32_t fresh_id = 0;
  ASSERT_EQ(locator_id_of(*owner, "fresh" + kTag, &fresh_id), 0);
  EXPECT_EQ(table_flags("addresses") & 0x100, 0x100);
  send(*owner, 96, {"addresses"});
  Locator existing(id, "", {});
  EXPECT_EQ(CH_write_locator(owner->channel(), &existing.record), 0);
  ASSERT_EQ(finish(*owner), 0);
  ASSERT_EQ(table_locators(*owner, "addresses", &ids), 0);
  EXPECT_EQ(ids, (std::vector<int32_t>{fresh_id, id}));
  // Another user attaches nothing to the owner's table.
  send(*other, 96, {(kOwner + ".addresses").c_str()});
  EXPECT_EQ(CH_write_locator(other->channel(), &existing.record), 0);
  EXPECT_EQ(finish(*other), -25);

  // The flag stays while one locator is left, whichever way one goes.
  send(*owner, 97, {"addresses"});
  EXPECT_EQ(CH_write_long(owner->channel(), fresh_id), 0);
  ASSERT_EQ(finish(*owner), 0);
  EXPECT_EQ(table_flags("addresses") & 0x100, 0x100);
  ASSERT_EQ(table_locators(*owner, "addresses", &ids), 0);
  EXPECT_EQ(ids, (std::vector<int32_t>{id}));
  ASSERT_EQ(by_long(*owner, 185, fresh_id), 0);
  EXPECT_EQ(table_flags("addresses") & 0x100, 0x100);
  ASSERT_EQ(by_long(*owner, 185, id), 0);
  EXPECT_EQ(table_flags("addresses") & 0x100, 0);
  EXPECT_EQ(table_locators(*owner, "addresses", &ids), -272);
  EXPECT_EQ(locator_id_of(*owner, "geo" + kTag, &id), -275);

  // The list by a condition.
  Locator listed(0, "listed" + kTag, {});
  ASSERT_EQ(locator_send(*owner, 184, listed.record), 0);
  send(*other, 188);
  EXPECT_EQ(CH_write_dynamic_string(other->channel(), ("name = 'listed" + kTag + "'").c_str()), 0);
  ASSERT_EQ(finish(*other), 0);
  EXPECT_EQ(read_long(*other), 1);
  LOCATOR list[1] = {};
  int32_t count = 0;
  ASSERT_EQ(CH_read_locator_list(other->channel(), list, &count, 1), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(std::string(list[0].owner), kOwner);
  CH_free_locator_properties(&list[0]);
}

// A locator two tables use stays while one of them is left: deleting the
// first table takes its link alone, the second keeps its link, its flag and
// the locator with its properties; deleting the second takes the locator.
TEST_F(WorkerMetadata, ALocatorGoesWithTheLastTableThatUsesIt) {
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  ASSERT_EQ(create_table(*owner, "near"), 0);
  ASSERT_EQ(create_table(*owner, "far"), 0);
  const std::string name = "shared" + kTag;
  Locator made(0, name, {{"k", "v"}});
  send(*owner, 96, {"near"});
  EXPECT_EQ(CH_write_locator(owner->channel(), &made.record), 0);
  ASSERT_EQ(finish(*owner), 0);
  int32_t id = 0;
  ASSERT_EQ(locator_id_of(*owner, name, &id), 0);
  Locator existing(id, "", {});
  send(*owner, 96, {"far"});
  EXPECT_EQ(CH_write_locator(owner->channel(), &existing.record), 0);
  ASSERT_EQ(finish(*owner), 0);

  auto drop = [&](const char* table) {
    send(*owner, 25, {table});
    EXPECT_EQ(CH_write_long(owner->channel(), 1), 0);
    return finish(*owner);
  };
  const std::string properties =
      "SELECT count(*) FROM vak.metadata WHERE object_type = 2 AND object_name = '" + name + "'";
  ASSERT_EQ(drop("near"), 0);
  int32_t again = 0;
  EXPECT_EQ(locator_id_of(*owner, name, &again), 0);
  EXPECT_EQ(again, id);
  EXPECT_EQ(number(properties), 1);
  std::vector<int32_t> ids;
  ASSERT_EQ(table_locators(*owner, "far", &ids), 0);
  EXPECT_EQ(ids, (std::vector<int32_t>{id}));
  EXPECT_EQ(table_flags("far") & 0x100, 0x100);
  EXPECT_EQ(number("SELECT count(*) FROM vak.metadata WHERE object_type = 1 AND object_name = 'near' AND "
                   "object_owner = '" +
                   kOwner + "'"),
            0);

  ASSERT_EQ(drop("far"), 0);
  EXPECT_EQ(locator_id_of(*owner, name, &again), -275);
  EXPECT_EQ(number(properties), 0);
}

// psql on the instance's database as the cluster's superuser, the SQL on
// its standard input: its output, errors included.
std::string psql(const std::string& sql) {
  const char* host = std::getenv("VAK_PGHOST");
  const char* port = std::getenv("VAK_PGPORT");
  const char* passfile = std::getenv("VAK_PGPASSFILE");
  const char* user = std::getenv("VAK_PGSUPERUSER");
  if (host == nullptr || port == nullptr || passfile == nullptr || user == nullptr) return "no cluster";
  const std::string file = "/tmp/vak-texts-" + kTag + ".sql";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) return "no file";
    std::fputs(sql.c_str(), f);
    std::fclose(f);
  }
  const std::string command = std::string("PGPASSFILE='") + passfile +
                              "' psql -X -A -t -q -v ON_ERROR_STOP=1 -h " + host + " -p " + port + " -U " +
                              user + " -d '" + wt::database() + "' -f '" + file + "' 2>&1";
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  std::remove(file.c_str());
  return out;
}

std::string times(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The connection's extended error (GetConnectionError): its message.
std::string connection_error(wt::Worker& w) {
  send(w, 0);
  int32_t code = 0, native = 0;
  EXPECT_EQ(CH_read_long(w.channel(), &code), 0);
  if (code == 0) return "";
  char message[1024] = {}, message2[1024] = {};
  EXPECT_EQ(CH_read_long(w.channel(), &native), 0);
  EXPECT_EQ(CH_read_string(w.channel(), message, sizeof message), 0);
  EXPECT_EQ(CH_read_string(w.channel(), message2, sizeof message2), 0);
  return message;
}

// Where a text of the cases lives and how the worker hands it out.
enum class Holder { kMetadata, kLocator, kVersion };

// Texts the columns hold, written in psql (characters, not bytes, count
// there), reach the worker's records whole up to each field's bytes: a
// metadata row (command 178), a locator's property (186) and a version
// (104). A longer one is refused (-51) with its column
// named, never cut (a cut could end inside a character).
TEST_F(WorkerMetadata, TextsWrittenInPsqlArriveWholeOrAreRefusedByColumn) {
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  ASSERT_EQ(create_table(*owner, "texts"), 0);
  ASSERT_EQ(metadata_write(*owner, 174, "texts", {record("texts", "p", "v")}), 0);
  const int32_t id = number(
      "SELECT record_id FROM vak.metadata WHERE object_name = 'texts' AND object_owner = '" + kOwner + "'");
  ASSERT_GT(id, 0);
  Locator geo(0, "txt" + kTag, {{"street", "S"}});
  ASSERT_EQ(locator_send(*owner, 184, geo.record), 0);
  const std::string version = "txt" + kTag;
  VERSION made{};
  std::memcpy(made.tag, "VeR", 4);
  std::snprintf(made.name, sizeof made.name, "%s", version.c_str());
  send(*owner, 101);
  EXPECT_EQ(CH_write_version(owner->channel(), &made), 0);
  EXPECT_EQ(CH_write_short(owner->channel(), 0), 0);
  ASSERT_EQ(finish(*owner), 0);
  ASSERT_EQ(CH_read_version(owner->channel(), &made), 0);

  // The table and row each holder keeps its texts in.
  const auto row_of = [&](Holder holder) -> std::string {
    switch (holder) {
      case Holder::kMetadata:
        return "vak.metadata WHERE record_id = " + std::to_string(id);
      case Holder::kLocator:
        return "vak.metadata WHERE object_type = 2 AND object_name = 'txt" + kTag +
               "' AND property = 'street'";
      case Holder::kVersion:
        return "vak.versions WHERE owner = '" + kOwner + "' AND name = '" + version + "'";
    }
    return "";
  };
  // The holder's text of the column as the worker hands it out; the
  // command's answer in *rc.
  const auto read = [&](Holder holder, const std::string& column, int32_t* rc) -> std::string {
    std::string got;
    switch (holder) {
      case Holder::kMetadata: {
        send(*owner, 178);
        EXPECT_EQ(CH_write_long(owner->channel(), id), 0);
        if ((*rc = finish(*owner)) != 0) return got;
        METADATA m{};
        EXPECT_EQ(CH_read_metadata(owner->channel(), &m), 0);
        return column == "prop_value"    ? m.property_value
               : column == "description" ? m.description
                                         : m.class_name;
      }
      case Holder::kLocator: {
        send(*owner, 186, {("txt" + kTag).c_str()});
        if ((*rc = finish(*owner)) != 0) return got;
        LOCATOR l{};
        EXPECT_EQ(CH_read_locator(owner->channel(), &l), 0);
        if (l.property_count == 1) got = l.property_values[0];
        CH_free_locator_properties(&l);
        return got;
      }
      case Holder::kVersion: {
        EXPECT_EQ(CH_write_long(owner->channel(), 104), 0);
        EXPECT_EQ(CH_write_string(owner->channel(), version.c_str()), 0);
        if ((*rc = finish(*owner)) != 0) return got;
        VERSION v{};
        EXPECT_EQ(CH_read_version(owner->channel(), &v), 0);
        return v.description;
      }
    }
    return got;
  };

  // The holder, the column, the value's SQL and the text expected (none:
  // the value is refused, "table.column" named).
  struct Case {
    Holder holder;
    const char* column;
    const char* sql;
    std::string want;
    const char* named;
  };
  const std::string greeting = "Gr\u00fc\u00dfe \u6771\u4eac";
  const Case cases[] = {
      {Holder::kMetadata, "prop_value", "'Gr\u00fc\u00dfe \u6771\u4eac'", greeting, ""},
      {Holder::kMetadata, "prop_value", "repeat('\u00e9', 127)", times("\u00e9", 127), ""},  // 254 bytes
      {Holder::kMetadata, "prop_value", "repeat('\U0001F600', 63)", times("\U0001F600", 63), ""},
      {Holder::kMetadata, "prop_value", "repeat('\u00e9', 128)", "", "metadata.prop_value"},  // 256 bytes
      {Holder::kMetadata, "prop_value", "repeat('x', 255)", "", "metadata.prop_value"},
      {Holder::kMetadata, "description", "repeat('\u00e9', 32)", times("\u00e9", 32), ""},
      {Holder::kMetadata, "description", "repeat('\u6771', 22)", "", "metadata.description"},  // 66 bytes
      {Holder::kMetadata, "class_name", "repeat('\u00fc', 15)", times("\u00fc", 15), ""},
      {Holder::kMetadata, "class_name", "repeat('\u00fc', 16)", "", "metadata.class_name"},  // 32 bytes
      {Holder::kLocator, "prop_value", "'Gr\u00fc\u00dfe \u6771\u4eac'", greeting, ""},
      {Holder::kLocator, "prop_value", "repeat('\u00fc', 127)", times("\u00fc", 127), ""},
      {Holder::kLocator, "prop_value", "repeat('\u00fc', 128)", "", "metadata.prop_value"},
      {Holder::kVersion, "description", "'Gr\u00fc\u00dfe \u6771\u4eac'", greeting, ""},
      {Holder::kVersion, "description", "repeat('\U0001F600', 15)", times("\U0001F600", 15), ""},  // 60 bytes
      {Holder::kVersion, "description", "repeat('\U0001F600', 16)", "", "versions.description"},   // 64 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.sql);
    const std::string row = row_of(c.holder);
    const std::string where = row.substr(row.find(" WHERE"));
    const std::string table = row.substr(0, row.find(" WHERE"));
    // Every other text of a metadata row back to a short one first.
    const std::string reset =
        c.holder == Holder::kMetadata
            ? "UPDATE vak.metadata SET class_name = 'c', prop_value = 'v', description = 'd'" + where + "; "
            : "";
    ASSERT_EQ(psql(reset + "UPDATE " + table + " SET " + c.column + " = " + c.sql + where + ";"), "");
    ASSERT_EQ(number("SELECT count(*) FROM " + row + " AND " + c.column + " = " + c.sql), 1);
    int32_t rc = 0;
    const std::string got = read(c.holder, c.column, &rc);
    if (c.named[0] == '\0') {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(got, c.want);
      continue;
    }
    EXPECT_EQ(rc, -51);
    const std::string message = connection_error(*owner);
    EXPECT_NE(message.find(std::string("\"") + c.named + "\""), std::string::npos) << message;
    const std::string bytes = text(std::string("SELECT octet_length(") + c.sql + ")");
    EXPECT_NE(message.find(" is " + bytes + " bytes long"), std::string::npos) << message;
  }
  // The list of the table's rows reads on once the row's texts fit again.
  ASSERT_EQ(psql("UPDATE vak.metadata SET class_name = 'c', prop_value = 'ok', description = 'd' WHERE "
                 "record_id = " +
                 std::to_string(id) + ";"),
            "");
  std::vector<METADATA> got;
  send(*owner, 177, {"texts"});
  ASSERT_EQ(read_metadata_list(*owner, &got), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0].property_value, "ok");
}

}  // namespace

// A table's metadata rows go with the table whatever goes first: the table
// alone, its registration and then the table, its layer and then the table,
// its layer, its registration and then the table. A new table of the same
// owner and name starts without rows.
TEST_F(WorkerMetadata, ATablesRowsGoWithItWhateverTheOrderOfDeletes) {
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  const auto drop = [&](const std::string& table) {
    send(*owner, 25, {table.c_str()});
    EXPECT_EQ(CH_write_long(owner->channel(), 1), 0);
    return finish(*owner);
  };
  const auto unregister = [&](const std::string& table) {
    send(*owner, 78, {table.c_str()});
    return finish(*owner);
  };
  const auto delete_layer = [&](const std::string& table) {
    send(*owner, 4, {table.c_str(), "shape"});
    EXPECT_EQ(CH_write_long(owner->channel(), 1), 0);
    return finish(*owner);
  };
  const struct {
    const char* what;
    bool layer, layer_first, registration_first;
  } cases[] = {
      {"the table alone", false, false, false},
      {"the registration, then the table", false, false, true},
      {"a layer's table alone", true, false, false},
      {"the layer, then the table", true, true, false},
      {"the layer, the registration, then the table", true, true, true},
  };
  const std::string table = "orders";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(create_table(*owner, table), 0);
    if (k.layer) {
      const int32_t made = wt::create_layer(*owner, table);
      ASSERT_TRUE(made == 0 || made == -1010) << made;
    }
    ASSERT_EQ(metadata_write(*owner, 174, table, {record("x", "colour", "red"), record("x", "size", "4")}),
              0);
    ASSERT_EQ(rows_of(table), "colour=red/1/" + kOwner + ",size=4/1/" + kOwner);
    if (k.layer_first) {
      EXPECT_EQ(delete_layer(table), 0);
    }
    if (k.registration_first) {
      EXPECT_EQ(unregister(table), 0);
    }
    EXPECT_EQ(drop(table), 0);
    EXPECT_EQ(rows_of(table), "");
    // A new table of the name lists none.
    ASSERT_EQ(create_table(*owner, table), 0);
    std::vector<METADATA> got;
    send(*owner, 177, {table.c_str()});
    EXPECT_EQ(read_metadata_list(*owner, &got), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(drop(table), 0);
  }
}

// Every list request that carries a client's where clause, and the
// creation of a view, reads it as free SQL is read: a comment that ends it
// (or is all of it) takes nothing the worker or the driver adds behind it,
// and a clause that fails leaves the connection able to run the same
// request again.
TEST_F(WorkerMetadata, WhereClausesEndingInACommentLeaveTheConnectionWorking) {
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  ASSERT_EQ(create_table(*owner, "notes"), 0);
  ASSERT_EQ(create_table(*owner, "scrap"), 0);
  ASSERT_EQ(metadata_write(*owner, 174, "notes", {record("x", "colour", "red")}), 0);
  ASSERT_TRUE(su()->exec("INSERT INTO \"" + kOwner + "\".notes VALUES (1)"));
  Locator kept(0, "where" + kTag, {{"street", "S"}});
  ASSERT_EQ(locator_send(*owner, 184, kept.record), 0);
  wt::Worker& w = *owner;

  // A request with its where clause; its answer read whole (the rows
  // counted into *count), so that the channel stays in step.
  struct Request {
    const char* name;
    const char* id_column;
    std::function<int32_t(const char* where, int32_t* count)> run;
  };
  const auto counted = [&](int32_t* count, auto read_list) {
    const int32_t rc = finish(w);
    *count = 0;
    if (rc != 0) return rc;
    *count = read_long(w);
    if (*count > 0) read_list(*count);
    return rc;
  };
  const std::vector<Request> requests{
      {"MetadataGetList", "record_id",
       [&](const char* where, int32_t* count) {
         send(w, 179);
         EXPECT_EQ(CH_write_dynamic_string(w.channel(), where), 0);
         return counted(count, [&](int32_t n) {
           std::vector<METADATA> got(static_cast<size_t>(n));
           int32_t read = 0;
           EXPECT_EQ(CH_read_metadata_list(w.channel(), got.data(), &read, got.size()), 0);
         });
       }},
      {"TableMetadataDeleteWhere", "record_id",
       [&](const char* where, int32_t* count) {
         // A row to delete each time; *count the rows the call leaves.
         EXPECT_EQ(metadata_write(w, 174, "scrap", {record("x", "p", "1")}), 0);
         const int32_t rc = metadata_delete_where(w, "scrap", where);
         *count = number("SELECT count(*) FROM vak.metadata WHERE object_name = 'scrap'");
         return rc;
       }},
      {"LocatorGetInfoList", "locator_id",
       [&](const char* where, int32_t* count) {
         send(w, 188);
         EXPECT_EQ(CH_write_dynamic_string(w.channel(), where), 0);
         return counted(count, [&](int32_t n) {
           std::vector<LOCATOR> got(static_cast<size_t>(n));
           int32_t read = 0;
           EXPECT_EQ(CH_read_locator_list(w.channel(), got.data(), &read, got.size()), 0);
           for (int32_t i = 0; i < read; ++i) CH_free_locator_properties(&got[static_cast<size_t>(i)]);
         });
       }},
      {"VersionGetList", "version_id",
       [&](const char* where, int32_t* count) {
         send(w, 105);
         EXPECT_EQ(CH_write_dynamic_string(w.channel(), where), 0);
         return counted(count, [&](int32_t n) {
           std::vector<VERSION> got(static_cast<size_t>(n));
           int32_t read = 0;
           EXPECT_EQ(CH_read_version_list(w.channel(), got.data(), &read, got.size()), 0);
         });
       }},
      {"TableCreateView", "id",
       [&](const char* where, int32_t* count) {
         // A view of the notes with the clause, judged by making it and
         // reading it; *count its rows. It goes again either way.
         send(w, 92, {"where_view"});
         EXPECT_EQ(CH_write_short(w.channel(), 1), 0);
         EXPECT_EQ(CH_write_short(w.channel(), 1), 0);
         EXPECT_EQ(CH_write_string(w.channel(), "id"), 0);
         EXPECT_EQ(CH_write_string(w.channel(), "notes.id"), 0);
         char name[] = "notes";
         char* tables[] = {name};
         VK_SQL_CONSTRUCT construct{1, tables, const_cast<char*>(where)};
         EXPECT_EQ(CH_write_construct(w.channel(), &construct), 0);
         int32_t rc = finish(w);
         *count = 0;
         if (rc != 0) return rc;
         const auto rows = su()->scalar("SELECT count(*) FROM \"" + kOwner + "\".where_view");
         if (rows) *count = std::atoi(rows->c_str());
         send(w, 25, {"where_view"});
         EXPECT_EQ(CH_write_long(w.channel(), 1), 0);
         EXPECT_EQ(finish(w), 0);
         return rows ? rc : vak::VK_DBMS_ERROR;
       }},
      {"StateGetList", "state_id",
       [&](const char* where, int32_t* count) {
         send(w, 117);
         EXPECT_EQ(CH_write_dynamic_string(w.channel(), where), 0);
         return counted(count, [&](int32_t n) {
           std::vector<STATE> got(static_cast<size_t>(n));
           int32_t read = 0;
           EXPECT_EQ(CH_read_state_list(w.channel(), got.data(), &read, got.size()), 0);
           for (int32_t i = 0; i < read; ++i) std::free(got[static_cast<size_t>(i)].lineage);
         });
       }},
  };
  for (const Request& r : requests) {
    int32_t all = -1;
    ASSERT_EQ(r.run("1=1", &all), 0) << r.name;
    const std::string failing =
        std::string(r.id_column) + " / (" + r.id_column + " - " + r.id_column + ") = 1";
    const struct {
      std::string where;
      int32_t rc;  // 1: any failure
    } cases[] = {
        {"1=1 --", 0},
        {"1=1 -- ", 0},
        {"where 1=1 -- a comment; with a semicolon", 0},
        {"1=1 /* c */ ; --", 0},
        {"1=1;", 0},
        {"where/**/1=1", 0},
        {"WHERE-- c\n1=1", 0},
        {"e'\\\\\\'; x' = E'\\\\\\'; x'", 0},
        {"U&'d\\0061t' <> ''", 0},
        {"e'\\\\'; SELECT 1; --' = ''", vak::VK_INVALID_SQL},
        {"--", 0},
        {"-- ", 0},
        {"/* nothing */", 0},
        {"1=1 /* left open", vak::VK_INVALID_SQL},
        {"1=1; SELECT 1", vak::VK_INVALID_SQL},
        {failing + " --", 1},
        {failing, 1},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(r.name) + " where \"" + k.where + "\"");
      int32_t count = -1;
      const int32_t rc = r.run(k.where.c_str(), &count);
      if (k.rc == 1) {
        EXPECT_NE(rc, 0);
      } else {
        EXPECT_EQ(rc, k.rc);
        if (rc == 0) {
          EXPECT_EQ(count, all);
        }
      }
      // The connection goes on: the same request again, and a read by id.
      EXPECT_EQ(r.run("1=1", &count), 0);
      EXPECT_EQ(count, all);
      send(w, 178);
      EXPECT_EQ(CH_write_long(w.channel(), -5), 0);
      EXPECT_EQ(finish(w), vak::VK_METADATA_RECORD_NOEXIST);
    }
  }
  EXPECT_EQ(rows_of("notes"), "colour=red/1/" + kOwner);
  int32_t locator = 0;
  ASSERT_EQ(locator_id_of(w, "where" + kTag, &locator), 0);
  EXPECT_EQ(by_long(w, 185, locator), 0);
}
