// The key operations' entry: opening the export file, checking the target
// (table, registration, version, key columns, column map) and running
// delete or update.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/catalog.h"
#include "client/layer_calls.h"
#include "client/raster_calls.h"
#include "client/registration_calls.h"
#include "client/table.h"
#include "export/errors.h"
#include "export/key_load.h"
#include "export/target.h"
#include "export/vakload.h"
#include "export/version_load.h"
#include "geometry/units.h"
#include "svrsys/status.h"

namespace {

// Deletes or updates table rows picked by the key values of an export file's records.
// S_vakimp_selectKeyOperation finds and opens the file, checks its format version and hands the
// open handle to S_vakimp_selectKeyLoad, which checks the target step by step, runs the operation
// and closes the handle. The result travels two ways: the returned status, and the exit code in
// the caller's vakimp_outcome, which may be null. Many refusals print their line, set the exit
// code and still return 0, so the status alone does not tell a caller that the rows were
// processed.
void set_exit(vakimp_outcome* outcome, int code) {
  if (outcome != nullptr) outcome->exit_code = code;
}

// The table must exist and grant what the operation needs.
int verify_table(VK_CONNECTION* conn, const char* table, int operation, FILE* out) {
  if (table == nullptr || table[0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  const int described = VK_table_describe(conn, table, &count, &defs);
  // Only the status of the describe call matters here, so the column list is released before the
  // status is looked at and no branch below has to free it.
  VK_table_free_descriptions(defs);
  if (described == vak::VK_TABLE_NOEXIST) {
    std::fprintf(out, "Business table \"%s\" not found.\n", table);
    return described;
  }
  if (described == vak::VK_NO_PERMISSIONS) {
    std::fprintf(out, "Insufficient access right to table %s.\n", table);
    return described;
  }
  if (described != 0) {
    vakerr_print(described, "\nError in get table description. ");
    return described;
  }
  int32_t privileges = 0;
  // A failure to read the privileges counts as having none: the real code is printed, but the
  // caller gets VK_NO_PERMISSIONS.
  if (const int rc = VK_table_get_permissions(conn, table, &privileges); rc != 0) {
    vakerr_print(rc, "\nError in get table permissions info. ");
    return vak::VK_NO_PERMISSIONS;
  }
  char missing[VKX_PRIVILEGE_TEXT_SIZE] = "";
  // The helper fills the text with the names that are lacking. An update_else_insert on a table
  // that grants nothing gives "Insert,Update,Select", and a delete with only select granted gives
  // "Delete".
  if (VKX_missing_privileges(operation, privileges, missing) == vak::VK_NO_PERMISSIONS &&
      missing[0] != '\0') {
    std::fprintf(out, "Insufficient access right to table \"%s\": %s \n", table, missing);
    return vak::VK_NO_PERMISSIONS;
  }
  return 0;
}

// The version text of an opened file: "3.0.2", "8.1.2", "2.1.1" ("8.1" for level 0).
std::string version_text(const int version[3]) {
  char text[48];
  // The third number is shown only when it is above 0, so {8, 1, 2} gives "8.1.2" and {8, 1, 0}
  // gives "8.1".
  if (version[2] > 0)
    std::snprintf(text, sizeof text, "%d.%d.%d", version[0], version[1], version[2]);
  else
    std::snprintf(text, sizeof text, "%d.%d", version[0], version[1]);
  return text;
}

}  // namespace

// Runs one key operation on a handle whose file is already open. The order matters: header,
// buffers, table, registration, version, key columns, target, and only then the records, so a
// refused target is found before a row is touched. Once the header has been read or refused, each
// way out closes h, and the caller must not use it again.
int S_vakimp_selectKeyLoad(vakxfile* h, VK_CONNECTION* conn, int operation, int key_count, char** key_names,
                           const char* user, const char* table, const char* column, const char* version,
                           int commit_interval, int verbose, int* matched, int* unmatched,
                           vakimp_outcome* outcome) {
  FgGlobalCoordinateTruncationFlag = 1;
  if (h == nullptr || conn == nullptr || matched == nullptr || unmatched == nullptr)
    return vak::VK_INVALID_POINTER;
  *matched = *unmatched = 0;
  if (key_count < 1) return vak::VK_INVALID_PARAM_VALUE;
  // Each key needs a name that is neither null nor empty; a null array is caught by the same loop,
  // because key_count is at least 1 here.
  for (int i = 0; i < key_count; ++i) {
    if (key_names == nullptr || key_names[i] == nullptr) return vak::VK_INVALID_POINTER;
    if (key_names[i][0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  }
  FILE* out = stderr;
  VK_vakxfile_get_output(h, &out);
  // Lines from vakerr_print go to the same stream as the ones printed directly, so a message made
  // of both stays together.
  vakerr_set_output(conn, out);
  const char* op_name = conv_operation_name(operation, nullptr);
  // Every refusal below closes the handle and asks for the target's exit code.
  auto refuse = [&](int status) {
    // The handle is gone after this, so whatever a message needs from it has to be read before
    // refuse is called.
    VK_vakxfile_close(h);
    set_exit(outcome, VKLOAD_EXIT_TARGET);
    return status;
  };
  if (const int rc = VK_vakxfile_read_header(h); rc != 0) {
    // The refusal text is taken from the handle, so it is fetched before the close and printed
    // after it.
    const std::string why = VK_vakxfile_refusal(h, rc);
    VK_vakxfile_close(h);
    vakerr_print(rc, "\nError in reading VAKX header.");
    if (!why.empty()) std::fprintf(out, "%s\n", why.c_str());
    set_exit(outcome, VKLOAD_EXIT_FILE);
    return rc;
  }
  VK_vakxfile_set_connection(h, conn);
  if (user != nullptr) VK_vakxfile_set_user(h, user);
  // Progress lines need both the verbose flag and a positive commit interval; verbose with an
  // interval of 0 stays quiet.
  VK_vakxfile_set_verbose(h, verbose != 0 && commit_interval > 0 ? 1 : 0);
  if (const int rc = VK_vakxfile_alloc_buffers(h); rc != 0) {
    VK_vakxfile_close(h);
    set_exit(outcome, VKLOAD_EXIT_FILE);
    return rc;
  }
  // The detailed status is dropped on purpose of the two-way result: the caller gets 0 and the
  // target exit code, and so adds no second error line of its own.
  if (verify_table(conn, table, operation, out) != 0) return refuse(0);

  const bool file_layer = VK_vakxfile_has_layer(h) != 0;
  const bool file_raster = VK_vakxfile_has_rastercolumn(h) != 0;
  char shape_column[32] = "";
  char raster_column[32] = "";
  // Also fails for a table with two spatial or two raster columns, since one record could not be
  // tied to one of them.
  if (const int rc = VKX_table_shape_columns(conn, table, shape_column, raster_column); rc != 0) {
    vakerr_print(rc, "\nError in get table description. ");
    return refuse(0);
  }
  const bool named = column != nullptr && column[0] != '\0';
  // The given column name is compared only when the file carries a layer and the table has a
  // spatial column. The compare ignores case, so "shape" matches "SHAPE". The raster check below
  // works the same way.
  if (named && file_layer && shape_column[0] != '\0' && strcasecmp(shape_column, column) != 0) {
    std::fprintf(out, "  Spatial column \"%s\" not found\n", column);
    return refuse(0);
  }
  if (named && file_raster && raster_column[0] != '\0' && strcasecmp(raster_column, column) != 0) {
    std::fprintf(out, "  Raster column \"%s\" not found\n", column);
    return refuse(0);
  }
  if (shape_column[0] != '\0') std::fprintf(out, "  Table has spatial column \"%s\" \n", shape_column);
  if (raster_column[0] != '\0') std::fprintf(out, "  Table has Raster column \"%s\" \n", raster_column);

  // Registration: multiversion or not, its row id column.
  REGISTRATION* reg = nullptr;
  if (const int rc = VK_reginfo_create(&reg); rc != 0) return refuse(rc);
  // A registration already held by the handle is released first, or it would leak when the new one
  // takes its place.
  VK_reginfo_free(h->registration);
  h->registration = reg;  // the handle frees it
  const int found = VK_registration_get_info(conn, table, reg);
  bool registered = false;
  bool multiversion = false;
  if (found == 0) {
    registered = true;
    multiversion = VK_reginfo_is_multiversion(reg) != 0;
    int32_t type = 0;
    if (VK_reginfo_get_rowid_column(reg, h->rowid_column, &type) != 0 ||
        VK_reginfo_get_id(reg, &h->registration_id) != 0) {
      std::fprintf(out, "\nError in getting registration info for \"%s\" ", table);
      return refuse(0);
    }
    // VK_vakxfile_open_target reads the registration again through this same record and may
    // replace the type with its own normalised value.
    h->rowid_type = type;
  } else if (found != vak::VK_NOT_SUPPORTED && found != vak::VK_TABLE_NOTREGISTERED) {
    std::fprintf(out, "\nError in getting registration info for \"%s\" ", table);
    return refuse(0);
  }
  const bool versioned = version != nullptr && version[0] != '\0';
  std::string line;
  // The facts go in as operation, version named, registration supported, table registered, table
  // multiversion. A negative answer is a refusal, and its printed line comes back in the string.
  if (VKX_version_rule({operation, versioned ? 1 : 0, found == vak::VK_NOT_SUPPORTED ? 0 : 1,
                        registered ? 1 : 0, multiversion ? 1 : 0},
                       &line) < 0) {
    std::fputs(line.c_str(), out);
    return refuse(0);
  }
  // new_state stays 0 unless the version set-up opens a child state; that value decides after the
  // operation whether the version is moved.
  int state = -1;
  int new_state = 0;
  if (versioned) {
    if (const int rc = S_vakimp_setupVersion(h, version, operation, &state, &new_state); rc != 0) {
      char text[200];
      std::snprintf(text, sizeof text, "\nError in setting up version \"%s\" info for %s.", version, op_name);
      vakerr_print(rc, text);
      return refuse(0);
    }
  }

  // The key list must be on the handle before the target is opened, because
  // VK_vakxfile_open_target checks those columns against the table.
  if (const int rc = VK_vakxfile_set_key_columns(h, key_count, key_names); rc != 0) return refuse(rc);
  LAYER* layer = nullptr;
  RASTERCOLUMN* rc_info = nullptr;
  int load_only = 0;
  // An absent column is passed as null rather than as an empty string. The records for the layer
  // and the raster column are made by the call and belong to this function afterwards.
  const int opened = VK_vakxfile_open_target(h, table, shape_column[0] != '\0' ? shape_column : nullptr,
                                             &layer, raster_column[0] != '\0' ? raster_column : nullptr,
                                             &rc_info, operation, &load_only);
  // Needed on the failure path too, since the call stores the records in the caller's pointers
  // before it has filled them. The pointers are cleared so that a second call frees nothing.
  auto free_target = [&] {
    if (layer != nullptr) VK_layerinfo_free(layer);
    if (rc_info != nullptr) VK_rascolinfo_free(rc_info);
    layer = nullptr;
    rc_info = nullptr;
  };
  if (opened != 0) {
    int code = 0, detail = 0;
    char text[512] = "";
    char text2[4096] = "";
    // The error slot lives in the handle, so its texts are copied into local buffers before refuse
    // closes it.
    VK_vakxfile_get_error(h, &code, &detail, text, text2);
    free_target();
    if (opened == vak::VK_LAYER_MISMATCH || opened == vak::VK_INVALID_ENTITY_TYPE ||
        opened == vak::VK_COORDREF_MISMATCH) {
      if (text[0] != '\0')
        std::fprintf(out, "Exportfile and VAK table/layer is not compatible: %s\n", text);
      else
        std::fprintf(out, "Exportfile and VAK table/layer is not compatible.\n");
      return refuse(0);
    }
    if (opened == vak::VK_TYPE_CONVERSION) {
      std::fprintf(out, "Exportfile and table attribute schemas are not compatible.\n");
      if (text[0] != '\0') std::fprintf(out, "%s\n", text);
      return refuse(0);
    }
    if (text[0] != '\0' || text2[0] != '\0') {
      std::fprintf(out, "Error in opening table. %s\n", text[0] != '\0' ? text : text2);
      return refuse(0);
    }
    // With no text in the slot the code itself is reported, and this path returns it with the load
    // exit code instead of the 0 of a target refusal.
    vakerr_print(opened, "\nError in opening table. ");
    VK_vakxfile_close(h);
    set_exit(outcome, VKLOAD_EXIT_LOAD);
    return opened;
  }
  if (h->verbose != 0) {
    std::string keys;
    for (int i = 0; i < key_count; ++i) {
      // The names are joined by commas, so keys A and B print as "A,B".
      if (i > 0) keys.push_back(',');
      keys.append(key_names[i]);
    }
    std::fprintf(out, "  Key Column%s ...: %s\n", key_count > 1 ? "s" : " ", keys.c_str());
  }

  int processed = 0;
  int status =
      operation == VKLOAD_DELETE
          ? S_vakimp_deleteRecords(h, layer, rc_info, commit_interval, matched, unmatched, &processed)
          : S_vakimp_updateRecords(h, operation, layer, rc_info, commit_interval, matched, unmatched,
                                   &processed);
  // The operation is the last user of both records, so they are freed before its status is
  // examined and no later path has to do it.
  free_target();
  if (status == vak::VK_NOT_SUPPORTED && operation == VKLOAD_DELETE) return refuse(0);  // its line is printed
  if (status != 0) {
    char text[200];
    std::snprintf(text, sizeof text, "\nError in %s operation.\nLast VAKX record processed was rec# %d ",
                  op_name, processed);
    // VK_FAILURE prints only the text built here; other codes go through vakerr_print, which is
    // given the code as well.
    if (status == vak::VK_FAILURE) {
      std::fprintf(out, "%s\n", text);
    } else {
      std::fputs("\n", out);
      vakerr_print(status, text);
    }
    VK_vakxfile_close(h);
    set_exit(outcome, VKLOAD_EXIT_LOAD);
    return status;
  }
  // A child state opened for the operation: the version moves onto it.
  if (new_state != 0) {
    // This runs only after the operation succeeded, so a failed one returns with the version not
    // moved here. It works on the handle and so comes before the close.
    if (const int rc = VKS_vakimp_updateVersionLoad(h); rc != 0) {
      vakerr_print(rc, "\nError in VKS_vakimp_updateVersionLoad() ");
      VK_vakxfile_close(h);
      set_exit(outcome, VKLOAD_EXIT_LOAD);
      return rc;
    }
  }
  VK_vakxfile_close(h);
  return 0;
}

// Entry for a file given by name. Wrong operation, missing file and unsuitable version each print
// a line, set the exit code and return 0; a failure from the load itself is returned as it is.
int S_vakimp_selectKeyOperation(VK_CONNECTION* conn, int operation, const char* file, int key_count,
                                char** key_names, const char* user, const char* table, const char* column,
                                const char* version, int commit_interval, int verbose, int* matched,
                                int* unmatched, vakimp_outcome* outcome) {
  if (matched == nullptr || unmatched == nullptr || file == nullptr) return vak::VK_INVALID_POINTER;
  *matched = *unmatched = 0;
  vakerr_set_output(conn, stderr);
  FILE* out = stderr;
  if (operation != VKLOAD_DELETE && operation != VKLOAD_UPDATE && operation != VKLOAD_UPDATE_ELSE_INSERT) {
    std::fprintf(out, "Error, Invalid operation mode '%s'.\n", conv_operation_name(operation, nullptr));
    set_exit(outcome, VKLOAD_EXIT_USAGE);
    return 0;
  }
  std::string name = file;
  // The name "-" skips the search and goes to the open call unchanged.
  if (name != "-") {
    char resolved[520] = "";
    // A name of 501 characters is reported as not existing and never reaches the search, which
    // writes into the 520-byte buffer.
    if (name.size() > 500) {
      std::fprintf(out, "Export file %s does not exist. \n", file);
      set_exit(outcome, VKLOAD_EXIT_FILE);
      return 0;
    }
    if (VK_vakxfile_find(file, resolved) == 0) {
      std::fprintf(out, "Export file %s does not exist. \n", resolved);
      set_exit(outcome, VKLOAD_EXIT_FILE);
      return 0;
    }
    name = resolved;
  }
  vakxfile* h = nullptr;
  if (const int rc = VK_vakxfile_create(&h); rc != 0) return rc;
  VK_vakxfile_set_output(h, out);
  int version_numbers[3] = {0, 0, 0};
  int variant = 0;
  if (const int rc = VK_vakxfile_open(h, name.c_str(), version_numbers, &variant); rc != 0) {
    // The volume text sits in the handle, so it is copied before the handle is freed.
    const std::string volume_text = rc == vak::VK_INVALID_VOLUME ? std::string(h->error_text) : std::string();
    VK_vakxfile_free(h);
    if (!volume_text.empty())
      std::fprintf(out, "%s\n", volume_text.c_str());
    else if (rc == vak::VK_INVALID_EXPORT_FILE)
      std::fprintf(out, "Invalid export file detected.\n");
    else if (rc ==
             vak::VK_EXTFILE_NOT_INITIALIZED)  // a newer version (the reader gives -156 for those today)
      std::fprintf(out, "Unable to read newer version %s exportfile.\n",
                   version_text(version_numbers).c_str());
    else
      vakerr_print(rc, "\nError in opening VAKX file or file does not exist.");
    set_exit(outcome, VKLOAD_EXIT_FILE);
    return 0;
  }
  const std::string text = version_text(version_numbers);
  // The three numbers become one: 8.1.2 gives 812 and 3.0.2 gives 302. Accepted are 300 to 302 and
  // everything from 810 up, so 3.1 (310) is refused as invalid and 2.1.1 (211) gets a line of its
  // own.
  const int code = version_numbers[0] * 100 + version_numbers[1] * 10 + version_numbers[2];
  if (!(code >= 810 || (code >= 300 && code <= 302))) {
    VK_vakxfile_close(h);
    if (code == 211)
      std::fprintf(out, "%s with select key from VAKX version %s is not supported.\n",
                   conv_operation_name(operation, nullptr), text.c_str());
    else
      std::fprintf(out, "Invalid VAKX version number %s\n", text.c_str());
    set_exit(outcome, VKLOAD_EXIT_FILE);
    return 0;
  }
  const int rc = S_vakimp_selectKeyLoad(h, conn, operation, key_count, key_names, user, table, column,
                                        version, commit_interval, verbose, matched, unmatched, outcome);
  if (rc != 0) {
    std::fprintf(out, "Error in %s with select key from exportfile ver %s.\n",
                 conv_operation_name(operation, nullptr), text.c_str());
    // Only an exit code still at OK is replaced, so a more exact one set by the load, such as the
    // file code for a bad header, survives.
    if (outcome != nullptr && outcome->exit_code == VKLOAD_EXIT_OK) outcome->exit_code = VKLOAD_EXIT_LOAD;
  }
  return rc;
}
