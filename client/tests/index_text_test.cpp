// Spatial-index texts: the accepted and refused forms with their kinds and
// layer arrays, the text shown back, and the kinds a layer record decodes to.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "client/index_text.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

// Runs index texts through the whole path a layer takes: text to kind and parameters, parameters
// to an array of three sizes, array onto a LAYER record, and the record back to a kind and a text.
// That text is then parsed again and must give the same array, so what a tool shows can be typed
// back in. The table holds accepted and refused forms; a refused one stops after the first two
// steps. Further tests cover digits, buffer room, null arguments and records that hold no known
// kind.
struct Case {
  const char* text;
  int rc;
  // 1 is a grid, 0 VOREDE, -1 NONE, -2 RTREE, -3 FIXED and -4 HYBRID. A refused text sets -5.
  int32_t kind;
  // A grid puts its sizes here as they are. A negative kind puts itself in the first slot and its
  // parameters after it: "HYBRID,6,12" becomes -4, 6, 12. VOREDE is all zeros.
  double sizes[3];    // the layer record's grid sizes
  // The one normal form: "1e3, 3000" comes back as "GRID,1000,3000". Refused rows have null, which
  // is never read.
  const char* shown;  // the text shown back
};

// Words match in any letter case and blanks around a part are dropped, but a blank inside a number
// is refused. The first grid size must be above 0, while a later one may be 0, as in "10,0,5".
// FIXED takes a whole number up to 32, so 33 and 2.5 fail, and each word insists on its own number
// of parameters.
const Case kCases[] = {
    // Grids, with and without the word.
    {"10", 0, 1, {10, 0, 0}, "GRID,10"},
    {"10,30", 0, 1, {10, 30, 0}, "GRID,10,30"},
    {"10,30,90", 0, 1, {10, 30, 90}, "GRID,10,30,90"},
    {"10,0,5", 0, 1, {10, 0, 5}, "GRID,10,0,5"},
    {"0.5", 0, 1, {0.5, 0, 0}, "GRID,0.5"},
    {"1e3, 3000", 0, 1, {1000, 3000, 0}, "GRID,1000,3000"},
    {"GRID,10", 0, 1, {10, 0, 0}, "GRID,10"},
    {"grid, 10 ,30 ,90", 0, 1, {10, 30, 90}, "GRID,10,30,90"},
    {"+10", 0, 1, {10, 0, 0}, "GRID,10"},
    // The other kinds.
    {"VOREDE", 0, 0, {0, 0, 0}, "VOREDE"},
    {"vorede", 0, 0, {0, 0, 0}, "VOREDE"},
    {"NONE", 0, -1, {-1, 0, 0}, "NONE"},
    {" none ", 0, -1, {-1, 0, 0}, "NONE"},
    {"RTREE", 0, -2, {-2, 0, 0}, "RTREE"},
    {"FIXED,8", 0, -3, {-3, 8, 0}, "FIXED,8"},
    {"Fixed,32", 0, -3, {-3, 32, 0}, "FIXED,32"},
    {"HYBRID,6,12", 0, -4, {-4, 6, 12}, "HYBRID,6,12"},
    // Refused.
    {"", -66, -5, {}, nullptr},
    {" ", -66, -5, {}, nullptr},
    {"0", -66, -5, {}, nullptr},
    {"-10", -66, -5, {}, nullptr},
    {"10,-30", -66, -5, {}, nullptr},
    {"10,30,90,270", -66, -5, {}, nullptr},
    {"10,,30", -66, -5, {}, nullptr},
    {"10,", -66, -5, {}, nullptr},
    {"10x", -66, -5, {}, nullptr},
    {"1 0", -66, -5, {}, nullptr},
    {"nan", -66, -5, {}, nullptr},
    {"inf", -66, -5, {}, nullptr},
    {"1e999", -66, -5, {}, nullptr},
    {"GRID", -66, -5, {}, nullptr},
    {"GRID,0", -66, -5, {}, nullptr},
    {"GRIDS,10", -66, -5, {}, nullptr},
    {"NONE,1", -66, -5, {}, nullptr},
    {"VOREDE,", -66, -5, {}, nullptr},
    {"RTREE,4", -66, -5, {}, nullptr},
    {"FIXED", -66, -5, {}, nullptr},
    {"FIXED,0", -66, -5, {}, nullptr},
    {"FIXED,33", -66, -5, {}, nullptr},
    {"FIXED,2.5", -66, -5, {}, nullptr},
    {"FIXED,8,2", -66, -5, {}, nullptr},
    {"HYBRID,6", -66, -5, {}, nullptr},
    {"HYBRID,6,0", -66, -5, {}, nullptr},
    {"HYBRID,6,12,1", -66, -5, {}, nullptr},
    {"QUAD", -66, -5, {}, nullptr},
};

