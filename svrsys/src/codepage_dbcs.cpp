// Converters of the double-byte code pages: Shift-JIS <-> EUC-JP by
// arithmetic, Big5 <-> EUC-TW through a UCS-2 pivot and the generated tables.
//
// Every converter works on a counted text and writes its result into a work
// buffer first; the result replaces the text only when it fits the caller's
// capacity, so a text that would grow past the buffer is refused whole and
// left as it was. Bytes that do not decode, and characters that the target
// code page lacks, become '?'; a well-formed but unmapped character gives one
// '?' for its whole sequence.
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "codepage_tables.h"
#include "svrsys/codepage.h"
#include "svrsys/status.h"

namespace {

namespace tab = vak::cpgtab;

// Stands in the pivot for input that did not decode or has no table entry. Both encoders test for
// it before their lookup and write '?', so a decoding failure and a character missing from the
// target end alike.
constexpr uint16_t kReplacement = 0xFFFD;
// Counted in input bytes: the callers scale it by their worst-case growth, so a text of up to 320
// bytes stays off the heap in every converter here.
constexpr size_t kStackLimit = 320;  // work buffers below this live on the stack

// A work buffer of n elements: on the stack for small texts, else the heap.
template <class T, size_t N>
class Work {
 public:
  // n has to be an upper bound of what will be written, because the callers store through data()
  // without checking. A size of exactly N still fits the array.
  explicit Work(size_t n) {
    if (n > N) heap_.resize(n);
  }
  // heap_ is non-empty exactly when n exceeded N. Nothing resizes it afterwards, so the pointer
  // stays valid as long as the object lives.
  T* data() { return heap_.empty() ? stack_.data() : heap_.data(); }

 private:
  std::array<T, N> stack_{};
  std::vector<T> heap_;
};

// Last step of the converters. The capacity test precedes the copy, so a refusal leaves both the
// text and *out_length_ptr untouched. No terminating zero is added; the caller has to use the
// returned length.
int commit(char* text, size_t capacity, const unsigned char* out, size_t out_length, size_t* out_length_ptr) {
  if (out_length > capacity) return vak::VK_INVALID_PARAM_VALUE;
  std::memcpy(text, out, out_length);
  if (out_length_ptr != nullptr) *out_length_ptr = out_length;
  return 0;
}

bool in(unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

// ---- Shift-JIS and EUC-JP -------------------------------------------------

bool sjis_lead(unsigned b) { return in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC); }
// 0x7F is a hole in the trail range, which is why the cell arithmetic of both directions shifts by
// one beyond it.
bool sjis_trail(unsigned b) { return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFC); }

}  // namespace

// Two Shift-JIS trail halves share one lead byte, so a lead covers two EUC rows and the trail
// decides which. The result can be twice as long as the input, since one half-width katakana byte
// becomes two bytes.
int CODEPAGE_convert_sjis_to_euc(char* text, size_t length, size_t capacity, const int32_t*,
                                 size_t* out_length) {
  if (text == nullptr) return vak::VK_INVALID_POINTER;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  Work<unsigned char, 2 * kStackLimit> work(2 * length);
  unsigned char* out = work.data();
  size_t n = 0;
  for (size_t i = 0; i < length;) {
    const unsigned a = s[i];
    // A lead byte at the end of the text, or before an invalid trail, falls through to the last
    // branch. It costs one '?' and one input byte, and the following byte is decoded afresh.
    if (sjis_lead(a) && i + 1 < length && sjis_trail(s[i + 1])) {
      const unsigned b = s[i + 1];
      i += 2;
      if (a > 0xEA) {  // user-defined area: no EUC-JP counterpart
        out[n++] = '?';
        continue;
      }
      // Trails below 0x9F belong to the odd row of the pair. 0x83 0x40 gives (0x83 - 0x70) * 2 - 1
      // = 0x25 and 0x40 - 0x1F = 0x21, hence A5 A1; 0x82 0xA0 takes the even row and gives A4 A2.
      const unsigned adjust = b < 0x9F ? 1 : 0;
      // Leads jump from 0x9F to 0xE0, and the second offset closes that gap: 0x9F ends at row 0x5E
      // and 0xE0 starts at row 0x5F.
      const unsigned row_offset = a < 0xA0 ? 0x70 : 0xB0;
      const unsigned cell_offset = adjust ? (b > 0x7F ? 0x20 : 0x1F) : 0x7E;
      out[n++] = static_cast<unsigned char>(((a - row_offset) * 2 - adjust) + 0x80);
      out[n++] = static_cast<unsigned char>((b - cell_offset) + 0x80);
    } else if (in(a, 0xA0, 0xDF)) {  // half-width katakana
      out[n++] = 0x8E;
      out[n++] = static_cast<unsigned char>(a);
      ++i;
    } else {
      out[n++] = a < 0x80 ? static_cast<unsigned char>(a) : '?';
      ++i;
    }
  }
  return commit(text, capacity, out, n, out_length);
}

