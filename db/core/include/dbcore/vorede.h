// The VOREDE configuration: keywords whose rows give the storage clauses
// appended to CREATE TABLE and CREATE INDEX statements, their reading and
// resolution (with the DEFAULTS and LOGFILE_DEFAULTS fallbacks) and the
// insert of one row.
//
// A keyword's own row adds 100 to a record's hit count, a fallback row 1:
// callers refuse a non-empty keyword whose count stays below 100 and append
// a slot's string only when the count is at least 100 and the string is not
// empty.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct db_connection;
struct vorede_system_params;

// The rows read by db_vorede_select, parallel and in reading order; the
// configuration strings without trailing blanks, tabs and newlines.
struct vorede_rows {
  std::vector<std::string> keywords;
  std::vector<std::string> parameter_names;
  std::vector<std::string> config_strings;
  int32_t count = 0;
};

// Table storage of one keyword (slots below).
struct vorede_params {
  int16_t hit_count = 0;
  char a_tblsp[128] = {};
  char a_ix_tblsp[128] = {};
  char a_sblob_dbs[128] = {};
  int16_t a_cluster = 0;
  int32_t a_init = 0;
  int32_t a_next = 0;
  int32_t a_ix_fill = 0;
  int32_t a_lock_row = 0;
  char config[25][2048] = {};
};

enum vorede_param_slot : int {
  VOREDE_P_B_STORAGE = 0,
  VOREDE_P_B_INDEX_ROWID,
  VOREDE_P_B_INDEX_USER,
  VOREDE_P_B_INDEX_1,
  VOREDE_P_B_RTREE,
  VOREDE_P_A_STORAGE,
  VOREDE_P_A_INDEX_ROWID,
  VOREDE_P_A_INDEX_STATEID,
  VOREDE_P_A_INDEX_USER,
  VOREDE_P_A_INDEX_1,
  VOREDE_P_A_INDEX_2,
  VOREDE_P_A_RTREE,
  VOREDE_P_D_STORAGE,
  VOREDE_P_D_INDEX_STATE_ROWID,
  VOREDE_P_D_INDEX_DELETED_AT,
  VOREDE_P_D_INDEX_1,
  VOREDE_P_D_INDEX_2,
  VOREDE_P_S_STORAGE,
  VOREDE_P_STATES_TABLE,
  VOREDE_P_STATES_INDEX,
  VOREDE_P_STATE_LINEAGES_TABLE,
  VOREDE_P_VERSIONS_TABLE,
  VOREDE_P_VERSIONS_INDEX,
  VOREDE_P_MVTABLES_MODIFIED_TABLE,
  VOREDE_P_MVTABLES_MODIFIED_INDEX,
};

// Log-file storage: LF_STORAGE, LF_INDEXES, LD_STORAGE, LD_INDEX_DATA_ID,
// LD_INDEX_ROWID, LD_INDEX_1, LD_INDEX_2.
struct vorede_logfile_params {
  int16_t hit_count = 0;
  char config[7][2048] = {};
};

// Raster storage: RAS_STORAGE, RAS_INDEX_ID, RAS_INDEX_1, BND_STORAGE,
// BND_INDEX_ID, BND_INDEX_COMPOSITE, BND_INDEX_1, BND_INDEX_2, AUX_STORAGE,
// AUX_INDEX_COMPOSITE, AUX_INDEX_1, BLK_STORAGE, BLK_INDEX_COMPOSITE,
// BLK_INDEX_1.
struct vorede_raster_params {
  char config[14][2048] = {};
};

// The row whose insert failed.
struct vorede_failed_row {
  char keyword[32] = {};
  char parameter_name[32] = {};
  char config_string[2048] = {};
};

// Mode 2: every row by keyword; mode 0: the keyword's rows (folded to upper
// case, 32 characters at most); other modes: the keyword's rows and those
// of the second keyword (as given). Keywords are bound, never spliced into
// the statement. 0 (also without rows), -51 with the error kept.
int db_vorede_select(db_connection* connection, const char* keyword, const char* second_keyword,
                     vorede_rows* out, int mode);
