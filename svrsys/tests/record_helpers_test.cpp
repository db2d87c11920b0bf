/*
 * Checks the small helpers around the library's records: log file info, record checks, error code
 * mapping, dates, cell sizes, allocation and layer grids. Most tests are tables of inputs with the
 * expected answer, where the rows sit just inside and just outside a limit. The record checks
 * start from a zeroed record and fill in one field at a time, so each step meets the next refusal.
 */
#include "svrsys/record_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <tuple>

TEST(LogInfo, LifecycleAndTagCheck) {
  LOGFILE* log = nullptr;
  EXPECT_EQ(VKS_loginfo_create(nullptr), -65);
  ASSERT_EQ(VKS_loginfo_create(&log), 0);
  EXPECT_STREQ(log->tag, "LoG");
  ASSERT_EQ(VKS_loginfo_set_name(log, "selection_1"), 0);
  char name[226];
  ASSERT_EQ(VKS_loginfo_get_name(log, name, sizeof name), 0);
  EXPECT_STREQ(name, "selection_1");
  char tiny[4];
  // "selection_1" needs 12 bytes with its terminating zero, so a buffer of 4 is refused rather
  // than given a shortened name.
  EXPECT_EQ(VKS_loginfo_get_name(log, tiny, sizeof tiny), -66);
  // 226 characters leave no room for the terminating zero in a name field of 226 bytes.
  const std::string too_long(226, 'x');
  EXPECT_EQ(VKS_loginfo_set_name(log, too_long.c_str()), -66);
  int32_t id = -1;
  EXPECT_EQ(VKS_loginfo_get_id(log, &id), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(VKS_loginfo_get_id(log, nullptr), -65);
  VKS_loginfo_free(log);
  VKS_loginfo_free(nullptr);

  // A record whose tag has been overwritten by the free is refused.
  LOGFILE dead{};
  // A local record is given the overwritten tag, because reading a record that was really freed
  // would be undefined behaviour.
  std::memcpy(dead.tag, "gOl", 4);
  EXPECT_EQ(VKS_loginfo_get_id(&dead, &id), -249);
  EXPECT_EQ(VKS_loginfo_set_persistence(&dead, 1), -249);
}

TEST(LogInfo, TargetObjectAndPersistence) {
  LOGFILE log{};
  std::memcpy(log.tag, "LoG", 4);
  // All four low bits are set at first, so the test can see which ones a call clears: a layer
  // target keeps 1 and 8, sets 4 and drops 2, which turns 15 into 13.
  log.flags = 15;
  ASSERT_EQ(VKS_loginfo_set_target_object(&log, 2, "parcels", "shape"), 0);
  EXPECT_EQ(log.flags, 1 | 8 | 4);
  int32_t type = 0;
  char table[226], column[32];
  ASSERT_EQ(VKS_loginfo_get_target_object(&log, &type, table, sizeof table, column, sizeof column), 0);
  EXPECT_EQ(type, 2);
  EXPECT_STREQ(table, "parcels");
  EXPECT_STREQ(column, "shape");

  // A layer target without a column is refused and changes nothing.
  const LOGFILE before = log;
  EXPECT_EQ(VKS_loginfo_set_target_object(&log, 2, "roads", ""), -66);
  // The whole record is compared, so a refused call may not have written even the table name
  // before it noticed the empty column.
  EXPECT_EQ(std::memcmp(&before, &log, sizeof log), 0);
  EXPECT_EQ(VKS_loginfo_set_target_object(&log, 3, "roads", "x"), -65);
  EXPECT_EQ(VKS_loginfo_set_target_object(&log, 1, nullptr, nullptr), -65);

  ASSERT_EQ(VKS_loginfo_set_target_object(&log, 1, "roads", nullptr), 0);
  // Going from a layer to a table target swaps bit 4 for bit 2, so 13 becomes 11, and the column
  // name of the earlier target is emptied.
  EXPECT_EQ(log.flags, 1 | 8 | 2);
  EXPECT_STREQ(log.spatial_column, "");

  log.flags = 15;
  ASSERT_EQ(VKS_loginfo_set_persistence(&log, 2), 0);
  // Persistence lives in the lowest bit alone: value 2 clears it (15 becomes 14), value 1 sets it
  // again, and the other bits stay as they were.
  EXPECT_EQ(log.flags, 14);
  int32_t persistence = 0;
  ASSERT_EQ(VKS_loginfo_get_persistence(&log, &persistence), 0);
  EXPECT_EQ(persistence, 2);
  ASSERT_EQ(VKS_loginfo_set_persistence(&log, 1), 0);
  EXPECT_EQ(log.flags, 15);
  EXPECT_EQ(VKS_loginfo_set_persistence(&log, 3), -66);
}

TEST(RecordChecks, RegistrationVersionLocator) {
  REGISTRATION reg{};
  EXPECT_EQ(VKS_verify_registration(nullptr), -65);
  // The checks run in a fixed order and the first failure decides the code: the missing table name
  // is reported before anything else.
  EXPECT_EQ(VKS_verify_registration(&reg), -37);
  std::strcpy(reg.table_name, "parcels");
  reg.object_flags = 1;
  EXPECT_EQ(VKS_verify_registration(&reg), -38);
  std::strcpy(reg.rowid_column, "objectid");
  EXPECT_EQ(VKS_verify_registration(&reg), 0);

  VERSION version{};
  EXPECT_EQ(VKS_verify_version(&version), -171);
  std::strcpy(version.name, "DEFAULT");
  // The name is now good, so the negative state is what gets refused; 0 is the lowest state that
  // passes.
  version.state_id = -1;
  EXPECT_EQ(VKS_verify_version(&version), -181);
  version.state_id = 0;
  EXPECT_EQ(VKS_verify_version(&version), 0);

  LOCATOR loc{};
  EXPECT_EQ(VKS_verify_locator(&loc), -274);
  std::strcpy(loc.name, "streets");
  EXPECT_EQ(VKS_verify_locator(&loc), -273);
  std::strcpy(loc.category, "Address");
  loc.type = 3;
  EXPECT_EQ(VKS_verify_locator(&loc), -277);
  loc.type = VK_LOCATOR_DEFINED;
  char n0[] = "style", v0[] = "US", n1[] = "";
  char* names[] = {n0, n1};
  // Both values point at the same good string, so with a count of 2 only the empty second name can
  // be at fault.
  char* values[] = {v0, v0};
  loc.property_count = 2;
  loc.property_names = names;
  loc.property_values = values;
  EXPECT_EQ(VKS_verify_locator(&loc), -66);  // second name empty
  // A count of 1 puts the second pair out of reach, and the same arrays pass.
  loc.property_count = 1;
  EXPECT_EQ(VKS_verify_locator(&loc), 0);
  values[0] = nullptr;
  EXPECT_EQ(VKS_verify_locator(&loc), -66);
}

TEST(ShapeErrorMap, WholeTable) {
  // Entry i belongs to code -2001 - i: -2001 gives -134, -2003 gives -66, and the last of the 49
  // entries, -2049, gives -217.
  const int expected[] = {
      -134, -65,  -66,  -27,  -135, -29,  -136, -82,  -30,  -75,  -76,  -36,  -67,  -72,  -81,  -123, -94,
      -999, -137, -138, -139, -58,  -141, -142, -143, -145, -147, -148, -149, -150, -151, -152, -153, -154,
      -155, -157, -200, -201, -202, -198, -199, -203, -197, -206, -207, -204, -205, -208, -217,
  };
  for (int i = 0; i < 49; ++i) EXPECT_EQ(VKS_map_shape_error_to_vak(-2001 - i), expected[i]) << -2001 - i;
  // -2999 lies outside the unbroken run of the table and has an answer of its own.
  EXPECT_EQ(VKS_map_shape_error_to_vak(-2999), -83);
  EXPECT_EQ(VKS_map_shape_error_to_vak(0), 0);
  // -2000 and -2050 are the neighbours of the two ends of the table, so an index that is off by
  // one shows up here.
  for (int unknown : {-2000, -2050, 5, -1, -666})
    EXPECT_EQ(VKS_map_shape_error_to_vak(unknown), -1) << unknown;
}

TEST(Calendar, WeekdayAndOrdinal) {
  // Weekdays count from 0 for Sunday, ordinals from 1 for January 1. March 1 tells the leap rules
  // apart: 31 + 29 + 1 = 61 in 2000, but 31 + 28 + 1 = 60 in 1900.
  struct Case {
    int month, day, year, weekday, ordinal;
  } cases[] = {
      {7, 4, 2004, 0, 186}, {1, 1, 2004, 4, 1},   {1, 3, 2004, 6, 3},     {3, 1, 2000, 3, 61},
      {3, 1, 1900, 4, 60},  {2, 29, 2000, 2, 60}, {12, 31, 2003, 3, 365}, {12, 31, 2004, 5, 366},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VKS_get_day_of_week(c.month, c.day, c.year), c.weekday)
        << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(VKS_get_day_of_year(c.month, c.day, c.year), c.ordinal)
        << c.year << "-" << c.month << "-" << c.day;
  }
  EXPECT_EQ(VKS_get_day_of_week(13, 1, 2004), -1);
  EXPECT_EQ(VKS_get_day_of_year(0, 1, 2004), -1);
  // February by the century rules; a year far past 32 bits; no month 0 or 13.
  for (const auto& [year, month, days] :
       std::initializer_list<std::tuple<int64_t, int, int>>{{2024, 2, 29},
                                                            {2023, 2, 28},
                                                            {1900, 2, 28},
                                                            {2000, 2, 29},
                                                            {2023, 4, 30},
                                                            {2023, 12, 31},
                                                            {int64_t{1} << 40, 2, 29},
                                                            {2023, 0, -1},
                                                            {2023, 13, -1}})
    EXPECT_EQ(VKS_days_in_month(year, month), days) << year << "-" << month;
}

