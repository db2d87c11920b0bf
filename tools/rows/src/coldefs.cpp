// Column types, column definitions and column sets of the table layer.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "rows/table.h"
#include "tabio/coldef_file.h"
#include "tabio/util.h"

namespace {

// The range test needs the codes from TBL_SMALLINT to TBL_DOUBLE to stand in one run with no other
// type between them. Table_ColDef_Merge also relies on their order, narrow to wide.
bool numeric(int type) { return type >= TBL_SMALLINT && type <= TBL_DOUBLE; }

// A prefix test that ignores case: `word` may go on after the pattern, so "Integer" begins with
// "INT".
bool begins_with(const char* word, const char* pattern) {
  return util_strncasecmp(word, pattern, std::strlen(pattern)) == 0;
}

}  // namespace

// strncmp stops at the terminator, so leftover bytes behind a name don't count. What the column
// was declared as (`declared`) is not compared.
bool ColDef::operator==(const ColDef& other) const {
  return std::strncmp(name, other.name, sizeof name) == 0 && type == other.type && width == other.width &&
         decimals == other.decimals && nullable == other.nullable;
}

// An unknown code still yields a text, so the listing functions can hand the result straight to a
// %s.
const char* Table_ColType_Name(int type) {
  switch (type) {
    case TBL_SMALLINT:
      return "SMALLINT";
    case TBL_INTEGER:
      return "INTEGER";
    case TBL_FLOAT:
      return "FLOAT";
    case TBL_DOUBLE:
      return "DOUBLE";
    case TBL_STRING:
      return "STRING";
    case TBL_BLOB:
      return "BLOB";
    case TBL_DATE:
      return "DATE";
    case TBL_LOGICAL:
      return "LOGICAL";
    case TBL_DECIMAL:
      return "DECIMAL";
    case TBL_NUMERIC:
      return "NUMERIC";
    default:
      return "UnKnown_ColType";
  }
}

// Takes the type word with or without its TBL_ or TB_ prefix. A bare prefix leaves an empty text,
// which matches no pattern and ends as TBL_UNKNOWN_TYPE.
int Table_ColType_FromName(const char* text) {
  if (text == nullptr || text[0] == '\0') return TBL_UNKNOWN_TYPE;
  if (begins_with(text, "TBL_"))
    text += 4;
  else if (begins_with(text, "TB_"))
    text += 3;
  struct Pattern {
    const char* word;
    int type;
  };
  // The first matching prefix wins, so the order counts: LONG and LINT must stand before L, which
  // would otherwise make them TBL_LOGICAL. "TBL_LONG" loses its prefix, matches LONG and gives
  // TBL_INTEGER; "LOG" falls through to L and gives TBL_LOGICAL.
  static constexpr Pattern patterns[] = {
      {"I", TBL_INTEGER},         {"INT", TBL_INTEGER},     {"LONG", TBL_INTEGER},  {"LINT", TBL_INTEGER},
      {"DOUBLE", TBL_DOUBLE},     {"DBL", TBL_DOUBLE},      {"F", TBL_FLOAT},       {"FLOAT", TBL_FLOAT},
      {"SMALLINT", TBL_SMALLINT}, {"SMALL", TBL_SMALLINT},  {"SINT", TBL_SMALLINT}, {"STRING", TBL_STRING},
      {"STR", TBL_STRING},        {"DATE", TBL_DATE},       {"B", TBL_BLOB},        {"BLOB", TBL_BLOB},
      {"L", TBL_LOGICAL},         {"LOGICAL", TBL_LOGICAL},
  };
  for (const Pattern& p : patterns)
    if (begins_with(text, p.word)) return p.type;
  // DECIMAL and NUMERIC, which Table_ColType_Name can print, match no pattern and end here too.
  return TBL_UNKNOWN_TYPE;
}

const char* Table_Type_Name(int table_type) {
  switch (table_type) {
    case TABLE_SERVER:
      return "VAK";
    case TABLE_DBASE:
      return "dBASE";
    case TABLE_INFO:
      return "INFO";
    default:
      return "UNKNOWN";
  }
}

int Table_IsSQLKeyword(const char* name) { return util_is_sql_keyword(name); }