// Inverse of the arithmetic above. No branch writes more bytes than it consumes, so a work buffer
// of the input length is enough.
int CODEPAGE_convert_euc_to_sjis(char* text, size_t length, size_t capacity, const int32_t*,
                                 size_t* out_length) {
  if (text == nullptr) return vak::VK_INVALID_POINTER;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  Work<unsigned char, kStackLimit> work(length);
  unsigned char* out = work.data();
  size_t n = 0;
  for (size_t i = 0; i < length;) {
    const unsigned a = s[i];
    // Row byte 0xF4 is the highest that Shift-JIS lead 0xEA can produce; rows above it are handled
    // further down as user-defined.
    if (in(a, 0xA1, 0xF4) && i + 1 < length && in(s[i + 1], 0xA1, 0xFE)) {
      const unsigned r = a - 0x80;
      const unsigned c = s[i + 1] - 0x80;
      // Two rows fold into one lead. A5 A1 has r = 0x25 and c = 0x21: (0x26 >> 1) + 0x70 = 0x83,
      // and the odd row adds 0x1F to the cell, giving 0x40.
      out[n++] = static_cast<unsigned char>(((r + 1) >> 1) + (r < 0x5F ? 0x70 : 0xB0));
      out[n++] = static_cast<unsigned char>(c + ((r & 1) == 0 ? 0x7E : (c <= 0x5F ? 0x1F : 0x20)));
      i += 2;
    } else if (a == 0x8E && i + 1 < length && in(s[i + 1], 0xA1, 0xDF)) {
      out[n++] = s[i + 1];  // half-width katakana
      i += 2;
    } else if (a == 0x8F && i + 2 < length && in(s[i + 1], 0xA1, 0xFE) && in(s[i + 2], 0xA1, 0xFE)) {
      out[n++] = '?';  // JIS X 0212: not in Shift-JIS
      i += 3;
    } else if (in(a, 0xF5, 0xFE) && i + 1 < length && in(s[i + 1], 0xA1, 0xFE)) {
      out[n++] = '?';  // user-defined rows
      i += 2;
    } else {
      out[n++] = a < 0x80 ? static_cast<unsigned char>(a) : '?';
      ++i;
    }
  }
  return commit(text, capacity, out, n, out_length);
}

// ---- Big5 and EUC-TW through UCS-2 -------------------------------------------

