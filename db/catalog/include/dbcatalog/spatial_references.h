// SPATIAL_REFERENCES rows created, altered, deleted and read as
// VK_SPATIALREF records with their coordinate references.
//
// Changes go through the stored routines insert_spatial_references,
// alter_spatial_references and delete_spatial_references under the lock
// that serialises srid creators (vak.lock_spatial_references), and commit
// the connection's transaction. Every value is bound.
#pragma once

#include <cstdint>

struct db_connection;
struct VK_SPATIALREF;

// A new row for the record's reference (origins, units, text; a reference
// without text is stored as "UNKNOWN"), its description and authority.
// 0 with record->srid the new srid (the highest + 1, 1 for the first row);
// -254 with record->srid the srid of an equal row (nothing inserted); -65;
// -25 when the routine refuses; -51. A failure leaves record->srid 0.
int DB_spatial_ref_create(db_connection* connection, VK_SPATIALREF* record);
// Rewrites the row record->srid with the record's values. 0; -65; -255 no
// such row; -256 a layer or raster column uses the srid; -25; -51.
int DB_spatial_ref_alter(db_connection* connection, const VK_SPATIALREF* record);
// Deletes the row. 0; -255; -256; -25; -51.
int DB_spatial_ref_delete(db_connection* connection, int32_t srid);
// The row into the caller's record, whose old reference (when it has one)
// is freed; the new reference is the record's (FgCoordRefFree). 0; -65;
// -255; -12; -51.
int DB_spatial_ref_get_info(db_connection* connection, int32_t srid, VK_SPATIALREF* record);
// Every row by srid: *records malloc'ed, each record owning its reference;
// the caller frees the references and the array. 0; -65; -12; -51.
int DB_spatial_ref_get_info_list(db_connection* connection, VK_SPATIALREF** records, int32_t* count);

// The rows of the condition ("srid = <n>" form of db_spatial_ref_read: a
// srid of 0 or less reads every row). A text of "UNKNOWN" or blanks gives
// a reference without description and the default rounding; any other text
// is kept without its trailing blanks (cut to 1,023 bytes) and the rounding
// and half units come from the units.
int db_spatial_ref_read(db_connection* connection, int32_t srid, VK_SPATIALREF** records, int32_t* count);
