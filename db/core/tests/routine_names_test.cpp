// Names of the versioning routines.
#include <string>

#include <gtest/gtest.h>

#include "dbcore/routines.h"

// The kind picks the name and the id is appended, except for startid, endid and the global names.
// With kind 10 the ids 0 and -1 select the global getter; kind 11 gives it even for id 7.
TEST(RoutineNames, GettersAndSetters) {
  const struct {
    int32_t id;
    int kind;
    int getter;
    const char* name;
  } kCases[] = {
      {7, 0, 1, "VAK_lineage_get7"},
      {7, 5, 1, "VAK_lineageid_get7"},
      {7, 6, 1, "VAK_startid_get"},
      {7, 7, 1, "VAK_endid_get"},
      {7, 10, 1, "VAK_lineagename_get7"},
      {-1, 10, 1, "VAK_global_lineagename_get"},
      {0, 10, 1, "VAK_global_lineagename_get"},
      {7, 11, 1, "VAK_global_lineagename_get"},
      {12, 12, 1, "VAK_diff_lineagename_get12"},
      {7, 2, 0, "VAK_lineage_set7"},
      {-1, 11, 0, "VAK_global_lineagename_set"},
      {7, 4, 0, "VAK_lineageid_set7"},
      {7, 99, 0, "VAK_lineageid_set7"},
  };
  for (const auto& c : kCases) {
    char out[64] = {};
    EXPECT_EQ(db_mv_function_name(c.id, out, sizeof out, c.kind, c.getter), 0) << c.name;
    EXPECT_STREQ(out, c.name);
  }
  // Filled beforehand to show that a refused getter kind writes nothing. The setter is laxer: kind
  // 99 above still gets a name.
  char out[64] = "unchanged";
  EXPECT_EQ(db_mv_function_name(7, out, sizeof out, 13, 1), -66);
  EXPECT_EQ(db_mv_function_name(7, out, sizeof out, -1, 1), -66);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(db_mv_function_name(7, nullptr, 64, 0, 1), -66);
  // A short buffer gets a cut, terminated name.
  char small[8] = {};
  // Eight bytes hold seven characters and the terminator. The cut still returns 0, so the status
  // does not tell the caller.
  EXPECT_EQ(db_mv_function_name(7, small, sizeof small, 0, 1), 0);
  EXPECT_STREQ(small, "VAK_lin");
}
