// The reply record of AttributeStats and StreamCalcAttributeStats, written
// by their handlers: the statistics the flags ask for, in flag-bit order
// (minimum, average, maximum, standard deviation as doubles, the count as a
// long, then the distribution: its value count, type, the width of a text
// column and each value after its frequency; a single long 0 when there is
// none).
#pragma once

#include <cstdint>

#include "dbcatalog/column_stats.h"
#include "protocol/channel.h"

namespace vak::worker {

// 0 or the channel's failure.
int column_stats_write(CHANL_IO* channel, int32_t flags, const COLUMN_STATS& stats, int32_t column_size);

}  // namespace vak::worker
