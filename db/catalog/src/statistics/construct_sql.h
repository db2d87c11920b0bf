// Pieces of the statements that read a client's query construct: its where
// clause, its table entries and a log file's restriction. Not exported.
#pragma once

#include <string>

struct db_connection;
struct LOGFILE;
struct VK_SQL_CONSTRUCT;

namespace dbcatalog {

// The construct's where clause body (db_where_body; empty without a
// construct): 0, or -42 when it is more than one statement.
int construct_where(const VK_SQL_CONSTRUCT* construct, std::string* where);

// A construct entry "name [[AS] alias]" (dbcore/table_text.h) as SQL
// ("owner.table [alias]") with the name part as the construct gives it.
// 0; -322; -162.
int construct_table_entry(db_connection* connection, const char* entry, std::string* name_part,
                          std::string* sql);

// What a log file adds to a statement: the FROM entry of its distinct ids
// ("(SELECT DISTINCT vak_row_id FROM <owner>.<owner>_vak_logfile_data WHERE
// logfile_data_id = <data id>) LF_") and the row-id column of its
// registration's table ("owner.table.column"). 0; -322; -162.
int logfile_from_entry(db_connection* connection, const LOGFILE& logfile, std::string* from_entry,
                       std::string* registration_rowid);

// The row-id reference of a log file's restriction when its registration's
// table is read through a versioned item: the item's alias and the
// registration's row-id column. Unchanged when the table has no item.
void versioned_log_rowid(db_connection* connection, const LOGFILE& logfile, const std::string& table_name,
                         const std::string* item, std::string* registration_rowid);

}  // namespace dbcatalog
