// The load driver of vakload for create, init and append: opens the export
// file, chooses the importer by the file's generation (8.x tables, layers
// and raster columns; 3.x and 2.1 layers), checks or creates the target,
// puts a layer into load-only mode for init, runs the insert loop and puts
// the layer's I/O mode and the registration's row id column back.
//
// Every refusal says why on standard error and ends the run with its exit
// code (export/vakload.h): a missing or unreadable file 2, a target that
// exists, is missing or does not fit 3, a failed load 4.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/flags.h"
#include "client/catalog.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/raster_calls.h"
#include "client/record_checks.h"
#include "client/registration_calls.h"
#include "client/table.h"
#include "export/codecs.h"
#include "export/errors.h"
#include "export/target.h"
#include "export/target_create.h"
#include "export/vakload.h"
#include "export/vakx21.h"
#include "export/version_load.h"
#include "geometry/units.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

// The row id column of a table a versioned load makes multiversion.
constexpr const char* kVersionedRowid = "ROW_ID";

// What one import is given and what it reports.
struct Import {
  VK_CONNECTION* conn = nullptr;
  FILE* out = stderr;
  const char* table = "";
  const char* user = "";
  const char* column = "";
  const char* version = "";  // a load into this version (create, append)
  int operation = 0;
  const char* keyword = "";
  int interval = 0;
  int minimum_id = 1;
  const double* grid = nullptr;
  const char* storage = "";
  int verbose = 0;
  int* read = nullptr;
  int* stored = nullptr;
  vakimp_outcome* outcome = nullptr;
};

// A refusal: its message was printed; the run ends with `exit_code`.
int refuse(Import& im, int exit_code, int status) {
  im.outcome->exit_code = exit_code;
  im.outcome->hard_failure = false;
  return status != 0 ? status : vak::VK_FAILURE;
}
// A failure of the load itself ("vakload error." follows).
int hard(Import& im, int exit_code, int status) {
  im.outcome->exit_code = exit_code;
  im.outcome->hard_failure = true;
  return status != 0 ? status : vak::VK_FAILURE;
}

std::string layer_name(const char* table, const char* column) { return std::string(table) + "," + column; }

