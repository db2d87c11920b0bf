// One conversion of vak2rows: the output opened or created, the input
// server table opened, the conversion map built, the output emptied (init)
// or created (create), the records copied, committed, and on a failure of
// init or append the output rolled back. Both tables are closed on every
// path.
//
// Only the end of the input ends the copy as a success: a failed read or
// write fails the conversion. A record whose value cannot be read, converted
// or set is reported and skipped.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client/instance.h"
#include "rows/server.h"
#include "rows/vak2rows.h"
#include "svrsys/text.h"
#include "tabio/util.h"

namespace {

// A value as a refusal shows it: a number as the fewest digits that read
// back as it, a text quoted (its first 60 bytes), a date as YYYY-MM-DD.
std::string value_text(const TableValue& v) {
  if (v.null_ind == 1) return "NULL";
  switch (v.type) {
    case TBL_SMALLINT:
      return std::to_string(v.small);
    case TBL_INTEGER:
      return std::to_string(v.integer);
    case TBL_FLOAT:
      return vak::number_text(v.flt);
    case TBL_DOUBLE:
      return vak::number_text(v.dbl);
    case TBL_STRING: {
      std::string quoted(1, '"');
      quoted.append(v.text, 0, 60).append(v.text.size() > 60 ? "...\"" : "\"");
      return quoted;
    }
    case TBL_DATE:
      return vak::format("%04d-%02d-%02d", v.date.tm_year + 1900, v.date.tm_mon + 1, v.date.tm_mday);
    case TBL_LOGICAL:
      return v.logical == 0 ? "false" : v.logical == 1 ? "true" : "unknown";
    default:
      return vak::format("%zu bytes", v.blob.bytes.size());
  }
}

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

struct ConnectionFree {
  void operator()(VK_CONNECTION* connection) const { VK_connection_free(connection); }
};
using ConnectionPtr = std::unique_ptr<VK_CONNECTION, ConnectionFree>;

// A connection like the program's own, or none.
ConnectionPtr second_connection(const Vak2rowsOptions& options) {
  VK_ERROR error{};
  VK_CONNECTION* connection = nullptr;
  if (VK_connection_create(options.server.c_str(), options.instance.c_str(), options.database.c_str(),
                           options.user.c_str(), options.password.c_str(), &error, &connection) != 0)
    return nullptr;
  return ConnectionPtr(connection);
}

// Whether two server table names may name the same table: the same name
// without the owner, whatever the case.
bool same_table_name(const std::string& a, const std::string& b) {
  const std::size_t da = a.rfind('.'), db = b.rfind('.');
  const std::string name_a = da == std::string::npos ? a : a.substr(da + 1);
  const std::string name_b = db == std::string::npos ? b : b.substr(db + 1);
  return util_strcasecmp(name_a.c_str(), name_b.c_str()) == 0;
}

// Whether a column is a fixed-width server text, whose values the database
// pads with blanks: the padding is no part of a value copied into a varying
// text.
bool pads_blanks(const ColDef& def) {
  const DeclaredType& d = def.declared;
  return def.type == TBL_STRING && d.type == TBL_STRING && d.digits == VK_STRING_BLANK_PADDED &&
         def.width == d.described_width && d.described_type == TBL_STRING;
}

// One record as it was read: its number and, per copied column, the value
// and the code its get answered.
struct ReadRow {
  int number = 0;
  std::vector<TableValue> values;
  std::vector<int> codes;
};

// The records of the input in the order they are read. With read-ahead a
// thread of its own reads them (record reads and value gets, nothing else
// of the input) into batches, a few batches ahead of the copy, while the
// copy converts and writes; without, each record is read when it is asked
// for. Either way the copy sees the same records, values and codes, and
// everything is reported by the copy's thread in record order. The input
// handle and record belong to the reader until it has stopped: at the end
// of the input, at a failed read (the last thing it hands over), or when the
// reader is destroyed.
class RowReader {
 public:
  RowReader(TableHandle* input, TableRecord* record, std::vector<int> columns, bool ahead)
      : input_(input), record_(record), columns_(std::move(columns)) {
    const std::size_t batches = ahead ? kBatches : 1;
    for (std::size_t b = 0; b < batches; ++b) {
      auto batch = std::make_unique<Batch>();
      batch->rows.resize(ahead ? kBatchRows : 1);
      for (ReadRow& row : batch->rows) {
        row.values.resize(columns_.size());
        row.codes.resize(columns_.size());
      }
      free_.push_back(std::move(batch));
    }
    if (!ahead) return;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the records are read as they are asked for.
    }
  }
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;
  ~RowReader() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The next record in *row: TBL_Success, TBL_EndOfFile, or the code of a
  // failed read (*row then holds the number of the record it failed on).
  int next(const ReadRow** row) {
    if (current_ && at_ < current_->count) {
      *row = &current_->rows[at_++];
      return TBL_Success;
    }
    if (current_ && current_->end != TBL_Success) {
      *row = &current_->end_row;
      return current_->end;
    }
    if (!thread_.joinable()) {
      if (!current_) {
        current_ = std::move(free_.front());
        free_.pop_front();
      }
      fill(*current_);
    } else {
      std::unique_lock<std::mutex> lock(mutex_);
      if (current_) free_.push_back(std::move(current_));
      changed_.notify_all();
      changed_.wait(lock, [this] { return !full_.empty(); });
      current_ = std::move(full_.front());
      full_.pop_front();
    }
    at_ = 0;
    return next(row);
  }