namespace {

using Pivot = Work<uint16_t, kStackLimit>;

// Writes at most one pivot unit per input byte, so the caller sizes the pivot by the text length.
size_t decode_big5(std::span<const unsigned char> s, uint16_t* pivot) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned lead = s[i];
    if (lead < 0x80) {
      pivot[n++] = static_cast<uint16_t>(lead);
      ++i;
      continue;
    }
    const bool lead_ok = in(lead, 0x88, 0x8B) || in(lead, 0x8D, 0xFE);
    // Zero lies outside both trail ranges, so a lead at the end of the text fails the test below
    // without a separate case.
    const unsigned trail = i + 1 < s.size() ? s[i + 1] : 0;
    if (lead_ok && (in(trail, 0x40, 0x7E) || in(trail, 0xA1, 0xFE))) {
      // A lead has 157 cells: 63 for trails 0x40-0x7E, then 94 for 0xA1-0xFE. Subtracting 0x62
      // makes 0xA1 follow as cell 63. A4 40 gives 28 * 157 + 0 = 4396.
      const size_t index = (lead - 0x88) * 157 + (trail <= 0x7E ? trail - 0x40 : trail - 0x62);
      // Indexes 627 to 816 are answered without reading the table, which has no meaningful entries
      // to rely on there; 18682 is FE FE, its last element.
      pivot[n++] = index <= 626 || (index >= 817 && index <= 18682) ? tab::big5_to_ucs[index] : kReplacement;
      i += 2;
    } else {
      pivot[n++] = kReplacement;
      ++i;
    }
  }
  return n;
}

bool cns_cell(unsigned b) { return in(b, 0xA1, 0xFE); }

// Both bytes must already have passed cns_cell, since a smaller one would wrap the unsigned
// subtraction. The bounds keep the index inside tables that end before the full 94 * 94 cells; C4
// A1 is 35 * 94 = 3290.
uint16_t cns_lookup(int plane, unsigned row_byte, unsigned cell_byte) {
  const size_t index = (row_byte - 0xA1) * 94 + (cell_byte - 0xA1);
  switch (plane) {
    case 1:
      if (index <= 499 || (index >= 3102 && index <= 3134) || (index >= 3290 && index <= 8690))
        return tab::cns_plane1[index];
      return kReplacement;
    case 2:
      return index <= 7649 ? tab::cns_plane2[index] : kReplacement;
    case 3:
      return index <= 6146 ? tab::cns_plane3[index] : kReplacement;
    case 15:
      if (index <= 3885 || (index >= 4418 && index <= 6169)) return tab::cns_plane15[index];
      return kReplacement;
    default:
      return kReplacement;
  }
}

// Zero means the byte names no supported plane, and decode_euctw tests for it before taking the
// four-byte form.
int plane_of_byte(unsigned b) {
  switch (b) {
    case 0xA1:
      return 1;
    case 0xA2:
      return 2;
    case 0xA3:
      return 3;
    case 0xB0:
      return 15;  // 0xB0 names plane 15 in this system's EUC-TW
    default:
      return 0;
  }
}

size_t decode_euctw(std::span<const unsigned char> s, uint16_t* pivot) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned b = s[i];
    if (b < 0x80) {
      pivot[n++] = static_cast<uint16_t>(b);
      ++i;
    } else if (cns_cell(b) && i + 1 < s.size() && cns_cell(s[i + 1])) {
      pivot[n++] = cns_lookup(1, b, s[i + 1]);
      // The four-byte form may also name plane 1 through 0xA1; encode_cns writes such characters
      // back in the two-byte form.
      i += 2;
    } else if (b == 0x8E && i + 3 < s.size() && plane_of_byte(s[i + 1]) != 0 && cns_cell(s[i + 2]) &&
               cns_cell(s[i + 3])) {
      pivot[n++] = cns_lookup(plane_of_byte(s[i + 1]), s[i + 2], s[i + 3]);
      i += 4;
    } else {
      pivot[n++] = kReplacement;
      ++i;
    }
  }
  return n;
}

// The code of u in a summary table, or 0 when it has none.
uint16_t summary_lookup(const uint16_t* ranges, size_t range_count, const uint16_t* pages,
                        const uint16_t* codes, uint16_t u) {
  for (size_t r = 0; r < range_count; ++r) {
    const uint16_t first = ranges[3 * r];
    const uint16_t last = ranges[3 * r + 1];
    if (u < first || u > last) continue;
    // With offset 0x25 the page is the range's third and the bit is 5. If its mask is 0x0029, bits
    // 0 and 3 lie below, so the code is at index + 2.
    const size_t offset = static_cast<size_t>(u - first);
    const size_t page = ranges[3 * r + 2] + offset / 16;
    const unsigned bit = offset % 16;
    const uint16_t index = pages[2 * page];
    const uint16_t mask = pages[2 * page + 1];
    // A clear bit ends the search at once, which relies on the ranges not overlapping.
    if ((mask & (1u << bit)) == 0) return 0;
    return codes[index + std::popcount(static_cast<unsigned>(mask & ((1u << bit) - 1)))];
  }
  return 0;
}