// Each accepted text makes the full round trip; each refused one must leave nothing a caller could
// use by mistake.
TEST(SpatialIndexText, AcceptedAndRefusedForms) {
  for (const Case& c : kCases) {
    // The quotes make the empty text and the single blank visible in a failure message.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // 99 is no kind, so the check below shows that the parser sets the kind on refusal too.
    int32_t kind = 99;
    // Filled with non-zero values beforehand, so that finding `given` at 0 after a refusal proves
    // the entries were cleared.
    VK_SPATIAL_INDEX_PARAM params[3] = {{1, 7}, {1, 7}, {1, 7}};
    EXPECT_EQ(VKS_parse_spatial_index_parameters(c.text, &kind, params), c.rc);
    EXPECT_EQ(kind, c.kind);
    if (c.rc != 0) {
      for (const auto& p : params) EXPECT_EQ(p.given, 0);
      double sizes[3];
      // The -5 of a refused text is not a kind the conversion takes, so a caller who overlooked
      // the parser's code is stopped here.
      EXPECT_EQ(VKS_spatial_index_params_to_array(kind, params, sizes), -66);
      continue;
    }
    // The 99s show that unused slots are written: "10" must give 10, 0, 0.
    double sizes[3] = {99, 99, 99};
    ASSERT_EQ(VKS_spatial_index_params_to_array(kind, params, sizes), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sizes[i], c.sizes[i]) << i;

    // The array on a layer record decodes to the same kind, and its text
    // shows it and parses back to the same array.
    LAYER layer{};
    // A layer record has no field of its own for the kind in this path; the three sizes carry it.
    // For "FIXED,8" the record gets -3, 8, 0 and must decode to kind -3.
    ASSERT_EQ(VK_layerinfo_set_grid_sizes(&layer, sizes[0], sizes[1], sizes[2]), 0);
    int32_t decoded = 0;
    double s1 = 0, s2 = 0, s3 = 0;
    ASSERT_EQ(VKS_layerinfo_get_spatial_index(&layer, &decoded, &s1, &s2, &s3), 0);
    EXPECT_EQ(decoded, c.kind);
    char text[64] = "x";
    ASSERT_EQ(VKS_layerinfo_spatial_index_text(&layer, text, sizeof text), 0);
    EXPECT_STREQ(text, c.shown);
    int32_t again = 0;
    VK_SPATIAL_INDEX_PARAM reparsed[3];
    double back[3] = {};
    ASSERT_EQ(VKS_parse_spatial_index_parameters(text, &again, reparsed), 0);
    ASSERT_EQ(VKS_spatial_index_params_to_array(again, reparsed, back), 0);
    EXPECT_EQ(again, c.kind);
    // Compared exactly, without a tolerance: the shown text has to keep enough digits to give back
    // the same doubles.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], sizes[i]) << i;
  }
}

TEST(SpatialIndexText, ShownTextsKeepEveryDigitAndNeverCut) {
  char text[64];
  // 0.1 must appear as typed, and 1234567.125 without an exponent or rounding. The third size, 0,
  // is left off the end.
  ASSERT_EQ(VKS_decode_spatial_index_parameters(1, 0.1, 1234567.125, 0, text, sizeof text), 0);
  EXPECT_STREQ(text, "GRID,0.1,1234567.125");
  // Exactly room for the text and its terminator, then one byte less.
  ASSERT_EQ(VKS_decode_spatial_index_parameters(-4, 6, 12, 0, text, 12), 0);
  EXPECT_STREQ(text, "HYBRID,6,12");
  // "HYBRID,6,12" is 11 characters, so 12 bytes are just enough. With 11 the call refuses and
  // empties the text, since "HYBRID,6,1" would be a valid but different index.
  EXPECT_EQ(VKS_decode_spatial_index_parameters(-4, 6, 12, 0, text, 11), -66);
  EXPECT_STREQ(text, "");
  // -5, the mark of a refused text, and 2 lie just outside the kinds -4 to 1 and have no text.
  EXPECT_EQ(VKS_decode_spatial_index_parameters(-5, 0, 0, 0, text, sizeof text), -66);
  EXPECT_EQ(VKS_decode_spatial_index_parameters(2, 0, 0, 0, text, sizeof text), -66);
  EXPECT_EQ(VKS_decode_spatial_index_parameters(1, 1, 0, 0, nullptr, 10), -65);

  int32_t kind = 0;
  VK_SPATIAL_INDEX_PARAM params[3];
  EXPECT_EQ(VKS_parse_spatial_index_parameters(nullptr, &kind, params), -65);
  EXPECT_EQ(VKS_parse_spatial_index_parameters("10", nullptr, params), -65);
  double sizes[3];
  EXPECT_EQ(VKS_spatial_index_params_to_array(-5, params, sizes), -66);
}

// A layer record whose first grid size is not a kind the system knows.
TEST(SpatialIndexText, UnknownKindsOnALayerAreRefused) {
  LAYER layer{};
  char text[32];
  // One past the last kind, a fraction, minus infinity and not-a-number. The last compares false
  // with every bound, so a plain range test could miss it.
  for (double first : {-5.0, -7.5, -HUGE_VAL, std::nan("")}) {
    SCOPED_TRACE(first);
    // Written straight into the field, so the test does not depend on what the setter would
    // accept.
    layer.grid_size_1 = first;
    EXPECT_EQ(VKS_layerinfo_spatial_index_text(&layer, text, sizeof text), vak::VK_INVALID_INDEX_TYPE);
  }
}

}  // namespace
