// METADATA rows and locators on a real server, through the instance's
// stored routines.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/locators.h"
#include "dbcatalog/metadata.h"
#include "dbcatalog/registered_links.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/instance_counts.h"
#include "dbcore/routines.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace dbcatalog_test {
namespace {

// Fixture for metadata rows and locators. It connects as vak and creates the stored routines that
// the insert, update and delete calls of the tests run through; admin_ is that connection, and the
// tests use it for nearly everything.
class MetadataAndLocators : public CatalogDatabase {
 protected:
  void SetUp() override {
    CatalogDatabase::SetUp();
    // The base SetUp may have skipped or failed, and without a database the open below could only
    // add misleading errors.
    if (IsSkipped() || HasFatalFailure()) return;
    db_instance_settings settings;
    ASSERT_EQ(DB_instance_open("", "vak", vak_password().c_str(), &settings, 0, &admin_), 0);
    connections_.push_back(admin_);
    ::testing::internal::CaptureStderr();
    // Whatever the creation prints is held back and shown only if it fails. The captured text is
    // fetched before the ASSERT, since leaving early would keep stderr captured.
    const int r = DB_instance_stored_procedures_create(admin_);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, 0) << printed;
  }

  // Builds a record in memory without storing it. The description and the creation date stay
  // empty, and texts too long for their field are cut by snprintf.
  static METADATA row(int32_t id, const std::string& name, const std::string& owner, int32_t type,
                      const std::string& property, const std::string& value,
                      const std::string& database = "") {
    METADATA m{};
    m.record_id = id;
    std::snprintf(m.object_name, sizeof m.object_name, "%s", name.c_str());
    std::snprintf(m.object_owner, sizeof m.object_owner, "%s", owner.c_str());
    std::snprintf(m.object_database, sizeof m.object_database, "%s", database.c_str());
    m.object_type = type;
    // The class is set only along with a property, so a row without a property has both empty. The
    // link tests overwrite this class afterwards.
    if (!property.empty()) std::snprintf(m.class_name, sizeof m.class_name, "%s", "Usage");
    std::snprintf(m.property, sizeof m.property, "%s", property.c_str());
    std::snprintf(m.property_value, sizeof m.property_value, "%s", value.c_str());
    return m;
  }

  // Counts metadata rows matching a bare condition, without the word "where"; an empty text counts
  // all of them. Starting from -1 keeps a failed call from looking like zero rows.
  int count_rows(const std::string& where) {
    db_connection* c = admin_;
    int32_t n = -1;
    EXPECT_EQ(DB_instance_get_metadata_count(c, where.c_str(), &n), 0);
    return n;
  }

  db_connection* admin_ = nullptr;
};