// Needs room for two bytes per pivot unit.
size_t encode_big5(const uint16_t* pivot, size_t count, unsigned char* out) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t u = pivot[i];
    if (u < 0x80) {
      out[n++] = static_cast<unsigned char>(u);
      continue;
    }
    const uint16_t code =
        u == kReplacement ? 0 : summary_lookup(tab::big5_ranges, 10, tab::big5_pages, tab::big5_codes, u);
    if (code == 0) {
      out[n++] = '?';
    } else {
      out[n++] = static_cast<unsigned char>(code >> 8);
      out[n++] = static_cast<unsigned char>(code & 0xFF);
    }
  }
  return n;
}

// Needs room for four bytes per pivot unit: plane 1 takes two, the other planes add 0x8E and a
// plane byte.
size_t encode_cns(const uint16_t* pivot, size_t count, unsigned char* out) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t u = pivot[i];
    if (u < 0x80) {
      out[n++] = static_cast<unsigned char>(u);
      continue;
    }
    const uint16_t code =
        u == kReplacement ? 0 : summary_lookup(tab::cns_ranges, 8, tab::cns_pages, tab::cns_codes, u);
    if (code == 0) {
      out[n++] = '?';
      continue;
    }
    const unsigned high = code >> 8;
    const unsigned low = code & 0xFF;
    const unsigned row = (high & 0x7F) | 0x80;
    const unsigned cell = (low & 0x7F) | 0x80;
    // This is an index into kPlaneByte, not the plane number: 0 is plane 1 and 3 is plane 15. Code
    // 0x24A1 has just the low flag set, giving 1 and the bytes 8E A2 A4 A1.
    const unsigned plane = (high & 0x80 ? 2u : 0u) | (low & 0x80 ? 1u : 0u);
    if (plane != 0) {
      static constexpr unsigned char kPlaneByte[4] = {0, 0xA2, 0xA3, 0xB0};
      out[n++] = 0x8E;
      out[n++] = kPlaneByte[plane];
    }
    out[n++] = static_cast<unsigned char>(row);
    out[n++] = static_cast<unsigned char>(cell);
  }
  return n;
}

}  // namespace

// Decodes to the pivot, encodes from it, then commits. A two-byte character may become four bytes,
// so the caller should allow for doubled length.
int CODEPAGE_convert_big5_to_euctw(char* text, size_t length, size_t capacity, const int32_t*,
                                   size_t* out_length) {
  if (text == nullptr) return vak::VK_INVALID_POINTER;
  Pivot pivot(length);
  const size_t count = decode_big5({reinterpret_cast<const unsigned char*>(text), length}, pivot.data());
  Work<unsigned char, 4 * kStackLimit> out(4 * count);
  const size_t n = encode_cns(pivot.data(), count, out.data());
  return commit(text, capacity, out.data(), n, out_length);
}

// The output buffer is sized by the decoded count rather than the input length, since up to four
// input bytes collapse into one pivot unit.
int CODEPAGE_convert_euctw_to_big5(char* text, size_t length, size_t capacity, const int32_t*,
                                   size_t* out_length) {
  if (text == nullptr) return vak::VK_INVALID_POINTER;
  Pivot pivot(length);
  const size_t count = decode_euctw({reinterpret_cast<const unsigned char*>(text), length}, pivot.data());
  Work<unsigned char, 2 * kStackLimit> out(2 * count);
  const size_t n = encode_big5(pivot.data(), count, out.data());
  return commit(text, capacity, out.data(), n, out_length);
}
