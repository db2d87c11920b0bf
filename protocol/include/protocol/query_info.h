// The query description (VK_QUERYINFO) on a channel: what a client sends
// with QueryWithInfo and the statistics commands, and what the worker reads.
//
// The form, in order:
//   int16   column count n (0 or more)
//   n       strings: the column names (each at most 259 characters)
//   VK_SQL_CONSTRUCT (CH_write_construct: table count, table names, where clause)
//   int32   query type (4 for a plain query)
//   string  by-clause ("" for none)
//   int32   hint count h (0 to 64)
//   h       strings: the hints (each at most 1024 characters)
//   string  log-file name ("" for none; at most 225 characters)
//   int32   further value
// The leading word is not sent. Empty texts are read back as null.
#pragma once

#include "base/records.h"
#include "protocol/channel.h"
#include "protocol/native_records.h"

inline constexpr int kQueryInfoColumnRoom = 260;
inline constexpr int kQueryInfoHintRoom = 1025;
inline constexpr int kQueryInfoLogfileRoom = 226;
inline constexpr int kQueryInfoMaxHints = 64;

// 0; -10 when the channel fails; -66 for a record that breaks the limits
// above (nothing is written then); -65 without a record.
int CH_write_query_info(CHANL_IO* ch, const VK_QUERYINFO* info);
// Reads a description into a record set up by VKS_initialize_queryinfo
// rules (its previous contents are not freed). 0; -10 when the channel fails
// or a count or text breaks the limits (the rest of the record is then not
// read); -12 when memory runs out (the rest of the record is still read and
// dropped, so the channel stays in step) or the table list's count is past
// max_tables (CH_read_construct: on a native kind the rest is then unread and
// the channel reads no more). Release with CH_free_query_info.
int CH_read_query_info(CHANL_IO* ch, VK_QUERYINFO* info,
                       int32_t max_tables = vak::native::kConstructMaxTables);
// Frees what CH_read_query_info allocated and resets the record.
void CH_free_query_info(VK_QUERYINFO* info);
