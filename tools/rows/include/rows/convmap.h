// The conversion of a table: which input columns go into which output
// columns, with which definitions. A ConvList holds the choices of a
// column-definition file; a ConvMap the columns of one conversion.
#pragma once

#include <string>
#include <vector>

#include "rows/table.h"

// Operations of a conversion.
inline constexpr int CONV_OP_CREATE = 1;
inline constexpr int CONV_OP_INIT = 2;
inline constexpr int CONV_OP_APPEND = 3;

// The column choices of a column-definition file, in file order; the same
// source column may be chosen more than once, a target name only once.
struct TableConvList {
  int count = 0;
  int capacity = 0;
  std::vector<std::string> source_names;
  int output_type = 0;
  std::vector<ColDef> targets;
  std::vector<int> lines;  // the file's line of each choice (0: not from a file)
};

struct ConvMap {
  ColumnSet source;
  std::vector<int> source_index;  // 1-based input column of each map column
  ColumnSet target;
  std::vector<int> target_index;  // 1-based output column of each map column
  int count() const { return static_cast<int>(source_index.size()); }
};

// Reads a column-definition file with the tools' one reader
// (conv_read_definitions, every line standing): TBL_Success; TBL_UnableToOpen;
// TBL_BadCount for a file without definitions; TBL_Failure for a refused
// line, printed with its number, its reason and its text.
int Table_ConvList_Read(int output_type, const char* path, TableConvList* list);
int Table_ConvList_Alloc(TableConvList* list, int capacity);
int Table_ConvList_Grow(TableConvList* list, int n);
int Table_ConvList_Add(TableConvList* list, const char* source_name, const ColDef& target);
void Table_ConvList_Free(TableConvList* list);

int Table_ConvMap_Build(ConvMap* map, int operation, TableHandle* input, TableHandle* output,
                        const TableConvList* list);
int Table_ConvMap_ApplyColDef(int output_type, ColDef* target, ColInfo* target_info, const ColDef& requested,
                              int report);
int Table_ConvMap_List(const ConvMap& map);
int Table_ConvMap_Alloc(ConvMap* map, int n);
void Table_ConvMap_Free(ConvMap* map);
