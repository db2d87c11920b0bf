// The connection's layer cache: lookups by id and by table name, freshness
// by the layer's stamp, refresh in place, reusable slots.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dbcatalog/layers.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/rules.h"
#include "dbcore/stream.h"
#include "geometry/coordref.h"
#include "support/catalog_state.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// Five more entries; -12 when memory runs out (the entries made stay).
int grow(db_catalog* cache) {
  try {
    for (int i = 0; i < 5; ++i) {
      // Entries are held by pointer, so a LAYER handed out to a caller keeps its address when the
      // vectors grow. entries, stamps and facts share one index and have to grow together.
      auto entry = std::make_unique<OwnedLayer>();
      if (!entry->ok()) return vak::VK_OUT_OF_SVMEM;
      cache->entries.push_back(std::move(entry));
      cache->stamps.push_back(0);
      cache->facts.emplace_back();
    }
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
  // Counted when the five are complete: free_slot relies on 5 * groups not exceeding the number of
  // entries.
  ++cache->groups;
  return 0;
}

// The cache with its first five entries.
db_catalog* cache_of(db_connection* connection) {
  db_catalog* cache = state_of(connection);
  if (cache == nullptr) return nullptr;
  if (cache->groups == 0 && grow(cache) != 0) return nullptr;
  return cache;
}

LAYER& entry(db_catalog* cache, int i) { return cache->entries[static_cast<std::size_t>(i)]->layer; }

int find_id(db_catalog* cache, int32_t layer_id) {
  for (int i = 0; i < cache->count; ++i)
    if (entry(cache, i).layer_id == layer_id) return i;
  return -1;
}

LayerQuery by_id(int32_t layer_id) {
  LayerQuery q;
  q.by_id = true;
  q.id = layer_id;
  return q;
}

// The names of a layer as the query the by-name refresh and lookup run.
LayerQuery by_names(const char* database, const char* owner, const char* table, const char* column) {
  // Each condition adds one question mark to tail and one value to texts, in the same order; the
  // two must not get out of step. An empty database, column or owner is left out and so matches
  // any.
  LayerQuery q;
  if (database[0] != '\0') {
    q.tail += " AND ly.database_name = ?";
    q.texts.emplace_back(database);
  }
  q.tail += " AND ly.table_name = ?";
  q.texts.emplace_back(table);
  if (column != nullptr && column[0] != '\0') {
    q.tail += " AND spatial_column = ?";
    q.texts.emplace_back(column);
  }
  if (owner[0] != '\0') {
    q.tail += " AND ly.owner = ?";
    q.texts.emplace_back(owner);
  }
  return q;
}

// Reads a layer into a working record (counted as a cache read).
int read_working(db_connection* connection, db_stream* stream, db_catalog* cache, const LayerQuery& query,
                 OwnedLayer* working) {
  if (!working->ok()) return vak::VK_OUT_OF_SVMEM;
  ++cache->layer_reads;
  return read_layer(connection, stream, query, &working->layer);
}

// The stamp of entry i's contents; the facts about the contents before go.
void set_stamp(db_catalog* cache, int i, int32_t stamp) {
  cache->stamps[static_cast<std::size_t>(i)] = stamp;
  cache->facts[static_cast<std::size_t>(i)] = {};
}

// Freshness check of entry i: re-read (by id or by names) when its stamp
// moved, the privileges computed again, and only then written over the
// entry, so that a failed refresh keeps the old contents and stamp.
int check(db_connection* connection, db_stream* stream, db_catalog* cache, int i, bool names) {
  LAYER& e = entry(cache, i);
  const int32_t stamp = db_layer_stamp(connection, e.layer_id);
  if (stamp == cache->stamps[static_cast<std::size_t>(i)]) return 0;
  const LayerQuery query =
      names ? by_names(e.database_name, e.table_owner, e.table_name, e.spatial_column) : by_id(e.layer_id);
  OwnedLayer working;
  if (const int r = read_working(connection, stream, cache, query, &working); r != 0) return r;
  if (const int r = db_layer_privileges(connection, stream, &working.layer); r != 0) return r;
  copy_layer(working.layer, &e);
  // The id is taken from the entry after the copy, because a read by names can bring back a
  // different layer_id.
  set_stamp(cache, i, db_layer_stamp(connection, e.layer_id));
  return 0;
}

// A free entry: the first freed one, else the next unused, else five more.
int free_slot(db_catalog* cache) {
  for (int i = 0; i < cache->count; ++i)
    if (entry(cache, i).layer_id == -1) return i;
  // With 5 entries in use and one group, count 5 is not below 5, so grow adds five and slot 5 is
  // returned. An error from grow comes back as a negative number, which insert tells from a slot
  // by its sign.
  if (cache->count < 5 * cache->groups) return cache->count;
  if (const int r = grow(cache); r != 0) return r;
  return cache->count;
}

// Stores a freshly read record: an entry with its layer id is checked and
// reported instead. new_entries counts what was stored.
int insert(db_connection* connection, db_stream* stream, db_catalog* cache, LAYER* working, LAYER** out,
           int* new_entries) {
  // The same id must not be stored twice, since find_id returns the first match. The record just
  // read is dropped then, and the entry already there is refreshed if its stamp moved.
  if (const int i = find_id(cache, working->layer_id); i >= 0) {
    if (const int r = check(connection, stream, cache, i, false); r != 0) return r;
    *out = &entry(cache, i);
    return 0;
  }
  const int slot = free_slot(cache);
  if (slot < 0) return slot;
  // Worked out on the working record before the copy, so that a failure leaves the slot free and
  // count unchanged.
  if (const int r = db_layer_privileges(connection, stream, working); r != 0) return r;
  copy_layer(*working, &entry(cache, slot));
  if (slot == cache->count) ++cache->count;
  if (new_entries != nullptr) ++*new_entries;
  set_stamp(cache, slot, db_layer_stamp(connection, working->layer_id));
  *out = &entry(cache, slot);
  return 0;
}

void clear_entry(LAYER* e) {
  // The coordinate reference and its description buffer stay with the entry to be used again, so
  // the pointer is saved over the reset of the record. The id -1 is what marks the entry as free
  // for free_slot.
  FgCoordRef* ref = e->coordref;
  *e = LAYER{};
  e->coordref = ref;
  e->layer_id = -1;
  e->minimum_id = 1;
  if (ref != nullptr) {
    FgsCoordRefReset(ref);
    ref->falsex = ref->falsey = ref->falsez = ref->falsem = 0.0;
    if (ref->description != nullptr) ref->description[0] = '\0';
  }
}

}  // namespace