 private:
  static constexpr std::size_t kBatchRows = 256;
  static constexpr std::size_t kBatches = 4;
  // A batch is handed over once its texts and BLOBs reach this many bytes,
  // so large values keep few of them in memory at a time.
  static constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
  // A value's room beyond this is given back before the value is reused.
  static constexpr std::size_t kKeptRoom = 4096;

  struct Batch {
    std::vector<ReadRow> rows;  // their values keep their room from batch to batch
    std::size_t count = 0;      // rows read into it
    int end = TBL_Success;      // after them: more to come, the end, or a failed read
    ReadRow end_row;            // the number of the failed read
  };

  // Reads records into the batch until it is full (in rows or bytes), the
  // input ends or a read fails.
  void fill(Batch& batch) {
    batch.count = 0;
    batch.end = TBL_Success;
    std::size_t bytes = 0;
    while (batch.count < batch.rows.size() && bytes < kBatchBytes) {
      ReadRow& row = batch.rows[batch.count];
      int number = 0;
      const int rc = Table_Record_Read(input_, &number, record_);
      if (rc != TBL_Success) {
        batch.end = rc;
        batch.end_row.number = number;
        return;
      }
      row.number = number;
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        TableValue& value = row.values[i];
        if (value.text.capacity() > kKeptRoom) std::string().swap(value.text);
        if (value.blob.bytes.capacity() > kKeptRoom) std::vector<std::uint8_t>().swap(value.blob.bytes);
        row.codes[i] = Table_Value_Get(record_, columns_[i], &value);
        bytes += value.text.size() + value.blob.bytes.size();
      }
      ++batch.count;
    }
  }

  void run() {
    for (;;) {
      std::unique_ptr<Batch> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
        if (stop_) return;
        batch = std::move(free_.front());
        free_.pop_front();
      }
      fill(*batch);
      const bool last = batch->end != TBL_Success;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        full_.push_back(std::move(batch));
      }
      changed_.notify_all();
      if (last) return;
    }
  }

  TableHandle* input_;
  TableRecord* record_;
  const std::vector<int> columns_;
  std::unique_ptr<Batch> current_;  // the batch the copy takes its records from
  std::size_t at_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> free_;  // batches to read into
  std::deque<std::unique_ptr<Batch>> full_;  // batches read, in order
  bool stop_ = false;
  std::thread thread_;
};

