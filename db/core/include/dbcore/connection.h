// The database connection: one open DBMS connection of the database layer,
// with the caller's settings, its extended-error record and transaction state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sql.h>

#include "base/records.h"
#include "dbcore/errors.h"
#include "dbcore/sql_string.h"

struct CODEPAGE_INFO;     // the instance services' code-page record
struct SM_PINFO;          // a server's process record in shared memory
struct REGISTRATION;      // a registration of the catalogue
struct db_catalog;        // the catalogue's per-connection state (layer cache, cursors)
struct db_state_cursors;  // the state cursors and lineage statements (dbcore/state_rows.h)
struct db_versioning;     // the data layer's state and version statements, its temporary state log
struct db_stream;         // a stream (dbcore/stream.h)

// The caller's settings, copied whole into the connection at open.
struct db_instance_settings {
  void* user_data = nullptr;
  int32_t commit_interval = 0;
  int32_t layer_cache_size = 0;
  int32_t (*layer_time_stamp)(void* user_data, int32_t layer_id) = nullptr;
  int32_t (*row_id_range)(void* user_data, int32_t layer_id, int32_t n) = nullptr;
  CODEPAGE_INFO* codepage = nullptr;
  int32_t caller_value1 = 0;
  char caller_text[512] = {};
  int32_t caller_value2 = 0;
  int (*own_process)(void* user_data, SM_PINFO* out) = nullptr;
  int (*process_by_id)(void* user_data, int32_t id, SM_PINFO* out) = nullptr;
  int (*registration_by_name)(void* user_data, const char* owner, const char* point, const char* table,
                              REGISTRATION* out) = nullptr;
  int (*registration_by_id)(void* user_data, int32_t id, REGISTRATION* out) = nullptr;
  void (*clean_up)(void* user_data) = nullptr;
  int32_t no_lock = 0;
  // The most bytes of a binary value the session reads (the instance's
  // MAXBLOBSIZE; 0: any): the database refuses a longer one before it sends
  // it (vak.longest_blob, see db_connection_string).
  int32_t longest_blob = 0;
};

// A view made for the connection and dropped when it closes.
struct db_connection_view {
  char name[160] = {};
  db_connection_view* next = nullptr;
};

// A statement that the catalogue or data-access code prepares once per connection.
struct db_cached_statement {
  SQLHSTMT handle = nullptr;
  int32_t prepared = 0;
};

struct db_connection {
  char user[33] = {};
  db_instance_settings settings;
  db_xerr xerr;
  db_connection_view* views = nullptr;
  int32_t view_count = 0;
  // The catalogue's state of this connection: made by the catalogue at its
  // first use, released by DB_instance_close before the disconnect (its
  // statements live on this connection).
  std::shared_ptr<db_catalog> catalog;
  // The versioning readers' statements, made at first use and released by
  // DB_instance_close before the disconnect, like the catalogue's.
  std::shared_ptr<db_state_cursors> state_cursors;
  std::shared_ptr<db_versioning> versioning;
  SQLHSTMT layer_cache_statement = nullptr;
  // Transactions (see dbcore/transaction.h).
  int32_t operation_counter = 0;
  int32_t user_transaction = 0;
  int32_t unit_open = 0;  // a unit of the connection's own (DB_trans_unit_start)
  int32_t commit_interval = 0;
  // Rows of a load put in outside a user transaction and not committed yet
  // (DB_trans_load_rows); 0 after every commit or rollback.
  int32_t load_rows = 0;
  SQLHDBC hdbc = nullptr;
  SQLHENV henv = nullptr;
  int32_t transactions_supported = 0;
  char literal_prefix[3] = {};
  char literal_suffix[3] = {};
  std::string dba_password;  // whole, wiped when the connection closes
  int32_t opened_as_dba = 0;
  char admin_database[33] = {};
  char current_database[33] = {};
  int32_t compress_mode = 0;
  db_cached_statement cached[9];
  void* row_buffer = nullptr;
  std::size_t row_buffer_size = 0;
  sql_string builders[4];
  // Whether the database's extension gives shapes in their grid form
  // (db_has_grid_form): -1 until asked.
  int32_t grid_form = -1;
  // A stream whose next block of rows the driver reads on a thread of its
  // own (db/data's read_ahead.cpp), and what waits for that read. While it
  // runs, nothing else may use the connection: every other use waits for it
  // first (db_connection_settle_reads).
  db_stream* reading_ahead = nullptr;
  void (*settle_reading_ahead)(db_stream*) = nullptr;
};

// Waits for the blocks a stream reads ahead on the connection, if it does;
// the blocks read stay the stream's. Called before anything else uses the
// connection's driver handles.
void db_connection_settle_reads(db_connection* connection);