namespace dbcatalog {

int cache_insert(db_connection* connection, db_stream* stream, LAYER* working, LAYER** out,
                 int* new_entries) {
  db_catalog* cache = cache_of(connection);
  if (cache == nullptr) return vak::VK_OUT_OF_SVMEM;
  return insert(connection, stream, cache, working, out, new_entries);
}

// Entries are recognised by address, not by id: a record the caller holds itself is not checked
// and gives 0. A cached *layer is rewritten in place when its stamp moved.
int cache_check_by_name(db_connection* connection, db_stream* stream, LAYER* layer) {
  db_catalog* cache = cache_of(connection);
  if (cache == nullptr) return vak::VK_OUT_OF_SVMEM;
  for (int i = 0; i < cache->count; ++i)
    if (&entry(cache, i) == layer) return check(connection, stream, cache, i, true);
  return 0;
}

// Freed entries are in the list too, with layer_id -1, so the caller has to tell them apart. The
// pointers go to the cache's own records.
int cache_entries(db_connection* connection, std::vector<LAYER*>* entries) {
  db_catalog* cache = cache_of(connection);
  if (cache == nullptr) return vak::VK_OUT_OF_SVMEM;
  entries->clear();
  for (int i = 0; i < cache->count; ++i) entries->push_back(&entry(cache, i));
  return 0;
}

}  // namespace dbcatalog

int32_t db_layer_stamp(db_connection* connection, int32_t layer_id) {
  const db_instance_settings& s = connection->settings;
  if (s.layer_time_stamp != nullptr) return s.layer_time_stamp(s.user_data, layer_id);
  // Without a callback the clock serves as the stamp, in whole seconds: an entry stamped at 1000
  // is used as it is during second 1000 and read again from 1001 on.
  return static_cast<int32_t>(std::time(nullptr));
}

