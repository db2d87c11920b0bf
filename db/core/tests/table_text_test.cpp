// A queried table's text split into name and alias, and column names
// written with an alias seen as their table's.
#include <string>

#include <gtest/gtest.h>

#include "dbcore/table_text.h"
#include "svrsys/status.h"

namespace {

TEST(TableText, NameAndAlias) {
  struct Case {
    const char* text;
    int status;
    const char* name;
    const char* alias;
  };
  // The first blank, tab or line break after the name ends it, and an AS before a valid alias is
  // dropped. On failure the name is still filled and the alias keeps the whole trimmed rest, AS
  // included: "parcels AS p q" gives "AS p q".
  const Case cases[] = {
      {"parcels", 0, "parcels", ""},
      {"  owner.parcels \t", 0, "owner.parcels", ""},
      {"db:owner.parcels p", 0, "db:owner.parcels", "p"},
      {"parcels\t p ", 0, "parcels", "p"},
      {"parcels AS p", 0, "parcels", "p"},
      {"parcels as  P2", 0, "parcels", "P2"},
      {"parcels\nAs\tp", 0, "parcels", "p"},
      {"as", 0, "as", ""},
      // What follows the name is one plain identifier, not a reserved word.
      {"parcels AS", vak::VK_INVALID_IDENTIFIER, "parcels", "AS"},
      {"parcels p q", vak::VK_INVALID_IDENTIFIER, "parcels", "p q"},
      {"parcels AS p q", vak::VK_INVALID_IDENTIFIER, "parcels", "AS p q"},
      {"parcels p;drop", vak::VK_INVALID_IDENTIFIER, "parcels", "p;drop"},
      {"parcels where", vak::VK_INVALID_IDENTIFIER, "parcels", "where"},
      {"parcels 1p", vak::VK_INVALID_IDENTIFIER, "parcels", "1p"},
      {"", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    db_table_text t;
    EXPECT_EQ(db_parse_table_text(c.text, &t), c.status);
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.alias, c.alias);
  }
}

TEST(TableText, ColumnsWrittenWithAnAlias) {
  // The last text does not parse as name and alias, so it supplies no alias and "x.shape" stays as
  // written.
  const char* tables[] = {"owner.parcels p", "blocks AS B", "roads", "bad x y"};
  const struct {
    // Only a leading alias directly before the column is replaced, ignoring case. In
    // "owner.p.shape" the p stands behind an owner and is therefore a table name, so nothing
    // changes.
    const char* column;
    const char* expected;
  } cases[] = {
      {"p.shape", "owner.parcels.shape"},
      {"P.name", "owner.parcels.name"},
      {"b.shape", "blocks.shape"},
      {"roads.shape", "roads.shape"},
      {"shape", "shape"},
      {"owner.p.shape", "owner.p.shape"},
      {"db:p.shape", "db:p.shape"},
      {"x.shape", "x.shape"},
      {"q.shape", "q.shape"},
  };
  for (const auto& c : cases) EXPECT_EQ(db_column_without_alias(c.column, 4, tables), c.expected) << c.column;
  // With a count of 0 the table array may be null, and the name comes back as it was.
  EXPECT_EQ(db_column_without_alias("p.shape", 0, nullptr), "p.shape");
}

}  // namespace