// Table-storage resolution with the DEFAULTS fallback (an empty keyword
// reads DEFAULTS). 0 or the reader's failure.
int db_read_storage_config(db_connection* connection, vorede_params* out, const char* keyword);
// The same for log files, with LOGFILE_DEFAULTS.
int db_read_logfile_storage_config(db_connection* connection, vorede_logfile_params* out,
                                   const char* keyword);
// Raster storage: -65 for a missing argument, -313 for a keyword without
// rows of its own (DEFAULTS itself excepted when it has none).
int db_read_raster_storage_config(db_connection* connection, vorede_raster_params* out, const char* keyword);
// Removes trailing blanks, tabs and newlines in place.
void db_trim_trailing_blanks(char* text);
// Inserts one row through insert_vorede, keyword and parameter name folded
// to upper case in place (32 characters at most). A row that exists is kept
// and is no failure. 0; the routine's status as a system code (-25 for a
// user other than the administrator) or -51; the failed row is filled on a
// failure. Runs in the connection's transaction (no commit).
int db_vorede_insert_row(db_connection* connection, char* keyword, char* parameter_name,
                         const char* config_string, vorede_failed_row* failed);

// ---- The vorede file ---------------------------------------------------------
//
// Blocks: a header "##KEYWORD" (after leading blanks; "###" is no header),
// parameter lines "NAME value" ("#" starts a comment), and a line whose
// first word begins with END (or is end in any case). Values of the 50
// current names may be quoted and then continue over following lines.

// 1 for the 50 current parameter names (written quoted), else 0.
int db_vorede_quoted_parameter(const char* name);
// 1 for the current names, the eight older names and END, else 0.
int db_vorede_known_parameter(const char* word);
// The next line whose first word is not empty (comment cut, leading blanks
// removed) into line (2,112 bytes) and its first word into word (32
// bytes). 0, or -4 at the end of the file.
int db_vorede_next_line(char* line, char* word, std::FILE* file);
// Reads the body of the block of keyword whose first line is already in
// line (2,112 bytes) into the three records, each recorded parameter
// adding 100 to params' hit count; with only_records 0 also appends the
// parameters to rows. 0.
int db_read_voredeFile_paramsForAKeyword(std::FILE* file, vorede_params* params,
                                         vorede_logfile_params* logfile, vorede_raster_params* raster,
                                         int only_records, const char* keyword, vorede_rows* rows,
                                         char* line);
// 0 when a client may name this file of the home's etc folder: the
// administrator's connection (null: the server's own call), a bare name of
// letters, digits, ".", "_" and "-", and none of the instance's own files
// (dbinit.vak, services.vak, portierd.defs). Else -25 or -66.
int db_vorede_file_name_check(db_connection* connection, const char* file_name);
// Writes the table to <VAKHOME>/etc/<file_name> (mode 0600, a link is not
// followed). 0; -287 without VAKHOME or when the file cannot be written;
// -25 or -66 for a refused name; the table read's failure.
int db_copy_vorede_TableToFile(db_connection* connection, const char* file_name);
// The export of the VOREDE table for an administrative client: as
// db_copy_vorede_TableToFile.
int DB_instance_export_vorede(db_connection* connection, const char* file_name);

// ---- Default rows ------------------------------------------------------------

// How many rows every instance has (123, in 17 keyword groups).
int db_vorede_default_row_count();
// Inserts each default row whose group flag (17, in group order) and row
// flag (one per row, in table order) are clear, with a warning naming the
// source (the file's name, or "VOREDE"); null flags count as clear. Tables
// get no clause, indexes "WITH (fillfactor = 90)". Neither commits nor
// rolls back. 0 or the failing insert's code (the failed row filled).
int S_insert_voredeTab_defaults_data(db_connection* connection, const char* source,
                                     const int32_t* group_flags, vorede_failed_row* failed,
                                     const int32_t* param_flags);
// The row of the default table for (keyword, parameter), or -1.
int db_vorede_default_row_index(const char* keyword, const char* parameter);
// The group flags (17) from the row flags (123): 1 when every row of the group is marked.
void db_vorede_default_groups(const int32_t* param_flags, int32_t* group_flags);

// ---- Loading the file ----------------------------------------------------------

