// Test support: release 2.1 files written through the reader's own XDR
// filters (encoding), for fixtures only. The hand-assembled fixture of
// vakx21_test.cpp checks that what this writes is what the format says.
#pragma once

#include <gtest/gtest.h>
#include <rpc/xdr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "export/vakx21.h"
#include "protocol/varlong.h"
#include "xfile_support.h"

namespace xtest21 {

using xtest::Bytes;

// A column definition as the file stores it. `type` also selects which member of Value is written,
// and `width` sets how many ints a date takes.
struct Column {
  int16_t type;
  int16_t width;
  std::string name;
  // False hands the filter a null name pointer, which is a different case from an empty name.
  bool has_name = true;
};

// One value; which member counts follows the column's type.
struct Value {
  // A null value sets the column's flag and writes nothing else, neither a value nor blob
  // segments.
  bool null = false;
  int32_t whole = 0;             // SMALLINT, INTEGER
  double real = 0;               // FLOAT, DOUBLE
  std::string text;              // STRING
  Bytes blob;                    // BLOB
  // The sum must not exceed blob.size(), as the segments are read from the blob's data without a
  // check.
  std::vector<size_t> segments;  // sizes of the blob's segments (empty: one)
  // Lets a test announce a length that differs from the bytes actually sent.
  int32_t announced = -1;        // the blob length the values carry (-1: its size)
  VK_DATE date{};
  static Value none() {
    Value v;
    v.null = true;
    return v;
  }
  static Value of(int32_t w) {
    Value v;
    v.whole = w;
    return v;
  }
  static Value of_real(double r) {
    Value v;
    v.real = r;
    return v;
  }
  static Value of_text(std::string t) {
    Value v;
    v.text = std::move(t);
    return v;
  }
  static Value of_blob(Bytes b, std::vector<size_t> segments = {}) {
    Value v;
    v.blob = std::move(b);
    v.segments = std::move(segments);
    return v;
  }
  static Value of_date(const VK_DATE& d) {
    Value v;
    v.date = d;
    return v;
  }
};

struct Record {
  int16_t type = VKX21_POINT;
  int16_t symbol = 0;
  POINT annotation{0, 0};
  std::vector<POINT> points;
  // Not checked against `points`: compress() writes one delta for each entry here, however many
  // there are.
  std::vector<int32_t> z;  // with Z: one per point
  std::vector<Value> values;
  // Overrides only the stored count and leaves the compressed bytes alone, so a record can claim
  // 21 points while holding fewer.
  std::optional<int32_t> point_count;  // none: points.size()
  Bytes bytes;                         // the compressed bytes (empty: made from the points)
};

// The compressed bytes of a feature: 8 header bytes, x and y deltas, then
// the z deltas.
inline Bytes compress(const std::vector<POINT>& points, const std::vector<int32_t>& z) {
  Bytes out(8, 0);
  unsigned char v[8];
  // Each delta is taken from the previous point, starting at 0, so the first pair is the point
  // itself: (100, 200), (110, 190), (110, 190) becomes (100, 200), (10, -10), (0, 0).
  int32_t px = 0, py = 0, pz = 0;
  for (const POINT& p : points) {
    for (int32_t d : {p.x - px, p.y - py}) {
      unsigned char* end = VKS_encode_varLONG(d, v);
      out.insert(out.end(), v, end);
    }
    px = p.x;
    py = p.y;
  }
  // The z deltas follow all x, y pairs and have their own running value: z of 250, -50 gives 250,
  // -300.
  for (int32_t zz : z) {
    unsigned char* end = VKS_encode_varLONG(zz - pz, v);
    out.insert(out.end(), v, end);
    pz = zz;
  }
  return out;
}

struct File {
  unsigned char header[8] = {'V', 'A', 'K', 'X', 2, 1, 1, 10};
  VAKX21_DATASET dataset{};
  VAKX21_LAYER layer{};
  std::vector<Column> columns;
  std::vector<Record> records;

  // Builds the whole file in memory: raw header, dataset, layer, column count, columns, then the
  // records. A filter that fails is reported as a test failure, but writing goes on.
  Bytes bytes() const {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* fp = open_memstream(&buffer, &size);
    std::fwrite(header, 1, 8, fp);
    XDR x;
    xdrstdio_create(&x, fp, XDR_ENCODE);
    // The filters take non-const pointers because they also decode, so this const method hands
    // them copies.
    VAKX21_DATASET d = dataset;
    VAKX21_LAYER l = layer;
    EXPECT_TRUE(xdr_vakx21_dataset(&x, &d));
    EXPECT_TRUE(xdr_vakx21_layer(&x, &l));
    int32_t n = static_cast<int32_t>(columns.size());
    EXPECT_TRUE(xdr_int(&x, &n));
    for (const Column& c : columns) {
      std::string name = c.name;
      VAKX21_COLUMN col{c.type, c.width, nullptr, nullptr, c.has_name ? name.data() : nullptr};
      EXPECT_TRUE(xdr_vakx21_column(&x, &col, nullptr, nullptr));
    }
    for (const Record& r : records) write_record(&x, r);
    xdr_destroy(&x);
    // open_memstream sets `buffer` and `size` reliably only after a flush or close, so the stream
    // is closed before they are read. The XDR goes first, as it still refers to the stream. The
    // buffer is malloc memory and is freed here.
    std::fclose(fp);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
  }