// Binds a handle to the first name it is given. After that an empty name means the bound one, and
// a different name is refused; the comparison is exact, case included.
int Table_Name_Check(std::string* handle_name, const char* name) {
  if (handle_name == nullptr) return TBL_InvalidHandle;
  bool empty = name == nullptr || name[0] == '\0';
  if (!handle_name->empty()) return (empty || *handle_name == name) ? TBL_Success : TBL_NameMismatch;
  // A name needs room for its terminator within TABLE_NAME_SIZE; one that is too long is refused,
  // not cut, and the handle stays unnamed.
  if (empty || std::strlen(name) >= TABLE_NAME_SIZE) return TBL_InvalidParamValue;
  *handle_name = name;
  return TBL_Success;
}

// Cuts a UTF-8 text to at most `bytes` bytes without splitting a character. "aé" is 61 C3 A9: cut
// to 2 bytes, the end falls on the continuation byte A9 and moves back to C3, so "a" is left.
std::string Table_Name_Cut(const char* name, std::size_t bytes) {
  const std::string_view text = name != nullptr ? name : "";
  if (text.size() <= bytes) return std::string(text);
  std::size_t end = bytes;
  // Back to the first byte of the character the cut falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

int Table_ColDef_Parse(ColDef* out, const char* text) {
  std::string reason;
  return Table_ColDef_ParseText(out, text, &reason);
}

// `out` is reset first and then filled with whatever the parser delivered, even when it reports a
// fault, so the result code decides whether it may be used. With a null or empty text, `reason` is
// left untouched.
int Table_ColDef_ParseText(ColDef* out, const char* text, std::string* reason) {
  if (out == nullptr) return TBL_InvalidPointer;
  *out = ColDef{};
  if (text == nullptr || text[0] == '\0') return TBL_InvalidParamValue;
  // The grammar and checks of the load tool's reader, in this layer's type
  // words.
  conv::ColDef def;
  ConvFault fault;
  const int status = ColDef_parse_words(CONV_KIND_GENERIC, Table_ColType_FromName, text, &def, &fault);
  std::snprintf(out->name, sizeof out->name, "%s", def.name);
  out->type = def.type;
  out->width = def.width;
  out->decimals = static_cast<std::int16_t>(def.decimals > 0 ? def.decimals : 0);
  out->nullable = def.nullable;
  if (reason != nullptr) *reason = fault.text();
  // The shared grammar accepts an index word, but this layer has no use for it, so a definition
  // that parsed well is still refused here.
  if (status == 0 && def.index != 0) {
    if (reason != nullptr) *reason = "vak2rows makes no index (INDEX)";
    return TBL_BadColumnDef;
  }
  if (status == 0) return TBL_Success;
  // Turns the parser's kind of fault into this layer's codes; kinds without a code of their own
  // become TBL_BadColumnDef.
  switch (fault.kind) {
    case ConvFault::kType:
      return TBL_InvalidColType;
    case ConvFault::kNumber:
      return TBL_ValueDecodeFailure;
    case ConvFault::kNegativeWidth:
      return TBL_BadColumnWidth;
    default:
      return TBL_BadColumnDef;
  }
}

int Table_ColDef_Format(const ColDef& def, std::string* out) {
  if (out == nullptr) return TBL_InvalidPointer;
  char line[160];
  std::snprintf(line, sizeof line, "%-20s %-10s %5ld %3d %s", def.name, Table_ColType_Name(def.type),
                static_cast<long>(def.width), def.decimals, def.nullable == 0 ? "NOT_NULL" : " ");
  *out = line;
  return TBL_Success;
}

// The count is printed before the checks, and with no columns `defs` may be null.
int Table_ColDefs_List(int n, const ColDef* defs) {
  Table_Message_Printf("Table Attribute Columns: %d", n);
  if (n < 1) return TBL_Success;
  if (defs == nullptr) return TBL_InvalidPointer;
  Table_Message_Print(nullptr, "Name                                 Type     Width Decimal Places  NULL?  ");
  Table_Message_Print(nullptr, "-------------------------------- ----------- ------ -------------- --------");
  for (int i = 0; i < n; ++i) {
    const ColDef& d = defs[i];
    Table_Message_Printf("%-32s %-11s %6ld      %3d       %-8s", d.name, Table_ColType_Name(d.type),
                         static_cast<long>(d.width), d.decimals, d.nullable == 0 ? "NOT NULL" : " ");
  }
  return TBL_Success;
}

// The return value says whether the definition can be used, `code` says why or what was done. A
// usable definition can carry TBL_SetDefault, so a code other than TBL_Success does not by itself
// mean refusal. Defaults are written into `def`.
int Table_ColDef_Check(ColDef* def, int* code) {
  int result = TBL_Success;
  bool usable = true;
  if (def == nullptr) {
    result = TBL_InvalidPointer;
    usable = false;
  } else {
    // Width and decimals both zero count as "not given" and ask for the type's default.
    bool zero = def->width == 0 && def->decimals == 0;
    switch (def->type) {
      case TBL_SMALLINT:
        if (zero) {
          def->width = 4;
          result = TBL_SetDefault;
        } else {
          // The server describes its smallint with width 5.
          usable = def->width <= 5 && def->decimals == 0;
        }
        break;
      case TBL_INTEGER:
        if (zero)
          result = TBL_SetDefault;
        else
          usable = (def->width >= 5 && def->width <= 10 && def->decimals == 0) || def->width == 38;
        break;
      case TBL_FLOAT:
        if (zero) {
          def->width = 6;
          def->decimals = 2;
          result = TBL_SetDefault;
        } else {
          usable = def->width < 7 && def->decimals > 0;
        }
        break;
      case TBL_DOUBLE:
        if (zero) {
          def->width = 15;
          def->decimals = 4;
          result = TBL_SetDefault;
        } else {
          // From width 10 up the decimals don't matter; widths 7 to 9 need at least one. So 12
          // with 0 decimals passes, 8 with 0 is refused.
          usable = (def->width >= 7 && def->decimals >= 1) || def->width >= 10;
        }
        break;
      case TBL_STRING:
        if (zero) {
          def->width = 254;
          result = TBL_SetDefault;
        } else {
          usable = def->width > 0;
        }
        break;
      // The width and decimals of these two types are accepted as they come.
      case TBL_BLOB:
      case TBL_DATE:
        break;
      case TBL_LOGICAL:
        if (def->width == 0) {
          def->width = 1;
          result = TBL_SetDefault;
        }
        break;
      // Known types that this layer cannot handle get a code of their own, apart from the unknown
      // ones below.
      case TBL_DECIMAL:
      case TBL_NUMERIC:
        usable = false;
        result = TBL_UnsupportedType;
        break;
      default:
        usable = false;
        result = TBL_InvalidColType;
        break;
    }
    // Fills in the general code where a width or decimals test failed; a more specific code set
    // above is kept.
    if (!usable && result == TBL_Success) result = TBL_BadColumnDef;
  }
  if (code != nullptr) *code = result;
  return usable ? 1 : 0;
}

// The type of `b` picks the rule, and `exact` matters for numbers alone: DOUBLE against SMALLINT
// is compatible with exact 0 and not with exact 1. A type of `b` in neither list matches nothing,
// not even itself.
int Table_ColType_IsCompatible(const ColDef& a, const ColDef& b, int exact) {
  if (numeric(b.type)) return (exact != 0 ? a.type == b.type : numeric(a.type)) ? 1 : 0;
  if (b.type == TBL_STRING || b.type == TBL_BLOB || b.type == TBL_DATE || b.type == TBL_LOGICAL)
    return a.type == b.type ? 1 : 0;
  return 0;
}

// Applies a requested definition to `target` and keeps the storage data in `target_info` in step.
// `changed` is not written when the call returns early, so look at the result first.
int Table_ColDef_Merge(ColDef* target, ColInfo* target_info, const ColDef& requested, int* changed) {
  if (target == nullptr || target_info == nullptr || changed == nullptr) return TBL_InvalidPointer;
  int result = TBL_Success;
  if (requested.type != target->type) {
    if (!numeric(requested.type) || !numeric(target->type)) return TBL_TypeMismatch;
    // This is a warning: the merge still goes through, and the code is returned at the end with
    // `target` already changed.
    if (requested.type < target->type) result = TBL_ValueOverflow;  // a narrower type
  }
  bool change = false;
  // An empty requested name keeps the present one, and a difference in case alone is no renaming.
  if (requested.name[0] != '\0' && util_strcasecmp(requested.name, target->name) != 0) {
    std::memcpy(target->name, requested.name, sizeof target->name);
    change = true;
  }
  // `change` carries forward: once the name or type differs, the later fields are taken from the
  // request without their own tests.
  if (change || requested.type != target->type) {
    target->type = requested.type;
    change = true;
  }
  if (change || (requested.width > 0 && requested.width != target->width && requested.type != TBL_LOGICAL)) {
    target->width = requested.width;
    // The definition's width is the declared one, while the info width is the storage size in
    // bytes. A DOUBLE requested with width 15 gets 15 in `target` and 8 in `target_info`; types
    // other than the numeric ones use the same number for both.
    switch (requested.type) {
      case TBL_SMALLINT:
        target_info->width = 2;
        break;
      case TBL_INTEGER:
      case TBL_FLOAT:
        target_info->width = 4;
        break;
      case TBL_DOUBLE:
        target_info->width = 8;
        break;
      default:
        target_info->width = requested.width;
        break;
    }
    change = true;
  }
  if (change || (requested.decimals >= 0 && requested.decimals != target->decimals)) {
    target->decimals = requested.decimals;
    target_info->decimals = requested.decimals;
    change = true;
  }
  // By itself this tightens but does not loosen: a nullable request leaves a NOT NULL column as it
  // is unless something above changed.
  if (change || (requested.nullable == 0 && target->nullable != 0)) {
    target->nullable = requested.nullable;
    change = true;
  }
  *changed = change ? 1 : 0;
  return result;
}

// The old columns go first, whatever follows. A count of zero or less leaves an empty set and is
// no error; `table_type` is not touched.
int Table_ColSet_Alloc(ColumnSet* set, int n) {
  if (set == nullptr) return TBL_InvalidPointer;
  set->defs.clear();
  set->infos.clear();
  if (n < 0) return TBL_Success;
  try {
    set->defs.assign(static_cast<std::size_t>(n), ColDef{});
    set->infos.assign(static_cast<std::size_t>(n), ColInfo{});
  } catch (const std::bad_alloc&) {
    // One of the two vectors may already have been filled; clearing both keeps them the same
    // length.
    set->defs.clear();
    set->infos.clear();
    return TBL_InsufficientMemory;
  }
  return TBL_Success;
}

void Table_ColSet_Free(ColumnSet* set) {
  if (set == nullptr) return;
  *set = ColumnSet{};
}

// An empty source empties the target as well and answers TBL_NoAttributes, so old columns cannot
// be mistaken for copied ones.
int Table_ColSet_Copy(ColumnSet* target, const ColumnSet& source) {
  if (target == nullptr) return TBL_InvalidPointer;
  if (!source.has_columns()) {
    Table_ColSet_Free(target);
    return TBL_NoAttributes;
  }
  try {
    // The copy is completed before the target is replaced, so the two may be the same set.
    ColumnSet copy = source;
    *target = std::move(copy);
  } catch (const std::bad_alloc&) {
    Table_ColSet_Free(target);
    return TBL_InsufficientMemory;
  }
  return TBL_Success;
}

int Table_ColSet_CountBlobs(const ColumnSet& set) {
  int n = 0;
  for (const ColDef& d : set.defs)
    if (d.type == TBL_BLOB) ++n;
  return n;
}

void Table_ColDef_Copy(ColDef* target, const ColDef& source) {
  if (target != nullptr) *target = source;
}

// Unlike Table_ColSet_Alloc, a count below 1 is an error here, and the vector then keeps its
// contents.
int Table_ColInfo_Alloc(std::vector<ColInfo>* out, int n) {
  if (out == nullptr) return TBL_InvalidPointer;
  if (n < 1) return TBL_BadCount;
  try {
    out->assign(static_cast<std::size_t>(n), ColInfo{});
  } catch (const std::bad_alloc&) {
    return TBL_InsufficientMemory;
  }
  return TBL_Success;
}

// `i` counts from 0 and must lie within both `n` and the real size. The pointer goes into the
// vector and is lost when that is resized or freed.
ColInfo* Table_ColInfo_Get(int i, int n, std::vector<ColInfo>* array) {
  if (array == nullptr || n < 1 || i < 0 || i >= n || static_cast<std::size_t>(i) >= array->size())
    return nullptr;
  return &(*array)[static_cast<std::size_t>(i)];
}

// An index out of range on either side makes this a silent no-op.
void Table_ColInfo_Copy(std::vector<ColInfo>* target, int i, const std::vector<ColInfo>& source, int j) {
  if (target == nullptr || i < 0 || j < 0 || static_cast<std::size_t>(i) >= target->size() ||
      static_cast<std::size_t>(j) >= source.size())
    return;
  (*target)[static_cast<std::size_t>(i)] = source[static_cast<std::size_t>(j)];
}

// Lays the columns end to end, counting from 1: widths 2, 4 and 8 give positions 1, 3 and 7. The
// widths must be final before the call; entries from `n` on keep their positions.
int Table_ColInfo_SetPositions(int n, std::vector<ColInfo>* array) {
  if (array == nullptr || n < 1 || static_cast<std::size_t>(n) > array->size()) return TBL_InvalidColInfo;
  int position = 1;
  for (int i = 0; i < n; ++i) {
    ColInfo& info = (*array)[static_cast<std::size_t>(i)];
    info.position = position;
    position += info.width;
  }
  return TBL_Success;
}

int Table_ColNames_Get(const ColumnSet& set, int* count, std::vector<std::string>* names) {
  if (count == nullptr || names == nullptr) return TBL_InvalidPointer;
  *count = 0;
  // Count and list are emptied before the checks and the count is set last, so on these failures
  // the caller sees zero names.
  names->clear();
  if (!set.has_columns()) return TBL_NoAttributes;
  try {
    for (const ColDef& d : set.defs) names->emplace_back(d.name);
  } catch (const std::bad_alloc&) {
    names->clear();
    return TBL_InsufficientMemory;
  }
  *count = set.count();
  return TBL_Success;
}

void Table_ColNames_Free(int count, std::vector<std::string>* names) {
  // With a count below 1 the list is left as it is, not cleared.
  if (count < 1 || names == nullptr) return;
  names->clear();
}

void Table_StringList_Free(int count, std::vector<std::string>* list) { Table_ColNames_Free(count, list); }

bool Table_ColSet_SameDefs(const ColumnSet& a, const ColumnSet& b) {
  // Columns are compared pairwise in order with ColDef's operator==, so the same columns in
  // another order differ. Table types and infos play no part.
  return a.count() == b.count() && a.defs == b.defs;
}

// Builds the columns of an output of type `kind` from `source`: `column` translates one column,
// `finish` completes the set. `index` tells how far it got: -1 before the first column, the
// failing column's index, or the column count on success. If the third of five columns is an SQL
// keyword, it is 2.
int Table_ColSet_Derive(ColumnSet& target, const ColumnSet& source, int kind, int* index,
                        int (*column)(const ColDef& from, ColDef& to, ColInfo& info),
                        void (*finish)(ColumnSet& set)) {
  int dummy = 0;
  if (index == nullptr) index = &dummy;
  *index = -1;
  // Between tables of the same type the set is copied whole, without the keyword test or the two
  // callbacks.
  if (source.table_type == kind) {
    const int rc = Table_ColSet_Copy(&target, source);
    if (rc != TBL_Success) return rc;
    target.table_type = kind;
    *index = source.count();
    return TBL_Success;
  }
  if (source.table_type == TABLE_DBASE || source.table_type == TABLE_INFO) return TBL_NotImplemented;
  if (source.table_type != TABLE_SERVER) return TBL_InvalidTableType;
  // The caller must have sized `target` beforehand, for instance with Table_ColSet_Alloc; the loop
  // writes by index and does not grow it.
  if (target.count() < source.count() || target.infos.size() < target.defs.size()) return TBL_InvalidColInfo;
  target.table_type = kind;
  for (int i = 0; i < source.count(); ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    *index = i;
    if (Table_IsSQLKeyword(source.defs[at].name) != 0) return TBL_SQLKeyword;
    const int rc = column(source.defs[at], target.defs[at], target.infos[at]);
    // A failure leaves the columns translated so far and the new table type in `target`, and
    // `finish` is not run.
    if (rc != TBL_Success) return rc;
  }
  finish(target);
  *index = source.count();
  return TBL_Success;
}
