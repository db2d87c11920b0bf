// The system table upgrade: every missing table is created, an older LAYERS
// table is converted (with an undo), a new TABLE_REGISTRY is filled from
// LAYERS, and the VERSION table is rewritten last, after every other step.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbcatalog/editable_views.h"
#include "dbcatalog/layer_guards.h"
#include "dbcatalog/reader_srid.h"
#include "dbcatalog/registered_upgrade.h"
#include "dbcatalog/registry.h"
#include "dbcore/connection.h"
#include "dbcore/system_tables.h"
#include "svrsys/dbms_facts.h"
#include "svrsys/etc.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "vakadm/pending.h"
#include "vakadm/prep.h"
#include "vakadm/printers.h"

namespace {

constexpr const char* kOldLayersLeft = "vak:vak.layers_30";

// One table of the ensure pattern: probe, and create it when it is missing.
struct EnsuredTable {
  const char* name;
  int (*exists)(db_connection*);
  int (*create)(db_connection*, const vorede_system_params*);
};

// 0; the probe's code; -1 after a failed creation. *created tells whether
// the table was created here.
int ensure(VakprepRun& run, const EnsuredTable& t, bool* created = nullptr) {
  db_connection* c = run.connection;
  const int probe = t.exists(c);
  if (probe == 0) return 0;
  if (probe != vak::VK_TABLE_NOEXIST) {
    VKS_message(vak::MsgLevel::kError, "Unable to verify the existence of the %s table, error = %d.\n",
                t.name, probe);
    vakprep_print_dbms_details(c);
    return probe;
  }
  vakprep_progress("%s table being created...\n", t.name);
  if (const int r = t.create(c, &run.storage); r != 0) {
    VKS_message(vak::MsgLevel::kError, "ERROR in creating %s table.\nError: %d\n", t.name, r);
    vakprep_print_dbms_details(c);
    return -1;
  }
  vakprep_progress("%s table created...\n", t.name);
  if (created != nullptr) *created = true;
  return 0;
}

// Drops TABLE_REGISTRY at the end of an undo, but only when this run created
// it: a registry that existed before the run holds the instance's
// registrations and is kept. Prints "Undo completes" on success.
void undo_registry(VakprepRun& run) {
  if (run.registry_created) {
    if (const int r = vakprep_table_drop(run.connection, "TABLE_REGISTRY"); r != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR in deleting TABLE_REGISTRY table.\nError: %d\n", r);
      vakprep_print_dbms_details(run.connection);
      return;
    }
    run.registry_created = false;
  }
  VKS_message(vak::MsgLevel::kInfo, "Undo completes\n");
}

// LAYERS is missing: create it and copy the rows an earlier, unfinished
// conversion left in its old table.
int layers_create(VakprepRun& run) {
  db_connection* c = run.connection;
  vakprep_progress("LAYERS table being created...\n");
  if (const int r = DB_instance_layers_table_create(c, &run.storage); r != 0) {
    VKS_message(vak::MsgLevel::kError, "ERROR in creating LAYERS table.\nError: %d\n", r);
    vakprep_print_dbms_details(c);
    return -1;
  }
  vakprep_progress("LAYERS table created...\n");
  if (vakprep_layers_migrate(c, kOldLayersLeft) == 0) return 0;
  VKS_message(vak::MsgLevel::kError, "ERROR in copying data from old to new layers table.\n");
  if (const int r = vakprep_table_drop(c, "LAYERS"); r != 0) {
    VKS_message(vak::MsgLevel::kError, "ERROR in deleting LAYERS table.\nError: %d\n", r);
    vakprep_print_dbms_details(c);
    VKS_message(vak::MsgLevel::kInfo, "Undo failed, the orignal LAYERS table was renamed to %s.\n",
                kOldLayersLeft);
  } else {
    undo_registry(run);
  }
  return -1;
}

// LAYERS has the older layout: move it aside, create the new one and copy.
int layers_convert(VakprepRun& run) {
  db_connection* c = run.connection;
  vakprep_progress("Upgrade LAYERS table...\n");
  if (const int r = vakprep_rename_table(run, "LAYERS", "LAYERS_30"); r != 0) return r;
  if (const int r = DB_instance_layers_table_create(c, &run.storage); r != 0) {
    VKS_message(vak::MsgLevel::kError, "ERROR in creating new LAYERS table.\nError: %d\n", r);
    vakprep_print_dbms_details(c);
    if (vakprep_rename_table(run, "LAYERS_30", "LAYERS") != 0)
      VKS_message(vak::MsgLevel::kInfo, "LAYERS table was renamed to %s.\n", "LAYERS_30");
    return -1;
  }
  if (vakprep_layers_migrate(c, "LAYERS_30") == 0) {
    vakprep_progress("LAYERS table upgraded...\n");
    return 0;
  }
  VKS_message(vak::MsgLevel::kError,
              "Error occurs when upgrading to the new table schema.\nUndo the changes...\n");
  if (const int r = vakprep_table_drop(c, "LAYERS"); r != 0) {
    VKS_message(vak::MsgLevel::kError, "ERROR in deleting LAYERS table.\nError: %d\n", r);
    vakprep_print_dbms_details(c);
    VKS_message(vak::MsgLevel::kInfo, "Undo failed, the orignal LAYERS table was renamed to %s.\n",
                "LAYERS_30");
  } else if (vakprep_rename_table(run, "LAYERS_30", "LAYERS") != 0) {
    VKS_message(vak::MsgLevel::kInfo, "Undo failed, the orignal LAYERS table was renamed to %s.\n",
                "LAYERS_30");
  } else {
    undo_registry(run);
  }
  return -1;
}

// The registrations `keep` takes, read whole before a step works on them.
// A failed read fails the run in `step`.
template <typename Keep>
bool registrations(VakprepRun& run, const char* step, Keep keep, std::vector<REGISTRATION>& out) {
  REGISTRATION reg{};
  int scan = 0;
  for (int first = 1; (scan = DB_registration_scan(run.connection, first, &reg)) == 0; first = 0)
    if (keep(reg)) out.push_back(reg);
  if (scan == vak::VK_FINISHED) return true;
  VKS_message(vak::MsgLevel::kError, "ERROR reading TABLE_REGISTRY.\nError: %d\n", scan);
  vakprep_print_dbms_details(run.connection);
  run.failed_step = step;
  return false;
}

// Every multiversion table's editable view made again over its present
// columns (CREATE OR REPLACE: its grants stay), or made when it is missing.
// A view that cannot be made fails the run, naming its table.
int remake_editable_views(VakprepRun& run) {
  std::vector<REGISTRATION> tables;
  const auto multiversion = [](const REGISTRATION& r) {
    return (r.object_flags & VK_REG_MULTIVERSION) != 0 && r.mv_view_name[0] != '\0';
  };
  if (!registrations(run, "making the editable views of the multiversion tables again", multiversion, tables))
    return -1;
  for (const REGISTRATION& t : tables) {
    if (const int r = DB_registered_table_create_imv_view(run.connection, &t); r != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR making the editable view %s of %s.%s again.\nError: %d\n",
                  t.mv_view_name, t.table_owner, t.table_name, r);
      vakprep_print_dbms_details(run.connection);
      run.failed_step = "making the editable views of the multiversion tables again";
      return -1;
    }
  }
  return 0;
}