// The rows the driver asks the server for at a time, from a query's cursor
// (the connection's driver options).
inline constexpr int32_t kDbDriverFetchRows = 1000;

// Opens a connection as user. database is empty, "null=database" or the
// administrative database (VAK_DATABASE, default "vak"), optionally followed
// by ";" and text the caller keeps. 0, -12, -162, -9, -158 or -51; the output
// holds the record as soon as it exists, also on failure. An empty password
// is -9 without a login.
int DB_instance_open(const char* database, const char* user, const char* password,
                     const db_instance_settings* settings, int32_t ignored, db_connection** out);
// Opens as the administrative user vak and checks that the database carries
// the spatial extensions. 0, -93, -10 or a code of DB_instance_open.
int DB_instance_open_as_dba(const char* dba_password, const db_instance_settings* settings,
                            db_connection** out);
// Commits what is pending, disconnects and frees the record. 0.
int DB_instance_close(db_connection* connection);
// Takes the instance lock for the current transaction. 0, -1, -51.
int DB_instance_lock(db_connection* connection);
// Takes the database's session lock that only one holder can have: a
// read-write listener for its DBA connection's life, or the setup tool while
// it changes the instance. It outlives every commit and goes with the
// session, also when its holder is killed. 0, -49 when another session holds
// it, -51 when the statement fails.
int DB_instance_claim(db_connection* connection);
// The session lock that keeps a read-write listener and the workers hosted
// in clients (server "local") from working on one database at once: each
// hosted worker holds it shared for its session, a read-write listener
// exclusively for its DBA connection's life (the two draw ids from pools of
// their own). Like the claim, it outlives every commit and goes with the
// session. 0, -49 when a session holds it against this one, -51 when the
// statement fails.
int DB_instance_hosting_lock(db_connection* connection, bool exclusive);
// The listener's check of a client's password before a worker starts: -9
// for an empty password or one holding '@', else 0.
int DB_instance_check_password(const char* password);
// Removes every PG* variable from the process's environment. The driver's
// library reads them as defaults (password file, service file, password,
// user, host, session options and settings). The driver manager's user
// data sources (ODBCINI, else ~/.odbc.ini) are made an empty file, and
// ODBCSEARCH and ODBCINSTINI removed: the data source is the one of the
// instance's folder (ODBCSYSINI) alone. A program that opens
// connections with the passwords it is given calls this once at its start,
// while it has a single thread, before it applies its instance's own
// environment (dbinit.vak).
void DB_driver_environment_clear();
int DB_instance_check_dba_password(db_connection* connection, const char* password);
int DB_instance_user_is_vak_admin(db_connection* connection, const char* user);
// The copies below write into a name buffer of kDbNameTextSize bytes (a name
// of up to 32 characters and its terminator), cut to fit.
inline constexpr int kDbNameTextSize = 33;
void DB_instance_get_admin_database(db_connection* connection, char* out);
void DB_instance_get_current_user(db_connection* connection, char* out);
void DB_instance_get_admin_user(db_connection* connection, char* out);

// The catalogue's callback of registrations by name.
int db_get_registration_by_name(db_connection* connection, const char* owner, const char* point,
                                const char* table, REGISTRATION* out);

// The registration of one queried table as it was looked up: status 0 with
// the record, -220 (not registered), or the lookup's
// failure (the record then stays empty). A query's set-up looks each of its
// tables up once and hands these records down to every step that needs
// them, in the order of the query's table list.
struct db_registration_lookup {
  int status = 0;
  REGISTRATION record{};
};
// One lookup through the caller's registration callback.
db_registration_lookup db_lookup_registration(db_connection* connection, const char* owner,
                                              const char* table);

// Records a view to be dropped when the connection closes. 0, -12, -66 for a
// name longer than 159 bytes, -322 for a name that is not [owner.]view of
// plain identifiers.
int db_add_connection_view(db_connection* connection, const char* name);

// Whether the database carries the postgis and vak extensions: 0, -10 (with
// the message on standard error), or a statement failure's code.
int db_check_spatial_extension(db_connection* connection);

// Whether the database's extension gives shapes in their grid form
// (vk_grid_form, extension version 1.8): asked once per connection. An
// instance whose extension is older reads shapes as well-known binary.
bool db_has_grid_form(db_connection* connection);

// The ODBC connection string used for a data source (password masked when
// mask_password is set); exposed for the log and for tests. longest_blob > 0
// starts the session with vak.longest_blob.
// Values are brace-quoted, so no user-supplied text can add an attribute.
std::string db_connection_string(const char* data_source, const char* user, const char* password,
                                 bool mask_password, int32_t longest_blob = 0);
