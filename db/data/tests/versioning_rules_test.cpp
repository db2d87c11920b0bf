// Rules of the versioning code that need no database: taken-name suffixes,
// the batches of a state deletion, the state-list threshold, the lineage
// bytes and the mapping of a routine's status.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../src/state_batches.h"
#include "dbcore/connection.h"
#include "dbcore/state_rows.h"
#include "dbdata/lineage_texts.h"

namespace {

TEST(VersionNameSuffix, EveryTwoCharacterHexStringOnceInOrder) {
  std::vector<std::string> all;
  // The order is decimal pairs first, then a digit with a letter, then the letter rows. all[k]
  // holds the suffix for t = k + 1, so t = 99 gives "99", t = 100 to 159 gives "0a" to "9f", t =
  // 160 starts at "a0", and "00" comes last at t = 256.
  for (int t = 1; t <= 256; ++t) {
    char s[3];
    db_version_name_suffix(t, s);
    all.emplace_back(s);
  }
  EXPECT_EQ(all[0], "01");
  EXPECT_EQ(all[98], "99");
  EXPECT_EQ(all[99], "0a");
  EXPECT_EQ(all[104], "0f");
  EXPECT_EQ(all[105], "1a");
  EXPECT_EQ(all[158], "9f");
  EXPECT_EQ(all[159], "a0");
  EXPECT_EQ(all[254], "ff");
  EXPECT_EQ(all[255], "00");
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 256u);
  for (const std::string& s : all) EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
  // The buffer starts non-empty so that the empty string proves the call wrote a terminator for a
  // number past the 256 suffixes.
  char none[3] = "x";
  db_version_name_suffix(257, none);
  EXPECT_STREQ(none, "");
}

TEST(StateDeletion, BatchesOfTwoHundred) {
  std::vector<int32_t> ids(450);
  for (int i = 0; i < 450; ++i) ids[i] = i + 1;
  struct Case {
    int32_t count;
    std::vector<std::size_t> sizes;
  };
  // A count that is an exact multiple of 200 leaves no empty batch behind (400 gives two), and a
  // count of 0 gives no batch at all.
  for (const Case& c : {Case{450, {200, 200, 50}}, Case{400, {200, 200}}, Case{1, {1}}, Case{0, {}}}) {
    const auto batches = dbdata::state_id_batches(ids.data(), c.count);
    ASSERT_EQ(batches.size(), c.sizes.size()) << c.count;
    for (std::size_t b = 0; b < batches.size(); ++b) {
      const std::string& text = batches[b];
      // A batch is comma-separated text, so n ids hold n - 1 commas.
      EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1, c.sizes[b]);
    }
  }
  EXPECT_EQ(dbdata::state_id_batches(ids.data(), 3), (std::vector<std::string>{"1,2,3"}));
  // The 201st id opens the second batch alone, with no leading comma.
  EXPECT_EQ(dbdata::state_id_batches(ids.data(), 201)[1], "201");
}

TEST(StateListThreshold, FromTheEnvironmentValue) {
  struct Case {
    const char* value;
    int32_t threshold;
  };
  // Unset, empty, negative or partly numeric values all give 0; larger numbers are capped at 999,
  // with 998 and 999 testing the edge.
  for (const Case& c : {Case{nullptr, 0}, Case{"", 0}, Case{"abc", 0}, Case{"-7", 0}, Case{"12x", 0},
                        Case{"150", 150}, Case{"998", 998}, Case{"999", 999}, Case{"5000", 999}})
    EXPECT_EQ(db_state_list_threshold(c.value), c.threshold) << (c.value ? c.value : "unset");
}

TEST(StateLineage, BytesOfTheExamples) {
  unsigned char* bytes = nullptr;
  int32_t length = -1;
  // The last id, 12, is left out of the bytes: they hold the count 3 and then 0, 3, 7. The length
  // of 3 does not include the count byte, which is why four bytes are compared below.
  ASSERT_EQ(db_encode_state_lineage({0, 3, 7, 12}, &bytes, &length), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{3, 0, 3, 7}));
  std::vector<int32_t> back;
  EXPECT_EQ(db_decode_state_lineage(bytes, length, &back), 0);
  EXPECT_EQ(back, (std::vector<int32_t>{0, 3, 7}));
  // The caller owns the encoded buffer and must free it before the pointer is reused for the next
  // encoding.
  std::free(bytes);
  // A lineage of one id has no ancestors, yet a buffer still comes back, holding just the count 0.
  ASSERT_EQ(db_encode_state_lineage({0}, &bytes, &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(bytes[0], 0);
  std::free(bytes);
  // A count that claims more ancestors than the bytes hold is refused.
  const unsigned char damaged[] = {2, 0, 3};
  EXPECT_NE(db_decode_state_lineage(damaged, 3, &back), 0);
}

TEST(RoutineStatus, SystemCodesAndDbmsFailures) {
  db_connection c;
  std::strcpy(c.xerr.text, "earlier");
  // Codes from -20001 to -20998 are the routine's own: adding 20000 gives the result, here -20177
  // + 20000 = -177, and native is 0. Other codes give -51 and are kept in native, including the
  // neighbours -20000 and -20999 tested below.
  EXPECT_EQ(dbdata::routine_failure(&c, "Error executing stored procedure vak.insert_version", -20177,
                                    "Version already exists", 22),
            -177);
  EXPECT_EQ(c.xerr.native, 0);
  EXPECT_STREQ(c.xerr.message, "Error executing stored procedure vak.insert_version");
  EXPECT_STREQ(c.xerr.text, "Version already exists");
  // No message of its own: the second text stays as it was.
  EXPECT_EQ(dbdata::routine_failure(&c, "x", -391, "", 0), -51);
  EXPECT_EQ(c.xerr.native, -391);
  EXPECT_STREQ(c.xerr.text, "Version already exists");
  EXPECT_EQ(dbdata::routine_failure(&c, "x", -20001, "m", 1), -1);
  EXPECT_EQ(dbdata::routine_failure(&c, "x", -20998, "m", 1), -998);
  EXPECT_EQ(dbdata::routine_failure(&c, "x", -20000, "m", 1), -51);
  EXPECT_EQ(dbdata::routine_failure(&c, "x", -20999, "m", 1), -51);
  EXPECT_EQ(c.xerr.native, -20999);
}

}  // namespace
