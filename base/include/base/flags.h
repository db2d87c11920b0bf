// The flag bits of the records: every bit that a layer, a registration, a
// raster column, a raster band, a version or a log file carries has its one
// name here, and code tests the bit by that name, never by its value. A bit
// that only a record field of one module carries still belongs here, so that
// a search for its value finds one line.
//
// Names: VK_LAYER_ for a layer's eflags (LAYER::layer_flags), VK_REG_ for
// a registration's object flags, VK_RASCOL_ for a raster column's mask,
// VK_RASTERBAND_ for a band's flags, VK_PRIV_ for privileges, VK_FEATURE_ for
// the feature flags beside a row, VK_SHAPE_ for a received shape's entity
// word, VK_VERSION_ and VK_LOG_ for versions and log files. A flag never
// shares its name with a status code (the load-only status -77 is
// vak::VK_LAYER_LOAD_ONLY; the layer's load-only bit is VK_LAYER_LOAD_ONLY_MODE).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Layer flags: LAYER::layer_flags, the eflags column of LAYERS.
// ---------------------------------------------------------------------------

// The entity kinds a layer accepts.
inline constexpr int32_t VK_LAYER_NIL = 0x1;
inline constexpr int32_t VK_LAYER_POINT = 0x2;
inline constexpr int32_t VK_LAYER_LINE = 0x4;
inline constexpr int32_t VK_LAYER_SIMPLE_LINE = 0x8;
inline constexpr int32_t VK_LAYER_AREA = 0x10;
inline constexpr int32_t VK_LAYER_ENTITY_BITS =
    VK_LAYER_NIL | VK_LAYER_POINT | VK_LAYER_LINE | VK_LAYER_SIMPLE_LINE | VK_LAYER_AREA;
// At creation only: register a spatial table that the DBMS already knows.
inline constexpr int32_t VK_LAYER_REGISTER_EXISTING = 0x20;
inline constexpr int32_t VK_LAYER_Z = 0x10000;
inline constexpr int32_t VK_LAYER_MULTIPART = 0x40000;
inline constexpr int32_t VK_LAYER_MEASURES = 0x80000;
// Load-only I/O mode: no spatial index while rows are loaded.
inline constexpr int32_t VK_LAYER_LOAD_ONLY_MODE = 0x100000;
inline constexpr int32_t VK_LAYER_ANNOTATION = 0x200000;
inline constexpr int32_t VK_LAYER_CAD = 0x400000;
// Storage kinds.
inline constexpr int32_t VK_LAYER_STORAGE_NORMALIZED = 0x800000;
inline constexpr int32_t VK_LAYER_STORAGE_BINARY = 0x1000000;
inline constexpr int32_t VK_LAYER_STORAGE_WKB = 0x2000000;
inline constexpr int32_t VK_LAYER_STORAGE_SQL = 0x4000000;
inline constexpr int32_t VK_LAYER_STORAGE_SPATIAL_TYPE = 0x8000000;  // set on every layer this system creates
inline constexpr int32_t VK_LAYER_STORAGE_LOB = 0x10000000;
// The layer's table is a view (a layer on a view over another layer).
inline constexpr int32_t VK_LAYER_ON_VIEW = 0x20000000;
inline constexpr int32_t VK_LAYER_NO_SPATIAL_INDEX = 0x40000000;

// The layer mask (LAYER::layer_mask, the layer_mask column of LAYERS): a layer
// in the spatial type whose mask has this bit keeps the whole globe
// (-180, -90, 180, 90) as its extent.
inline constexpr int32_t VK_LAYER_MASK_WHOLE_GLOBE = 0x2;

// ---------------------------------------------------------------------------
// Privileges (PRIVILEGE_MASK): what a user may do with a table or layer.
// ---------------------------------------------------------------------------

inline constexpr int32_t VK_PRIV_SELECT = 2;
inline constexpr int32_t VK_PRIV_UPDATE = 4;
inline constexpr int32_t VK_PRIV_INSERT = 8;
inline constexpr int32_t VK_PRIV_DELETE = 16;
inline constexpr int32_t VK_PRIV_WRITE = VK_PRIV_UPDATE | VK_PRIV_INSERT | VK_PRIV_DELETE;
inline constexpr int32_t VK_PRIV_OWNER = VK_PRIV_SELECT | VK_PRIV_WRITE;  // what a table's owner holds (30)

