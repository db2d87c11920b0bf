// One conversion of vak2rows: the output opened or created, the input
// server table opened, the conversion map built, the output emptied (init)
// or created (create), the records copied, committed, and on a failure of
// init or append the output rolled back. Both tables are closed on every
// path.
//
// Only the end of the input ends the copy as a success: a failed read or
// write fails the conversion. A record whose value cannot be read, converted
// or set is reported and skipped.
#include <cstdio>
#include <string>

#include "client/instance.h"
#include "rows/server.h"
#include "rows/vak2rows.h"
#include "tabio/util.h"

namespace {

const char* operation_name(int operation) {
  switch (operation) {
    case CONV_OP_CREATE:
      return "CREATE";
    case CONV_OP_INIT:
      return "INIT";
    case CONV_OP_APPEND:
      return "APPEND";
    default:
      return "UNKNOWN";
  }
}

std::string format(const char* pattern, const std::string& a = {}, const std::string& b = {}) {
  const int n = std::snprintf(nullptr, 0, pattern, a.c_str(), b.c_str());
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
  std::snprintf(out.data(), out.size(), pattern, a.c_str(), b.c_str());
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return out;
}

void inform(const std::string& text) { util_inform(text.c_str(), -1); }

}  // namespace

int rows2rows_copy_records(TableHandle* input, TableHandle* output, TableRecord* in_record,
                           TableRecord* out_record, const ConvMap& map, int operation, int* processed,
                           int* written) {
  TableInfo out_info;
  int rc = Table_Info_Get(output, &out_info);
  if (rc != TBL_Success && rc != TBL_NoAttributes)
    Table_Error_Report(output, rc, "\nError in output table metadata.");
  *processed = 0;
  *written = 0;
  const bool server_in = in_record->table_type == TABLE_SERVER;
  const bool server_out = out_record->table_type == TABLE_SERVER;
  TableValue in_value, out_value;
  int write_number = 0;
  for (;;) {
    int number = 0;
    rc = Table_Record_Read(input, &number, in_record);
    if (rc == TBL_EndOfFile) return TBL_Success;
    if (rc != TBL_Success) {
      Table_Error_Report(input, rc,
                         format("\nError in reading input record %s.", std::to_string(number)).c_str());
      return rc;
    }
    ++*processed;
    bool skip = false;
    for (int i = 0; i < map.count() && !skip; ++i) {
      const std::size_t m = static_cast<std::size_t>(i);
      const int source_column = server_in ? i + 1 : map.source_index[m];
      const ColDef& source_def = server_in
                                     ? map.source.defs[m]
                                     : in_record->columns.defs[static_cast<std::size_t>(source_column - 1)];
      const int target_column = server_out ? i + 1 : map.target_index[m];
      const ColDef* target_def = nullptr;
      if (server_out)
        target_def = operation == CONV_OP_CREATE
                         ? &map.target.defs[m]
                         : &out_info.columns.defs[static_cast<std::size_t>(map.target_index[m] - 1)];
      else
        target_def = &out_record->columns.defs[static_cast<std::size_t>(target_column - 1)];

      bool as_null = false;
      rc = Table_Value_Get(in_record, source_column, &in_value);
      if (rc == TBL_ValueDecodeFailure || rc == TBL_ValueOverflow) {
        as_null = true;
        char line[160];
        std::snprintf(line, sizeof line, "Input rec %d: Error in reading column \"%s\", set to NULL", number,
                      source_def.name);
        util_inform(line, -1);
      } else if (rc != TBL_Success && rc != TBL_ValueIsNull) {
        char line[160];
        std::snprintf(line, sizeof line, "\nInput rec %d: Error in reading column \"%s\". Skipping record.",
                      number, source_def.name);
        Table_Error_Report(input, rc, line);
        skip = true;
        break;
      }
      rc = Table_Value_Convert(*target_def, &out_value, in_value);
      if (rc != TBL_Success) {
        char line[200];
        std::snprintf(
            line, sizeof line,
            "\nRecord %d: Error converting column value from column \"%s\" to \"%s\". Skipping record.",
            *processed, source_def.name, target_def->name);
        Table_Error_Report(output, rc, line);
        skip = true;
        break;
      }
      if (as_null) out_value.null_ind = 1;
      rc = Table_Value_Set(out_record, target_column, out_value);
      if (rc != TBL_Success) {
        char line[160];
        std::snprintf(line, sizeof line, "\nRecord %d: Error in setting column \"%s\". Skipping record.",
                      *processed, source_def.name);
        Table_Error_Report(output, rc, line);
        skip = true;
      }
    }
    if (skip) continue;
    int number_out = write_number + 1;
    rc = Table_Record_Write(output, &number_out, out_record);
    if (rc != TBL_Success) {
      char line[80];
      std::snprintf(line, sizeof line, "\nError in writing out record %d.", write_number + 1);
      Table_Error_Report(output, rc, line);
      return rc;
    }
    write_number = number_out;
    ++*written;
  }
}

