// The extent of a layer's shapes computed in the database with the
// aggregates of VK_Xmin .. VK_Zmax, never by fetching shapes: of a whole
// layer, of the rows a query construct selects, of one row by its id, and
// of the rows a log file lists. Extents are in plane units.
//
// Starting values: the query paths start at the empty envelope
// (2147483647, 2147483647, 0, 0) with z 0 and keep it for an aggregate that
// is NULL (no row with a shape qualifies); the whole-layer path starts at
// (0, 0, 0, 0) with z 0.
//
// Table names of a construct reach SQL only as [owner.]table of plain
// identifiers, optionally followed by a plain alias (-322 otherwise); its
// where clause is SQL by purpose and runs with the caller's rights.
//
// versioned_kind is the kind of the caller's versioned-read description (0
// or 1: the tables are read as they are). A versioned read (kind above 1)
// reads each multiversion table, the layer's own included, through the FROM
// item the caller made for it (the _versioned forms, dbcatalog/
// versioned_from.h); the int-kind forms give no items: -88.
#pragma once

#include <cstdint>
#include <string>

#include "dbcatalog/versioned_from.h"

struct db_connection;
struct db_stream;
struct LAYER;
struct LOGFILE;
struct VK_ENVELOPE;
struct VK_SQL_CONSTRUCT;

// With whole_layer and a plain read, the whole layer's extent; otherwise
// the extent of the construct's rows. 0; -12; -20 a missing table; -42 a
// wrong column or syntax (the statement on the error stream); -51; -88;
// -322.
int DB_layer_calculate_envelope(db_connection* connection, const LAYER* layer,
                                const VK_SQL_CONSTRUCT* construct, int32_t versioned_kind, int whole_layer,
                                VK_ENVELOPE* out, double* lowest_z, double* highest_z);
// The same with the caller's versioned items (null: a plain read). The
// whole-layer aggregate serves only a read of kind 0.
int DB_layer_calculate_envelope_versioned(db_connection* connection, const LAYER* layer,
                                          const VK_SQL_CONSTRUCT* construct,
                                          const DB_VERSIONED_FROM* versioned, int whole_layer,
                                          VK_ENVELOPE* out, double* lowest_z, double* highest_z);
// The extent of one row: the construct's where clause ends in "= ?", to
// which the row id is bound. As above.
int DB_layer_calculate_row_envelope(db_stream* stream, const LAYER* layer, const VK_SQL_CONSTRUCT* construct,
                                    int whole_layer, VK_ENVELOPE* out, double* lowest_z, double* highest_z,
                                    const int32_t* row_id);
// The extent of the construct's rows that the log file lists (its data
// rows in <owner>_vak_logfile_data of the log file's owner, matched on the
// row-id column of its registration). As above.
int DB_envelope_get_by_logfile(db_connection* connection, const LAYER* layer, const LOGFILE* logfile,
                               const VK_SQL_CONSTRUCT* construct, int32_t versioned_kind, VK_ENVELOPE* out,
                               double* lowest_z, double* highest_z);

// The same with the caller's versioned items (null: a plain read).
int DB_envelope_get_by_logfile_versioned(db_connection* connection, const LAYER* layer,
                                         const LOGFILE* logfile, const VK_SQL_CONSTRUCT* construct,
                                         const DB_VERSIONED_FROM* versioned, VK_ENVELOPE* out,
                                         double* lowest_z, double* highest_z);

// The whole layer's extent (the layer looked up by id; z outputs 0). 0, the
// lookup's failure, or as DB_spix_get_envelope.
int db_layer_envelope_aggregate(db_connection* connection, int32_t layer_id, VK_ENVELOPE* out,
                                double* lowest_z, double* highest_z);
// The SELECT of the six aggregates over the construct's tables (the
// layer's table last) with the where clause and the log file's
// restriction; *has_where 1 when a WHERE was written. 0; -12; -322; -162.
int db_layer_envelope_query(db_connection* connection, const LAYER* layer, const VK_SQL_CONSTRUCT* construct,
                            const LOGFILE* logfile, int* has_where, std::string* sql,
                            const DB_VERSIONED_FROM* versioned = nullptr);
// Runs a six-aggregate SELECT into the in/out values (NULL keeps a value).
// 0 (also without a row); -20; -42; -51.
int DB_exec_get_envelope(db_connection* connection, const char* sql, VK_ENVELOPE* envelope, double* lowest_z,
                         double* highest_z);
// The same with the row id bound as parameter 1.
int DB_exec_get_row_envelope(db_connection* connection, db_stream* stream, const char* sql,
                             VK_ENVELOPE* envelope, double* lowest_z, double* highest_z,
                             const int32_t* row_id);
// Runs a four-aggregate SELECT; the envelope is written only when a row
// comes back (its NULLs read as 0). 0; -20; -42; -51.
int DB_spix_get_envelope(db_connection* connection, const char* sql, VK_ENVELOPE* out);