// Every table whose row ids the server gives gets the row-id column's
// default that gives rows written without an id one of their own (a table
// made by an earlier release defaults to 0), and the ids its rows hold in
// that range claimed, whoever owns the table: the extension makes it all
// owned by the table's owner, for the administrator (the database's
// owner). A failure fails the run, naming the table.
int give_rowid_defaults(VakprepRun& run) {
  std::vector<REGISTRATION> tables;
  const auto system_ids = [](const REGISTRATION& r) {
    return (r.object_flags & VK_REG_ROWID_BY_SYSTEM) != 0 && (r.object_flags & VK_REG_VIEW) == 0 &&
           r.rowid_column[0] != '\0';
  };
  if (!registrations(run, "giving the row-id columns their default", system_ids, tables)) return -1;
  for (const REGISTRATION& t : tables) {
    if (const int r = db_registered_table_rowid_default_give(run.connection, &t); r != 0) {
      VKS_message(vak::MsgLevel::kError,
                  "ERROR giving the row-id column %s of %s.%s its default.\nError: %d\n", t.rowid_column,
                  t.table_owner, t.table_name, r);
      vakprep_print_dbms_details(run.connection);
      run.failed_step = "giving the row-id columns their default";
      return -1;
    }
  }
  return 0;
}

}  // namespace