// "Record <n>", and for a dBASE or INFO output the file it goes to.
std::string record_named(int number, const TableHandle* output, bool server_out) {
  if (server_out) return vak::format("Record %d", number);
  return vak::format("Record %d of \"%s\"", number, output->name.c_str());
}

}  // namespace

int rows2rows_copy_records(TableHandle* input, TableHandle* output, TableRecord* in_record,
                           TableRecord* out_record, const ConvMap& map, int operation, int* processed,
                           int* written, bool read_ahead) {
  TableInfo out_info;
  int rc = Table_Info_Get(output, &out_info);
  if (rc != TBL_Success && rc != TBL_NoAttributes)
    Table_Error_Report(output, rc, "\nError in output table metadata.");
  *processed = 0;
  *written = 0;
  const bool server_in = in_record->table_type == TABLE_SERVER;
  const bool server_out = out_record->table_type == TABLE_SERVER;
  std::vector<int> source_columns;
  for (int i = 0; i < map.count(); ++i)
    source_columns.push_back(server_in ? i + 1 : map.source_index[static_cast<std::size_t>(i)]);
  RowReader reader(input, in_record, source_columns, read_ahead);
  TableValue out_value;
  int write_number = 0;
  for (;;) {
    const ReadRow* row = nullptr;
    rc = reader.next(&row);
    if (rc == TBL_EndOfFile) return TBL_Success;
    if (rc != TBL_Success) {
      // The reader has stopped: the handle is this thread's again. The
      // record that failed is the one after those processed.
      Table_Error_Report(
          input, rc, format("\nError in reading input record %s.", std::to_string(*processed + 1)).c_str());
      return rc;
    }
    const int number = row->number;
    ++*processed;
    bool skip = false;
    for (int i = 0; i < map.count() && !skip; ++i) {
      const std::size_t m = static_cast<std::size_t>(i);
      const int source_column = source_columns[m];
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
      const TableValue& in_value = row->values[m];
      rc = row->codes[m];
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
        // A value's code names no failure of the client library: the
        // report needs nothing of the handle the reader may be using.
        Table_Error_Print(rc, line);
        skip = true;
        break;
      }
      rc = Table_Value_Convert(*target_def, &out_value, in_value);
      if (rc != TBL_Success) {
        const std::string line = vak::format(
            "\n%s: Error converting column value from column \"%s\" to \"%s\". Skipping record.",
            record_named(*processed, output, server_out).c_str(), source_def.name, target_def->name);
        Table_Error_Report(output, rc, line.c_str());
        skip = true;
        break;
      }
      if (as_null) out_value.null_ind = 1;
      if (server_out && pads_blanks(source_def) && !pads_blanks(*target_def))
        out_value.text.erase(out_value.text.find_last_not_of(' ') + 1);
      rc = Table_Value_Set(out_record, target_column, out_value);
      if (rc != TBL_Success) {
        const std::string line =
            vak::format("\n%s: Error in setting column \"%s\". Skipping record. Its value: %s",
                        record_named(*processed, output, server_out).c_str(), source_def.name,
                        value_text(in_value).c_str());
        Table_Error_Report(output, rc, line.c_str());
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

  // The input is read ahead, on a thread of its own, while the copy writes.
  // A server output keeps the program's connection to itself: the input
  // then gets a connection of its own, and without one (or for init, whose
  // deletion holds its table until the commit, or when the output may be
  // the input) the records are read in turn with the writes.
  VK_CONNECTION* read_connection = connection;
  const ConnectionPtr own_connection =
      options->input_type == TABLE_SERVER && options->output_type == TABLE_SERVER &&
              operation != CONV_OP_INIT && !same_table_name(input_name, output_name)
          ? second_connection(*options)
          : nullptr;
  if (own_connection) read_connection = own_connection.get();
  const bool read_ahead = options->input_type == TABLE_SERVER && read_connection != nullptr &&
                          (options->output_type != TABLE_SERVER || read_connection != connection);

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

    rc = Table_Handle_Alloc(&input, options->input_type, read_connection);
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
                                processed, &written, read_ahead);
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
