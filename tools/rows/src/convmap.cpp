// The conversion map: the output columns of a conversion, derived from the
// chosen input columns by the output's adapter, changed by the lines of a
// column-definition file and matched with an existing output table.
#include "rows/convmap.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "rows/dbase.h"
#include "rows/info.h"
#include "rows/server.h"
#include "svrsys/helpers.h"
#include "svrsys/status.h"
#include "tabio/coldef_file.h"
#include "tabio/info.h"
#include "tabio/util.h"

namespace {

constexpr const char* kRule = "===========================================================================";

std::string formatted(const ColDef& def) {
  std::string text;
  Table_ColDef_Format(def, &text);
  return text;
}

// Prints a failed line of a column-definition file.
void line_failure(int code, const char* format, int number, const char* reason, const char* text) {
  char note[2 * CONV_LINE_SIZE + 128];
  // The format comes from the caller, so it must take an int and two strings in that order. Text
  // beyond the note's size is cut off by snprintf, not written past the end.
  std::snprintf(note, sizeof note, format, number, reason, text);
  Table_Error_Print(code, note);
}

// Whether another column of the set than `self` is named `name` (case
// ignored, as field and item names are kept in one case).
bool name_taken(const ColumnSet& set, std::size_t self, const char* name) {
  // The scan covers the whole set, the columns after `self` too, so a new name cannot collide with
  // a field that comes later.
  for (std::size_t j = 0; j < set.defs.size(); ++j)
    if (j != self && util_strcasecmp(set.defs[j].name, name) == 0) return true;
  return false;
}

// dBASE field names hold 10 bytes: a name that its first 10 bytes made the
// same as an earlier field's gets a number ("ABCDEFGH_1"), free among all
// the fields, and the output says so. The same columns get the same names
// on every run, so an append finds the fields a create made.
void unique_field_names(ColumnSet& target, const ColumnSet& source) {
  // The walk starts at the second field, so the first one keeps its name. Earlier fields have
  // their final names by the time a later one is compared with them.
  for (std::size_t i = 1; i < target.defs.size(); ++i) {
    ColDef& def = target.defs[i];
    bool earlier = false;
    for (std::size_t j = 0; j < i && !earlier; ++j)
      earlier = util_strcasecmp(target.defs[j].name, def.name) == 0;
    if (!earlier) continue;
    // Tries _1, _2 and so on until a name is free. The suffix length is taken off the 10 bytes, so
    // "ABCDEFGHIJ" is cut to 8 bytes for "ABCDEFGH_1" but to 7 for "ABCDEFG_10". Each try cuts
    // def.name afresh, which is why def.name must stay unchanged until a free name is found.
    for (int n = 1;; ++n) {
      char suffix[16];
      const int length = std::snprintf(suffix, sizeof suffix, "_%d", n);
      std::string name = Table_Name_Cut(def.name, static_cast<std::size_t>(DBASE_FIELD_NAME_LENGTH - length));
      name.append(suffix);
      if (name_taken(target, i, name.c_str())) continue;
      // Field i of the target comes from column i of the source, whose full name tells the user
      // which column is meant. The message has to come before def.name is overwritten, as def.name
      // is the fallback when the source has no such column.
      Table_Message_Printf("Column \"%s\" becomes dBASE field \"%s\": its first %d bytes name another field.",
                           i < source.defs.size() ? source.defs[i].name : def.name, name.c_str(),
                           DBASE_FIELD_NAME_LENGTH);
      std::snprintf(def.name, sizeof def.name, "%s", name.c_str());
      break;
    }
  }
}

// INFO item names hold 16 bytes: two columns that would share one are
// refused, naming both.
int distinct_item_names(const ColumnSet& target, const ColumnSet& source) {
  // Compares each item with those before it and stops at the first pair that clashes, so one run
  // reports one pair.
  for (std::size_t i = 1; i < target.defs.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      if (util_strcasecmp(target.defs[j].name, target.defs[i].name) != 0) continue;
      // Gives the full source name of a column, or an empty one when the target has more columns
      // than the source.
      const auto named = [&](std::size_t k) { return k < source.defs.size() ? source.defs[k].name : ""; };
      Table_Message_Printf(
          "Columns \"%s\" and \"%s\" would both be INFO item \"%s\" (an item name holds %d bytes): "
          "give one of them another name in a column-definition file (-a file=).",
          named(j), named(i), target.defs[i].name, INFO_ITEM_NAME_SIZE);
      return TBL_BadColumnDef;
    }
  return TBL_Success;
}

}  // namespace