// The microseconds ride in the daylight flag as -1 - microseconds; every
// other flag (the -1 of a whole second, 0 and 1 of localtime, values past
// the range) reads as none, and setting 0 gives the plain -1.
TEST(Calendar, MicrosecondsInTheDaylightFlag) {
  struct Case {
    int32_t flag, microseconds;
  };
  // Reading is -1 - flag, so -501 gives 500 and -1000000 gives 999999. One step further, -1000001
  // would be a full second and reads as 0.
  for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{1, 0}, Case{-2, 1}, Case{-1000000, 999999},
                       Case{-1000001, 0}, Case{INT32_MIN, 0}, Case{-501, 500}}) {
    VK_DATE d{};
    d.tm_isdst = c.flag;
    EXPECT_EQ(VKS_date_microseconds(d), c.microseconds) << c.flag;
  }
  // The same pairs the other way round. The flag starts at 1 so that a missing write shows;
  // 1000000 and -5 are no valid fraction of a second and store the plain -1.
  for (const Case c : {Case{-1, 0}, Case{-2, 1}, Case{-1000000, 999999}, Case{-1, 1000000}, Case{-1, -5}}) {
    VK_DATE d{};
    d.tm_isdst = 1;
    VKS_date_set_microseconds(&d, c.microseconds);
    EXPECT_EQ(d.tm_isdst, c.flag) << c.microseconds;
  }
}

