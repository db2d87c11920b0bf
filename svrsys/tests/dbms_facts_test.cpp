/*
 * Checks the fixed answers and revision texts the server library gives about its database system,
 * and that a revision buffer which cannot hold its text fails the whole call.
 */
#include "svrsys/dbms_facts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(DbmsRules, FixedAnswers) {
  EXPECT_EQ(DB_dbms_get_id(), 2);
  EXPECT_EQ(DB_instance_has_dbs_tables(nullptr), -37);
  EXPECT_EQ(DB_check_special_privileges(nullptr), 0);
}

TEST(DbmsRules, RevisionTexts) {
  char name[16], date[16], build[16];
  ASSERT_EQ(DB_dbms_get_rev(name, sizeof name, date, sizeof date, build, sizeof build), 0);
  EXPECT_STREQ(name, "Informix");
  EXPECT_EQ(std::strlen(date), 11u);  // "Mmm dd yyyy"
  EXPECT_EQ(std::string(build).rfind(" Build ", 0), 0u);
  // Each buffer is checked: "Informix" needs 9 bytes.
  char small[8] = "keep";
  EXPECT_EQ(DB_dbms_get_rev(small, sizeof small, date, sizeof date, build, sizeof build), -66);
  EXPECT_STREQ(small, "keep");
  // The date text has 11 characters, so 11 bytes leave no room for its terminating zero.
  EXPECT_EQ(DB_dbms_get_rev(name, sizeof name, date, 11, build, sizeof build), -66);
  EXPECT_EQ(DB_dbms_get_rev(name, sizeof name, date, sizeof date, build, 8), -66);
  EXPECT_EQ(DB_dbms_get_rev(nullptr, 0, date, sizeof date, build, sizeof build), -65);
}

}  // namespace