// *out points into the cache, so the caller must not free it, and a later refresh or removal of
// the layer changes what it shows.
int DB_layer_get_info(db_connection* connection, db_stream* stream, int32_t layer_id, LAYER** out) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  db_catalog* cache = cache_of(connection);
  if (cache == nullptr) return vak::VK_OUT_OF_SVMEM;
  if (const int i = find_id(cache, layer_id); i >= 0) {
    // A failed check is not returned here. The layer is read anew, and if that works, insert finds
    // the old entry by its id and tries the check once more.
    if (const int r = check(connection, stream, cache, i, false); r == 0) {
      *out = &entry(cache, i);
      return 0;
    }
  }
  OwnedLayer working;
  if (const int r = read_working(connection, stream, cache, by_id(layer_id), &working); r != 0) return r;
  return insert(connection, stream, cache, &working.layer, out, nullptr);
}

// Fills a record the caller owns instead of handing out a cached one. A layer not found in the
// cache is read straight into it and not stored, so the next call reads again.
int DB_layer_view_get_info(db_connection* connection, db_stream* stream, int32_t layer_id, LAYER* out) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  if (out->coordref == nullptr && FgCoordRefCreate(&out->coordref) != 0) return vak::VK_OUT_OF_SVMEM;
  if (out->coordref->description == nullptr) {
    out->coordref->description = static_cast<char*>(std::calloc(1024, 1));
    if (out->coordref->description == nullptr) return vak::VK_OUT_OF_SVMEM;
  }
  db_catalog* cache = cache_of(connection);
  if (cache == nullptr) return vak::VK_OUT_OF_SVMEM;
  if (const int i = find_id(cache, layer_id); i >= 0) {
    if (check(connection, stream, cache, i, false) == 0) {
      copy_layer(entry(cache, i), out);
      return 0;
    }
  }
  ++cache->layer_reads;
  const int r = read_layer(connection, stream, by_id(layer_id), out);
  // The privileges of a record read past the cache are not computed.
  if (r == 0) out->privileges = 0;
  return r;
}

