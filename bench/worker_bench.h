// What the worker benchmarks share: the superuser's session on the
// instance database the harness made, a status read, a stream buffer sent
// as buffered writes, a layer made by SQL, and a process's CPU time.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/channel.h"
#include "protocol/stream_buffer.h"
#include "svrsys/regcache.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"

namespace vak::bench {

// A superuser session on the instance database, or null.
inline std::unique_ptr<vak::testing::OdbcSession> session() {
  const auto facts = vak::testing::pg_facts();
  if (!facts) return nullptr;
  auto s = std::make_unique<vak::testing::OdbcSession>();
  if (!s->connect(vak::testing::odbc_connection_string(*facts, facts->superuser,
                                                       vak::testing::pg_password(*facts, facts->superuser),
                                                       vak::worker_test::database())))
    return nullptr;
  return s;
}

// One int32 from the worker; -12345 when none can be read.
inline int32_t read_long(CHANL_IO* ch) {
  int32_t v = -12345;
  CH_read_long(ch, &v);
  return v;
}

// Sends `buffer` with ExecuteInsertTable (60) or FlushBufferedWrites (68):
// the pending code, and after 68 the final one when the pending one was 0.
inline int32_t send_write_buffer(CHANL_IO* ch, int32_t stream, STREAM_BUFFER* buffer, int32_t code) {
  CH_write_long(ch, code);
  CH_write_long(ch, stream);
  CH_flush(ch);
  int32_t rc = read_long(ch);
  if (rc == 0) {
    if (code == 68) SB_set_last_buffer(buffer);
    SB_send_buffer(ch, buffer);
    CH_flush(ch);
  }
  SB_reset(buffer);
  if (code == 68) {
    const int32_t final_code = read_long(ch);
    if (rc == 0) rc = final_code;
  }
  return rc;
}

// The reference of the layers made below: plane origin -10, 1,000 system
// units a plane unit.
inline constexpr int kLayerSrid = 9101;

// A layer made by SQL: the table vak.<name> (row ids in "objectid", shapes
// in "shape"), filled by `fill` (statements run after the table's create),
// its spatial index and statistics, and its rows in the system tables, as
// layer and registration `id` with shapes of `geometry_type` (an entity
// code), layer flags `eflags` and a layer extent of 0 to `side` plane units;
// the registration goes into the instance's shared segment too. An empty
// text when made, else what failed.
inline std::string make_layer(vak::testing::OdbcSession& s, const std::string& name, int32_t id,
                              const std::string& columns, const std::vector<std::string>& fill,
                              int geometry_type, int32_t eflags, int64_t side) {
  const std::string db = vak::worker_test::database(), srid = std::to_string(kLayerSrid);
  const std::string table = "vak." + name, ids = std::to_string(id), extent = std::to_string(side);
  std::vector<std::string> statements{
      "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
      "falsem, munits, srtext) SELECT " +
          srid +
          ", 'bench', -10, -10, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT EXISTS (SELECT 1 FROM "
          "vak.spatial_references WHERE srid = " +
          srid + ")",
      "CREATE TABLE " + table + " (" + columns + ")",
      "ALTER TABLE " + table + " OWNER TO vak",
  };
  statements.insert(statements.end(), fill.begin(), fill.end());
  for (const std::string& sql : {
           "CREATE INDEX " + name + "_ix ON " + table + " USING GIST (shape)",
           "ANALYZE " + table,
           "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, "
           "f_geometry_column, "
           "geometry_type, srid) VALUES ('" +
               db + "', 'vak', '" + name + "', 'shape', " + std::to_string(geometry_type) + ", " + srid + ")",
           "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, "
           "minx, "
           "miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, "
           "optimal_array_size, stats_date, minimum_id) VALUES (" +
               ids + ", '" + db + "', 'vak', '" + name + "', 'shape', 0, 0, 0, " + extent + ", " + extent +
               ", 0, " + srid + ", 0, 'bench', " + std::to_string(eflags) + ", NULL, NULL, NULL, 1)",
           "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
           "object_flags, registration_date) VALUES (" +
               ids + ", '" + db + "', 'vak', '" + name + "', 'objectid', 7, 0)",
       })
    statements.push_back(sql);
  for (const std::string& sql : statements)
    if (!s.exec(sql)) return sql.substr(0, 120) + ": " + s.error();
  REGISTRATION reg{};
  std::memcpy(reg.tag, "ReG", 4);
  reg.registration_id = id;
  std::snprintf(reg.database_name, sizeof reg.database_name, "%s", db.c_str());
  std::snprintf(reg.table_owner, sizeof reg.table_owner, "vak");
  std::snprintf(reg.table_name, sizeof reg.table_name, "%s", name.c_str());
  std::snprintf(reg.rowid_column, sizeof reg.rowid_column, "objectid");
  reg.object_flags = 7;
  reg.minimum_id = 1;
  if (SM_shared_registration_set(vak::worker_test::segment(), id, &reg) != 0) return "shared registration";
  return "";
}

// The CPU time a process has used (ms): user and system, in clock ticks.
inline double cpu_ms(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return -1;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  // Fields after the command's closing parenthesis: state is the 3rd,
  // utime and stime the 14th and 15th.
  const char* p = read ? std::strrchr(line, ')') : nullptr;
  unsigned long user = 0, system = 0;
  if (p == nullptr ||
      std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
    return -1;
  return 1000.0 * static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace vak::bench