TEST(RasterHelpers, CellSizeAndRasterPresence) {
  // Two sizes are equal when they agree to a number of decimals that shrinks as the values or the
  // reference grow: beside 0.5 a difference of 1e-13 is too much, but with a reference of 1e6 even
  // 1e-8 passes. The sign of the reference plays no part. Sizes of 0 or -1 do not count as equal,
  // even to themselves.
  struct Case {
    double a, b, reference;
    int expected;
  } cases[] = {
      {30, 30.0000000000001, 0, 1},
      {30, 30.00000001, 0, 0},
      {30, 30, 0, 1},
      {0, 0, 0, 0},
      {-1, -1, 0, 0},
      {0.5, 0.5 + 1e-15, 0, 1},
      {0.5, 0.5 + 1e-13, 0, 0},
      // A reference magnitude of 1e6 keeps 7 decimals, 1e4 keeps 9.
      {0.5, 0.5 + 1e-8, 1e6, 1},
      {0.5, 0.5 + 1e-6, 1e6, 0},
      {0.5, 0.5 + 1e-10, -1e4, 1},
      {0.5, 0.5 + 1e-8, 1e4, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VKS_cell_size_equal(c.a, c.b, c.reference), c.expected) << c.a << " " << c.b;

  COLUMN_DEF columns[2]{};
  columns[0].type = VK_INTEGER;
  columns[1].type = VK_RASTER;
  // Only the raster column's indicator matters: the integer column holds a value from the start,
  // and the row still counts as having no raster.
  int16_t indicators[2] = {VK_IND_VALUE, VK_IND_NULL};
  ROW_POINTERS row{};
  row.column_count = 2;
  row.columns = columns;
  row.indicators = indicators;
  EXPECT_EQ(VKS_raster_present(&row), 0);
  indicators[1] = VK_IND_VALUE;
  EXPECT_EQ(VKS_raster_present(&row), 1);
}

TEST(Allocation, StringArrayAndQueryInfo) {
  char** array = nullptr;
  ASSERT_EQ(VKS_allocate_string_array(&array, 3, 10), 0);
  // Pointers and text share one block: the first string starts right behind the three pointers and
  // the others follow at steps of 10 bytes. That is why a single free of the array releases
  // everything, and why the strings must not be freed one by one.
  EXPECT_EQ(array[0], reinterpret_cast<char*>(array) + 3 * sizeof(char*));
  EXPECT_EQ(array[1] - array[0], 10);
  EXPECT_EQ(array[2] - array[1], 10);
  // Nine characters and the terminating zero fill the last string to its final byte, so a block
  // that is too short would be overrun here.
  std::strcpy(array[2], "123456789");
  std::free(array);
  EXPECT_EQ(VKS_allocate_string_array(nullptr, 3, 10), -65);
  EXPECT_EQ(VKS_allocate_string_array(&array, 0, 10), -66);
  EXPECT_EQ(VKS_allocate_string_array(&array, 3, 0), -66);

  VK_QUERYINFO info;
  // The pattern makes untouched fields visible: leading_word must still hold it afterwards, which
  // shows that the initializer leaves that field to the caller, while the other fields checked
  // below must have lost it.
  std::memset(&info, 0x5a, sizeof info);
  VKS_initialize_queryinfo(&info);
  EXPECT_EQ(info.leading_word, 0x5a5a5a5a);
  EXPECT_EQ(info.num_columns, 0);
  EXPECT_EQ(info.columns, nullptr);
  EXPECT_EQ(info.construct.tables, nullptr);
  EXPECT_EQ(info.query_type, 4);
  EXPECT_EQ(info.by_clause, nullptr);
  EXPECT_EQ(info.num_hints, 0);
  EXPECT_EQ(info.hints, nullptr);
  EXPECT_EQ(info.logfile_name, nullptr);
  EXPECT_EQ(info.further_value, 0);
  VKS_initialize_queryinfo(nullptr);

  auto* constraint = static_cast<RASCONSTRAINT*>(std::calloc(1, sizeof(RASCONSTRAINT)));
  // The array belongs to the record, so freeing the record gives up both blocks, and neither may
  // be used afterwards.
  constraint->band_numbers = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
  VKS_rasconstraint_free(constraint);  // ASan checks that both blocks go
  VKS_rasconstraint_free(nullptr);
}

TEST(LayerGrid, DecodeAndCheck) {
  // The first size also carries the type. A positive one means type 1 and is itself the first
  // size; a negative one gives its whole part as the type, -3.5 becoming -3, and the sizes then
  // move up one place, so {-4, 5, 6} yields sizes 5 and 6. How many sizes are read depends on the
  // type: -3 takes one, -4 two, and -1 none.
  struct Case {
    double g1, g2, g3;
    int check;
    int expected_rc;
    int32_t type;
    double s1, s2, s3;
  } cases[] = {
      {1000, 2000, 0, 1, -33, 1, 1000, 2000, 0},  // 2000 is less than three times 1000
      {1000, 3000, 9000, 1, 0, 1, 1000, 3000, 9000},
      {1000, 2000, 0, 0, 0, 1, 1000, 2000, 0},    // decoding only
      {100, 0, 0, 1, -33, 1, 100, 0, 0},          // below 256 units
      {1000, 0, 9000, 1, -33, 1, 1000, 0, 9000},  // a third size needs a second
      {-3.5, 7, 8, 1, 0, -3, 7, 0, 0},
      {-3, -1, 0, 1, -317, -3, -1, 0, 0},
      {-4, 5, 6, 1, 0, -4, 5, 6, 0},
      {-4, 5, -6, 1, -317, -4, 5, -6, 0},
      {0, 0, 0, 1, 0, 0, 0, 0, 0},
      {0, 1, 0, 1, -317, 0, 0, 0, 0},
      {-1, 9, 9, 1, 0, -1, 0, 0, 0},
      {-5, 0, 0, 1, -318, -5, 0, 0, 0},
  };
  for (const auto& c : cases) {
    LAYER layer{};
    layer.grid_size_1 = c.g1;
    layer.grid_size_2 = c.g2;
    layer.grid_size_3 = c.g3;
    // The outputs start with values that no row expects. They are compared for the refused rows
    // too, because decoding fills them in before the check gives its verdict.
    int32_t type = 99;
    double s1 = -9, s2 = -9, s3 = -9;
    EXPECT_EQ(VKS_verify_layer_grid(&layer, &type, &s1, &s2, &s3, c.check), c.expected_rc)
        << c.g1 << " " << c.g2;
    EXPECT_EQ(type, c.type) << c.g1;
    EXPECT_EQ(s1, c.s1) << c.g1;
    EXPECT_EQ(s2, c.s2) << c.g1;
    EXPECT_EQ(s3, c.s3) << c.g1;
  }
  LAYER layer{};
  int32_t type;
  double s;
  // One variable serves two outputs, as only the refusal of the null pointer matters here.
  EXPECT_EQ(VKS_verify_layer_grid(&layer, &type, &s, &s, nullptr, 0), -65);
  // A coordinate reference pointer that is no live reference.
  layer.grid_size_1 = 1000;
  // The buffer is aligned and larger than its tag, so that it can be looked into as if it were a
  // reference; the wrong tag then gives -141.
  alignas(8) char not_a_ref[256] = "XyZ";
  layer.coordref = reinterpret_cast<FgCoordRef*>(not_a_ref);
  EXPECT_EQ(VKS_verify_layer_grid(&layer, &type, &s, &s, &s, 1), -141);
}