int rows2rows_convert(VK_CONNECTION* connection, Vak2rowsOptions* options, int* processed, int* stored) {
  *processed = 0;
  *stored = 0;
  int failure = 0;
  ConvMap map;
  const int operation = options->operation;
  const bool rolls_back = operation == CONV_OP_INIT || operation == CONV_OP_APPEND;
  std::string input_name = options->input_name;
  std::string output_name = options->output_name;
  const std::string in_type = Table_Type_Name(options->input_type);
  const std::string out_type = Table_Type_Name(options->output_type);
  TableHandlePtr output, input;
  TableRecordPtr in_record, out_record;
  int written = 0;
  bool created = false;           // the output was created by this run
  bool nothing_selected = false;  // init or append read no record at all

  Table_Message_SetOutput(TABLE_OUTPUT_STREAM, stdout);
  Table_Message_Printf("%s: Converting %s table \"%s\" into %s table \"%s\".", operation_name(operation),
                       in_type.c_str(), input_name.c_str(), out_type.c_str(), output_name.c_str());

  int dbms_id = -1;
  int commit_interval = 0;
  {
    instance_config_report config{};
    const int status = VK_instance_configuration(options->server.c_str(), options->instance.c_str(), &config);
    if (status == 0) {
      dbms_id = config.dbms_id;
      commit_interval = config.parameters[12];
    } else {
      ServerTable_Connection_ErrorReport(connection, status, "Unable to get VAK instance configuration.");
    }
  }
  if (options->commit_interval >= 0) commit_interval = options->commit_interval;

  // The steps below leave by `break` to the clean-up.
  do {
    int rc = Table_Handle_Alloc(&output, options->output_type, connection);
    if (rc != TBL_Success) {
      Table_Error_Report(output.get(), rc,
                         format("\nError create handle for output %s table.", out_type).c_str());
      if (!output) {
        failure = rc;
        break;
      }
    }
    rc = Table_Open(output.get(), output_name.c_str(), 2);
    Table_Name_Get(output.get(), &output_name);
    if (rc == TBL_Success) {
      if (operation == CONV_OP_CREATE) {
        inform(format("%s table \"%s\" already exists.\n", out_type, output_name));
        failure = TBL_TableAlreadyExists;
        break;
      }
    } else if (rc == TBL_TableNotExist) {
      if (operation != CONV_OP_CREATE) {
        inform(format("%s table \"%s\" not found.", out_type, output_name));
        failure = rc;
        break;
      }
    } else if (rc == TBL_NoPermissions) {
      inform(format("Insufficent access rights to %s table %s.", out_type, output_name));
      failure = rc;
      break;
    } else {
      Table_Error_Report(output.get(), rc,
                         format("\nUnable to examine %s table \"%s\".", out_type, output_name).c_str());
      failure = rc;
      break;
    }
    Table_Dbms_Set(output.get(), dbms_id);
    Table_Verbose_Set(output.get(), options->verbose);
    TableInfo out_info;
    rc = Table_Info_Get(output.get(), &out_info);
    if (rc != TBL_Success && rc != TBL_NoAttributes)
      Table_Error_Report(output.get(), rc,
                         format("\nError in output \"%s\" table metadata.", output_name).c_str());

    rc = Table_Handle_Alloc(&input, options->input_type, connection);
    if (rc != TBL_Success) {
      Table_Error_Report(input.get(), rc,
                         format("\nError create handle for input %s table.", in_type).c_str());
      failure = rc;
      break;
    }
    rc = Table_Open(input.get(), input_name.c_str(), 1);
    if (rc != TBL_Success) {
      Table_Error_Report(input.get(), rc, format("\nError opening input table \"%s\".", input_name).c_str());
      failure = rc;
      break;
    }
    TableInfo in_info;
    rc = Table_Info_Get(input.get(), &in_info);
    if (rc != TBL_Success) {
      Table_Error_Report(input.get(), rc,
                         format("\nError in input \"%s\" table metadata.", input_name).c_str());
      failure = rc;
      break;
    }

    const TableConvList* list =
        options->attribute_mode == 4 && options->conv_list.count > 0 ? &options->conv_list : nullptr;
    rc = Table_ConvMap_Build(&map, operation, input.get(), output.get(), list);
    if (rc != TBL_Success) {
      if (rc == TBL_TypeMismatch) {
        inform("Column type not compatible.");
      } else if (rc == TBL_NoSuchColumn) {
        inform("Column not found.");
      } else if (rc == TBL_UnsupportedType) {
        inform("Column type not supported.");
      } else {
        if (rc == TBL_ValueOverflow)
          inform("Value may be larger than specified precision allows.");
        else
          Table_Error_Print(rc, nullptr);
        inform(format("Error converting Col_Def from %s into %s table.", in_type, out_type));
      }
      // Nothing was written: the conversion fails without a rollback.
      failure = -rc;
      break;
    }
    if (options->verbose != 0) {
      rc = Table_ConvMap_List(map);
      if (rc != TBL_Success) Table_Error_Print(rc, "\nError in Table_ConvMap_List().");
    }

    if (operation == CONV_OP_INIT) {
      rc = Table_Truncate(output.get());
      if (rc != TBL_Success) {
        Table_Error_Report(output.get(), rc,
                           format("\nUnable to delete existing records from \"%s\".", output_name).c_str());
        failure = rc;
        break;
      }
    }
    if (operation == CONV_OP_CREATE) {
      rc = Table_Create(output.get(), output_name.c_str(), map.target, options->keyword.c_str());
      if (rc != TBL_Success) {
        failure = rc;
        if (rc == TBL_InvalidConfigKeyword) {
          inform(format("Configuration keyword \"%s\" not found in the vorede.vak file.", options->keyword));
        } else if (rc == TBL_BadColumnCount) {
          inform(format("Exceeded max columns per table allowed. Input %s columns.",
                        std::to_string(map.target.count())));
        } else if (rc == TBL_BadColumnDef) {
          Table_Error_Report(
              output.get(), rc,
              format("\nCheck for invalid column definition for %s or your local environment.", out_type)
                  .c_str());
          if (options->verbose == 0) Table_ColInfo_List(&map.target);
        } else {
          Table_Error_Report(output.get(), rc,
                             format("\nNot able to create table \"%s\".", output_name).c_str());
        }
        break;
      }
      created = true;
    }
    rc = Table_Info_Get(output.get(), &out_info);
    if (rc != TBL_Success) {
      Table_Error_Report(output.get(), rc,
                         format("\nError in output \"%s\" table metadata.", output_name).c_str());
      failure = rc;
      break;
    }

    int count = 0;
    std::vector<std::string> names;
    if (options->input_type == TABLE_SERVER) {
      rc = Table_ColNames_Get(map.source, &count, &names);
      if (rc != TBL_Success) {
        Table_Error_Report(input.get(), rc, "\nError in get column names list. ");
        failure = rc;
        break;
      }
    }
    in_record = Table_Record_Alloc(input.get(), count, names);
    Table_ColNames_Free(count, &names);
    if (!in_record) {
      inform(format("\nError in record alloc for input table \"%s\".", input_name));
      failure = TBL_InsufficientMemory;
      break;
    }
    count = 0;
    if (options->output_type == TABLE_SERVER) {
      rc = Table_ColNames_Get(map.target, &count, &names);
      if (rc != TBL_Success) {
        Table_Error_Report(output.get(), rc, "\nError in get column names list. ");
        failure = rc;
        break;
      }
    }
    out_record = Table_Record_Alloc(output.get(), count, names);
    Table_ColNames_Free(count, &names);
    if (!out_record) {
      inform(format("\nError in record alloc for output table \"%s\".", output_name));
      failure = TBL_InsufficientMemory;
      break;
    }

    const char* where = options->where ? options->where->c_str() : nullptr;
    rc = Table_Read_Start(input.get(), in_record.get(), where);
    if (rc != TBL_Success) {
      Table_Error_Report(input.get(), rc, "\nRead: Error in start tranaction or create stream.");
      failure = rc;
      break;
    }
    rc = Table_Write_Start(output.get(), out_record.get(), commit_interval, options->buffered);
    if (rc != TBL_Success) {
      Table_Error_Report(output.get(), rc, "\nWrite: Error in start tranaction or create stream.");
      failure = rc;
      break;
    }

    rc = rows2rows_copy_records(input.get(), output.get(), in_record.get(), out_record.get(), map, operation,
                                processed, &written);
    if (rc != TBL_Success) {
      failure = rc;
      Table_Info_Get(output.get(), &out_info);
      *stored = out_info.records_written;
      break;
    }
    rc = Table_Write_Stop(output.get());
    if (rc != TBL_Success) {
      Table_Error_Report(output.get(), rc, "\nWrite: Error in stop tranaction or stream.");
      failure = TBL_Failure;
      Table_Info_Get(output.get(), &out_info);
      *stored = out_info.records_written;
      break;
    }
    if (written == 0 && rolls_back) {
      // Nothing to add: the output is put back as it was (init's deletion
      // too, where the output can undo it). Nothing read at all is no
      // failure of the run.
      failure = TBL_Failure;
      nothing_selected = *processed == 0;
      break;
    }
    rc = Table_Info_Get(output.get(), &out_info);
    if (rc != TBL_Success && rc != TBL_NoAttributes) {
      Table_Error_Report(output.get(), rc,
                         format("\nError in output \"%s\" table metadata.", output_name).c_str());
      failure = rc;
      break;
    }
    // dBASE and INFO outputs count their records as they write them.
    *stored = options->output_type == TABLE_SERVER ? out_info.records_written : written;
  } while (false);

  Table_ConvMap_Free(&map);
  Table_Record_Free(in_record);
  Table_Record_Free(out_record);
  if (output) {
    if (failure > 0 && rolls_back) {
      Table_Message_Printf("\nRollback output table \"%s\".", output_name.c_str());
      const int rc = Table_Rollback(output.get());
      if (rc != TBL_Success && rc != TBL_TableNotExist)
        Table_Error_Report(output.get(), rc,
                           format("\nError in rollback output table \"%s\".", output_name).c_str());
      // A file is put back whole; a server table keeps what its commit
      // points committed.
      if (options->output_type != TABLE_SERVER) *stored = 0;
    }
    if (failure != 0 && created) {
      // A create that failed takes back what it made: the new table goes,
      // with the rows that commit points had already committed.
      Table_Rollback(output.get());
      const int rc = Table_Drop(output.get());
      if (rc == TBL_Success) {
        Table_Message_Printf("\nRemoved output table \"%s\", which this run created.", output_name.c_str());
        *stored = 0;
      } else {
        Table_Error_Report(output.get(), rc,
                           format("\nOutput table \"%s\", which this run created, is left with what was "
                                  "stored in it; delete it before running create again.",
                                  output_name)
                               .c_str());
      }
    }
    const int rc = Table_Close(output);
    if (rc != TBL_Success)
      Table_Error_Report(output.get(), rc,
                         format("\nError in closing output table \"%s\".", output_name).c_str());
  }
  if (input) {
    const int rc = Table_Close(input);
    if (rc != TBL_Success)
      Table_Error_Report(input.get(), rc,
                         format("\nError in closing input table \"%s\".", input_name).c_str());
  }
  // Nothing selected for init or append is no failure: the output stays as
  // it was. A failed commit is a failure, whatever was read.
  if (nothing_selected) return TBL_Success;
  return failure < 0 ? -failure : failure;
}
