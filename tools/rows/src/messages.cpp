// Result-code names and the message output of the whole tool.
#include <cstdarg>
#include <string>

#include "rows/table.h"
#include "svrsys/text.h"
#include "tabio/util.h"

namespace {

constexpr const char* kNames[] = {
    "TBL_Success",
    "TBL_UnableToOpen",
    "TBL_UnableToCreate",
    "TBL_UnableToRename",
    "TBL_AlreadyOpen",
    "TBL_NotOpenForWrite",
    "TBL_Not8Dot3",
    "TBL_OutOfChannels",
    "TBL_EndOfRecord",
    "TBL_EndOfFile",
    "TBL_InsufficientMemory",
    "TBL_OutOfSpace",
    "TBL_TableNotOpen",
    "TBL_TableNotExist",
    "TBL_TableNotDeleted",
    "TBL_TableAlreadyExists",
    "TBL_TypeMismatch",
    "TBL_SchemaMismatch",
    "TBL_SchemaExist",
    "TBL_RowCountMismatch",
    "TBL_BadFileVersion",
    "TBL_BadRecord",
    "TBL_BadHeader",
    "TBL_BadColumnDef",
    "TBL_BadColumnCount",
    "TBL_BadColumnWidth",
    "TBL_BadCount",
    "TBL_ValueEncodeFailure",
    "TBL_ValueDecodeFailure",
    "TBL_ValueColumnNotSame",
    "TBL_ValueOverflow",
    "TBL_NoSuchColumn",
    "TBL_NoAttributes",
    "TBL_UnsupportedType",
    "TBL_InvalidPointer",
    "TBL_InvalidParamValue",
    "TBL_InvalidHandle",
    "TBL_InvalidMetaData",
    "TBL_InvalidColInfo",
    "TBL_InvalidColType",
    "TBL_InvalidTableType",
    "TBL_InvalidConvMap",
    "TBL_InvalidConnection",
    "TBL_InvalidStream",
    "TBL_InvalidConfigKeyword",
    "TBL_InvalidRecord",
    "TBL_InvalidAttrMode",
    "TBL_ConvListNotSupported",
    "TBL_FunctionNotSupported",
    "TBL_SQLKeyword",
    "TBL_NoPermissions",
    "TBL_NameMismatch",
    "TBL_RecordReadError",
    "TBL_RecordDeleted",
    "TBL_SetDefault",
    "TBL_NotImplemented",
    "TBL_Failure",
    "TBL_ExternalError",
    "TBL_ExternalError_Stream",
    "TBL_UnsupportedColType",
    "TBL_ValueIsNull",
    "TBL_ValueNotInCodePage",
};
static_assert(sizeof kNames / sizeof kNames[0] == TBL_ValueNotInCodePage + 1);

int output_mode = TABLE_OUTPUT_STREAM;
std::FILE* output_stream = nullptr;

std::FILE* layer_stream() {
  if (output_stream == nullptr) output_stream = stdout;
  return output_stream;
}

int write_line(std::FILE* stream, const char* text) {
  if (std::fputs(text, stream) < 0 || std::fputc('\n', stream) == EOF) return -1;
  return std::fflush(stream) == 0 ? 0 : -1;
}

}  // namespace

int Table_Message_SetOutput(int mode, std::FILE* stream) {
  if (mode == TABLE_OUTPUT_INFORM || mode == TABLE_OUTPUT_PER_CALL) {
    output_mode = mode;
    return TBL_Success;
  }
  output_mode = TABLE_OUTPUT_STREAM;
  if (stream == nullptr) return TBL_InvalidParamValue;
  output_stream = stream;
  return TBL_Success;
}

int Table_Message_Print(std::FILE* stream, const char* text) {
  if (text == nullptr) text = "";
  switch (output_mode) {
    case TABLE_OUTPUT_INFORM:
      util_inform(text, -1);
      return 0;
    case TABLE_OUTPUT_PER_CALL:
      return write_line(stream != nullptr ? stream : layer_stream(), text);
    default:
      return write_line(layer_stream(), text);
  }
}

int Table_Message_Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vak::vformat(format, args);
  va_end(args);
  return Table_Message_Print(nullptr, text.c_str());
}

const char* Table_Error_Name(int code, int* flag) {
  if (code < 0 || code > TBL_ValueNotInCodePage) {
    if (flag != nullptr) *flag = TBL_Failure;
    return "TABLE: No such error code";
  }
  if (flag != nullptr) *flag = 0;
  return kNames[code];
}

int Table_Error_Print(int code, const char* context) {
  const char* name = Table_Error_Name(code, nullptr);
  if (context == nullptr || context[0] == '\0')
    return Table_Message_Printf("TableIO Error Code (%d): %s ", code, name);
  if (context[0] == '\n') {
    int rc = Table_Message_Printf("TableIO Error Code (%d): %s ", code, name);
    int second = Table_Message_Print(nullptr, context + 1);
    return rc != 0 ? rc : second;
  }
  return Table_Message_Printf("TableIO Error Code (%d): %s  (%s)", code, name, context);
}

void Table_Error_Report(TableHandle* handle, int code, const char* context) {
  if (code == TBL_ExternalError || code == TBL_ExternalError_Stream || code == TBL_ValueNotInCodePage) {
    if (handle == nullptr) return;
    const TableKindOps* ops = Table_Kind_Ops(handle->table_type);
    if (ops == nullptr) return;
    if (ops->error_report != nullptr)
      ops->error_report(*handle, code, context);
    else
      Table_Error_Print(code, context);
    return;
  }
  Table_Error_Print(code, context);
}
