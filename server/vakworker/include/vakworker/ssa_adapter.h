/* The interface between the worker and an adapter library.
 *
 * An adapter is a shared library in the instance home's "ssa" folder that a
 * client binds to one of its streams (StreamInvokeSsa, StreamSetSsaFilter).
 * It exports the seven entry points below with C linkage; the worker looks
 * them up by name when it loads the library and refuses a library that
 * lacks one. Every entry point but SSA_get_last_error returns 0 for success.
 *
 * The adapter talks back to the server through `connection`, an ordinary
 * client connection (client/connection.h, client/stream.h, ...) whose
 * commands a thread of the worker serves on the worker's own database
 * connection while the worker waits inside the entry point. It must not
 * use the connection from threads of its own or after the entry point has
 * returned.
 *
 * Row values follow the client library's bound-buffer forms by column type
 * (1 int16, 2 int32, 3 float, 4 double, 5 text, 6 BLOB_DATA, 7 VK_DATE,
 * 8 COMPRESSED_FEATURE); indicators are 1 for NULL and 2 for a value. A
 * shape the worker hands to SSA_exec is uncompressed (its FgShape holds the
 * points); a shape the adapter gives back from SSA_fetch is filled as an
 * FgShape only: the worker compresses it. */
#pragma once

#include <stdint.h>

#include "base/records.h"
#include "protocol/compressed_feature.h"

struct VK_CONNECTION;

/* The stream's settings handed to SSA_init. */
struct SSA_STREAM_SETTINGS {
  int32_t stream_spec[10]; /* the connection's SetStreamSpec values */
  int32_t auto_log_id;     /* the automatic log file, -1 none */
  int32_t auto_log_only;
  int32_t row_locking;
  const VK_FILTER* filters; /* the stream's spatial filters (filter_count of them) */
  int16_t filter_count;
  int32_t buffered_writes;
  int32_t state_id;
  int32_t difference_state_id;
  int32_t difference_type;
};

/* Input value types of SSA_init (INPUT_DESC.type). */
enum {
  SSA_INPUT_SMALLINT = 1, /* int16 */
  SSA_INPUT_INTEGER = 2,  /* int32 */
  SSA_INPUT_FLOAT = 3,    /* float */
  SSA_INPUT_DOUBLE = 4,   /* double */
  SSA_INPUT_STRING = 5,   /* text */
  SSA_INPUT_BLOB = 6,     /* BLOB_DATA */
  SSA_INPUT_DATE = 7,     /* VK_DATE */
  SSA_INPUT_SHAPE = 8     /* COMPRESSED_FEATURE, uncompressed */
};

/* SSA_exec's and SSA_fetch's answer for "no row now". */
enum { SSA_NO_ROW = -4 };

/* Room of the text SSA_get_last_error writes, terminator included. */
enum { SSA_ERROR_TEXT_SIZE = 512 };

extern "C" {

/* Starts the adapter's work on a stream. `inputs` holds `input_count`
 * descriptions and `values` one pointer per input. `column_count` and
 * `columns` are the stream's columns when a query was set up before (the
 * adapter then filters its rows), else 0 and null. `coordref`, when given,
 * is filled with the coordinate reference of the adapter's output shapes. */
typedef int (*SSA_init_fn)(int32_t* handle, VK_CONNECTION* connection, int16_t input_count,
                           const INPUT_DESC* inputs, void* const* values, int16_t column_count,
                           const COLUMN_DEF* columns, const SSA_STREAM_SETTINGS* settings,
                           FgCoordRef* coordref);
/* The adapter's result columns; the worker gives them back with
 * SSA_free_description. */
typedef int (*SSA_describe_fn)(int32_t handle, VK_CONNECTION* connection, int16_t* column_count,
                               COLUMN_DEF** columns);
/* One input row (end 0), or the end of the input (end 1). 0, SSA_NO_ROW
 * when no output row is ready yet, else a failure. */
typedef int (*SSA_exec_fn)(int32_t handle, VK_CONNECTION* connection, void** values, int16_t* indicators,
                           int32_t end);
/* The next output row into `values`/`indicators`: 0, SSA_NO_ROW when there
 * is none now, else a failure. */
typedef int (*SSA_fetch_fn)(int32_t handle, VK_CONNECTION* connection, void** values, int16_t* indicators);
/* Ends the work on the stream: final 0 when the stream is closed, 1 when it
 * is freed. */
typedef int (*SSA_close_fn)(int32_t handle, VK_CONNECTION* connection, int32_t final_flag);
typedef int (*SSA_free_description_fn)(COLUMN_DEF* columns);
/* Writes the last failure's text into `text` (SSA_ERROR_TEXT_SIZE bytes). */
typedef void (*SSA_get_last_error_fn)(char* text);

} /* extern "C" */

/* The entry points' names, in the order of the worker's call table. */
#define SSA_ENTRY_POINT_NAMES                                                                 \
  {                                                                                           \
    "SSA_init", "SSA_describe", "SSA_exec", "SSA_fetch", "SSA_close", "SSA_free_description", \
        "SSA_get_last_error"                                                                  \
  }
