// The PostGIS srid under which outside readers (geometry_columns, desktop
// GIS programs) see a coordinate reference.
#pragma once

#include <cstdint>

struct db_connection;
struct db_stream;
struct FgCoordRef;
struct LAYER;

// The srid of spatial_ref_sys for the reference's coordinate system: the
// EPSG code when PROJ identifies the system as an EPSG one, else a row of
// the server's own authority made for it; 0 for a reference without a
// coordinate system or one PROJ cannot read. The row is made in the
// caller's transaction. 0 or the failing statement's status.
int db_reader_srid(db_connection* connection, const FgCoordRef* reference, int32_t* srid);

// The confidence (0-100) from which PROJ's identification of a system as an
// EPSG one is taken: the parameters are equivalent, whatever the names say.
constexpr int kReaderSridConfidence = 70;

// The upgrade of an instance's layers made before geometry columns carried
// a reader srid: each layer's column (and a multiversion table's adds
// column) whose reference has a reader srid is given it: typed with it for
// a two-dimensional layer; for a layer whose shapes may have z or measures,
// untyped with a check of the srid (a column typed with it earlier, which
// refused such shapes, is made so too). The rows keep their shapes. A layer
// that cannot be converted is reported and the run goes on. 0, or the
// listing's failure; *converted and *failed count the layers.
int db_layers_reader_srid_upgrade(db_connection* connection, int32_t* converted, int32_t* failed);

// The srid the layer's spatial column is typed with or keeps in a check of
// its srid, else 0. 0, or -51 with the failure recorded.
int db_get_column_srid(db_connection* connection, const LAYER* layer, int32_t* srid);

// The srid the shapes written to the layer's spatial column carry: the
// column's own when it is typed with one or has a check of its srid (a
// shape with another srid would be refused); else, for an untyped column,
// the srid its rows carry, or the layer's reader srid when it has no shape.
// 0, or -51 with the failure recorded.
int db_get_shape_srid(db_connection* connection, db_stream* stream, const LAYER* layer, int32_t* srid);

// The administrator's schema holds the server's own GEOMETRY_COLUMNS and
// SPATIAL_REF_SYS; outside readers connecting as the administrator must
// find PostGIS's catalog of the same names first. Sets the connected role's
// search path in the current database to PostGIS's schema, then its own
// (the server's connections name their own search path). 0 or -51.
int db_reader_search_path(db_connection* connection);
