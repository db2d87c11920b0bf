// The connection's streams: creation, lookup, close, release, the stream
// settings (`stream_spec`), the buffer statistics of the process record and
// the in-use checks that layer and table changes make.
//
// Ids are numbered per connection from 1 and never reused while the
// connection lives. The database stream of stream n is named "<server id>_n".
// A stream is listed only once its database stream and its buffers exist:
// a stream that cannot be made holds no MAXSTREAMS slot.
#pragma once

#include <cstdint>

#include "vakworker/server_handle.h"

// A new stream appended to the connection's list. 0; -108 when MAXSTREAMS
// (above 0) streams are open; the database stream's or a buffer's code.
// `xdr` is 1 when the channel carries XDR records.
int stream_create(server_handle* handle, server_stream** out, int32_t xdr);
// Unlinks and frees the stream with this id; an insert or update stream
// first grows its layer's extent by the rows it wrote. 0; -107 when there is
// none; -1010 (a warning: the stream is freed) when the extent could not be
// stored.
int stream_free(server_handle* handle, int32_t id);
// Empties the stream for its next use; `reset` also drops its filters, its
// state and its automatic log file. Buffered inserts are committed and an
// insert or update stream grows its layer's extent first. 0; -107 for a null
// stream; -1010 as for stream_free.
int stream_close(server_stream* stream, int32_t reset);
// Takes the ten values of SetStreamSpec: 0 in slots 0..7 and 9 keeps the
// current value, slot 8 is taken as sent. -66 for a negative value or slot 1
// below slot 0; -159 above the start-up value (slots 3..7, slot 7 only 0).
int stream_spec_set(server_handle* handle, const int32_t values[kStreamSpecSlots]);
// Clears the connection's error record and the stream's, when given.
void stream_error_clear(server_handle* handle, server_stream* stream);
// Adds the stream buffer just handled to the process record.
void stream_buffer_stats(server_stream* stream);
// The statistics step alone, on a buffer's state: out-of-band counts a partial
// buffer; an empty one nothing; else one buffer, its rows and its used bytes
// as KB rounded to the nearest.
void stream_buffer_stats_add(SM_PINFO* pinfo, int32_t out_of_band, int32_t empty, int32_t rows,
                             int32_t bytes);
// -21 when a stream of the connection has a shape column of the layer.
int stream_check_layer_in_use(const server_handle* handle, int32_t layer_id);
// -329 when a stream of the connection works on the registration.
int stream_check_table_in_use(const server_handle* handle, int32_t registration_id);
