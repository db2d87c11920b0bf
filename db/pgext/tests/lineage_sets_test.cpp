// Lineage sets of the extension: state ids added once each in order,
// removed one by one or all at once, NULL and blank sets taken as empty.
#include <gtest/gtest.h>

#include <string>

#include "testing/pg.h"

TEST(LineageSets, InsertAndDelete) {
  VAK_REQUIRE_DATABASE();
  vak::testing::OdbcSession s;
  ASSERT_TRUE(s.connect_as_admin()) << s.error();
  struct Case {
    const char* expression;
    const char* value;
  };
  for (const Case& c : {
           Case{"vakext.vk_lineage_insert(NULL, 0, 't')", "{0}"},
           Case{"vakext.vk_lineage_insert('  ', 3)", "{3}"},
           Case{"vakext.vk_lineage_insert('{0,3}', 7, 't')", "{0,3,7}"},
           Case{"vakext.vk_lineage_insert('{0,3,7}', 3, 't')", "{0,3,7}"},
           Case{"vakext.vk_lineage_insert('{0,3}', NULL, 't')", "{0,3}"},
           Case{"vakext.vk_lineage_delete('{0,3,7}', 3)", "{0,7}"},
           Case{"vakext.vk_lineage_delete('{0,3,7}', NULL)", "{}"},
           Case{"vakext.vk_lineage_delete(NULL, 5)", "{}"},
       })
    EXPECT_EQ(s.scalar(std::string("SELECT ") + c.expression).value_or("<null>"), c.value) << c.expression;
  // Not a set: the statement fails rather than yielding a wrong value.
  EXPECT_FALSE(s.exec("SELECT vakext.vk_lineage_insert('0,3', 7, 't')"));
}
