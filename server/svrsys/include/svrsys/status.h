// Status codes shared by every module of the server core.
//
// Every operation returns an int: 0 for success or a negative code, results
// through out-parameters. The codes and their fixed texts form one vocabulary
// for the whole system (codes -1 to -329, warnings -1000 to -1012). Names are
// added here as modules come to use a code; a code is never renumbered.
#pragma once

namespace vak {

inline constexpr int VK_SUCCESS = 0;
inline constexpr int VK_FAILURE = -1;               // operation failed
inline constexpr int VK_FINISHED = -4;              // end of data / stream finished
inline constexpr int VK_NET_FAILURE = -10;          // network I/O error
inline constexpr int VK_OUT_OF_SVMEM = -12;         // out of server memory
inline constexpr int VK_NO_PERMISSIONS = -25;       // insufficient permissions
inline constexpr int VK_TABLE_NOEXIST = -37;        // table not found
inline constexpr int VK_DBMS_ERROR = -51;           // details in the extended-error record
inline constexpr int VK_INVALID_POINTER = -65;      // invalid pointer argument
inline constexpr int VK_INVALID_PARAM_VALUE = -66;  // invalid parameter value
inline constexpr int VK_NOT_SUPPORTED = -88;        // server does not support this client or operation

inline constexpr int VK_OUT_OF_CLMEM = -13;               // out of client memory
inline constexpr int VK_INVALID_GRID_SIZE = -33;          // invalid spatial-index grid size
inline constexpr int VK_ATTR_NOEXIST = -38;               // attribute column not found
inline constexpr int VK_TEMP_IO_ERROR = -59;              // temporary file I/O error
inline constexpr int VK_INVALID_COORDREF_OBJECT = -141;   // invalid coordinate reference handle
inline constexpr int VK_INVALID_VERSION_NAME = -171;      // invalid version name
inline constexpr int VK_VERSION_NOEXIST = -126;           // version not found
inline constexpr int VK_STATE_NOEXIST = -172;             // state not found
inline constexpr int VK_VERSION_EXISTS = -177;            // version already exists
inline constexpr int VK_STATES_ARE_NOT_RELATED = -190;    // the two states belong to different branches
inline constexpr int VK_INVALID_STATEID = -181;           // invalid state id
inline constexpr int VK_INVALID_LOGINFO_OBJECT = -249;    // log-file record not initialised
inline constexpr int VK_METADATA_NOEXIST = -266;          // the METADATA table does not exist
inline constexpr int VK_INVALID_PATHNAME = -269;          // file path missing, too long or invalid
inline constexpr int VK_NO_ASSOCIATED_LOCATOR = -272;     // the table has no associated locator
inline constexpr int VK_LOCATOR_INVALID_CATEGORY = -273;  // locator category not specified
inline constexpr int VK_LOCATOR_INVALID_NAME = -274;      // invalid locator name
inline constexpr int VK_LOCATOR_NOEXIST = -275;           // locator does not exist
inline constexpr int VK_LOCATOR_EXISTS = -276;            // a locator with that name and owner exists
inline constexpr int VK_LOCATOR_INVALID_TYPE = -277;      // unsupported locator type
inline constexpr int VK_INVALID_INDEX_PARAM = -317;       // invalid index parameter value
inline constexpr int VK_INVALID_INDEX_TYPE = -318;        // invalid index type
inline constexpr int VK_NO_MEMORY = -999;                 // memory allocation failed
inline constexpr int VK_NO_LOCALIZED_MESSAGES = -1011;    // no localized error messages

inline constexpr int VK_INVALID_USER = -9;        // bad login user or password
inline constexpr int VK_LAYER_EXISTS = -19;       // layer (spatial column) already exists
inline constexpr int VK_INVALID_SQL = -42;        // invalid SQL syntax
inline constexpr int VK_LOCK_CONFLICT = -49;      // lock conflict
inline constexpr int VK_TABLE_EXISTS = -62;       // table already exists
inline constexpr int VK_INDEX_EXISTS = -63;       // column index already exists
inline constexpr int VK_INDEX_NOEXIST = -64;      // column index not found
inline constexpr int VK_INVALID_DBA_PW = -93;     // invalid administrative password
inline constexpr int VK_DBMS_UNAVAILABLE = -158;  // data source or DBMS not available
inline constexpr int VK_INVALID_DATABASE = -162;  // database name not valid for this instance
inline constexpr int VK_SQL_TOO_LONG = -250;      // generated SQL statement too long

// Instance services: shared segment, process table, identifier pools.
inline constexpr int VK_OUT_OF_CONTEXT = -14;               // function call out of context
inline constexpr int VK_MAX_LAYERS_EXCEEDED = -16;          // maximum layer number exceeded
inline constexpr int VK_INVALID_PID = -97;                  // process id does not belong to a server
inline constexpr int VK_NO_MUTEX = -109;                    // a mutex cannot be made
inline constexpr int VK_INVALID_REGID = -219;               // invalid registration id
inline constexpr int VK_MAX_REGISTRATIONS_EXCEEDED = -221;  // maximum registration number exceeded
inline constexpr int VK_MAX_RASTERCOLUMNS_EXCEEDED = -228;  // maximum raster column number exceeded
inline constexpr int VK_INCOMPATIBLE_INSTANCE = -314;       // the instance's tables do not fit this server
inline constexpr int VK_INSTANCE_RUNNING = -999;  // SM_master_create: a live instance owns the segment

inline constexpr int VK_NO_CPG_CONVERSION = -1006;  // no code page conversion (a byte map cannot be built)
inline constexpr int VK_NO_CPG_DIRECTORY = -1007;   // cannot find the code-page directory or file

// Compressed features and annotation records.
inline constexpr int VK_INVALID_ANNO_OBJECT = -71;  // the annotation record was not initialised
inline constexpr int VK_SHAPE_INTEGRITY_ERROR =
    -82;  // shape integrity error (also a damaged compressed buffer)
inline constexpr int VK_INVALID_SHAPE_OBJECT = -134;  // the given shape object handle is invalid
inline constexpr int VK_COORDREF_MISMATCH = -138;     // the coordinate references are incompatible

// Lock tables and the registration cache.
inline constexpr int VK_NO_LOCKS = -48;              // no such lock
inline constexpr int VK_LOCKS_EXCEEDED = -50;        // all lock entries are in use
inline constexpr int VK_WRONG_COLUMN_TYPE = -114;    // wrong column type (row ids not kept by the server)
inline constexpr int VK_TABLE_NOTREGISTERED = -220;  // table not registered

// Database core: type mapping, identifiers, row locking.
inline constexpr int VK_TYPE_CONVERSION = -55;      // a column's DBMS type has no system type
inline constexpr int VK_NOT_SELECT = -112;          // the prepared statement returns no columns
inline constexpr int VK_INVALID_IDENTIFIER = -322;  // a name breaks the identifier rules (or is too long)
inline constexpr int VK_ROWLOCKING_NOT_SUPPORTED = -1008;  // row locking is not offered by this DBMS

// Database core: streams and layer lookups.
inline constexpr int VK_LAYER_NOEXIST = -20;              // layer not found
inline constexpr int VK_INVALID_QUERYINFO_OBJECT = -259;  // the query description pointer was not initialised

// Database core: system tables, release row, instance counts.
inline constexpr int VK_INVALID_LAYER_NUMBER = -28;  // invalid layer number
inline constexpr int VK_LAYERS_TABLE_NOEXIST = -78;  // LAYERS table not found
inline constexpr int VK_RELEASE_TABLE_EXISTS = -89;  // the VERSION table already exists
inline constexpr int VK_SPATIAL_TABLES_NOEXIST =
    -163;  // spatial references or geometry columns table missing
inline constexpr int VK_RASCOL_NUMBER_OUT_OF_RANGE = -227;  // raster column number out of range

// Database catalogue: layers, raster columns, tables.
inline constexpr int VK_MULTIPLE_SPATIAL_COLUMNS = -133;  // only one spatial column in this operation
inline constexpr int VK_RASCOL_NOEXIST = -226;            // the raster column does not exist
inline constexpr int VK_MULTIPLE_RASTER_COLUMNS = -247;   // only one raster column in this operation
inline constexpr int VK_COLUMN_NOT_NULLABLE = -26;        // the column must not have a NOT NULL constraint
inline constexpr int VK_INVALID_COLUMN_TYPE_CODE = -53;   // invalid column data type
inline constexpr int VK_INVALID_COLUMN_DEF = -56;         // invalid column definition
inline constexpr int VK_NO_SUCH_ROW = -22;                // shape or row not found
inline constexpr int VK_INVALID_GRANT_REVOKE = -105;      // invalid use of GRANT or REVOKE
inline constexpr int VK_COLUMN_EXISTS = -291;             // the column already exists
inline constexpr int VK_UNIQUE_INDEX_ON_MULTIVERSION =
    -195;  // unique indexes are not allowed on multiversion tables
inline constexpr int VK_MULTIVERSION_LOAD_ONLY =
    -299;  // a layer in load-only mode cannot become multiversion

// Database catalogue: spatial references, layer rows, spatial columns of user tables.
inline constexpr int VK_INVALID_ENTITY_TYPE = -29;      // invalid entity type
inline constexpr int VK_INVALID_LAYERNAME = -86;        // invalid layer name
inline constexpr int VK_NOT_TABLE_OWNER = -96;          // the user must be the table owner
inline constexpr int VK_CANNOT_REMOVE_ANNO = -160;      // a layer cannot lose its annotation or CAD
inline constexpr int VK_INVALID_SPATIAL_COLUMN = -161;  // invalid spatial column name
inline constexpr int VK_SPATIALREF_EXISTS = -254;       // an equal spatial reference exists
inline constexpr int VK_SPATIALREF_NOEXIST = -255;      // no spatial reference has the srid
inline constexpr int VK_SPATIALREF_IN_USE = -256;       // a layer or raster column uses the srid

// Listener handshake and administrative requests.
inline constexpr int VK_TIME_DIFFERENCE = -99;   // client and server clocks differ by more than MAXTIMEDIFF
inline constexpr int VK_HOST_UNKNOWN = -100;     // the host name cannot be resolved
inline constexpr int VK_NO_LISTENER = -101;      // no listener accepts on that port
inline constexpr int VK_SERVICE_UNKNOWN = -102;  // the service is not in the services database

// Instance services: registry, services and event log.
inline constexpr int VK_INSTANCE_RUNNING_ALREADY = -209;  // the instance (its service) is already up

// Stream buffers, row records and blobs; spatial filter tests.
inline constexpr int VK_BUFFER_FULL = -3001;             // the buffer has no room for the row or blob part
inline constexpr int VK_BUFFER_DRAINED = -3002;          // every row of the buffer has been taken
inline constexpr int VK_ROW_OUT_OF_BAND = -3003;         // the row exceeds an empty buffer: sent out of band
inline constexpr int VK_ROW_BLOBS_FOLLOW = -3004;        // the row was accepted; its blobs must follow
inline constexpr int VK_BLOB_NOT_IN_BUFFER = -3005;      // the blob is not, or not wholly, in this buffer
inline constexpr int VK_WRONG_BUFFER_DIRECTION = -3006;  // read operation on a write buffer or the reverse
inline constexpr int VK_NULL_BLOB = -1004;               // the blob column is NULL
inline constexpr int VK_INVALID_COLUMN_TYPE = -107;      // a column type outside 1 to 9
inline constexpr int VK_FILE_IO_ERROR = -79;             // low-level file I/O error
inline constexpr int VK_INVALID_FILTERS = -127;          // spatial filters invalid for search
inline constexpr int VK_INVALID_FILTER_TYPE = -119;      // unrecognized or invalid spatial filter type
inline constexpr int VK_INVALID_SEARCH_METHOD = -30;     // invalid search method

// Worker sessions.
inline constexpr int VK_NET_TIMEOUT = -11;        // the client did not connect in time
inline constexpr int VK_TRANS_IN_PROGRESS = -68;  // a user transaction is already open
inline constexpr int VK_STREAM_NOEXIST = -107;    // the id names no open stream of the connection

// Raster tile buffers.
inline constexpr int VK_INVALID_RASTERBAND_NUMBER = -246;  // raster band number out of range
inline constexpr int VK_INVALID_COMPRESSION_TYPE = -316;   // invalid compression type

// Raster columns, bands, rasters and their tables; DBMS views.
inline constexpr int VK_RASTER_COLUMN_IN_USE = -193;  // non-NULL values in the column, or named as the table
inline constexpr int VK_RASCOL_EXISTS = -194;         // the raster column already exists
inline constexpr int VK_RASTERBAND_EXISTS = -232;     // the band (or band object) already exists
inline constexpr int VK_RASTERBAND_NOEXIST = -233;    // the raster band does not exist
inline constexpr int VK_RASTER_EXISTS = -234;         // the raster already exists
inline constexpr int VK_RASTER_NOEXIST = -235;        // the raster does not exist
inline constexpr int VK_VIEW_EXISTS = -238;           // the DBMS view exists
inline constexpr int VK_VIEW_NOEXIST = -239;          // the DBMS view does not exist
inline constexpr int VK_RASTERBAND_SEQUENCE_EXISTS = -258;  // the band sequence number is taken
inline constexpr int VK_RASTER_BUFFER_TOO_SMALL = -294;     // the raster buffer cannot hold the largest tile
inline constexpr int VK_INVALID_RASTER_BITMAP = -304;       // the stored bitmap does not fit the band
inline constexpr int VK_INVALID_RASTER_DATA = -295;         // a stored tile's length does not fit its value
inline constexpr int VK_NO_COORDREF = -278;                 // no coordinate reference defined
inline constexpr int VK_RASTERBAND_NOT_OF_RASTER = -229;    // the band does not belong to that raster
inline constexpr int VK_NO_RASTERBAND_ID = -236;            // no raster band id is left
inline constexpr int VK_NO_RASTER_ID = -237;                // no raster id is left
inline constexpr int VK_RASTERBAND_STATS_MISMATCH =
    -296;  // statistics asked of a band that differs from the stored one
inline constexpr int VK_INVALID_STATS_OBJECT = -311;     // a stored statistics object shorter than its length
inline constexpr int VK_INVALID_COLORMAP_OBJECT = -312;  // a stored colour map shorter than its length
inline constexpr int VK_MOSAIC_NOT_ALLOWED = -303;       // the data does not fit the raster it would join
inline constexpr int VK_RASTERBAND_SEQUENCE_NOEXIST = -305;  // no band has that sequence number

// Storage configuration.
inline constexpr int VK_INVALID_LAYER_KEYWORD = -87;    // configuration keyword without rows of its own
inline constexpr int VK_INVALID_RASTER_KEYWORD = -313;  // invalid raster layer configuration keyword

// Instance set-up.
inline constexpr int VK_NOT_IMPLEMENTED = -83;       // function or option not implemented yet
inline constexpr int VK_NO_VAKHOME = -95;            // VAKHOME is not set
inline constexpr int VK_INVALID_VAKHOME = -106;      // the home folder does not exist
inline constexpr int VK_VOREDE_FILE_MISSING = -287;  // the VOREDE keyword file is missing or unreadable

// Database data access: streams, layer queries, row fetch.
inline constexpr int VK_LAYER_REQUIRED = -17;         // a layer is required for this operation
inline constexpr int VK_LAYER_MISMATCH = -24;         // the query's tables do not fit the stream's layer
inline constexpr int VK_INVALID_SHAPE_BUFFER = -57;   // the shape buffer is below 8 x MAXARRAYSIZE
inline constexpr int VK_LAYER_LOAD_ONLY = -77;        // the layer is in load-only mode
inline constexpr int VK_ROWID_MISMATCH = -144;        // VK_ROW_ID names no queried layer, or is ambiguous
inline constexpr int VK_ARRAY_BYTES_EXCEEDED = -146;  // a row's column buffers exceed ATTRBUFSIZE
inline constexpr int VK_NO_SYSTEM_ROWID = -169;       // the table has no system row-id column

// Table registry and log files.
inline constexpr int VK_LOG_NOEXIST = -43;                   // log file not found
inline constexpr int VK_LOG_NOACCESS = -44;                  // log files not initialised or not accessible
inline constexpr int VK_LOG_NOT_OPEN = -45;                  // the handle names no open log file
inline constexpr int VK_LOG_OPEN_FOR_WRITE = -46;            // the log file already has a handle here
inline constexpr int VK_LOG_EXISTS = -252;                   // log file already exists
inline constexpr int VK_LOG_IS_OPEN = -253;                  // log file is open on this connection
inline constexpr int VK_LOG_SYSTABLES_CREATE_FAILED = -288;  // the log-file tables cannot be made
inline constexpr int VK_NO_ROWID_COLUMN = -186;              // the table has no integer row-id column
inline constexpr int VK_SSA_LOAD_FAILED = -183;  // an adapter library or one of its entry points is missing
inline constexpr int VK_SSA_EXEC_FAILED = -188;  // an adapter's entry point failed
inline constexpr int VK_OUTSIDE_CURRENT_DATABASE = -325;  // a table outside the current database
inline constexpr int VK_INVALID_LOCK_MODE = -34;  // row locking asked together with multiversion on a layer
inline constexpr int VK_DBMS_CONNECTION_LOST = -69;  // the database connection is lost
inline constexpr int VK_SPATIAL_COLUMN_NOT_NULL =
    -129;                                     // spatial column has non-NULL values (or is the row-id column)
inline constexpr int VK_STATE_IN_USE = -191;  // state in use -- definition being modified
inline constexpr int VK_TABLE_REGISTERED = -218;          // table already registered
inline constexpr int VK_OBJECT_HAS_DEPENDENTS = -222;     // other objects depend on it
inline constexpr int VK_TABLE_LOCKED = -248;              // table is already locked
inline constexpr int VK_ROWID_COLUMN_EXISTS = -323;       // the layer's table keeps its row-id column
inline constexpr int VK_MULTIVERSION_UNSUPPORTED = -326;  // unsupported on a multiversion table

// Client streams.
inline constexpr int VK_NO_ROWS_DELETED = -1002;  // a delete matched no row
inline constexpr int VK_NO_ROWS_UPDATED = -1005;  // an update matched no row
inline constexpr int VK_UNEXPECTED_ROW = -301;    // the row supplied is not the row expected
inline constexpr int VK_NULL_VALUE = -1004;       // the column's value is NULL

// Worker streams, the operation frame and locks.
inline constexpr int VK_LAYER_INUSE = -21;               // a stream of the connection uses the layer
inline constexpr int VK_STREAMS_EXCEEDED = -108;         // maximum number of streams exceeded
inline constexpr int VK_STREAM_SPEC_EXCEEDED = -159;     // a stream setting above the instance's value
inline constexpr int VK_NOT_MULTIVERSION = -178;         // the table is not multiversion
inline constexpr int VK_ROWLOCKING_ENABLED = -223;       // row locking is enabled on the table
inline constexpr int VK_NOT_SUPPORTED_ON_VIEW = -251;    // not supported on a view
inline constexpr int VK_APPLICATION_ID_REQUIRED = -289;  // must be done by the object's set application
inline constexpr int VK_TABLE_INUSE = -329;              // a stream of the connection uses the registration
inline constexpr int VK_LAYER_EXTENT_UPDATE_FAILED = -1010;  // the update of the layer extent failed

// Worker layers and tables.
inline constexpr int VK_INVALID_ENTITY_MASK = -31;          // invalid entity type mask
inline constexpr int VK_NORMALIZED_UNSUPPORTED = -166;      // not offered for normalized layers
inline constexpr int VK_SPATIAL_INDEX_NOT_CREATED = -1012;  // the spatial index was not made

// Column and layer statistics.
inline constexpr int VK_STATS_NUMERIC_ONLY = -103;    // statistics only allowed on numeric columns
inline constexpr int VK_DISTINCT_NOT_ALLOWED = -104;  // distinct not allowed on this column type
inline constexpr int VK_STATS_TRUNCATED = -1003;      // too many distinct values: statistics truncated

// Worker queries and fetches.
inline constexpr int VK_QUERYINFO_NOT_PREPARED = -260;  // the stream has no query set up
inline constexpr int VK_DBMS_OBJECT_FETCH = -307;       // a free SELECT with a shape result column
inline constexpr int VK_NO_SPATIAL_INDEX = -321;        // a filtered layer has no spatial index

// States and the stream state context.
inline constexpr int VK_STATE_HAS_CHILDREN = -175;     // not legal on a state with children
inline constexpr int VK_PARENT_NOT_CLOSED = -176;      // a parent state must be closed
inline constexpr int VK_STATE_USED_BY_VERSION = -179;  // a version points at the state
inline constexpr int VK_STATE_REQUIRED = -187;         // the stream has no state to write in
inline constexpr int VK_VERSION_STATE_CHANGED = -174;  // the version no longer shows the state expected
inline constexpr int VK_STATE_TREE_LOCKED = -192;  // the whole tree cannot be locked: state locks are held

}  // namespace vak
