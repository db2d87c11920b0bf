// A multiversion table for the versioned-edit tests: vak.parcels (row id
// objectid, a name, an area, a document and a date), registered as 5 with
// its adds table vak.a5 and deletes table vak.d5, edited on the
// administrator's connection through one stream. The view of a state is
// read on a second connection, by its own SQL, from the lineage given as a
// list of state ids, after the edit connection's default transaction is
// committed (as the worker does after an edit).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/multiversion.h"
#include "dbcatalog/registry.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/stream.h"
#include "testing/db_catalog_fixture.h"

namespace dbdata_test {

class VersionedTable : public dbcatalog_test::CatalogDatabase {
 protected:
  void SetUp() override {
    CatalogDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    db_instance_settings settings;
    ASSERT_EQ(DB_instance_open("", "vak", vak_password().c_str(), &settings, 0, &c_), 0);
    connections_.push_back(c_);
    sql("CREATE TABLE vak.parcels (objectid integer, name varchar(20), area float8, doc bytea, born date)");
    sql("ALTER TABLE vak.parcels OWNER TO vak");
    db_registration_clear(&reg_);
    reg_.registration_id = 5;
    std::snprintf(reg_.database_name, sizeof reg_.database_name, "%s", database_.c_str());
    std::snprintf(reg_.table_owner, sizeof reg_.table_owner, "vak");
    std::snprintf(reg_.table_name, sizeof reg_.table_name, "parcels");
    std::snprintf(reg_.rowid_column, sizeof reg_.rowid_column, "objectid");
    reg_.object_flags = VK_REG_ROWID_COLUMN;
    ASSERT_EQ(DB_registered_table_multiversion(c_, &reg_, 1), 0);
    reg_.object_flags |= VK_REG_MULTIVERSION;
    db_stream_settings s{};
    ASSERT_EQ(DB_stream_init(&stream_, c_, "vak", s), 0);
  }
  void TearDown() override {
    if (stream_ != nullptr) DB_stream_release(stream_);
    stream_ = nullptr;
    CatalogDatabase::TearDown();
  }

  // Base rows first..last: name "n<id>", area id.
  void base_rows(int first, int last) {
    sql("INSERT INTO vak.parcels SELECT g, 'n' || g, g, NULL, NULL FROM generate_series(" +
        std::to_string(first) + ", " + std::to_string(last) + ") g");
  }

  // The versioned-read description of a state with its lineage ids.
  MV_QUERY& state(int32_t id, const std::string& lineage) {
    lineage_ = lineage;
    mv_ = MV_QUERY{};
    mv_.kind = 2;
    mv_.state_id = id;
    mv_.lineage_sql = lineage_.data();
    return mv_;
  }

  // "id:name ..." of the rows the lineage sees, by row id.
  std::string view(const std::string& lineage) {
    const std::string L = "(" + lineage + ")";
    const std::string q =
        "SELECT coalesce(string_agg(objectid || ':' || coalesce(name, '-'), ' ' ORDER BY objectid), '') FROM "
        "(SELECT "
        "objectid, name FROM vak.parcels b WHERE NOT EXISTS (SELECT 1 FROM vak.d5 d WHERE "
        "d.vak_deletes_row_id = "
        "b.objectid AND d.vak_state_id = 0 AND d.deleted_at IN " +
        L + ") UNION ALL SELECT objectid, name FROM vak.a5 a WHERE a.vak_state_id IN " + L +
        " AND NOT EXISTS (SELECT 1 FROM vak.d5 d WHERE d.vak_deletes_row_id = a.objectid AND d.vak_state_id "
        "= "
        "a.vak_state_id AND d.deleted_at IN " +
        L + ")) v";
    return one(q);
  }
  // The edit connection's default transaction is committed first (a user
  // transaction stays open).
  std::string one(const std::string& query) {
    DB_trans_def_commit(c_);
    const auto v = su_->scalar(query);
    EXPECT_TRUE(v.has_value()) << query << ": " << su_->error();
    return v.value_or("<none>");
  }
  // "s,r,d ..." of the deletes table and "r:s ..." of the adds table.
  std::string deletes() {
    return one(
        "SELECT coalesce(string_agg(vak_state_id || ',' || vak_deletes_row_id || ',' || deleted_at, ' ' "
        "ORDER BY "
        "vak_deletes_row_id, vak_state_id, deleted_at), '') FROM vak.d5");
  }
  std::string adds() {
    return one(
        "SELECT coalesce(string_agg(objectid || ':' || vak_state_id, ' ' ORDER BY objectid, vak_state_id), "
        "'') "
        "FROM vak.a5");
  }

  static COLUMN_DEF column(const char* name, int32_t type, int32_t size = 0) {
    COLUMN_DEF c{};
    std::snprintf(c.name, sizeof c.name, "%s", name);
    c.type = type;
    c.size = size;
    return c;
  }

  db_connection* c_ = nullptr;
  db_stream* stream_ = nullptr;
  REGISTRATION reg_{};
  MV_QUERY mv_{};
  std::string lineage_;
};

}  // namespace dbdata_test