// Takes the rows through their whole life: insert, read by id, cursor, update, refusal for a
// foreign user, and deletion by condition and by id list.
TEST_F(MetadataAndLocators, MetadataRowsReadWrittenAndDeletedInTens) {
  // Empty texts go in as NULL and read back empty; the date is the server's now.
  std::vector<METADATA> rows;
  // Rows 1 and 2 belong to this database and row 3 to "otherdb", all for the same owner and table
  // name. The lookups and the deletes below depend on that difference.
  rows.push_back(row(1, "roads", owner_, 1, "", "", database_));
  rows.push_back(row(2, "roads", owner_, 1, "speed", "50", database_));
  rows.push_back(row(3, "roads", owner_, 1, "lanes", "2", "otherdb"));
  ASSERT_EQ(DB_sp_metadata_def_insert(admin_, rows.data(), 3), 0);
  db_commit_work(admin_);
  // Only row 1 was built without a property, so it alone has a NULL class; rows 2 and 3 carry
  // "Usage".
  EXPECT_EQ(count_rows("class_name IS NULL AND description IS NULL AND object_database IS NOT NULL"), 1);

  METADATA m{};
  ASSERT_EQ(DB_metadata_get_info_by_id(admin_, 1, &m), 0);
  EXPECT_STREQ(m.object_name, "roads");
  EXPECT_STREQ(m.class_name, "");
  EXPECT_STREQ(m.property_value, "");
  // The date comes from the server and is compared with the clock of the test, so five minutes of
  // difference are allowed.
  EXPECT_LT(std::labs(static_cast<long>(m.creation_date) - static_cast<long>(std::time(nullptr))), 300);
  EXPECT_EQ(DB_metadata_get_info_by_id(admin_, 99, &m), vak::VK_METADATA_RECORD_NOEXIST);

  // The cursor by name: a database part narrows the rows, owner.name does not.
  const auto listed = [&](const char* condition, const std::string& name) {
    std::vector<int32_t> ids;
    METADATA r{};
    // DB_metadata_first already delivers a row, so the loop stores the id before it asks for the
    // next one.
    int rc = DB_metadata_first(admin_, &r, condition, name.c_str());
    while (rc == 0) {
      ids.push_back(r.record_id);
      rc = DB_metadata_next(admin_, &r);
    }
    EXPECT_EQ(rc, vak::VK_FINISHED);
    return ids;
  };
  // Without a database part all three rows match; with it row 3, which belongs to "otherdb", drops
  // out.
  EXPECT_EQ(listed(nullptr, owner_ + ".roads"), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(listed(nullptr, database_ + ":" + owner_ + ".roads"), (std::vector<int32_t>{1, 2}));
  // With an empty name the condition alone selects the rows, and it may begin with the word
  // "where".
  EXPECT_EQ(listed("where property = 'lanes'", ""), (std::vector<int32_t>{3}));
  METADATA r{};
  // The condition becomes part of the statement, so text holding a second statement is refused
  // before anything is read.
  EXPECT_EQ(DB_metadata_first(admin_, &r, "1=1; DROP TABLE vak.metadata", nullptr), vak::VK_INVALID_SQL);
  EXPECT_EQ(DB_metadata_first(admin_, &r, nullptr, "nobody.nothing"), vak::VK_DBMS_ERROR);  // no row

  // Update changes the property fields and stamps the row; a missing row is -220.
  METADATA changed = rows[1];
  // A copy of row 2 is changed, so its record id stays and tells the update which row to write.
  std::snprintf(changed.property_value, sizeof changed.property_value, "%s", "70");
  std::snprintf(changed.description, sizeof changed.description, "%s", std::string(64, 'd').c_str());
  ASSERT_EQ(DB_sp_metadata_def_update(admin_, &changed), 0);
  db_commit_work(admin_);
  ASSERT_EQ(DB_metadata_get_info_by_id(admin_, 2, &m), 0);
  EXPECT_STREQ(m.property_value, "70");
  EXPECT_EQ(std::string(m.description), std::string(64, 'd'));
  changed.record_id = 77;
  // The call reports a missing metadata row with the same code as a table that is not registered.
  EXPECT_EQ(DB_sp_metadata_def_update(admin_, &changed), vak::VK_TABLE_NOTREGISTERED);

  // A user may not write rows of another owner's objects.
  db_connection* reader = open_reader();
  // Record id 4 is free and the rest of the row is well formed, so the refusal can only come from
  // the owner of the object.
  METADATA foreign = row(4, "roads", owner_, 1, "x", "y", database_);
  EXPECT_EQ(DB_sp_metadata_def_insert(reader, &foreign, 1), vak::VK_NO_PERMISSIONS);

  // Delete by condition for a registration, then 23 ids at once (three calls of ten).
  REGISTRATION reg{};
  // Database, owner and table name are enough to pick the rows of a registration; its id is left
  // at zero here.
  std::snprintf(reg.database_name, sizeof reg.database_name, "%s", database_.c_str());
  std::snprintf(reg.table_owner, sizeof reg.table_owner, "%s", owner_.c_str());
  std::snprintf(reg.table_name, sizeof reg.table_name, "%s", "roads");
  // The condition is added to the match on the table, so only row 2 goes and rows 1 and 3 remain.
  ASSERT_EQ(DB_sp_metadata_def_delete_by_where(admin_, &reg, "where property = 'speed'"), 0);
  EXPECT_EQ(count_rows(""), 2);
  // A null condition removes all rows of the table in this database, which is now just row 1.
  ASSERT_EQ(DB_sp_metadata_def_delete_by_where(admin_, &reg, nullptr), 0);
  EXPECT_EQ(count_rows(""), 1);  // the row of the other database stays

  std::vector<METADATA> many;
  std::vector<int32_t> ids;
  // The ids 100 to 122 split into calls of 10, 10 and 3, so the last call is only partly filled.
  for (int32_t id = 100; id < 123; ++id) {
    many.push_back(
        row(id, "parcels", owner_, 1, std::string("p").append(std::to_string(id)), "v", database_));
    ids.push_back(id);
  }
  ASSERT_EQ(DB_sp_metadata_def_insert(admin_, many.data(), static_cast<int32_t>(many.size())), 0);
  db_commit_work(admin_);
  EXPECT_EQ(count_rows("object_name = 'parcels'"), 23);
  ASSERT_EQ(DB_sp_metadata_def_delete(admin_, static_cast<int32_t>(ids.size()), ids.data()), 0);
  EXPECT_EQ(count_rows("object_name = 'parcels'"), 0);
}

// Holds the properties of a locator in the form the routines take them: parallel arrays of ids,
// name pointers and value pointers. The pointers lead into the strings of the same object, so it
// must outlive the call and must not be copied, or the copy would point into the original.
struct Properties {
  std::vector<int32_t> ids;
  std::vector<std::string> names, values;
  std::vector<char*> name_ptrs, value_ptrs;
  // The ids count up from first_id in list order, so three properties starting at 10 get 10, 11
  // and 12.
  Properties(int32_t first_id, std::vector<std::pair<std::string, std::string>> list) {
    for (auto& [n, v] : list) {
      ids.push_back(first_id++);
      names.push_back(n);
      values.push_back(v);
    }
    // The pointers are taken in a second pass, once the vectors have stopped growing. A push_back
    // that reallocates moves the strings, and the text of a short one usually lies inside the
    // string object, so earlier pointers would dangle.
    for (std::size_t i = 0; i < names.size(); ++i) {
      name_ptrs.push_back(names[i].data());
      value_ptrs.push_back(values[i].data());
    }
  }
};

// Builds a locator without its properties. The count must equal the length of the arrays passed
// beside it, because the arrays themselves carry no length.
LOCATOR locator(int32_t id, const std::string& name, const std::string& owner, int32_t count) {
  LOCATOR l{};
  l.locator_id = id;
  std::snprintf(l.name, sizeof l.name, "%s", name.c_str());
  std::snprintf(l.owner, sizeof l.owner, "%s", owner.c_str());
  std::snprintf(l.category, sizeof l.category, "%s", "Address");
  l.type = VK_LOCATOR_DEFINED;
  std::snprintf(l.description, sizeof l.description, "%s", "streets");
  l.property_count = count;
  return l;
}

// Follows locators through insert, lookup, listing, update and delete, and checks after each
// refusal that could have changed something that the old state is still there.
TEST_F(MetadataAndLocators, LocatorsWithPropertiesLinksAndRefusals) {
  Properties three(10, {{"field.street", "name"}, {"field.number", "no"}, {"style", "us"}});
  LOCATOR parcels = locator(1, "parcels", "vak", 3);
  ASSERT_EQ(DB_sp_vaklocators_def_insert(admin_, &parcels, three.ids.data(), three.name_ptrs.data(),
                                         three.value_ptrs.data()),
            0);
  LOCATOR bare = locator(2, "bare", "vak", 0);
  ASSERT_EQ(DB_sp_vaklocators_def_insert(admin_, &bare, nullptr, nullptr, nullptr), 0);
  LOCATOR again = locator(3, "parcels", "vak", 0);
  // Id 3 is new, but vak already has a locator named "parcels": owner and name together must be
  // unique.
  EXPECT_EQ(DB_sp_vaklocators_def_insert(admin_, &again, nullptr, nullptr, nullptr), vak::VK_LOCATOR_EXISTS);

  // By bare name (the connected user's), by owner.name and by id.
  LOCATOR got{};
  ASSERT_EQ(DB_locator_get_info(admin_, "parcels", &got), 0);
  ASSERT_EQ(got.property_count, 3);
  // Properties come back in the order they were given, so index 0 is the street field and index 2
  // the style.
  EXPECT_STREQ(got.property_names[0], "field.street");
  EXPECT_STREQ(got.property_values[2], "us");
  EXPECT_STREQ(got.category, "Address");
  // The two arrays belong to the caller and have to be freed before got is filled again, since the
  // next lookup overwrites the pointers.
  std::free(got.property_names);
  std::free(got.property_values);
  ASSERT_EQ(DB_locator_get_info(admin_, "vak.bare", &got), 0);
  EXPECT_EQ(got.property_count, 0);
  // A locator without properties gives a null pointer, so there is nothing to free.
  EXPECT_EQ(got.property_names, nullptr);
  EXPECT_EQ(DB_locator_get_info(admin_, "someone.parcels", &got), vak::VK_LOCATOR_NOEXIST);
  EXPECT_EQ(DB_locator_get_info_by_id(admin_, 9, &got), vak::VK_LOCATOR_NOEXIST);

  LOCATOR* list = nullptr;
  int32_t count = 0;
  // A null condition lists all locators. Each entry may have property arrays of its own, which is
  // why the list goes back through DB_locator_free_list with its count and not through a plain
  // free.
  ASSERT_EQ(DB_locator_get_info_list(admin_, nullptr, &list, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[0].locator_id, 1);
  EXPECT_EQ(list[0].property_count, 3);
  EXPECT_EQ(list[1].property_count, 0);
  DB_locator_free_list(list, count);
  // Type 2 is the stored value of VK_LOCATOR_DEFINED, which both locators were built with, so both
  // are found.
  ASSERT_EQ(DB_locator_get_info_list(admin_, "where description = 'streets' AND type = 2", &list, &count), 0);
  EXPECT_EQ(count, 2);
  DB_locator_free_list(list, count);
  EXPECT_EQ(DB_locator_get_info_list(admin_, "1=1; DELETE FROM vak.locators", &list, &count),
            vak::VK_INVALID_SQL);

  // An update replaces the properties; a refused one keeps the old ones.
  Properties one(20, {{"style", "eu"}});
  LOCATOR renamed = locator(1, "parcels2", "vak", 1);
  // The update changes the name and replaces the three properties by one; the locator is still
  // found under id 1.
  ASSERT_EQ(DB_sp_vaklocators_def_update(admin_, &renamed, one.ids.data(), one.name_ptrs.data(),
                                         one.value_ptrs.data()),
            0);
  ASSERT_EQ(DB_locator_get_info_by_id(admin_, 1, &got), 0);
  EXPECT_STREQ(got.name, "parcels2");
  ASSERT_EQ(got.property_count, 1);
  EXPECT_STREQ(got.property_values[0], "eu");
  std::free(got.property_names);
  std::free(got.property_values);
  Properties other(30, {{"x", "y"}});
  LOCATOR clash = locator(1, "bare", "vak", 1);  // the name of locator 2
  EXPECT_EQ(DB_sp_vaklocators_def_update(admin_, &clash, other.ids.data(), other.name_ptrs.data(),
                                         other.value_ptrs.data()),
            vak::VK_LOCATOR_EXISTS);
  // The refused update carried the property x = y. Reading "eu" again shows that the old
  // properties were not removed ahead of the name check, or were put back.
  ASSERT_EQ(DB_locator_get_info_by_id(admin_, 1, &got), 0);
  ASSERT_EQ(got.property_count, 1);
  EXPECT_STREQ(got.property_values[0], "eu");
  std::free(got.property_names);
  std::free(got.property_values);
  LOCATOR missing = locator(8, "ghost", "vak", 0);
  EXPECT_EQ(DB_sp_vaklocators_def_update(admin_, &missing, nullptr, nullptr, nullptr),
            vak::VK_TABLE_NOTREGISTERED);

  // Tables A and B use locator 1; B also uses locator 2: deleting 1 reports A only.
  sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, object_flags, "
      "registration_date) VALUES (41, '" +
      database_ + "', '" + owner_ + "', 'a', 0, 0), (42, '" + database_ + "', '" + owner_ + "', 'b', 0, 0)");
  // A link is a metadata row of the table whose property is "Locator ID" and whose value is the id
  // of the locator as text.
  std::vector<METADATA> links = {row(50, "a", owner_, 1, "Locator ID", "1", database_),
                                 row(51, "b", owner_, 1, "Locator ID", "1", database_),
                                 row(52, "b", owner_, 1, "Locator ID", "2", database_)};
  // row() set the class to "Usage", but a link is recognised by the class "VAK internal", so it is
  // replaced before the insert.
  for (METADATA& l : links) std::snprintf(l.class_name, sizeof l.class_name, "%s", "VAK internal");
  ASSERT_EQ(DB_sp_metadata_def_insert(admin_, links.data(), 3), 0);
  db_commit_work(admin_);
  int32_t* registrations = nullptr;
  int32_t registered = 0;
  // The call returns the registrations left with no locator at all. Table a (41) had only locator
  // 1; table b (42) still has locator 2 and is not reported. The array is the caller's to free.
  ASSERT_EQ(DB_sp_vaklocators_def_delete(admin_, 1, &registrations, &registered), 0);
  db_commit_work(admin_);
  ASSERT_EQ(registered, 1);
  EXPECT_EQ(registrations[0], 41);
  std::free(registrations);
  EXPECT_EQ(count_rows("prop_value = '1' OR record_id = 20"), 0);  // links and properties gone
  // The link from b to locator 2 must survive, since only the links to the deleted locator go.
  EXPECT_EQ(count_rows("record_id = 52"), 1);
  EXPECT_EQ(DB_locator_get_info_by_id(admin_, 1, &got), vak::VK_LOCATOR_NOEXIST);
  EXPECT_EQ(DB_sp_vaklocators_def_delete(admin_, 1, &registrations, &registered),
            vak::VK_TABLE_NOTREGISTERED);
}

// A table's locator links listed and removed one by one; the last removal
// says that no link is left. Dependent tables: only those that exist.
TEST_F(MetadataAndLocators, LocatorLinksAndDependentTablesOfARegisteredTable) {
  REGISTRATION reg{};
  // The id is used again below: the dependent table found at the end is called a42, the letter
  // followed by this number.
  reg.registration_id = 42;
  std::snprintf(reg.database_name, sizeof reg.database_name, "%s", database_.c_str());
  std::snprintf(reg.table_owner, sizeof reg.table_owner, "%s", owner_.c_str());
  std::snprintf(reg.table_name, sizeof reg.table_name, "%s", "b");
  reg.object_flags = VK_REG_MULTIVERSION;
  sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, object_flags, "
      "registration_date) VALUES (42, '" +
      database_ + "', '" + owner_ + "', 'b', 8, 0)");
  // Table b is linked to locators 3 and 2, and table c to 2. No locators with these ids are
  // created in this test, so the link calls work from the metadata rows alone.
  std::vector<METADATA> links = {row(51, "b", owner_, 1, "Locator ID", "3", database_),
                                 row(52, "b", owner_, 1, "Locator ID", "2", database_),
                                 row(53, "c", owner_, 1, "Locator ID", "2", database_)};
  for (METADATA& l : links) std::snprintf(l.class_name, sizeof l.class_name, "%s", "VAK internal");
  ASSERT_EQ(DB_sp_metadata_def_insert(admin_, links.data(), 3), 0);
  db_commit_work(admin_);

  int32_t* ids = nullptr;
  int32_t count = 0;
  ASSERT_EQ(DB_registered_table_get_locator(admin_, &reg, &ids, &count), 0);
  ASSERT_EQ(count, 2);
  // The order follows the record ids 51 and 52, not the locator ids, so 3 comes before 2.
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(ids[1], 2);
  std::free(ids);
  int32_t none_left = -1;
  // Locator 3 is still linked after this removal, so the flag is 0; taking that away as well turns
  // it to 1. Starting from -1 shows that the call really sets it.
  ASSERT_EQ(DB_registered_table_delete_locator(admin_, &reg, 2, &none_left), 0);
  EXPECT_EQ(none_left, 0);
  ASSERT_EQ(DB_registered_table_delete_locator(admin_, &reg, 3, &none_left), 0);
  EXPECT_EQ(none_left, 1);
  ASSERT_EQ(DB_registered_table_get_locator(admin_, &reg, &ids, &count), 0);
  EXPECT_EQ(count, 0);
  // With no link left the call still succeeds, with a zero count and a null pointer.
  EXPECT_EQ(ids, nullptr);
  EXPECT_EQ(count_rows("record_id = 53"), 1);  // another table's link stays

  // Only this one dependent table is created, so other candidates for the registration must be
  // left out of the list.
  sql("CREATE TABLE " + owner_ + ".a42 (x integer)");
  char** names = nullptr;
  ASSERT_EQ(DB_registration_get_dependent_tables(admin_, &reg, "b", &names, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(names[0], "a42");
  // Each name is a block of its own, so the names are freed before the array that holds them. They
  // come without the owner.
  std::free(names[0]);
  std::free(names);
}

}  // namespace
}  // namespace dbcatalog_test