// Inserts one block's rows: texts under their own keyword, storage rows
// under the block's keyword from their current or older names; storage
// text that is not PostgreSQL's (WITH (...), TABLESPACE name) and the
// older storage fields are dropped with a warning. Marks the default rows
// supplied. 0 or the failing insert's code.
int S_insert_voredeTab_data(db_connection* connection, const vorede_rows& rows, const vorede_params& params,
                            const vorede_logfile_params& logfile, const vorede_raster_params& raster,
                            vorede_failed_row* failed, int32_t* param_flags);
// Loads <VAKHOME>/etc/<file_name> into the table in the connection's
// transaction, completes the default rows and commits. 0; -287 without
// VAKHOME or file (reload 1: rolled back, the table as it was; reload 0:
// the default rows inserted and committed); -51 after a rollback when an
// insert fails (the failed row filled); -25 / -66 for a refused name.
int db_copy_vorede_FileToTable(db_connection* connection, const char* file_name, vorede_failed_row* failed,
                               int reload);
int DB_instance_load_vorede_table(db_connection* connection, const char* file_name, vorede_failed_row* failed,
                                  int reload);
// The import for an administrative client: empties the table (creating it
// when missing) and loads the file, all in one transaction. 0, the load's
// code, or the emptying's status as a system code.
int DB_instance_import_vorede(db_connection* connection, const char* file_name, vorede_failed_row* failed);
// Storage text this server passes to PostgreSQL: nothing, a WITH (...)
// list, a TABLESPACE name, or both.
bool db_vorede_postgres_storage(const std::string& value);

// ---- Older tables and the system tables' storage -------------------------------

// Brings the table of an older installation to the current parameter names
// and completes the default rows (warnings name VOREDE as the source). Per
// keyword, each older index row is deleted and its string inserted under
// the current names the keyword has no row of its own for: B_INDEX_1 ->
// B_INDEX_ROWID, B_INDEX_USER; A_INDEX_1 -> A_INDEX_ROWID, A_INDEX_STATEID,
// A_INDEX_USER; A_INDEX_2 -> none; D_INDEX_1 -> D_INDEX_STATE_ROWID (and
// D_INDEX_DELETED_AT without a D_INDEX_2); D_INDEX_2 -> D_INDEX_DELETED_AT;
// LD_INDEX_1 -> LF_INDEXES, LD_INDEX_DATA_ID; LD_INDEX_2 -> LD_INDEX_ROWID;
// RAS_INDEX_1 -> RAS_INDEX_ID; BND_INDEX_1 -> BND_INDEX_ID; BND_INDEX_2 ->
// BND_INDEX_COMPOSITE; AUX_INDEX_1 -> AUX_INDEX_COMPOSITE; BLK_INDEX_1 ->
// BLK_INDEX_COMPOSITE. 0 (committed), or the first failure (rolled back;
// the failed row filled when an insert failed).
int DB_vorede_table_migrate(db_connection* connection, vorede_failed_row* failed);
// The renaming step of the migration, committed when it succeeds.
int db_migrate_old_index_params(db_connection* connection, vorede_failed_row* failed);
// The default-row step: marks the default rows present in param_flags (123)
// and inserts the missing ones. 0 (committed) or the insert's code.
int db_migrate_add_defaults(db_connection* connection, vorede_failed_row* failed, int32_t* param_flags);
// Reads the block of keyword (whole name, any case; every such block) of
// <VAKHOME>/etc/<file_name> into the records; nothing is rolled back. 0;
// -287 without VAKHOME, for a name that is not a bare file name, or when the file
// cannot be read.
int db_read_keyword_block_from_file(db_connection* connection, const char* keyword, const char* file_name,
                                    vorede_params* params, vorede_logfile_params* logfile,
                                    vorede_raster_params* raster);
// The system tables' storage clauses of keyword (normally DATA_DICTIONARY):
// from the table when it exists, else from the file (text that is not
// PostgreSQL's dropped with a warning). Filled only when the keyword has
// rows of its own (hit count 100 or more); slot 6 stays empty. 0 or the
// read's failure (printed).
int DB_read_system_tab_storage_config(db_connection* connection, const char* keyword, const char* file_name,
                                      vorede_system_params* out);
