// Coordinate references that travel beside the rows of a stream whose rows
// an adapter library gives, and the coordinate systems of transmitted
// references.
//
// A coordinate reference travels as its record and its description text;
// the coordinate system object it points to never does. The sender puts the
// system's text into the description first
// (VKS_prepare_coordsys_for_transmission); the receiver makes the system
// object again from that text (VKS_rebuild_transmitted_coordsys).
//
// Rows of a stream with a bound adapter carry, before each row, per shape
// column (in column order) an int32 of feature flags and, when the flags
// hold VK_FEATURE_COORDREF_CHANGED, the coordinate reference that the row's
// shapes use from then on. Inside a stream buffer these values are coded in
// the buffer's encoding and belong to the row that follows them (the row
// and its reference are put, refused and taken together); beside an
// out-of-band row they go on the channel as a long and a COORDREF before
// the row itself. A reader that does not know about the adapter reads the
// stream as any other and fails on the first row: only streams bound with
// StreamInvokeSsa or StreamSetSsaFilter carry them.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "geometry/coordref.h"
#include "protocol/channel.h"
#include "protocol/stream_buffer.h"

// Feature flags beside a row (the annotation and CAD bits of the row's last
// shape, and the reference change VK_FEATURE_COORDREF_CHANGED): base/flags.h.

// Puts the coordinate system's text into the reference's description (an
// existing description stays when the reference has no system). 0; -65 for
// no reference; -12 (memory) and geometry errors mapped.
int VKS_prepare_coordsys_for_transmission(FgCoordRef* ref);

// Makes the reference's coordinate system again from its received
// description: none for no description, "" or "UNKNOWN". 0; -65; the
// geometry error mapped for a text that names no system.
int VKS_rebuild_transmitted_coordsys(FgCoordRef* ref);

// Puts the row's reference values (per shape column the flags and, when
// they say so, `ref`) into the write buffer ahead of the row; the caller
// puts the row next. *mark receives where the row's values begin: when the
// row is then refused (SB_put_row answers anything but 0 or -3004),
// SB_unput_coordref(sb, mark) takes the values back out. A row without
// shape columns puts nothing. 0; -3001 when the values do not fit; -65;
// -66; -999.
int SB_put_coordref(const ROW_POINTERS* row, int32_t flags, const FgCoordRef* ref, int32_t* mark,
                    STREAM_BUFFER* sb);
void SB_unput_coordref(STREAM_BUFFER* sb, int32_t mark);

// Takes the next row's reference values out of a read buffer, before
// SB_get_row: the flags of the last shape column into *flags and, when a
// column's flags say so, the reference into `ref` (its system rebuilt).
// 0 (also at the end of the buffer: SB_get_row then answers); -10 for
// values that run past the buffer or cannot be read; -65; geometry errors
// mapped.
int SB_get_coordref(STREAM_BUFFER* sb, const ROW_POINTERS* row, int32_t* flags, FgCoordRef* ref);

// The same values beside an out-of-band row, on the channel. 0 or -10.
int VKS_write_out_of_band_coordref(CHANL_IO* ch, const ROW_POINTERS* row, int32_t flags,
                                   const FgCoordRef* ref);
// 0, -10, or the rebuild's code.
int VKS_read_out_of_band_coordref(CHANL_IO* ch, const ROW_POINTERS* row, int32_t* flags, FgCoordRef* ref);
