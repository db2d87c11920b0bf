// A queried table as a client writes it in a query's table list: a name,
// optionally followed by an alias, after blanks or after the key word AS
// ("parcels", "owner.parcels p", "parcels AS p"). Every step of a query's
// set-up (the registration lookup, the versioned read, the layer and raster
// resolution, the statement's FROM list, the statistics) reads a table's
// text through this one parser, so that they all agree on which table it
// names: an alias never hides a table's registration from one step while
// another sees it.
#pragma once

#include <string>
#include <string_view>

struct db_table_text {
  std::string name;   // [database:][owner.]table as written, blanks around it dropped
  std::string alias;  // empty without one
};

// Splits a table text into its name and alias. 0; -322 (out->alias holds
// what follows the name) when that is not one plain identifier, optionally
// after AS, or is a word the DBMS reserves (it could not name the table
// unquoted). Blanks are spaces, tabs and line ends; AS in any case.
int db_parse_table_text(std::string_view text, db_table_text* out);

// A column name written with the alias of one of the texts ("p.shape")
// written with that table's name instead ("owner.parcels.shape"), so that a
// test of which table a column belongs to sees through the alias; any other
// name is returned as it is. Aliases compare without regard to case, as the
// DBMS folds unquoted names. `tables` holds `count` table texts.
std::string db_column_without_alias(std::string_view column, int count, const char* const* tables);