  void write(const std::string& path) const { xtest::write_file(path, bytes()); }

 private:
  // Writes the feature, one null flag per column, the values that are not null, and last the blob
  // segments. Columns beyond r.values keep flag 0 and get no value.
  void write_record(XDR* x, const Record& r) const {
    COMP_FEATURE21 f{};
    f.point_count = r.point_count.value_or(static_cast<int32_t>(r.points.size()));
    f.type = r.type;
    f.symbol = r.symbol;
    f.annotation = r.annotation;
    f.bytes = !r.bytes.empty() ? r.bytes : compress(r.points, r.z);
    EXPECT_TRUE(xdr_vakx21_feature(x, &f, nullptr));
    std::vector<char> flags(columns.size(), 0);
    for (size_t i = 0; i < columns.size() && i < r.values.size(); ++i) flags[i] = r.values[i].null ? -1 : 0;
    // xdr_opaque writes no length and pads to 4 bytes: 7 flags take 8 bytes.
    EXPECT_TRUE(xdr_opaque(x, flags.data(), static_cast<u_int>(flags.size())));
    for (size_t i = 0; i < columns.size() && i < r.values.size(); ++i) {
      const Value& v = r.values[i];
      if (v.null) continue;
      switch (columns[i].type) {
        case VKX21_SMALLINT: {
          // Stored as a 4-byte int, since XDR has no smaller unit: 2 becomes 00000002.
          short s = static_cast<short>(v.whole);
          EXPECT_TRUE(xdr_short(x, &s));
          break;
        }
        case VKX21_INTEGER: {
          int w = v.whole;
          EXPECT_TRUE(xdr_int(x, &w));
          break;
        }
        case VKX21_FLOAT: {
          float f32 = static_cast<float>(v.real);
          EXPECT_TRUE(xdr_float(x, &f32));
          break;
        }
        case VKX21_DOUBLE: {
          double f64 = v.real;
          EXPECT_TRUE(xdr_double(x, &f64));
          break;
        }
        case VKX21_STRING: {
          // Encoding only reads the text, so the const_cast changes nothing. The length is taken
          // up to the first NUL, and a text over 0xffff characters makes the filter fail.
          char* p = const_cast<char*>(v.text.c_str());
          EXPECT_TRUE(xdr_string(x, &p, 0xffff));
          break;
        }
        case VKX21_BLOB: {
          // Only the length goes among the values; the bytes follow in the second loop, after the
          // last column's value.
          int length = v.announced >= 0 ? v.announced : static_cast<int>(v.blob.size());
          EXPECT_TRUE(xdr_int(x, &length));
          break;
        }
        case VKX21_DATE: {
          // width / 4 ints, the first nine the value's (any width).
          const VK_DATE& d = v.date;
          const int fields[9] = {d.tm_sec,  d.tm_min,  d.tm_hour, d.tm_mday, d.tm_mon,
                                 d.tm_year, d.tm_wday, d.tm_yday, d.tm_isdst};
          // A width of 36 writes the nine fields, 40 adds a zero int, and 8 writes just seconds
          // and minutes.
          for (int k = 0; k < columns[i].width / 4; ++k) {
            int field = k < 9 ? fields[k] : 0;
            EXPECT_TRUE(xdr_int(x, &field));
          }
          break;
        }
        default:
          break;
      }
    }
    for (size_t i = 0; i < columns.size() && i < r.values.size(); ++i) {
      const Value& v = r.values[i];
      if (v.null || columns[i].type != VKX21_BLOB) continue;
      std::vector<size_t> parts = v.segments;
      // No sizes given means one segment with the whole blob; an empty blob still gets its length
      // 0 and last flag 1.
      if (parts.empty()) parts.push_back(v.blob.size());
      size_t at = 0;
      for (size_t k = 0; k < parts.size(); ++k) {
        int length = static_cast<int>(parts[k]);
        int last = k + 1 == parts.size() ? 1 : 0;
        EXPECT_TRUE(xdr_int(x, &length));
        EXPECT_TRUE(xdr_int(x, &last));
        if (parts[k] > 0) {
          // XDR_PUTBYTES adds no padding, so a 10-byte segment takes exactly 10 bytes.
          EXPECT_TRUE(XDR_PUTBYTES(x, reinterpret_cast<const char*>(v.blob.data() + at), parts[k]));
        }
        at += parts[k];
      }
      const int announced = v.announced >= 0 ? v.announced : static_cast<int>(v.blob.size());
      const int difference = static_cast<int>(at) - announced;
      // Padding depends on how far the segments exceed the announced length, not on the length
      // itself: 5 bytes over gives 3 zeros, 4 over gives none. If both agree, or fewer bytes were
      // sent, nothing is added.
      const int pad = (4 - difference % 4) % 4;
      const char zeros[4] = {};
      if (difference > 0 && pad > 0) {
        EXPECT_TRUE(XDR_PUTBYTES(x, zeros, pad));
      }
    }
  }
};

// Takes calendar numbers and stores them in the struct tm manner, month from 0 and year from 1900:
// June 1999 becomes 5 and 99. `wday` and `yday` are stored as passed, not computed.
inline VK_DATE date(int year, int month, int day, int hour, int minute, int second, int wday, int yday) {
  return VK_DATE{second, minute, hour, day, month - 1, year - 1900, wday, yday, 0};
}

}  // namespace xtest21
