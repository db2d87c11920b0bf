// The FROM items a versioned read puts in place of a construct's tables.
//
// The catalogue's statistics and extents read a multiversion table through
// the view or sub-query the data layer makes for it (a text that ends in the
// table's alias, with the table's session values already set). The caller
// makes these items, one per construct table in the construct's order, and
// hands them down; the catalogue never builds them itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DB_VERSIONED_FROM {
  int32_t kind = 0;  // the versioned-read kind; 0 and 1 read every table as it is
  // One item per construct table; an empty item reads that table as it is.
  std::vector<std::string> items;
};

// The item of construct table `index`, or null when the read is not
// versioned or the table is read as it is.
inline const std::string* db_versioned_item(const DB_VERSIONED_FROM* from, int32_t index) {
  if (from == nullptr || from->kind <= 1 || index < 0 ||
      static_cast<std::size_t>(index) >= from->items.size())
    return nullptr;
  const std::string& item = from->items[static_cast<std::size_t>(index)];
  return item.empty() ? nullptr : &item;
}

// A versioned kind whose items the caller did not give cannot be read: the
// int-kind entry points pass no items.
inline bool db_versioned_items_missing(const DB_VERSIONED_FROM* from, int32_t tables) {
  return from != nullptr && from->kind > 1 && from->items.size() != static_cast<std::size_t>(tables);
}