// The target table: missing is right for create only, existing for the
// others, with the privileges the operation needs.
int verify_table(Import& im) {
  if (im.table[0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  const int rc = VK_table_describe(im.conn, im.table, &count, &defs);
  if (defs != nullptr) VK_table_free_descriptions(defs);
  if (rc == vak::VK_TABLE_NOEXIST) {
    if (im.operation == VKLOAD_CREATE) return 0;
    std::fprintf(im.out, "Business table \"%s\" not found.\n", im.table);
    return rc;
  }
  if (rc == vak::VK_NO_PERMISSIONS) {
    std::fprintf(im.out, "Insufficient access right to table %s.\n", im.table);
    return rc;
  }
  if (rc != 0) {
    vakerr_print(rc, "\nError in get table description. ");
    return rc;
  }
  if (im.operation == VKLOAD_CREATE) {
    std::fprintf(im.out, "Business table \"%s\" already exists.\n", im.table);
    return vak::VK_TABLE_EXISTS;
  }
  int32_t privileges = 0;
  if (VK_table_get_permissions(im.conn, im.table, &privileges) != 0) {
    vakerr_print(vak::VK_NO_PERMISSIONS, "\nError in get table permissions info. ");
    return vak::VK_NO_PERMISSIONS;
  }
  char missing[VKX_PRIVILEGE_TEXT_SIZE] = "";
  if (VKX_missing_privileges(im.operation, privileges, missing) == vak::VK_NO_PERMISSIONS &&
      missing[0] != '\0') {
    std::fprintf(im.out, "Insufficient access right to table \"%s\": %s \n", im.table, missing);
    return vak::VK_NO_PERMISSIONS;
  }
  return 0;
}

int verify_layer(Import& im, LAYER* layer, const char* column) {
  if (im.table[0] == '\0' || column[0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = VKS_layer_info_ok(layer); rc != 0) return rc;
  const std::string name = layer_name(im.table, column);
  const int rc = VKX_layer_get_info(im.conn, im.table, column, layer);
  if (rc == vak::VK_LAYER_NOEXIST) {
    if (im.operation == VKLOAD_CREATE) {
      const int set = VK_layerinfo_set_spatial_column(layer, im.table, column);
      if (set != 0) vakerr_print(set, "\nError in VK_layerinfo_set_spatial_column.");
      return set;
    }
    std::fprintf(im.out, "VAK layer \"%s\" not found.\n", name.c_str());
    return rc;
  }
  if (rc == vak::VK_NO_PERMISSIONS) {
    std::fprintf(im.out, "Insufficient access rights to layer %s.\n", name.c_str());
    return rc;
  }
  if (rc != 0) {
    vakerr_print(rc, "\nError in getting VAK layer information. ");
    return rc;
  }
  if (im.operation == VKLOAD_CREATE) {
    std::fprintf(im.out, "Layer \"%s\" already exists.\n", name.c_str());
    return vak::VK_LAYER_EXISTS;
  }
  int32_t privileges = 0;
  if (const int got = VK_layerinfo_get_access(layer, &privileges); got != 0) {
    vakerr_print(got, "\nError in layerinfo get access info. ");
    return got;
  }
  char missing[VKX_PRIVILEGE_TEXT_SIZE] = "";
  if (VKX_missing_privileges(im.operation, privileges, missing) == vak::VK_NO_PERMISSIONS) {
    std::fprintf(im.out, "Insufficient access right to layer \"%s\": %s \n", name.c_str(), missing);
    return vak::VK_NO_PERMISSIONS;
  }
  return 0;
}

int verify_raster(Import& im, RASTERCOLUMN* rc_info, const char* column) {
  if (im.table[0] == '\0' || column[0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = VKS_rastercolumn_info_ok(rc_info); rc != 0) return rc;
  const std::string name = layer_name(im.table, column);
  const int rc = VK_rastercolumn_get_info_by_name(im.conn, im.table, column, rc_info);
  if (rc == vak::VK_RASCOL_NOEXIST) {
    if (im.operation == VKLOAD_CREATE) {
      const int set = VK_rascolinfo_set_raster_column(rc_info, im.table, column);
      if (set != 0) vakerr_print(set, "\nError in VK_rascolinfo_set_raster_column.");
      return set;
    }
    std::fprintf(im.out, "VAK raster column \"%s\" not found.\n", name.c_str());
    return rc;
  }
  if (rc == vak::VK_NO_PERMISSIONS) {
    std::fprintf(im.out, "Insufficient access rights to raster column %s.\n", name.c_str());
    return rc;
  }
  if (rc != 0) {
    vakerr_print(rc, "\nError in getting VAK raster column information.");
    return rc;
  }
  if (im.operation == VKLOAD_CREATE) {
    std::fprintf(im.out, "Raster column \"%s\" already exists.\n", name.c_str());
    return vak::VK_RASCOL_EXISTS;
  }
  int32_t privileges = 0;
  if (const int got = VK_rascolinfo_get_access(rc_info, &privileges); got != 0) {
    vakerr_print(got, "\nError in raster column get access. ");
    return got;
  }
  char missing[VKX_PRIVILEGE_TEXT_SIZE] = "";
  if (VKX_missing_privileges(im.operation, privileges, missing) == vak::VK_NO_PERMISSIONS) {
    std::fprintf(im.out, "Insufficient access right to raster column \"%s\": %s\n", name.c_str(), missing);
    return vak::VK_NO_PERMISSIONS;
  }
  return 0;
}

// A load into a version (create or append with -V), before anything
// changes: the callers' rules, then the version and the state the load
// writes into (a child state of a closed one). Append into a table that has
// no registration registers it as multiversion, with server row ids in
// ROW_ID; create names that column for the table it makes. 0 go on, else
// the refusal's status (its lines printed); *hard tells a failure of the
// load's own steps from a refusal.
int prepare_version(Import& im, vakxfile* h, bool* hard_failure) {
  *hard_failure = false;
  bool registered = false, multiversion = false, versions = true;
  if (im.operation == VKLOAD_APPEND) {
    REGISTRATION* reg = nullptr;
    if (const int rc = VK_reginfo_create(&reg); rc != 0) return rc;
    const int found = VK_registration_get_info(im.conn, im.table, reg);
    if (found == 0) {
      registered = true;
      multiversion = VK_reginfo_is_multiversion(reg) > 0;
    }
    VK_reginfo_free(reg);
    if (found == vak::VK_NOT_SUPPORTED) {
      versions = false;
    } else if (found != 0 && found != vak::VK_TABLE_NOTREGISTERED) {
      std::fprintf(im.out, "\nError in getting registration info for \"%s\" ", im.table);
      vakerr_print(found, "");
      return found;
    }
  }
  std::string line;
  const int rule =
      VKX_version_rule({im.operation, 1, versions ? 1 : 0, registered ? 1 : 0, multiversion ? 1 : 0}, &line);
  if (rule < 0) {
    std::fputs(line.c_str(), im.out);
    return vak::VK_NOT_SUPPORTED;
  }
  int state = -1, new_state = 0;
  if (const int rc = S_vakimp_setupVersion(h, im.version, im.operation, &state, &new_state); rc != 0) {
    if (rc == vak::VK_NOT_SUPPORTED) {
      std::fprintf(im.out, "This VAK server does not support versioned table.\n");
    } else {
      char text[200];
      std::snprintf(text, sizeof text, "\nError in setting up version \"%s\" info for import.", im.version);
      vakerr_print(rc, text);
    }
    return rc;
  }
  if (im.operation == VKLOAD_CREATE) {
    // The file's own row id column, when it has one, takes the place of
    // this one (export/target_create.h).
    std::snprintf(h->rowid_column, sizeof h->rowid_column, "%s", kVersionedRowid);
    h->rowid_type_requested = VK_REG_ROWID_TYPE_SERVER;
  } else if (rule == 1) {
    std::fputs(line.c_str(), im.out);
    REGISTRATION reg{};
    int rc = VK_reginfo_set_table_name(&reg, im.table);
    if (rc == 0) rc = VK_reginfo_set_rowid_column(&reg, kVersionedRowid, VK_REG_ROWID_TYPE_SERVER);
    if (rc == 0) rc = VK_reginfo_set_minimum_id(&reg, 1);
    if (rc == 0) rc = VK_reginfo_set_multiversion(&reg, 1);
    if (rc == 0) rc = VK_registration_create(im.conn, &reg);
    if (rc != 0) {
      vakerr_print(rc, "\nError in registration_alter");
      *hard_failure = true;
      return rc;
    }
  }
  return 0;
}

// After a versioned load that opened a child state: the version moves onto
// it (or a version of its own names it). 0 or the status.
int finish_version(Import& im, vakxfile* h) {
  if (im.version[0] == '\0' || h->new_state_id < 0) return 0;
  const int rc = VKS_vakimp_updateVersionLoad(h);
  if (rc != 0) vakerr_print(rc, "\nError in VKS_vakimp_updateVersionLoad() ");
  return rc;
}

// Without a version, a multiversion table takes no load: it is written
// only through a version.
int refuse_multiversion(Import& im) {
  REGISTRATION* reg = nullptr;
  if (VK_reginfo_create(&reg) != 0) return 0;
  const int rc = VK_registration_get_info(im.conn, im.table, reg);
  int refused = 0;
  if (rc == 0 && VK_reginfo_is_multiversion(reg) > 0) {
    if (im.operation == VKLOAD_INIT)
      std::fprintf(im.out, "INIT operation on VAK versioned table is not allowed.\n");
    else
      std::fprintf(im.out, "Appending to VAK versioned table, version name must be specified.\n");
    refused = vak::VK_NOT_SUPPORTED;
  } else if (rc != 0 && rc != vak::VK_TABLE_NOTREGISTERED && rc != vak::VK_NOT_SUPPORTED) {
    std::fprintf(im.out, "\nError in getting registration info for \"%s\" ", im.table);
    vakerr_print(rc, "");
    refused = rc;
  }
  VK_reginfo_free(reg);
  return refused;
}

// The messages of a refused target check.
int report_open_failure(Import& im, vakxfile* h, int rc) {
  int code = 0, detail = 0;
  char text[512] = "", text2[4096] = "";
  VK_vakxfile_get_error(h, &code, &detail, text, text2);
  if (rc == vak::VK_LAYER_MISMATCH || rc == vak::VK_COORDREF_MISMATCH || rc == vak::VK_INVALID_ENTITY_TYPE) {
    if (text[0] != '\0')
      std::fprintf(im.out, "Exportfile and VAK layer is not compatible: %s\n", text);
    else
      std::fprintf(im.out, "Exportfile and VAK layer is not compatible.\n");
    return refuse(im, VKLOAD_EXIT_TARGET, rc);
  }
  if (rc == vak::VK_TYPE_CONVERSION) {
    std::fprintf(im.out, "Exportfile and layer attribute schemas are not compatible.\n");
    if (text[0] != '\0') std::fprintf(im.out, "%s\n", text);
    return refuse(im, VKLOAD_EXIT_TARGET, rc);
  }
  if (rc == vak::VK_NO_PERMISSIONS) {
    if (text[0] != '\0') std::fprintf(im.out, "Insufficient access right to \"%s\": %s\n", im.table, text);
    return refuse(im, VKLOAD_EXIT_TARGET, rc);
  }
  vakerr_print(rc, "\nError in opening VAK layer.");
  return hard(im, VKLOAD_EXIT_TARGET, rc);
}

// Init: the layer goes into load-only mode (no spatial index while the rows
// arrive) unless it is already there. True when this run set it.
bool set_load_only(Import& im, LAYER* layer) {
  if (layer == nullptr || (layer->layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0) return false;
  layer->layer_flags |= VK_LAYER_LOAD_ONLY_MODE;
  if (const int rc = VK_layer_alter(im.conn, layer); rc != 0) {
    layer->layer_flags &= ~VK_LAYER_LOAD_ONLY_MODE;
    vakerr_print(rc, "\nUnable to set layer to LOAD-ONLY mode.");
    return false;
  }
  return true;
}

// After the load: the layer back in normal I/O mode (its spatial index is
// built again), unless it has no index of its own to build.
int restore_io_mode(Import& im, LAYER* layer) {
  // The layer as stored now: the load grew its envelope.
  const std::string column = layer->spatial_column;
  VKX_layer_get_info(im.conn, im.table, column.c_str(), layer);
  int32_t kind = 0;
  double s1 = 0, s2 = 0, s3 = 0;
  if (VKS_layerinfo_get_spatial_index(layer, &kind, &s1, &s2, &s3) != 0) kind = 0;
  if (kind == VK_SPATIAL_INDEX_NONE && static_cast<int>(im.grid[3]) != VK_SPATIAL_INDEX_NONE) return 0;
  if ((layer->layer_flags & VK_LAYER_LOAD_ONLY_MODE) == 0) return 0;
  layer->layer_flags &= ~VK_LAYER_LOAD_ONLY_MODE;
  if (const int rc = VK_layer_alter(im.conn, layer); rc != 0) {
    vakerr_print(rc, "\nUnable to set layer to NORMAL-IO mode.");
    return rc;
  }
  return 0;
}

// The layer's envelope, stored: 0 or the status (its line printed).
int set_extent(Import& im, LAYER* layer, const VK_ENVELOPE& extent) {
  const std::string column = layer->spatial_column;
  VKX_layer_get_info(im.conn, im.table, column.c_str(), layer);
  layer->extent = extent;
  const int rc = VK_layer_alter(im.conn, layer);
  if (rc != 0) vakerr_print(rc, "\nUnable to set the layer's envelope.");
  return rc;
}

// The registration's row id column back to the file's kind when the load
// registered it with another.
int restore_rowid(Import& im, vakxfile* h) {
  if (h->rowid_column[0] == '\0' || h->rowid_type == 3 || h->rowid_type_requested == h->rowid_type) return 0;
  REGISTRATION* reg = nullptr;
  if (const int rc = VK_reginfo_create(&reg); rc != 0) return rc;
  int rc = VK_registration_get_info(im.conn, h->table_name, reg);
  if (rc == 0) rc = VK_reginfo_set_rowid_column(reg, h->rowid_column, h->rowid_type);
  if (rc == 0) rc = VK_registration_alter(im.conn, reg);
  if (rc != 0) vakerr_print(rc, "\nError in restoring the row id column of the registration.");
  VK_reginfo_free(reg);
  return rc;
}

// Drops what a failed create made.
void drop_created(Import& im, const char* spatial, const char* raster) {
  if (spatial[0] != '\0') VK_layer_delete(im.conn, im.table, spatial);
  if (raster[0] != '\0') VK_rastercolumn_delete(im.conn, im.table, raster);
  VK_table_delete(im.conn, im.table);
}

// Drops the layer and the table of a failed layer-file create: 0, or the
// first failing deletion's status.
int drop_created_layer(Import& im, const char* spatial) {
  const int layer = VK_layer_delete(im.conn, im.table, spatial);
  const int table = VK_table_delete(im.conn, im.table);
  if (layer != 0 && layer != vak::VK_LAYER_NOEXIST) return layer;
  return table;
}

// Owner of the layer and raster column records of one import.
struct Records {
  LAYER* layer = nullptr;
  RASTERCOLUMN* raster = nullptr;
  ~Records() {
    if (layer != nullptr) VK_layerinfo_free(layer);
    if (raster != nullptr) VK_rascolinfo_free(raster);
  }
};

// `kept`: the committed records stay (a failed create of a layer file drops
// them with its table, and says so itself).
void load_failed(Import& im, vakxfile* h, int rc, bool kept = true) {
  // The last record processed is the one before a record the server
  // refused (buffered rows are refused after later records were read).
  const int last = h != nullptr && h->refused_record > 0 ? h->refused_record - 1 : *im.read;
  char text[160];
  if (last > 0)
    std::snprintf(
        text, sizeof text,
        "\nError in importing VAK feature/attribute data record.\nLast record processed was rec# %d ", last);
  else
    std::snprintf(text, sizeof text,
                  "\nError in importing VAK feature/attribute data record.\nThe first record failed. ");
  if (rc == vak::VK_FAILURE) {
    std::fprintf(im.out, "%s\n", text);
  } else {
    std::fprintf(im.out, "\n");
    vakerr_print(rc, text);
  }
  if (kept)
    std::fprintf(im.out,
                 "The records of the open commit interval were rolled back; %d records stay committed.\n",
                 *im.stored);
}

// Readies a file of the current formats for import and reads its header;
// on a failure the file is closed and the exit status returned, else 0.
int open_vakx(Import& im, vakxfile* h) {
  FgGlobalCoordinateTruncationFlag = 1;
  VK_vakxfile_set_connection(h, im.conn);
  VK_vakxfile_set_user(h, im.user);
  VK_vakxfile_set_verbose(h, im.interval > 0 ? im.verbose : 0);
  if (const int rc = VK_vakxfile_read_header(h); rc != 0) {
    const std::string why = VK_vakxfile_refusal(h, rc);
    VK_vakxfile_close(h);
    vakerr_print(rc, "\nError in reading VAKX header.");
    if (!why.empty()) std::fprintf(im.out, "%s\n", why.c_str());
    return hard(im, VKLOAD_EXIT_FILE, rc);
  }
  return 0;
}

int import8x(Import& im, vakxfile* h) {
  if (const int status = open_vakx(im, h); status != 0) return status;
  if (const int rc = verify_table(im); rc != 0) {
    VK_vakxfile_close(h);
    return refuse(im, VKLOAD_EXIT_TARGET, rc);
  }
  const bool has_layer = VK_vakxfile_has_layer(h) > 0;
  const bool has_raster = VK_vakxfile_has_rastercolumn(h) > 0;
  std::string spatial, raster;
  if (has_layer) spatial = im.column[0] != '\0' ? im.column : h->layer.spatial_column;
  if (has_raster)
    raster = im.column[0] != '\0' && !has_layer
                 ? im.column
                 : (h->rastercolumn != nullptr ? h->rastercolumn->raster_column : "");

  Records records;
  if (has_layer) {
    std::fprintf(im.out, "  Importing spatial column \"%s\" \n", spatial.c_str());
    if (const int rc = VK_layerinfo_create(&records.layer); rc != 0) {
      vakerr_print(rc, "\nError in layerinfo create. ");
      VK_vakxfile_close(h);
      return hard(im, VKLOAD_EXIT_LOAD, rc);
    }
    if (const int rc = verify_layer(im, records.layer, spatial.c_str()); rc != 0) {
      VK_vakxfile_close(h);
      return refuse(im, VKLOAD_EXIT_TARGET, rc);
    }
  }
  if (has_raster) {
    std::fprintf(im.out, "  Importing raster column \"%s\" \n", raster.c_str());
    if (const int rc = VK_rascolinfo_create(&records.raster); rc != 0) {
      vakerr_print(rc, "\nError in raster column info create. ");
      VK_vakxfile_close(h);
      return hard(im, VKLOAD_EXIT_LOAD, rc);
    }
    if (const int rc = verify_raster(im, records.raster, raster.c_str()); rc != 0) {
      VK_vakxfile_close(h);
      return refuse(im, VKLOAD_EXIT_TARGET, rc);
    }
  }
  const bool versioned = im.version[0] != '\0';
  if (versioned) {
    bool hard_failure = false;
    if (const int rc = prepare_version(im, h, &hard_failure); rc != 0) {
      VK_vakxfile_close(h);
      return hard_failure ? hard(im, VKLOAD_EXIT_LOAD, rc) : refuse(im, VKLOAD_EXIT_TARGET, rc);
    }
  } else if (im.operation != VKLOAD_CREATE) {
    if (const int rc = refuse_multiversion(im); rc != 0) {
      VK_vakxfile_close(h);
      return refuse(im, VKLOAD_EXIT_TARGET, rc);
    }
  }

  bool set_load_only_here = false;
  if (im.operation == VKLOAD_CREATE) {
    int rc = 0;
    if (has_layer) {
      rc = VK_vakxfile_make_layer(h, im.user, im.table, spatial.c_str(), im.keyword, im.minimum_id, im.grid,
                                  im.storage, records.layer);
      if (rc != 0) {
        vakerr_print(rc, "\nError in setting up spatial column info.");
        VK_vakxfile_close(h);
        return refuse(im, VKLOAD_EXIT_TARGET, rc);
      }
    }
    if (has_raster) {
      rc = VK_vakxfile_make_rastercolumn(h, im.user, im.table, raster.c_str(), im.keyword, im.minimum_id,
                                         records.raster);
      if (rc != 0) {
        vakerr_print(rc, "\nError in setting up raster column info.");
        VK_vakxfile_close(h);
        return refuse(im, VKLOAD_EXIT_TARGET, rc);
      }
    }
    rc = VK_vakxfile_create_target(h, im.table, im.keyword, has_layer ? records.layer : nullptr,
                                   has_raster ? records.raster : nullptr);
    if (rc != 0) {
      char text[400];
      if (rc == vak::VK_TABLE_EXISTS || rc == vak::VK_LAYER_EXISTS || rc == vak::VK_RASCOL_EXISTS) {
        std::snprintf(text, sizeof text, "\nBusiness table \"%s\" already exists.", im.table);
        vakerr_print(rc, text);
      } else {
        if (rc == vak::VK_INVALID_LAYER_KEYWORD || rc == vak::VK_INVALID_RASTER_KEYWORD)
          std::fprintf(im.out, "Invalid configuration keyword.\n");
        else
          vakerr_print(rc, "\nError in creating VAK table.");
        // Nothing of a refused create stays behind.
        drop_created(im, has_layer ? spatial.c_str() : "", has_raster ? raster.c_str() : "");
      }
      VK_vakxfile_close(h);
      return refuse(im, VKLOAD_EXIT_TARGET, rc);
    }
  } else {
    int load_only = 0;
    LAYER* layer = has_layer ? records.layer : nullptr;
    RASTERCOLUMN* rc_info = has_raster ? records.raster : nullptr;
    const int rc =
        VK_vakxfile_open_target(h, im.table, has_layer ? spatial.c_str() : "", &layer,
                                has_raster ? raster.c_str() : "", &rc_info, im.operation, &load_only);
    if (rc != 0 && rc != vak::VK_COORDREF_MISMATCH) {
      const int reported = report_open_failure(im, h, rc);
      VK_vakxfile_close(h);
      return reported;
    }
    if (rc == vak::VK_COORDREF_MISMATCH) {
      char text[512] = "", text2[4096] = "";
      int code = 0, detail = 0;
      VK_vakxfile_get_error(h, &code, &detail, text, text2);
      std::fprintf(im.out, "WARNING: the export file's and the layer's coordinate systems differ%s%s.\n",
                   text[0] != '\0' ? ": " : "", text);
    }
    if (im.operation == VKLOAD_INIT && has_layer && load_only == 0)
      set_load_only_here = set_load_only(im, records.layer);
  }
  if (const int rc = VK_vakxfile_alloc_buffers(h); rc != 0) {
    vakerr_print(rc, "\nError in setting up export file buffers.");
    VK_vakxfile_close(h);
    return hard(im, VKLOAD_EXIT_LOAD, rc);
  }

  const int loaded =
      S_vakimp_loadRecords8x(h, has_layer ? records.layer : nullptr, has_raster ? records.raster : nullptr,
                             im.interval, im.read, im.stored);
  int result = 0;
  if (loaded != 0) {
    load_failed(im, h, loaded);
    result = hard(im, VKLOAD_EXIT_LOAD, loaded);
    // A table made by create stays, with what was committed of it.
    if (im.operation == VKLOAD_CREATE)
      std::fprintf(im.out,
                   "Table \"%s\"%s%s stays with the %d records committed; to load the file again, "
                   "\"vakload -o init -t %s -f <file>\" empties it first.\n",
                   im.table, has_layer ? " with its layer" : "", has_raster ? " and raster column" : "",
                   *im.stored, im.table);
  }
  // The layer's I/O mode and the row id column go back also after a failed
  // load: what was committed stays, and the layer must serve it.
  if (has_layer && (im.operation == VKLOAD_CREATE || set_load_only_here)) {
    if (const int rc = restore_io_mode(im, records.layer); rc != 0 && result == 0)
      result = hard(im, VKLOAD_EXIT_LOAD, rc);
  }
  if (result == 0) {
    if (const int rc = finish_version(im, h); rc != 0) result = hard(im, VKLOAD_EXIT_LOAD, rc);
  }
  // A multiversion table keeps the server's row ids: its registration stays.
  if (!versioned) {
    if (const int rc = restore_rowid(im, h); rc != 0 && result == 0) result = hard(im, VKLOAD_EXIT_LOAD, rc);
  }
  VK_vakxfile_close(h);
  return result;
}

// A file of one layer (3.x, or 2.1 through its reader `h21`) whose header
// was read: the table is the layer's.
int import_layer_file(Import& im, vakxfile* h, vakx21file* h21) {
  const bool has_layer = VK_vakxfile_has_layer(h) > 0;
  const std::string spatial = im.column[0] != '\0' ? im.column : (has_layer ? h->layer.spatial_column : "");
  if (has_layer) std::fprintf(im.out, "  Importing spatial column \"%s\" \n", spatial.c_str());
  const std::string name = layer_name(im.table, spatial.c_str());

  Records records;
  if (const int rc = VK_layerinfo_create(&records.layer); rc != 0) {
    VK_vakxfile_close(h);
    return hard(im, VKLOAD_EXIT_LOAD, rc);
  }
  const int found = VKX_layer_get_info(im.conn, im.table, spatial.c_str(), records.layer);
  bool exists = found == 0 || found == vak::VK_NO_PERMISSIONS;
  if (found == vak::VK_NO_PERMISSIONS)
    std::fprintf(im.out, "Insufficient access rights to layer \"%s\"\n", name.c_str());
  if (found == vak::VK_LAYER_NOEXIST && im.operation != VKLOAD_CREATE) {
    std::fprintf(im.out, "VAK layer \"%s\" not found.\n", name.c_str());
    VK_vakxfile_close(h);
    return refuse(im, VKLOAD_EXIT_TARGET, found);
  }
  if (found != 0 && found != vak::VK_LAYER_NOEXIST && found != vak::VK_NO_PERMISSIONS) {
    vakerr_print(found, ("Unable to examine layer \"" + name + "\"").c_str());
    exists = false;
    if (im.operation != VKLOAD_CREATE) {
      VK_vakxfile_close(h);
      return hard(im, VKLOAD_EXIT_TARGET, found);
    }
  }
  if (im.operation == VKLOAD_CREATE && exists) {
    std::fprintf(im.out, "VAK layer \"%s\" already exists.\n", name.c_str());
    VK_vakxfile_close(h);
    return refuse(im, VKLOAD_EXIT_TARGET, vak::VK_LAYER_EXISTS);
  }
  if (im.operation != VKLOAD_CREATE) {
    int32_t privileges = 0;
    VK_layerinfo_get_access(records.layer, &privileges);
    const int32_t needed = im.operation == VKLOAD_INIT ? 16 : 8;
    if (found == vak::VK_NO_PERMISSIONS || (privileges & needed) == 0) {
      std::fprintf(im.out, "Insufficient access right to layer %s.\n", name.c_str());
      VK_vakxfile_close(h);
      return refuse(im, VKLOAD_EXIT_TARGET, vak::VK_NO_PERMISSIONS);
    }
    if (im.version[0] == '\0') {
      if (const int rc = refuse_multiversion(im); rc != 0) {
        VK_vakxfile_close(h);
        return refuse(im, VKLOAD_EXIT_TARGET, rc);
      }
    }
  }
  if (im.version[0] != '\0') {
    bool hard_failure = false;
    if (const int rc = prepare_version(im, h, &hard_failure); rc != 0) {
      VK_vakxfile_close(h);
      return hard_failure ? hard(im, VKLOAD_EXIT_LOAD, rc) : refuse(im, VKLOAD_EXIT_TARGET, rc);
    }
  }

  bool set_load_only_here = false;
  if (im.operation == VKLOAD_CREATE) {
    int rc = VK_vakxfile_make_layer(h, im.user, im.table, spatial.c_str(), im.keyword, im.minimum_id, im.grid,
                                    im.storage, records.layer);
    if (rc == 0) rc = VK_vakxfile_create_target(h, im.table, im.keyword, records.layer, nullptr);
    if (rc != 0) {
      if (rc == vak::VK_TABLE_EXISTS) {
        char text[400];
        std::snprintf(text, sizeof text, "\nBusiness table \"%s\" already exists.", im.table);
        vakerr_print(rc, text);
      } else {
        if ((rc == vak::VK_INVALID_LAYER_KEYWORD || rc == vak::VK_NOT_SUPPORTED) && im.keyword[0] != '\0')
          std::fprintf(im.out, "Invalid layer configuration keyword.\n");
        else
          vakerr_print(rc, "\nError in creating VAK layer.");
        drop_created(im, spatial.c_str(), "");
      }
      VK_vakxfile_close(h);
      return refuse(im, VKLOAD_EXIT_TARGET, rc);
    }
    if (const int rc2 = VK_vakxfile_alloc_buffers(h); rc2 != 0) {
      VK_vakxfile_close(h);
      return hard(im, VKLOAD_EXIT_LOAD, rc2);
    }
  } else {
    // The file's shape column takes the target's name.
    const int shape = h->shape_file_position;
    if (shape >= 0 && static_cast<size_t>(shape) < h->columns.size())
      std::snprintf(h->columns[static_cast<size_t>(shape)].name, sizeof h->columns[0].name, "%s",
                    spatial.c_str());
    int load_only = 0;
    const int rc = VK_vakxfile_open_layer(h, im.table, spatial.c_str(), im.operation, &load_only);
    if (rc != 0 && rc != vak::VK_COORDREF_MISMATCH) {
      const int reported = report_open_failure(im, h, rc);
      VK_vakxfile_close(h);
      return reported;
    }
    if (im.operation == VKLOAD_INIT && load_only == 0) set_load_only_here = set_load_only(im, records.layer);
    VKX_layer_get_info(im.conn, im.table, spatial.c_str(), records.layer);
  }
  if (h->table_name[0] == '\0') std::snprintf(h->table_name, sizeof h->table_name, "%s", im.table);

  const int loaded = h21 != nullptr
                         ? S_vakimp_loadRecords21(h, h21, records.layer, im.interval, im.read, im.stored)
                         : S_vakimp_loadRecords3x(h, records.layer, im.interval, im.read, im.stored);
  int result = 0;
  if (loaded != 0) {
    load_failed(im, h, loaded, im.operation != VKLOAD_CREATE);
    result = hard(im, VKLOAD_EXIT_LOAD, loaded);
    // A failed create of a layer file leaves nothing behind: the layer and
    // the table it made go, with what was committed of them, and nothing
    // counts as stored.
    if (im.operation == VKLOAD_CREATE) {
      std::fprintf(im.out, "Delete layer \"%s\"...\n", name.c_str());
      const int dropped = drop_created_layer(im, spatial.c_str());
      if (dropped == 0) {
        std::fprintf(im.out,
                     "Layer \"%s\" and its table were deleted, with the %d records committed before the "
                     "failure.\n",
                     name.c_str(), *im.stored);
        *im.stored = 0;
      } else {
        std::fprintf(im.out, "%d records stay committed.\n", *im.stored);
        const std::string text = "\nUnable to delete layer \"" + name + "\".";
        vakerr_print(dropped, text.c_str());
      }
      VK_vakxfile_close(h);
      return result;
    }
  }
  // A 2.1 file carries no envelope: the layer it made takes that of the
  // features loaded.
  if (result == 0 && h21 != nullptr && im.operation == VKLOAD_CREATE && h21->read_any) {
    if (const int rc = set_extent(im, records.layer, h21->read_extent); rc != 0)
      result = hard(im, VKLOAD_EXIT_LOAD, rc);
  }
  if (im.operation == VKLOAD_CREATE || set_load_only_here) {
    if (const int rc = restore_io_mode(im, records.layer); rc != 0 && result == 0)
      result = hard(im, VKLOAD_EXIT_LOAD, rc);
  }
  if (result == 0) {
    if (const int rc = finish_version(im, h); rc != 0) result = hard(im, VKLOAD_EXIT_LOAD, rc);
  }
  VK_vakxfile_close(h);
  return result;
}

// 3.x files.
int import3x(Import& im, vakxfile* h) {
  if (const int status = open_vakx(im, h); status != 0) return status;
  return import_layer_file(im, h, nullptr);
}

struct Close21 {
  void operator()(vakx21file* h) const { VKX21_close(h); }
};

// The spatial column of a 2.1 load: the -l column, else the name between
// the first "," and the next ":" of the file's layer description, else
// "shape".
std::string spatial_column21(const Import& im, const vakx21file* h21) {
  if (im.column[0] != '\0') return im.column;
  const std::string description = h21->layer.description;
  const size_t comma = description.find(',');
  if (comma != std::string::npos) {
    const size_t colon = description.find(':', comma + 1);
    std::string name =
        description.substr(comma + 1, colon == std::string::npos ? std::string::npos : colon - comma - 1);
    if (!name.empty()) return name;
  }
  return "shape";
}

// Release 2.1 files: their reader takes the opened file over and fills a
// fresh handle, which is then loaded as a 3.x layer file is. The 2.1
// handle is closed after the export-file handle.
int import21(Import& im, vakxfile* opened, const char* file, const int version[3], int variant) {
  FILE* fp = VKX21_take_input(opened);
  VK_vakxfile_close(opened);
  vakx21file* made = nullptr;
  // Standard input ("-") has no name: the reader's messages call it so.
  if (const int rc = VKX21_open(fp == stdin ? "" : file, fp, version, variant, &made); rc != 0) {
    // Refused versions leave the file with its opener.
    if (rc == vak::VK_INVALID_PARAM_VALUE && fp != nullptr && fp != stdin) std::fclose(fp);
    vakerr_print(rc, "\nError in opening VAKX file handle.");
    return hard(im, VKLOAD_EXIT_FILE, rc);
  }
  const std::unique_ptr<vakx21file, Close21> h21(made);
  int32_t dbms_id = 1;
  if (VKS_get_dbms_id(im.conn, &dbms_id) != 0 || dbms_id <= 0) dbms_id = 1;
  h21->dbms_id = dbms_id;
  if (const int rc = VKX21_read_header(h21.get()); rc != 0) {
    vakerr_print(rc, "\nError in reading VAKX header.");
    return hard(im, VKLOAD_EXIT_FILE, rc);
  }
  if (const int rc = VKX21_alloc_buffers(h21.get()); rc != 0) {
    vakerr_print(rc, "\nError in setting up export file buffers.");
    return hard(im, VKLOAD_EXIT_LOAD, rc);
  }
  RELEASE release{};
  if (const int rc = VK_connection_get_release(im.conn, &release); rc != 0) {
    vakerr_print(rc, "\nError in VK_connection_get_release ");
    return hard(im, VKLOAD_EXIT_LOAD, rc);
  }
  VKX21_set_null_warning(&release, im.out);
  vakxfile* h = nullptr;
  if (const int rc = VK_vakxfile_create(&h); rc != 0) return hard(im, VKLOAD_EXIT_LOAD, rc);
  VK_vakxfile_set_output(h, im.out);
  const std::string spatial = spatial_column21(im, h21.get());
  if (const int rc = VKX21_to_vakxfile(h, h21.get(), im.table, im.user, spatial.c_str(), im.operation);
      rc != 0) {
    vakerr_print(rc, "\nError in setting up VAKX handle.");
    VK_vakxfile_close(h);
    return hard(im, VKLOAD_EXIT_FILE, rc);
  }
  FgGlobalCoordinateTruncationFlag = 1;
  VK_vakxfile_set_connection(h, im.conn);
  VK_vakxfile_set_user(h, im.user);
  VK_vakxfile_set_verbose(h, im.interval > 0 ? im.verbose : 0);
  return import_layer_file(im, h, h21.get());
}

}  // namespace

int S_vakimp_importFile(VK_CONNECTION* connection, const char* file, const char* table, const char* user,
                        const char* column, const char* version, int operation, const char* keyword,
                        int commit_interval, int minimum_id, const double grid[4], const char* storage,
                        int verbose, int* read, int* stored, vakimp_outcome* outcome) {
  vakimp_outcome ignored;
  if (outcome == nullptr) outcome = &ignored;
  *outcome = vakimp_outcome{};
  int read_count = 0, stored_count = 0;
  if (read == nullptr) read = &read_count;
  if (stored == nullptr) stored = &stored_count;
  *read = 0;
  *stored = 0;
  Import im;
  im.conn = connection;
  im.out = stderr;
  im.table = table != nullptr ? table : "";
  im.user = user != nullptr ? user : "";
  im.column = column != nullptr ? column : "";
  im.operation = operation;
  im.keyword = keyword != nullptr ? keyword : "";
  im.interval = commit_interval;
  im.minimum_id = minimum_id;
  static const double kNoGrid[4] = {0, 0, 0, VK_SPATIAL_INDEX_NOT_GIVEN};
  im.grid = grid != nullptr ? grid : kNoGrid;
  im.storage = storage != nullptr ? storage : "";
  im.verbose = verbose;
  im.read = read;
  im.stored = stored;
  im.outcome = outcome;
  vakerr_set_output(connection, stderr);
  VKX_set_default_output(stderr);

  if (operation != VKLOAD_CREATE && operation != VKLOAD_INIT && operation != VKLOAD_APPEND) {
    std::fprintf(im.out, "Error, Invalid operation mode '%s'.\n", conv_operation_name(operation, nullptr));
    return refuse(im, VKLOAD_EXIT_USAGE, vak::VK_INVALID_PARAM_VALUE);
  }
  im.version = version != nullptr ? version : "";
  if (im.version[0] != '\0' && operation == VKLOAD_INIT) {
    std::fprintf(im.out, "INIT operation on VAK versioned table is not allowed.\n");
    return refuse(im, VKLOAD_EXIT_USAGE, vak::VK_NOT_SUPPORTED);
  }
  const double g0 = im.grid[0], g1 = im.grid[1], g2 = im.grid[2];
  if (g0 > 0 && ((g1 > 0 && 3 * g0 > g1) || (g2 > 0 && 3 * g1 > g2))) {
    std::fprintf(im.out, "Error, Invalid Grid Size: 2nd and 3rd sizes must be \n");
    std::fprintf(im.out, "at least 3 times larger than the previous grid size.\n");
    return refuse(im, VKLOAD_EXIT_USAGE, vak::VK_INVALID_PARAM_VALUE);
  }
  if (file == nullptr || file[0] == '\0') return refuse(im, VKLOAD_EXIT_FILE, vak::VK_INVALID_PARAM_VALUE);
  if (std::strcmp(file, "-") != 0) {
    char resolved[512] = "";
    if (VK_vakxfile_find(file, resolved) == 0) {
      std::fprintf(im.out, "Export file %s does not exist. \n", resolved);
      return refuse(im, VKLOAD_EXIT_FILE, vak::VK_EXTFILE_NOT_FOUND);
    }
  }

  vakxfile* h = nullptr;
  if (const int rc = VK_vakxfile_create(&h); rc != 0) return hard(im, VKLOAD_EXIT_LOAD, rc);
  VK_vakxfile_set_output(h, stderr);
  int version_numbers[3] = {0, 0, 0};
  int variant = 0;
  if (const int rc = VK_vakxfile_open(h, file, version_numbers, &variant); rc != 0) {
    if (rc == vak::VK_INVALID_VOLUME && h->error_text[0] != '\0') {
      std::fprintf(im.out, "%s\n", h->error_text);
      VK_vakxfile_free(h);
      return refuse(im, VKLOAD_EXIT_FILE, rc);
    }
    VK_vakxfile_free(h);
    if (rc == vak::VK_INVALID_EXPORT_FILE) {
      std::fprintf(im.out, "Invalid export file detected.\n");
      return refuse(im, VKLOAD_EXIT_FILE, rc);
    }
    // A file of a newer version than the reader knows (it gives -156 for
    // those today).
    if (rc == vak::VK_EXTFILE_NOT_INITIALIZED) {
      std::fprintf(im.out, "Unable to read newer version %d.%d.%d exportfile.\n", version_numbers[0],
                   version_numbers[1], version_numbers[2]);
      return refuse(im, VKLOAD_EXIT_FILE, rc);
    }
    vakerr_print(rc, "\nError in opening VAKX file or file does not exist.");
    return hard(im, VKLOAD_EXIT_FILE, rc);
  }
  int rc = 0;
  switch (version_numbers[0]) {
    case 8:
      rc = import8x(im, h);
      break;
    case 3:
      rc = import3x(im, h);
      break;
    case 2:
      rc = import21(im, h, file, version_numbers, variant);
      break;
    default:
      VK_vakxfile_close(h);
      std::fprintf(im.out, "Invalid VAKX version number %d.%d.%d\n", version_numbers[0], version_numbers[1],
                   version_numbers[2]);
      return refuse(im, VKLOAD_EXIT_FILE, vak::VK_INVALID_EXPORT_FILE);
  }
  if (rc != 0 && outcome->hard_failure) {
    if (version_numbers[2] > 0)
      std::fprintf(im.out, "Error importing VAK export file version %d.%d.%d.\n", version_numbers[0],
                   version_numbers[1], version_numbers[2]);
    else
      std::fprintf(im.out, "Error importing VAK export file version %d.%d.\n", version_numbers[0],
                   version_numbers[1]);
  }
  return rc;
}