// ---------------------------------------------------------------------------
// Registration flags: the object flags of a table's registration.
// ---------------------------------------------------------------------------

inline constexpr int32_t VK_REG_ROWID_COLUMN = 0x1;     // rowid_column names an integer row-id column
inline constexpr int32_t VK_REG_ROWID_BY_SYSTEM = 0x2;  // the system hands out the row ids
inline constexpr int32_t VK_REG_HAS_LAYER = 0x4;        // a LAYERS row exists for the table
inline constexpr int32_t VK_REG_MULTIVERSION = 0x8;     // the adds and deletes tables exist
inline constexpr int32_t VK_REG_DELETE_BLOCKED = 0x10;  // RegistrationDelete refuses it (-222)
inline constexpr int32_t VK_REG_ROW_LOCKING = 0x20;
inline constexpr int32_t VK_REG_HAS_RASTER = 0x40;  // the table has a raster column
inline constexpr int32_t VK_REG_VIEW = 0x80;        // the table is a view (most changes refuse it, -251)
inline constexpr int32_t VK_REG_HAS_LOCATOR = 0x100;
// Changes of the table's definition (indexes, columns, grants, rename, delete)
// need the application ids the client set (-289 without them).
inline constexpr int32_t VK_REG_APP_IDS_FOR_DEFINITION = 0x200;
inline constexpr int32_t VK_REG_APP_IDS_FOR_EDITS = 0x400;  // edits of its rows need them too
inline constexpr int32_t VK_REG_UNLISTED = 0x800;           // left out of table and layer lists

// ---------------------------------------------------------------------------
// Raster column flags: RASCOLINFO::rastercolumn_mask.
// ---------------------------------------------------------------------------

inline constexpr int32_t VK_RASCOL_LOAD_ONLY_MODE = 0x100000;  // loaded without the block index
inline constexpr int32_t VK_RASCOL_ON_VIEW = 0x20000000;
// Bits 8-15: the storage kind of the raster column's tables; a raster
// column a load creates takes kind 1.
inline constexpr int32_t VK_RASCOL_STORAGE_KIND_MASK = 0x0000ff00;
inline constexpr int32_t VK_RASCOL_STORAGE_KIND_1 = 0x00000100;

// ---------------------------------------------------------------------------
// Raster band flags: RASTERBAND::band_flags (besides the interpolation in
// bits 0-2 and the highest pyramid level in bits 16-31).
// ---------------------------------------------------------------------------

inline constexpr int32_t VK_RASTERBAND_HAS_COLORMAP = 0x2000;
inline constexpr int32_t VK_RASTERBAND_SKIP_LEVEL_ONE = 0x4000;  // the pyramid has no level 1
inline constexpr int32_t VK_RASTERBAND_HAS_STATISTICS = 0x8000;  // statistics are kept (or asked for)

// ---------------------------------------------------------------------------
// Shapes received from a client: the bit of the shape's entity (type) word
// that says the client did not verify the shape; the worker verifies it and
// clears the bit.
// ---------------------------------------------------------------------------

inline constexpr int16_t VK_SHAPE_UNVERIFIED = 0x800;

// ---------------------------------------------------------------------------
// Feature flags beside a row of a stream buffer: the row's last shape's
// annotation and CAD bits (VK_LAYER_ANNOTATION, VK_LAYER_CAD) and this bit,
// set when a coordinate reference different from the previous row's follows.
// ---------------------------------------------------------------------------

inline constexpr int32_t VK_FEATURE_COORDREF_CHANGED = 0x10000000;

// ---------------------------------------------------------------------------
// Versions and log files.
// ---------------------------------------------------------------------------

// VERSION::access: bit 1 public, else bit 2 protected, else private.
inline constexpr int32_t VK_VERSION_PUBLIC = 0x1;
inline constexpr int32_t VK_VERSION_PROTECTED = 0x2;

// Log-file flags. On the wire only 1 (persistent, else temporary) and 4 (the
// target is a layer, else a table) have a meaning; the table-target bit 2
// that the helpers also set is carried along and ignored by peers.
inline constexpr int32_t VK_LOG_PERSISTENT = 0x1;
inline constexpr int32_t VK_LOG_TABLE_TARGET = 0x2;
inline constexpr int32_t VK_LOG_LAYER_TARGET = 0x4;
inline constexpr int32_t VK_LOG_RESERVED = 0x8;
