// Locator links and dependent tables of registered tables.
#include "dbcatalog/registered_links.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/locators.h"
#include "dbcatalog/metadata.h"
#include "dbcatalog/raster_columns.h"
#include "dbcore/names.h"
#include "rasters/raster_support.h"
#include "support/bound_statement.h"
#include "support/catalog_state.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

// This pair marks the metadata rows that hold locator links. Deleting and reading both filter on
// it, so changing either text loses sight of the rows already stored.
constexpr const char* kLinkClass = "VAK internal";
constexpr const char* kLinkProperty = "Locator ID";

// Whether the table exists; a name that cannot be a table does not.
bool table_exists(db_connection* connection, const std::string& name) {
  dbcatalog::BoundStatement st(connection);
  int32_t found = 0;
  SQLLEN ind = 0;
  // to_regclass gives NULL for a name that does not resolve instead of raising an error, and the
  // cast turns the test into 0 or 1. A failing step also counts as absent.
  if (st.prepare("SELECT (to_regclass(?) IS NOT NULL)::integer") != 0 || st.bind_text(name) != 0 ||
      st.define_int(&found, &ind) != 0 || st.execute() != 0 || st.fetch() != 0)
    return false;
  return found != 0;
}

}  // namespace

// Deletes the link first and then looks for other links to the same locator. If the delete fails,
// *no_other_link keeps the caller's value.
int DB_registered_table_delete_locator(db_connection* connection, const REGISTRATION* reg, int32_t locator_id,
                                       int32_t* no_other_link) {
  if (connection == nullptr || reg == nullptr || no_other_link == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  // The registration's own rows are picked by the routine; the condition
  // adds only fixed texts and the id.
  std::string condition = "class_name = '";
  condition.append(kLinkClass).append("' AND property = '").append(kLinkProperty);
  condition.append("' AND prop_value = '").append(std::to_string(locator_id)).append("'");
  if (const int r = DB_sp_metadata_def_delete_by_where(connection, reg, condition.c_str()); r != 0) return r;
  int no_other = 0;
  const int r = db_table_has_no_other_locator(connection, reg->table_name, reg->database_name,
                                              reg->table_owner, locator_id, &no_other);
  *no_other_link = no_other;
  // The link is already deleted here. Of the lookup's codes only VK_DBMS_ERROR is passed on;
  // another one comes back as 0, with the flag as the lookup left it.
  return r == vak::VK_DBMS_ERROR ? r : 0;
}

// The ids come back in record_id order in a malloc array that the caller must free; a table
// without links gives null and 0.
int DB_registered_table_get_locator(db_connection* connection, const REGISTRATION* reg, int32_t** ids,
                                    int32_t* count) {
  if (connection == nullptr || reg == nullptr || ids == nullptr || count == nullptr)
    return vak::VK_INVALID_PARAM_VALUE;
  *ids = nullptr;
  *count = 0;
  char metadata[200] = {};
  db_metadata_name(connection, metadata);
  std::string sql = "SELECT prop_value FROM ";
  sql.append(metadata).append(
      " WHERE object_name = ? AND object_database = ? AND object_owner = ? AND object_type = 1 AND "
      "class_name = "
      "? AND property = ? ORDER BY record_id");
  dbcatalog::BoundStatement st(connection);
  char value[64] = {};
  SQLLEN ind = 0;
  int r = st.prepare(sql);
  // The order of these values must match the five question marks above. After a failed step the
  // remaining binds are skipped.
  for (const char* v :
       {static_cast<const char*>(reg->table_name), static_cast<const char*>(reg->database_name),
        static_cast<const char*>(reg->table_owner), kLinkClass, kLinkProperty})
    if (r == 0) r = st.bind_text(v);
  if (r == 0) r = st.define_text(value, sizeof value, &ind);
  if (r == 0) r = st.execute();
  if (r != 0) {
    st.record();
    return vak::VK_DBMS_ERROR;
  }
  std::vector<int32_t> found;
  // The property value is text, so "42" is read as 42 and text that starts with no number as 0.
  // NULL values are skipped.
  while ((r = st.fetch()) == 0)
    if (ind != SQL_NULL_DATA) found.push_back(static_cast<int32_t>(std::strtol(value, nullptr, 10)));
  int result = 0;
  // VK_FINISHED is the normal end of the rows. After another code the ids read so far are still
  // handed over along with VK_DBMS_ERROR, so the caller may have an array to free in that case
  // too.
  if (r != vak::VK_FINISHED) {
    VKS_message(vak::MsgLevel::kDebug, "DB_registered_table_get_locator() Fetch Error(%d)", r);
    st.record();
    result = vak::VK_DBMS_ERROR;
  }
  if (found.empty()) return result;
  auto* out = static_cast<int32_t*>(std::malloc(found.size() * sizeof(int32_t)));
  if (out == nullptr) return vak::VK_OUT_OF_SVMEM;
  std::memcpy(out, found.data(), found.size() * sizeof(int32_t));
  *ids = out;
  *count = static_cast<int32_t>(found.size());
  return result;
}

// Collects the names that the registration's flags call for, then keeps those that exist, in the
// order feature, adds, deletes and raster tables. The caller must free each string and the array.
int DB_registration_get_dependent_tables(db_connection* connection, const REGISTRATION* reg,
                                         const char* table, char*** names, int32_t* count) {
  if (connection == nullptr || reg == nullptr || table == nullptr || names == nullptr || count == nullptr)
    return vak::VK_INVALID_PARAM_VALUE;
  *names = nullptr;
  *count = 0;
  std::vector<std::string> candidates;
  const std::string owner = reg->table_owner;
  if ((reg->object_flags & VK_REG_HAS_LAYER) != 0) {
    LAYER* layer = nullptr;
    // A failed lookup here just leaves the candidate out, as it does for the adds and deletes
    // names below.
    if (DB_layer_get_info_by_table_name(connection, nullptr, table, nullptr, reg->table_owner, &layer) == 0 &&
        layer != nullptr) {
      char feature[64] = {};
      db_feature_table_name(nullptr, layer->layer_id, feature);
      candidates.push_back(owner + "." + feature);
    }
  }
  if ((reg->object_flags & VK_REG_MULTIVERSION) != 0) {
    char adds[200] = {}, deletes[200] = {};
    if (db_adds_table_name(connection, reg->registration_id, reg->database_name, reg->table_owner, adds) == 0)
      candidates.emplace_back(adds);
    if (db_deletes_table_name(connection, reg->registration_id, reg->database_name, reg->table_owner,
                              deletes) == 0)
      candidates.emplace_back(deletes);
  }
  if ((reg->object_flags & VK_REG_HAS_RASTER) != 0) {
    RASTERCOLUMN raster{};
    std::string qualified;
    if (reg->database_name[0] != '\0') qualified.append(reg->database_name).append(":");
    qualified.append(owner).append(".").append(reg->table_name);
    // Unlike the lookups above, a failure here ends the call, with *names null and *count 0.
    if (const int r = DB_rastercolumn_get_info_by_name(connection, nullptr, qualified.c_str(), nullptr,
                                                       reg->table_owner, &raster);
        r != 0)
      return r;
    using dbcatalog::raster::Table;
    for (const Table t : {Table::raster, Table::band, Table::block, Table::aux})
      candidates.push_back(dbcatalog::raster::table_name(connection, raster.rastercolumn_id, t));
  }
  std::vector<std::string> present;
  // Existence is tested on the full candidate name, while the caller gets the last part of it,
  // without the owner.
  for (const std::string& c : candidates)
    // Unquoted names are stored folded to lower case.
    if (table_exists(connection, c)) present.push_back(dbcatalog::lower(dbcatalog::raster::last_part(c)));
  if (present.empty()) return 0;
  auto** out = static_cast<char**>(std::calloc(present.size(), sizeof(char*)));
  if (out == nullptr) return vak::VK_OUT_OF_SVMEM;
  for (size_t i = 0; i < present.size(); ++i) {
    out[i] = strdup(present[i].c_str());
    if (out[i] == nullptr) {
      // The outputs are set after the last copy has succeeded, so the caller still sees null and 0
      // here and the partial array must be freed on the spot.
      for (size_t j = 0; j < i; ++j) std::free(out[j]);
      std::free(out);
      return vak::VK_OUT_OF_SVMEM;
    }
  }
  *names = out;
  *count = static_cast<int32_t>(present.size());
  return 0;
}
