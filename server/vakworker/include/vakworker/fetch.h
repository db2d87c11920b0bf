// Fetching a query's rows: stream buffers loaded one ahead of the client,
// rows too large for a buffer out of band, blobs in 60000-byte segments,
// and single rows by id.
//
// The buffer alternates between loaded and sent: the execute loads the
// first one (small: MINBUFSIZE bytes or MINBUFOBJECTS rows), every NextBuffer
// sends it and loads the next, unless it was the last, the send failed or a
// blob waits for SendBlob. A row that did not fit stays in `row` and goes
// first into the next buffer. Load failures never interrupt NextBuffer: they
// become the status of the buffer that carries them (marked last), with
// their details in the stream's error record.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "dbcatalog/column_stats.h"
#include "protocol/channel.h"
#include "vakworker/server_handle.h"

// Appends the current row's blobs to the buffer; -3001 when one stopped at
// a full buffer (the rest waits for SendBlob).
int row_blobs_put(server_stream* stream);
// FetchRow: sets the stream up for `table` and reads the row whose
// identifying column holds `row_id`. -22 when there is none (the stream is
// then closed without reset); -77 for a layer in load-only mode.
int stream_fetch_by_id(CHANL_IO* channel, server_stream* stream, const char* table, int32_t row_id,
                       int16_t count, char** columns);

// StreamCalcLayerEnvelope: the envelope of the shapes the query selects
// (only the rows that pass the stream's filters when its filter-results
// switch is set, through a temporary log file that is deleted afterwards;
// else the rows of the client's log file when the description names one)
// and the two range values the database layer gives with it. -133 for a
// query over two layers; -20 for none. The caller closes the stream.
int stream_calc_layer_envelope(server_stream* stream, VK_QUERYINFO* info, VK_ENVELOPE* envelope,
                               double ranges[2]);

// StreamCalcLayerStats: the statistics of the query's layer over the rows
// it selects, restricted as the envelope is. -133 for two layers; -20 for
// none. The caller closes the stream.
int stream_calc_layer_stats(server_stream* stream, VK_QUERYINFO* info, LAYER_STATS* stats);

// StreamCalcAttributeStats: the statistics of one column over the rows the
// query selects, restricted as the envelope is (the layer is looked up only
// for the stream's filters). The distinct-value cap is MAXDISTINCT's when
// the client asks none or more. 0; -1003 a distribution cut at the cap (the
// results still go out); the column statistics' codes. The caller closes
// the stream.
int stream_calc_attribute_stats(server_stream* stream, VK_QUERYINFO* info, const char* column, int32_t flags,
                                int32_t max_distinct, int32_t* column_size, COLUMN_STATS* stats);

// The streaming paths (README, "Failure and reply"): they write to the
// client's channel themselves while they work.
namespace vak::worker::streaming {

// Fills the stream buffer; `first` 1 for the fill of the execute (always a
// small buffer). Returns the fill's status (0 when the buffer ended full).
int load_buffer(CHANL_IO* channel, server_stream* stream, int32_t first);
// NextBuffer: sends the loaded buffer (and an out-of-band row after it),
// then loads the next. The send's result or the next fill's status.
int stream_next_buffer(CHANL_IO* channel, server_stream* stream);
// SendBlob: the blob of `column` in segments and its end record; nothing at
// all for a column that is not a blob or holds no value. 0; -10; a segment
// read's code (the blob is still ended on the wire).
int stream_send_blob(server_stream* stream, CHANL_IO* channel, int16_t column);
// Sends the fetched row out of band unless the stream logs rows only. 0 when
// nothing is sent; 0 or -3004 (blobs follow on request) when sent; -10.
int fetch_row_send(CHANL_IO* channel, server_stream* stream);

}  // namespace vak::worker::streaming
