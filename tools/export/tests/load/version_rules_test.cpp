// The rules of versioned loads that need no server: the callers' refusals
// with their lines, and when a band's tile origin is moved.
#include <gtest/gtest.h>

#include <string>

#include "client/version_calls.h"
#include "export/raster_post.h"
#include "export/version_load.h"

namespace {

// The table takes the rule through its three outcomes: 0 lets the load go on without a message, -1
// refuses it, and 1 announces that the layer is being version enabled. That last one comes only
// for an append that names a version on a table not yet registered; update_else_insert is refused
// in the same state.
TEST(VersionRules, TheCallersRulesWithTheirLines) {
  // The operation codes as the facts carry them. The name del is used because delete is a C++
  // keyword.
  constexpr int create = 1, init = 2, append = 3, del = 5, update = 6, uei = 7;
  struct Case {
    VKX_VERSION_FACTS facts;  // operation, version, server versions, registered, multiversion
    int result;
    const char* line;
  } cases[] = {
      {{create, 1, 1, 0, 0}, 0, ""},
      {{init, 1, 1, 1, 1}, -1, "INIT operation on VAK versioned table is not allowed.\n"},
      {{init, 0, 1, 1, 1}, -1, "INIT operation on VAK versioned table is not allowed.\n"},
      {{init, 0, 1, 1, 0}, 0, ""},
      {{append, 1, 0, 1, 1}, -1, "This VAK server does not support versioned table.\n"},
      {{del, 1, 0, 1, 1}, -1, "This VAK server does not support versioned table.\n"},
      {{append, 1, 1, 1, 0}, -1, "Abort APPEND operation, target layer is not version enabled.\n"},
      {{append, 1, 1, 0, 0}, 1, "Version enabling target layer...\n"},
      {{append, 1, 1, 1, 1}, 0, ""},
      {{append, 0, 1, 1, 1}, -1, "Appending to VAK versioned table, version name must be specified.\n"},
      {{append, 0, 1, 1, 0}, 0, ""},
      {{uei, 1, 1, 1, 0}, -1, "Abort UPADTE_ELSE_INSERT operation, target table is not version enabled.\n"},
      {{uei, 1, 1, 0, 0}, -1, "Abort UPADTE_ELSE_INSERT operation, target table is not version enabled.\n"},
      {{uei, 1, 1, 1, 1}, 0, ""},
      {{del, 1, 1, 1, 0}, 0, ""},
      {{del, 0, 1, 1, 1}, -1, "delete operation VAK versioned table, version name must be specified.\n"},
      {{update, 0, 1, 1, 1}, -1, "update operation VAK versioned table, version name must be specified.\n"},
      {{uei, 0, 1, 1, 1},
       -1,
       "update_else_insert operation VAK versioned table, version name must be specified.\n"},
      {{update, 0, 1, 1, 0}, 0, ""},
  };
  for (const Case& c : cases) {
    // The text is filled beforehand so that the rows expecting "" prove that the rule empties the
    // line and does not just leave it alone.
    std::string line = "unchanged";
    EXPECT_EQ(VKX_version_rule(c.facts, &line), c.result) << c.facts.operation << " " << c.line;
    EXPECT_EQ(line, c.line);
  }
  // The caller may pass null when it does not want the text. Naming a version is enough to refuse
  // INIT, even on an unregistered table.
  EXPECT_EQ(VKX_version_rule({init, 1, 1, 0, 0}, nullptr), -1);
}

TEST(RasterPostProcess, TileOriginsMoveOnlyOnOldServersAndOffCorner) {
  RASTERBAND corner{};
  corner.extent = {10, 20, 110, 220};
  // The origin (10, 20) equals the first two numbers of the extent. Each variant below moves one
  // coordinate away: off has x = 0, off_y has y = 220.
  corner.block_origin_x = 10;
  corner.block_origin_y = 20;
  RASTERBAND off = corner;
  off.block_origin_x = 0;
  RASTERBAND off_y = corner;
  off_y.block_origin_y = 220;
  struct Case {
    int32_t release;
    const RASTERBAND& file;
    const RASTERBAND& server;
    int moves;
  } cases[] = {
      {83000, corner, corner, 0}, {83000, off, corner, 1}, {83000, corner, off_y, 1},
      {80100, off, off, 1},       {83001, off, corner, 0}, {83002, corner, off_y, 0},
  };
  // One band off its corner is enough, whether it is the file's or the server's. Release 83000
  // moves the origin for such a pair, while 83001 and 83002 leave it.
  for (const Case& c : cases)
    EXPECT_EQ(VKX_band_origin_moves(c.release, c.file, c.server), c.moves) << c.release;
}

}  // namespace