int vakprep_rename_table(VakprepRun& run, const char* old_name, const char* new_name) {
  const int r = vakprep_table_rename(run.connection, old_name, new_name);
  if (r != 0) {
    VKS_message(vak::MsgLevel::kError, "Unable to rename LAYERS table, error = %d.\n", r);
    vakprep_print_dbms_details(run.connection);
  }
  return r;
}

int vakprep_create_geometry_columns(VakprepRun& run) {
  vakprep_progress("GEOMETRY_COLUMNS table being created...\n");
  if (const int r = DB_instance_geocol_table_create(run.connection, &run.storage); r != 0) {
    VKS_message(vak::MsgLevel::kError, "ERROR in creating GEOMETRY_COLUMNS table.\nError: %d\n", r);
    vakprep_print_dbms_details(run.connection);
    return -1;
  }
  vakprep_progress("GEOMETRY_COLUMNS table created...\n");
  return 0;
}

int vakprep_upgrade_catalog_tables(VakprepRun& run, bool quiet, bool) {
  db_connection* c = run.connection;
  if (const int r = vakprep_read_storage_config(c, &run.storage); r != 0) {
    const db_xerr x = DB_instance_get_xerr(c);
    VKS_message(vak::MsgLevel::kWarning, "Warning DB_read_system_tab_storage_config: %d\n", r);
    VKS_message(vak::MsgLevel::kInfo, "DBMS message %d\n%s\n%s\n", x.native, x.message, x.text);
  }

  // TABLE_REGISTRY: its progress lines go to standard output.
  const int registry = DB_instance_registry_table_exists(c);
  if (registry == vak::VK_TABLE_NOEXIST) {
    if (!quiet) std::printf("TABLE_REGISTRY table being created...\n");
    if (const int r = DB_instance_registry_table_create(c, &run.storage); r != 0) {
      std::fflush(stdout);
      VKS_message(vak::MsgLevel::kError, "ERROR in creating TABLE_REGISTRY table.\nError: %d\n", r);
      vakprep_print_dbms_details(c);
      return -1;
    }
    if (!quiet) std::printf("TABLE_REGISTRY table created...\n");
    std::fflush(stdout);
    DB_instance_lock(c);
    run.registry_created = true;
  } else if (registry != 0) {
    VKS_message(vak::MsgLevel::kError,
                "Unable to verify the existence of the TABLE_REGISTRY table, error = %d.\n", registry);
    vakprep_print_dbms_details(c);
    return registry;
  }

  const int spatial_refs = DB_instance_spatial_ref_table_exists(c);
  if (spatial_refs == vak::VK_TABLE_NOEXIST) {
    vakprep_progress("SPATIAL_REFERENCES table being created...\n");
    if (const int r = DB_instance_spatial_ref_table_create(c, &run.storage); r != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR in creating SPATIAL_REFERENCE table.\nError: %d\n", r);
      vakprep_print_dbms_details(c);
      return -1;
    }
    vakprep_progress("SPATIAL_REFERENCES table created...\n");
  } else if (spatial_refs != 0) {
    VKS_message(vak::MsgLevel::kError,
                "Unable to verify the existence of the SPATIAL_REFERENCES table, error = %d.\n",
                spatial_refs);
    vakprep_print_dbms_details(c);
    return spatial_refs;
  }

  const int geocol = DB_instance_geocol_table_exists(c);
  if (geocol == vak::VK_TABLE_NOEXIST) {
    if (vakprep_create_geometry_columns(run) != 0) return -1;
  } else if (geocol != 0) {
    VKS_message(vak::MsgLevel::kError,
                "Unable to verify the existence of the GEOMETRY_COLUMNS table, error = %d.\n", geocol);
    vakprep_print_dbms_details(c);
    return geocol;
  }

  const int layers = DB_instance_layers_table_exists(c);
  if (layers == vak::VK_LAYERS_TABLE_NOEXIST) {
    if (layers_create(run) != 0) return -1;
  } else if (layers == vak::VK_ATTR_NOEXIST) {
    if (const int r = layers_convert(run); r != 0) return r;
  } else if (layers != 0) {
    VKS_message(vak::MsgLevel::kError, "Unable to verify the existence of the LAYERS table, error = %d.\n",
                layers);
    vakprep_print_dbms_details(c);
    return layers;
  }

  if (run.registry_created) {
    const int count = vakprep_registry_load_from_layers(c);
    if (count < 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR in loading TABLE_REGISTRY table from LAYERS.\nError: %d\n",
                  count);
      vakprep_print_dbms_details(c);
      return -1;
    }
    if (!quiet) std::printf("%d layers entered into TABLE_REGISTRY.\n", count);
    DB_instance_lock(c);
    if (run.config.registrations < count) {
      std::printf("WARNING: There are more entries in the TABLE_REGISTRY table (%d)\n", count);
      std::printf("         than REGISTRATIONS specified in portierd.defs (%d)\n", run.config.registrations);
      std::printf("The portier can not be started for this instance until this is fixed. \n");
    }
    std::fflush(stdout);
  }
  return 0;
}

