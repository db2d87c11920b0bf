/*
 * Serialises column statistics onto a channel, testing one flag bit per item and skipping those
 * not asked for. Items carry no tag, so the reader must know the flags to tell which value comes
 * next. The first failed write stops all later ones, and its code is returned.
 */
#include "commands/column_stats_reply.h"

#include "protocol/channel_records.h"

namespace vak::worker {

namespace {

int write_distribution(CHANL_IO* ch, const COLUMN_DISTRIBUTION* d, int32_t column_size) {
  // A column without values has no distribution: a single long 0, never a
  // count of 0 followed by a type.
  if (d == nullptr || d->count <= 0) return CH_write_long(ch, 0);
  int rc = CH_write_long(ch, d->count);
  if (rc == 0) rc = CH_write_long(ch, d->value_type);
  if (rc == 0 && d->count > 0 && d->value_type == VK_STRING) rc = CH_write_long(ch, column_size);
  // The announced number is count while the loop runs over values, so both must agree for the
  // reader to stay in step.
  for (const DISTINCT_VALUE& v : d->values) {
    if (rc == 0) rc = CH_write_long(ch, v.frequency);
    if (rc != 0) break;
    switch (d->value_type) {
      case VK_INTEGER:
        rc = CH_write_long(ch, v.integer);
        break;
      case VK_DOUBLE:
        rc = CH_write_lfloat(ch, v.real);
        break;
      case VK_STRING:
        rc = CH_write_string(ch, v.text.c_str());
        break;
      case VK_DATE_TYPE:
        rc = CH_write_date(ch, &v.date);
        break;
      default:
        break;
    }
  }
  return rc;
}

}  // namespace

// Flags 0x15, for example, send minimum, maximum and count: bits 0x1, 0x4 and 0x10.
int column_stats_write(CHANL_IO* channel, int32_t flags, const COLUMN_STATS& stats, int32_t column_size) {
  int w = 0;
  if ((flags & 0x1) != 0 && w == 0) w = CH_write_lfloat(channel, stats.minimum);
  if ((flags & 0x2) != 0 && w == 0) w = CH_write_lfloat(channel, stats.average);
  if ((flags & 0x4) != 0 && w == 0) w = CH_write_lfloat(channel, stats.maximum);
  if ((flags & 0x8) != 0 && w == 0) w = CH_write_lfloat(channel, stats.std_deviation);
  if ((flags & 0x10) != 0 && w == 0) w = CH_write_long(channel, stats.count);
  if ((flags & 0x20) != 0 && w == 0) w = write_distribution(channel, stats.distribution.get(), column_size);
  return w;
}

}  // namespace vak::worker
