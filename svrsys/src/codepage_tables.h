// Tables of the double-byte converters, generated at build time from the C
// library's iconv tables (tools/gen_codepages.cpp).
//
// Decoding: big5_to_ucs[(lead - 0x88) * 157 + trail offset] and
// cns_planeN[(row - 0x21) * 94 + (cell - 0x21)] give a UCS-2 value, FFFD for
// an unmapped cell.
//
// Encoding: <x>_ranges holds triples (first code point, last code point,
// index of the range's first page in <x>_pages); <x>_pages holds pairs (index
// in <x>_codes of the page's first code, mask of the page's mapped code
// points), one pair per 16 code points. A mapped value's code lies at the
// page's index plus the number of mask bits below its own. A CNS code carries
// its plane in the top bits of its two 7-bit bytes: none plane 1, the low
// byte's plane 2, the high byte's plane 3, both plane 15.
#pragma once

#include <cstdint>

namespace vak::cpgtab {

extern const uint16_t big5_to_ucs[18683];
extern const uint16_t cns_plane1[8691];
extern const uint16_t cns_plane2[7650];
extern const uint16_t cns_plane3[6147];
extern const uint16_t cns_plane15[6170];
extern const uint16_t big5_ranges[30];
extern const uint16_t big5_pages[];
extern const uint16_t big5_codes[];
extern const uint16_t cns_ranges[24];
extern const uint16_t cns_pages[];
extern const uint16_t cns_codes[];

}  // namespace vak::cpgtab