int vakprep_upgrade_tables(VakprepRun& run, const RELEASE& installed, bool quiet, bool confirm) {
  std::fflush(stdout);
  const char* home = std::getenv("VAKHOME");
  if (home == nullptr) return 1;
  char service[256] = {};
  Etc_service_get(home, service, sizeof service);

  if (const int r = vakprep_instance_check(run, quiet); r != 0) return r;
  db_connection* c = run.connection;

  const int locked = DB_instance_lock(c);
  if (locked == vak::VK_DBMS_ERROR) {
    VKS_message(vak::MsgLevel::kError, "Underlying DBMS error while attempting to lock database.\n");
    return vak::VK_DBMS_ERROR;
  }
  if (locked == vak::VK_FAILURE) VKS_message(vak::MsgLevel::kInfo, "VERSION table not found when locking!\n");

  if (const int r = vakprep_read_storage_config(c, &run.storage); r != 0) {
    VKS_message(vak::MsgLevel::kInfo, " DB_read_system_tab_storage_config ERROR: %d\n", r);
    vakprep_print_dbms_details(c);
  }
  if (vakprep_upgrade_catalog_tables(run, quiet, confirm) != 0) return -1;

  if (const int r = ensure(run, {"STATES", DB_instance_states_table_exists, DB_instance_states_table_create},
                           &run.states_created);
      r != 0)
    return r;
  for (const EnsuredTable& t :
       {EnsuredTable{"VERSIONS", DB_instance_versions_table_exists, DB_instance_versions_table_create},
        EnsuredTable{"MVTABLES_MODIFIED", DB_instance_modified_table_exists,
                     DB_instance_modified_table_create}})
    if (const int r = ensure(run, t); r != 0) return r;

  // State lineages: releases 81000..81199 kept the older lineage data.
  int convert = installed.release_number >= 81000 && installed.release_number <= 81199 ? 1 : 0;
  const int lineages = DB_instance_lineages_table_exists(c);
  if (lineages == vak::VK_TABLE_NOEXIST || lineages == vak::VK_ATTR_NOEXIST) {
    if (lineages == vak::VK_ATTR_NOEXIST) convert = 1;
    vakprep_progress("STATE_LINEAGES table being created...\n");
    if (const int r = DB_instance_lineages_table_create(c, &run.storage, convert, run.states_created ? 1 : 0);
        r != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR in creating STATE_LINEAGES table.\nError: %d\n", r);
      vakprep_print_dbms_details(c);
      return -1;
    }
    vakprep_progress("STATE_LINEAGES table created...\n");
  } else if (lineages != 0) {
    VKS_message(vak::MsgLevel::kError,
                "Unable to verify the existence of the STATE_LINEAGES table, error = %d.\n", lineages);
    vakprep_print_dbms_details(c);
    return lineages;
  }

  // The stored routines and those of every multiversion table, replaced in
  // place: the tables' versioned and editable views keep standing with
  // their grants.
  if (const int r = DB_instance_states_table_upgrade(c); r != 0) {
    VKS_message(vak::MsgLevel::kError, "ERROR in upgrading STATES table schema.\nError: %d\n", r);
    vakprep_print_dbms_details(c);
    run.failed_step = "re-creating the stored routines and those of the multiversion tables";
    return -1;
  }
  // The multiversion tables' indexes and statistics. The views of releases
  // before 8.3.0 are dropped (they are made again on demand); the views of
  // this release's forms are kept, with their grants. A view that cannot be
  // dropped (another view depends on it, or it is not the administrator's)
  // ends the run, named in its last line.
  std::string failed_drop;
  if (const int r = db_registered_objects_upgrade(c, installed.release_number < 83000, &failed_drop);
      r != 0) {
    VKS_message(vak::MsgLevel::kError, "Objects of multiversion tables not upgraded: %d\n", r);
    vakprep_print_dbms_details(c);
    run.failed_step =
        failed_drop.empty() ? "upgrading the indexes and statistics of the multiversion tables" : failed_drop;
    return -1;
  }
  if (const int r = remake_editable_views(run); r != 0) return r;
  if (const int r = give_rowid_defaults(run); r != 0) return r;
  // Layers made before geometry columns carried the srid outside readers
  // need, and z or measure layers whose column was typed two-dimensional
  // with it: every layer is tried, each one that cannot be converted is
  // named, and any of them fails the run.
  {
    int32_t converted = 0, failed = 0;
    if (const int r = db_layers_reader_srid_upgrade(c, &converted, &failed); r != 0) {
      VKS_message(vak::MsgLevel::kError, "Layers not given their reader srid: %d\n", r);
      run.failed_step = "giving the layers' geometry columns their srid";
      return -1;
    }
    if (failed > 0) {
      VKS_message(vak::MsgLevel::kError, "%d layer(s) keep geometry columns without an srid.\n", failed);
      run.failed_step = "giving the layers' geometry columns their srid";
      return -1;
    }
  }
  // Layers made before their tables refused rows beyond the grid and
  // cleared a companion value an outside update left behind: every layer
  // is tried; the rows already beyond a grid are named (the run goes on:
  // they are the owners' to move or delete), a layer that cannot be
  // guarded fails the run.
  {
    int32_t guarded = 0, failed = 0, offending = 0;
    if (const int r = db_layers_guards_upgrade(c, &guarded, &failed, &offending); r != 0) {
      VKS_message(vak::MsgLevel::kError, "Layers not given their grid check: %d\n", r);
      run.failed_step = "giving the layers' tables their grid check and companion triggers";
      return -1;
    }
    if (offending > 0)
      VKS_message(vak::MsgLevel::kWarning, "%d row(s) lie beyond their layer's grid (named above).\n",
                  offending);
    if (failed > 0) {
      VKS_message(vak::MsgLevel::kError, "%d layer(s) keep tables without their grid check.\n", failed);
      run.failed_step = "giving the layers' tables their grid check and companion triggers";
      return -1;
    }
  }

  for (const EnsuredTable& t :
       {EnsuredTable{"RASTER_COLUMNS", DB_instance_rascol_table_exists, DB_instance_rascol_table_create},
        EnsuredTable{"METADATA", DB_instance_metadata_table_exists, DB_instance_metadata_table_create},
        EnsuredTable{"LOCATORS", DB_instance_vaklocators_table_exists, DB_instance_vaklocators_table_create}})
    if (const int r = ensure(run, t); r != 0) return r;

  const int vorede = DB_instance_vorede_table_exists(c);
  if (vorede == 0) {
    if (const int r = vakprep_migrate_vorede(c); r != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR in upgrading vorede table.\nError: %d\n", r);
      vakprep_print_dbms_details(c);
      return -1;
    }
  } else if (vorede == vak::VK_TABLE_NOEXIST) {
    vakprep_progress("VOREDE table being created...\n");
    if (const int r = DB_instance_vorede_table_create(c, "vorede.vak", &run.storage); r != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR in creating vorede table.\nError: %d\n", r);
      vakprep_print_dbms_details(c);
      return -1;
    }
    vakprep_progress("VOREDE table created...\n");
    run.vorede_created = true;
  } else {
    VKS_message(vak::MsgLevel::kError, "Unable to verify the existence of the VOREDE table, error = %d.\n",
                vorede);
    vakprep_print_dbms_details(c);
    return vorede;
  }

  RELEASE now{};
  if (const int r = DB_instance_get_release(c, &now); r != 0) {
    vakprep_print_dbms_details(c);
    VKS_message(vak::MsgLevel::kError, "ERROR getting VAK server Release. (%d).\n", r);
    return r;
  }
  if (now.release_number <= 40001) {
    vakprep_progress("Upgrading LAYERS table ...\n");
    if (const int r = DB_instance_layers_table_upgrade(c); r != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR in upgrading LAYERS table.\nError : %d\n", r);
      return -1;
    }
  }
  if (now.release_number <= 40002) {
    vakprep_progress("Upgrading MVTABLES_MODIFIED table ...\n");
    if (const int r = DB_instance_modified_table_upgrade(c); r != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR in upgrading MVTABLES_MODIFIED table.\nError : %d\n", r);
      return -1;
    }
  }

  if (const int r = vakprep_routines_and_vorede(run); r != 0) return r;
  if (const int r = vakprep_probe_shared_memory(
          run, service, "Instance shared memory active, shutdown portierd and try again.\n");
      r != 0)
    return r;

  if (run.rewrite_version) {
    if (const int r = DB_instance_release_table_drop(c); r != 0 && r != vak::VK_TABLE_NOEXIST) {
      VKS_message(vak::MsgLevel::kError, "ERROR deleting old VERSION table.\nError: %d\n", r);
      vakprep_print_dbms_details(c);
      return -1;
    }
    RELEASE fresh{};
    std::sscanf(kVakprepRelease, "%d.%d.%d", &fresh.major, &fresh.minor, &fresh.fix_level);
    fresh.release_number = kVakprepReleaseNumber;
    char name[64] = {}, date[64] = {}, build[64] = {};
    DB_dbms_get_rev(name, sizeof name, date, sizeof date, build, sizeof build);
    // The description column holds 96 bytes: a longer text is cut there.
    const std::string description = std::string(name) + " " + build + " " + date;
    const std::size_t n = std::min(description.size(), sizeof fresh.description - 1);
    std::memcpy(fresh.description, description.data(), n);
    fresh.description[n] = '\0';
    if (const int r = DB_instance_release_table_create(c, &fresh, &run.storage); r != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR creating VERSION table with current release.\nError: %d\n",
                  r);
      vakprep_print_dbms_details(c);
      return -1;
    }
    if (!quiet)
      std::printf("VERSION/release table updated to:\n\t%s %s %s %s\n", kVakprepRelease, name, build, date);
  }
  return 0;
}