// Empties the list and reserves room for `capacity` entries, at least one. Entry i is spread over
// source_names[i] and targets[i], with `count` as their common length. A successful call leaves
// output_type as it was; running out of memory resets the whole list.
int Table_ConvList_Alloc(TableConvList* list, int capacity) {
  if (list == nullptr) return TBL_InvalidPointer;
  int n = capacity > 1 ? capacity : 1;
  try {
    list->source_names.clear();
    list->targets.clear();
    list->lines.clear();
    list->source_names.reserve(static_cast<std::size_t>(n));
    list->targets.reserve(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    Table_ConvList_Free(list);
    return TBL_InsufficientMemory;
  }
  list->capacity = n;
  list->count = 0;
  return TBL_Success;
}

// Adds room for n more entries and keeps those present; a negative n counts as 0. When memory runs
// out the whole list is freed, so a caller must not go on using earlier entries after a failure.
int Table_ConvList_Grow(TableConvList* list, int n) {
  if (list == nullptr) return TBL_InvalidPointer;
  try {
    std::size_t capacity = static_cast<std::size_t>(list->capacity) + static_cast<std::size_t>(n > 0 ? n : 0);
    list->source_names.reserve(capacity);
    list->targets.reserve(capacity);
    list->capacity = static_cast<int>(capacity);
  } catch (const std::bad_alloc&) {
    Table_ConvList_Free(list);
    return TBL_InsufficientMemory;
  }
  return TBL_Success;
}

// Appends one entry, growing the list by 10 when it is full. The list's `lines` are not touched
// here: a caller that knows line numbers adds them itself, and a list built by this call alone has
// none.
int Table_ConvList_Add(TableConvList* list, const char* source_name, const ColDef& target) {
  if (list == nullptr || source_name == nullptr) return TBL_InvalidPointer;
  if (list->count >= list->capacity && Table_ConvList_Grow(list, 10) != TBL_Success) return TBL_Failure;
  ColDef entry = target;
  // A definition without a name keeps the name of its source column.
  if (entry.name[0] == '\0') std::snprintf(entry.name, sizeof entry.name, "%s", source_name);
  try {
    list->source_names.emplace_back(source_name);
    list->targets.push_back(entry);
  } catch (const std::bad_alloc&) {
    // If the name went in but the definition did not, the name is taken out again, so both vectors
    // stay equally long and the same index still means the same entry.
    if (list->source_names.size() > list->targets.size()) list->source_names.pop_back();
    return TBL_InsufficientMemory;
  }
  ++list->count;
  return TBL_Success;
}

void Table_ConvList_Free(TableConvList* list) {
  if (list == nullptr) return;
  *list = TableConvList{};
}

// Fills the list from a column-definition file, replacing whatever it held. conv_read_definitions
// walks the file and calls the lambda to check a definition's text; the accepted definitions are
// then parsed again and added one by one. On any error after the null check the list ends up
// empty, and a bad line has been printed with its number.
int Table_ConvList_Read(int output_type, const char* path, TableConvList* list) {
  if (list == nullptr || path == nullptr) return TBL_InvalidPointer;
  // The list starts with room for 20 entries and Table_ConvList_Add extends it: a file with 25
  // definitions grows it once, to 30.
  int result = Table_ConvList_Alloc(list, 20);
  if (result != TBL_Success) return result;
  list->output_type = output_type;
  // The reader and checks of the load tool, in this layer's type words; a
  // source column may be chosen more than once.
  std::vector<ConvDefinition> definitions;
  ConvDefinitionFailure failure;
  // Set inside the lambda and read after the reader returns, so that a failed parse is printed
  // with this layer's own status code.
  int code = TBL_Success;
  const int read = conv_read_definitions(
      path,
      [&](const char* text, conv::ColDef* def, ConvFault* fault) {
        ColDef parsed;
        std::string reason;
        code = Table_ColDef_ParseText(&parsed, text, &reason);
        if (code == TBL_Success) {
          // Only the name goes back to the reader. The type, width and the rest are obtained by
          // parsing the definition's text again below.
          std::snprintf(def->name, sizeof def->name, "%s", parsed.name);
          return 0;
        }
        *fault = ConvFault{ConvFault::kKind, reason};
        def->type = parsed.type;
        return -1;
      },
      false, &definitions, &failure);
  // An I/O error with no line number is reported as a file that could not be opened. Once a line
  // is known, the failure is printed with that line instead.
  if (read == vak::VK_FILE_IO_ERROR && failure.line == 0) {
    Table_ConvList_Free(list);
    return TBL_UnableToOpen;
  }
  if (read != 0) {
    if (failure.fault.kind == ConvFault::kKind) {
      // The layer's own parse: its code and reason.
      line_failure(code, "\nLine%3d: Error in parsing ColDef string: %s.\n  \"%s\" ", failure.line,
                   failure.fault.word.c_str(), failure.text.c_str());
    } else {
      Table_Error_Print(TBL_BadColumnDef, conv_definition_failure_note(failure).c_str());
    }
    Table_ConvList_Free(list);
    return TBL_Failure;
  }
  for (const ConvDefinition& d : definitions) {
    ColDef target;
    // An empty text leaves a default definition, and Table_ConvList_Add then gives it the source
    // column's name if it has none.
    if (!d.text.empty()) Table_ColDef_Parse(&target, d.text.c_str());
    const int rc = Table_ConvList_Add(list, d.source.c_str(), target);
    if (rc != TBL_Success) {
      line_failure(rc, "\nLine%3d: Error adding ColDef into ConvList: %s.\n  \"%s\" ", d.line, "no memory",
                   d.text.c_str());
      Table_ConvList_Free(list);
      return TBL_Failure;
    }
    // Pushed only after the entry was added, so lines[i] belongs to entry i. Table_ConvMap_Build
    // uses it to name the line of a type that cannot be converted.
    list->lines.push_back(d.line);
  }
  // A file without any definition is an error, not an empty list, so a caller never gets success
  // with nothing to convert.
  if (list->count == 0) {
    Table_ConvList_Free(list);
    return TBL_BadCount;
  }
  return result;
}

// Releases the map's old contents, then makes room for n columns on both sides. The index vectors
// hold 1-based column numbers, so their starting 0 means not yet matched. With n of 0 or less the
// map stays empty and the call succeeds.
int Table_ConvMap_Alloc(ConvMap* map, int n) {
  if (map == nullptr) return TBL_InvalidPointer;
  Table_ConvMap_Free(map);
  if (n <= 0) return TBL_Success;
  try {
    map->source_index.assign(static_cast<std::size_t>(n), 0);
    map->target_index.assign(static_cast<std::size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    Table_ConvMap_Free(map);
    return TBL_InsufficientMemory;
  }
  // A failure of either set undoes everything, so the map is either complete or empty.
  if (Table_ColSet_Alloc(&map->source, n) != TBL_Success ||
      Table_ColSet_Alloc(&map->target, n) != TBL_Success) {
    Table_ConvMap_Free(map);
    return TBL_InsufficientMemory;
  }
  return TBL_Success;
}

void Table_ConvMap_Free(ConvMap* map) {
  if (map == nullptr) return;
  Table_ColSet_Free(&map->source);
  Table_ColSet_Free(&map->target);
  map->source_index.clear();
  map->target_index.clear();
}

// Changes one derived target column as a line of the definition file asks. Without a type only the
// name and NOT NULL are taken over, and a width given alone has no effect. With a type,
// Table_ColDef_Merge decides what is possible: a type mismatch is returned and leaves the column
// untouched, while a value overflow is at most a warning and still succeeds.
int Table_ConvMap_ApplyColDef(int output_type, ColDef* target, ColInfo* target_info, const ColDef& requested,
                              int report) {
  if (target == nullptr || target_info == nullptr) return TBL_InvalidPointer;
  if (requested.type == TBL_UNKNOWN_TYPE) {
    if (requested.name[0] != '\0' && util_strcasecmp(requested.name, target->name) != 0) {
      Table_Message_Printf("Change column name from \"%s\" to \"%s\".", target->name, requested.name);
      std::memcpy(target->name, requested.name, sizeof target->name);
    }
    // A NOT_NULL without a type keeps the column's type and takes no NULL.
    if (requested.nullable == 0 && target->nullable != 0) {
      Table_Message_Printf("Change column \"%s\" to NOT NULL.", target->name);
      target->nullable = 0;
    }
    return TBL_Success;
  }
  // The merge works on copies, which replace the column only once the mismatch check has passed.
  ColDef work = *target;
  ColInfo work_info = *target_info;
  std::string old_text = formatted(*target);
  // Just these five members are passed to the merge; the others keep their defaults whatever the
  // request holds.
  ColDef wanted;
  std::memcpy(wanted.name, requested.name, sizeof wanted.name);
  wanted.type = requested.type;
  wanted.width = requested.width;
  wanted.decimals = requested.decimals;
  wanted.nullable = requested.nullable;
  int changed = 0;
  int rc = Table_ColDef_Merge(&work, &work_info, wanted, &changed);
  // When nothing was changed, the mismatch message below still has to show what was asked for, so
  // the requested definition is formatted instead of the merged one.
  std::string new_text = changed != 0 ? formatted(work) : formatted(wanted);
  if (rc == TBL_TypeMismatch) {
    if (report != 0)
      Table_Message_Printf("Cannot change column definition\n  from  %s\n  to    %s", old_text.c_str(),
                           new_text.c_str());
    return TBL_TypeMismatch;
  }
  if (report != 0 && changed != 0) {
    Table_Message_Printf("Change column definition\n  from  %s\n  to    %s", old_text.c_str(),
                         new_text.c_str());
    if (rc == TBL_ValueOverflow)
      Table_Message_Print(nullptr, "  WARNING: Value may be larger than specified precision allows.");
  }
  if (changed != 0) {
    *target = work;
    *target_info = work_info;
    // The native description was derived from the old definition, so dBASE and INFO outputs derive
    // it again from the merged one. A failure here is printed, not returned.
    int derived = TBL_Success;
    if (output_type == TABLE_DBASE) derived = Dbase_ColInfo_Derive(target_info, target);
    if (output_type == TABLE_INFO) derived = Info_ColInfo_Derive(target_info, *target);
    if (derived != TBL_Success) Table_Error_Print(derived, "\nError in encode native ColDef.");
  }
  return TBL_Success;
}

// Builds the map in a fixed order: pick the source columns, let the output's adapter derive the
// targets, apply the list's changes, settle the names, then match an existing output. Each step
// reads what the one before left at the same index. An error after the allocation leaves the map
// partly filled; Table_ConvMap_Free, or the next build, releases it.
int Table_ConvMap_Build(ConvMap* map, int operation, TableHandle* input, TableHandle* output,
                        const TableConvList* list) {
  if (map == nullptr) return TBL_InvalidPointer;
  if (input == nullptr || output == nullptr) return TBL_InvalidHandle;
  TableInfo in_info, out_info;
  std::string in_name, out_name;
  int rc = Table_Info_Get(input, &in_info);
  if (rc != TBL_Success) return rc;
  Table_Name_Get(input, &in_name);
  if (!in_info.columns.has_columns()) return TBL_NoAttributes;
  Table_Name_Get(output, &out_name);
  rc = Table_Info_Get(output, &out_info);
  bool output_has_columns = rc == TBL_Success;
  // An output without columns is accepted, as it may still have to be created; any other failure
  // ends the build. The input, by contrast, must have columns.
  if (rc != TBL_Success && rc != TBL_NoAttributes) return rc;
  int report = out_info.verbose != 0 ? 1 : in_info.verbose;

  const ColumnSet& input_columns = in_info.columns;
  // The spatial columns of a server table (its layer's shapes) have no
  // place in any output: all columns means all the others.
  auto spatial = [&](int j) {
    // The native descriptions may be fewer than the definitions, so the index is checked first; a
    // column without one does not count as spatial.
    return in_info.table_type == TABLE_SERVER && static_cast<std::size_t>(j) < input_columns.infos.size() &&
           Table_NativeType_IsSpatial(input_columns.infos[static_cast<std::size_t>(j)].type);
  };
  // n sizes the map, so it must equal the number of columns copied below. Both loops skip the same
  // spatial columns: for ID, SHAPE (spatial) and NAME, n is 2 and source_index becomes 1, 3.
  int n = 0;
  if (list != nullptr) {
    n = list->count;
  } else {
    for (int j = 0; j < input_columns.count(); ++j) {
      if (!spatial(j)) {
        ++n;
        continue;
      }
      int status = 0;
      Table_Message_Printf(
          "Column \"%s\" (%s) is a spatial column: left out of the %s table.",
          input_columns.defs[static_cast<std::size_t>(j)].name,
          ServerTable_ColType_Name(input_columns.infos[static_cast<std::size_t>(j)].type, &status),
          Table_Type_Name(out_info.table_type));
    }
    // An input with nothing but spatial columns leaves nothing to convert.
    if (n == 0) return TBL_NoAttributes;
  }
  rc = Table_ConvMap_Alloc(map, n);
  if (rc != TBL_Success) return rc;
  map->source.table_type = in_info.table_type;
  map->target.table_type = out_info.table_type;

  if (list == nullptr) {
    for (int j = 0, i = 0; j < input_columns.count(); ++j) {
      if (spatial(j)) continue;
      Table_ColDef_Copy(&map->source.defs[static_cast<std::size_t>(i)],
                        input_columns.defs[static_cast<std::size_t>(j)]);
      Table_ColInfo_Copy(&map->source.infos, i, input_columns.infos, j);
      // j counts the input's columns and i the map's, so they drift apart after a skipped column.
      // The stored number is 1-based.
      map->source_index[static_cast<std::size_t>(i)] = j + 1;
      ++i;
    }
  } else {
    // The map follows the order of the list, not of the input. A column named twice is found twice
    // and gets two entries with the same source_index.
    for (int i = 0; i < n; ++i) {
      const std::string& wanted = list->source_names[static_cast<std::size_t>(i)];
      int found = -1;
      for (int j = 0; j < input_columns.count() && found < 0; ++j)
        if (util_strcasecmp(input_columns.defs[static_cast<std::size_t>(j)].name, wanted.c_str()) == 0)
          found = j;
      if (found < 0) {
        Table_Message_Printf("Column \"%s\" not found in %s source table \"%s\".", wanted.c_str(),
                             Table_Type_Name(in_info.table_type), in_name.c_str());
        return TBL_NoSuchColumn;
      }
      // A spatial column asked for by name is an error, whereas one met while taking all columns
      // is just left out with a message.
      if (spatial(found)) {
        int status = 0;
        Table_Message_Printf(
            "Column \"%s\" (%s) is a spatial column: a %s table cannot hold it.", wanted.c_str(),
            ServerTable_ColType_Name(input_columns.infos[static_cast<std::size_t>(found)].type, &status),
            Table_Type_Name(out_info.table_type));
        return TBL_UnsupportedType;
      }
      Table_ColDef_Copy(&map->source.defs[static_cast<std::size_t>(i)],
                        input_columns.defs[static_cast<std::size_t>(found)]);
      Table_ColInfo_Copy(&map->source.infos, i, input_columns.infos, found);
      map->source_index[static_cast<std::size_t>(i)] = found + 1;
    }
  }

  // The output's adapter derives the target columns.
  int index = -1;
  const TableKindOps* ops = Table_Kind_Ops(out_info.table_type);
  if (ops == nullptr) return out_info.table_type == TABLE_SERVER ? TBL_NotImplemented : TBL_InvalidTableType;
  if (ops->colset_convert == nullptr) return TBL_NotImplemented;
  rc = ops->colset_convert(map->target, map->source, &index);
  // Set again because the adapter was free to change the whole target set.
  map->target.table_type = out_info.table_type;
  if (rc != TBL_Success) {
    if (index >= 0 && index < map->source.count()) {
      // The column is named, with its type.
      const ColDef& failed = map->source.defs[static_cast<std::size_t>(index)];
      int status = 0;
      Table_Message_Printf("Column \"%s\" (%s, width %d) cannot be copied into the %s table: %s.",
                           failed.name, Table_ColType_Name(failed.type), failed.width,
                           Table_Type_Name(out_info.table_type), Table_Error_Name(rc, &status));
    }
    // For dBASE and INFO outputs the failing column is also shown as a definition written in the
    // source table's own notation. If that cannot be encoded, the line is left out.
    if ((out_info.table_type == TABLE_DBASE || out_info.table_type == TABLE_INFO) && index >= 0 &&
        index < map->source.count()) {
      std::string text;
      if (Table_ColDef_Encode(map->source.table_type, map->source.defs[static_cast<std::size_t>(index)],
                              &text) == TBL_Success)
        Table_Message_Printf("  \"%s\" ", text.c_str());
    }
    return rc;
  }

  // Entry i of the list changes target column i. This must follow the adapter, which supplies the
  // definition being changed.
  if (list != nullptr)
    for (int i = 0; i < n; ++i) {
      const std::size_t at = static_cast<std::size_t>(i);
      rc = Table_ConvMap_ApplyColDef(out_info.table_type, &map->target.defs[at], &map->target.infos[at],
                                     list->targets[at], report);
      if (rc == TBL_TypeMismatch) {
        // Named with its line: the column, its type and the type asked for.
        const std::string line =
            at < list->lines.size() && list->lines[at] > 0
                ? "Line " + std::to_string(list->lines[at]) + " of the column-definition file: "
                : std::string();
        Table_Message_Printf("%scolumn \"%s\" (%s) cannot become %s.", line.c_str(),
                             list->source_names[at].c_str(), Table_ColType_Name(map->source.defs[at].type),
                             Table_ColType_Name(list->targets[at].type));
      }
      // The first refused change ends the build; later entries are not tried.
      if (rc != TBL_Success) return rc;
    }

  // Names are settled after the list's changes, since a new name from the file can cause a clash
  // or remove one, and before the matching, which looks fields up by their final names.
  if (out_info.table_type == TABLE_DBASE) unique_field_names(map->target, map->source);
  if (out_info.table_type == TABLE_INFO) {
    rc = distinct_item_names(map->target, map->source);
    if (rc != TBL_Success) return rc;
  }

  const ColumnSet& output_columns = out_info.columns;
  // An existing output is matched by name, so its columns may stand in another order: with output
  // columns NAME and ID, a target ID gets target_index 2. Output columns that no target names are
  // not looked at.
  if (output_has_columns && (operation == CONV_OP_INIT || operation == CONV_OP_APPEND)) {
    for (int i = 0; i < n; ++i) {
      const ColDef& target = map->target.defs[static_cast<std::size_t>(i)];
      int found = -1;
      for (int j = 0; j < output_columns.count() && found < 0; ++j)
        if (util_strcasecmp(output_columns.defs[static_cast<std::size_t>(j)].name, target.name) == 0)
          found = j;
      if (found < 0) {
        Table_Message_Printf("Column \"%s\" not found in %s target table \"%s\".", target.name,
                             Table_Type_Name(out_info.table_type), out_name.c_str());
        return TBL_NoSuchColumn;
      }
      const ColDef& existing = output_columns.defs[static_cast<std::size_t>(found)];
      // A result of 0 means the two definitions do not fit each other. The target compared here
      // already carries the list's changes.
      if (Table_ColType_IsCompatible(target, existing, 0) == 0) {
        Table_Message_Print(nullptr, "Source and target table attribute schemas are not compatible.");
        Table_Message_Printf("  from  %s \n  to    %s", formatted(target).c_str(),
                             formatted(existing).c_str());
        return TBL_TypeMismatch;
      }
      map->target_index[static_cast<std::size_t>(i)] = found + 1;
    }
    if (out_info.table_type == TABLE_INFO) Table_ColInfo_SetPositions(n, &map->target.infos);
    return TBL_Success;
  }
  // With no existing columns to match, or for another operation, the output has the target columns
  // in map order, so they are simply numbered 1 to n.
  for (int i = 0; i < n; ++i) map->target_index[static_cast<std::size_t>(i)] = i + 1;
  return TBL_Success;
}

// Prints the source columns and then the target columns. A failed listing is reported but does not
// stop the other one, and the result is success either way.
int Table_ConvMap_List(const ConvMap& map) {
  Table_Message_Print(nullptr, "\nList Conversion Map ::");
  Table_Message_Print(nullptr, kRule);
  Table_Message_Printf("From %s table:", Table_Type_Name(map.source.table_type));
  int rc = Table_ColInfo_List(&map.source);
  if (rc != TBL_Success) Table_Error_Print(rc, "\nError in Table_ColInfo_List().");
  Table_Message_Print(nullptr, kRule);
  Table_Message_Printf("To %s table:", Table_Type_Name(map.target.table_type));
  rc = Table_ColInfo_List(&map.target);
  if (rc != TBL_Success) Table_Error_Print(rc, "\nError in Table_ColInfo_List().");
  Table_Message_Print(nullptr, kRule);
  return TBL_Success;
}