int DB_layer_get_info_by_table_name(db_connection* connection, db_stream* stream, const char* table,
                                    const char* column, const char* default_owner, LAYER** out) {
  if (out != nullptr) *out = nullptr;
  if (connection == nullptr || table == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  db_catalog* cache = cache_of(connection);
  if (cache == nullptr) return vak::VK_OUT_OF_SVMEM;
  char database[32] = {}, owner[32] = {}, name[160] = {};
  db_split_table_name(connection, table, default_owner != nullptr ? default_owner : connection->user,
                      database, owner, name);
  // Lowered for the comparison below, which is exact. Without a column it stays empty, and
  // by_names then leaves the column out.
  const std::string wanted = column != nullptr ? lower(column) : std::string();
  for (int i = 0; i < cache->count; ++i) {
    LAYER& e = entry(cache, i);
    if (e.layer_id == -1 || std::strcmp(e.database_name, database) != 0 ||
        std::strcmp(e.table_name, name) != 0)
      continue;
    // With no owner, or no column given, the first entry that fits the rest is taken.
    if (owner[0] != '\0' && std::strcmp(e.table_owner, owner) != 0) continue;
    if (column != nullptr && wanted != e.spatial_column) continue;
    // Checked by names, so that the table's present layer is read even when its id has changed.
    // Unlike in DB_layer_get_info, an error of the check ends the lookup.
    if (const int r = check(connection, stream, cache, i, true); r != 0) return r;
    *out = &e;
    return 0;
  }
  OwnedLayer working;
  if (const int r =
          read_working(connection, stream, cache, by_names(database, owner, name, wanted.c_str()), &working);
      r != 0)
    return r;
  LAYER* found = nullptr;
  // The id read can already be in the cache under older names; insert then refreshes that entry
  // and returns it.
  if (const int r = insert(connection, stream, cache, &working.layer, &found, nullptr); r != 0) return r;
  *out = found;
  return 0;
}

int db_layer_cache_remove(db_connection* connection, int32_t layer_id) {
  if (connection == nullptr || !connection->catalog) return 0;
  db_catalog* cache = connection->catalog.get();
  const int i = find_id(cache, layer_id);
  if (i < 0) return 0;
  clear_entry(&entry(cache, i));
  set_stamp(cache, i, 0);
  // Entries are not moved, as callers may hold pointers to them. Of 3 entries, removing the last
  // makes count 2; removing the first leaves count at 3 and a slot for free_slot to hand out
  // again.
  if (i == cache->count - 1) --cache->count;
  return 0;
}

// Answers 1 or 0 from the cache as it stands: no stamp is checked and nothing is read, so 0 does
// not mean that the column is absent from the database.
int db_layer_cache_has_column(db_connection* connection, const char* database, const char* owner,
                              const char* table, const char* column) {
  if (connection == nullptr || !connection->catalog || owner == nullptr || table == nullptr ||
      column == nullptr)
    return 0;
  db_catalog* cache = connection->catalog.get();
  const std::string wanted = lower(column);
  for (int i = 0; i < cache->count; ++i) {
    const LAYER& e = entry(cache, i);
    if (e.layer_id == -1) continue;
    if (database != nullptr && database[0] != '\0' && std::strcmp(e.database_name, database) != 0) continue;
    if (std::strcmp(e.table_owner, owner) == 0 && std::strcmp(e.table_name, table) == 0 &&
        wanted == e.spatial_column)
      return 1;
  }
  return 0;
}

// count takes in freed entries below the end, and allocated the unused ones too: a new cache gives
// 0 and 5.
int db_layer_cache_size(db_connection* connection, int32_t* count, int32_t* allocated) {
  db_catalog* cache = cache_of(connection);
  if (cache == nullptr) return vak::VK_OUT_OF_SVMEM;
  if (count != nullptr) *count = cache->count;
  if (allocated != nullptr) *allocated = static_cast<int32_t>(cache->entries.size());
  return 0;
}

int32_t db_layer_cache_reads(db_connection* connection) {
  return connection != nullptr && connection->catalog ? connection->catalog->layer_reads : 0;
}

// Returns 0 also when the layer is not found, and out then stays as the caller left it. out needs
// room for a full spatial_column field.
int db_layer_get_spatial_column(db_connection* connection, const char* table, char* out) {
  if (connection == nullptr || table == nullptr || out == nullptr) return 0;
  LAYER* layer = nullptr;
  if (DB_layer_get_info_by_table_name(connection, nullptr, table, nullptr, connection->user, &layer) == 0 &&
      layer != nullptr)
    std::snprintf(out, sizeof layer->spatial_column, "%s", layer->spatial_column);
  return 0;
}

int DB_dbms_shape_attr_name_resolve(db_connection* connection, const char* table, const char* column,
                                    int number, char* out) {
  if (number < 0 || number > 13 || out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  // The lookup is made for its error: an unknown layer ends here, before an expression is built.
  // The record itself is not used, and without a connection the step is left out.
  if (connection != nullptr) {
    LAYER* layer = nullptr;
    if (const int r =
            DB_layer_get_info_by_table_name(connection, nullptr, table, column, connection->user, &layer);
        r != 0)
      return r;
  }
  return db_shape_attr_expression(connection, table, column, number, out);
}

int DB_stream_set_layer(db_stream* stream, const char* table, const char* column) {
  if (stream == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  LAYER* layer = nullptr;
  if (const int r =
          DB_layer_get_info_by_table_name(stream->connection, stream, table, column, stream->user, &layer);
      r != 0)
    return r;
  if (layer == nullptr) return vak::VK_LAYER_NOEXIST;
  db_stream_set_layer_info(stream, layer);
  cut_copy(stream->spatial_column, sizeof stream->spatial_column, layer->spatial_column);
  return 0;
}

// Returns a number kept with a cached layer, or runs compute and keeps the result until set_stamp
// empties the entry's facts.
int db_layer_fact(db_connection* connection, const LAYER* layer, db_layer_fact_kind kind,
                  const std::function<int(int32_t*)>& compute, int32_t* value) {
  if (connection == nullptr || layer == nullptr || value == nullptr || kind < 0 ||
      kind >= DB_LAYER_FACT_COUNT)
    return vak::VK_INVALID_POINTER;
  db_catalog* cache = connection->catalog ? connection->catalog.get() : nullptr;
  int i = -1;
  for (int k = 0; cache != nullptr && k < cache->count; ++k)
    if (&entry(cache, k) == layer) i = k;
  // A record outside the cache has no place to keep a fact, so compute runs on every call for it.
  if (i < 0) return compute(value);
  const auto at = static_cast<std::size_t>(i), k = static_cast<std::size_t>(kind);
  if (const std::optional<int32_t>& kept = cache->facts[at][k]; kept) {
    *value = *kept;
    return 0;
  }
  // Noted before compute, which may itself look the layer up and so refresh the entry.
  const int32_t stamp = cache->stamps[at];
  int32_t v = 0;
  if (const int r = compute(&v); r != 0) return r;
  // Kept only when the entry still holds the contents it was computed for.
  if (cache->stamps[at] == stamp && &entry(cache, i) == layer) cache->facts[at][k] = v;
  *value = v;
  return 0;
}
