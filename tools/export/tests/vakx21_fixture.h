// Test support: the hand-assembled release 2.1 fixture, the same file as the
// test writer describes it, and a reader that opens a file as the tools do
// (the export-file handle reads the 8-byte header, the 2.1 reader takes the
// file over).
#pragma once

#include <string>

#include "export/vakx21.h"
#include "vakx21_writer.h"

namespace xtest21 {

// n chars, one 4-byte unit each.
inline Bytes chars(const char* text, size_t n) {
  Bytes out(n * 4, 0);
  // Numbers in the file are big-endian, so the character goes into the last byte of its unit: 'R'
  // becomes 00 00 00 52. Copying stops at the NUL and the remaining units stay zero, so
  // chars("ROADS", 9) is 36 bytes, the last 16 of them zero.
  for (size_t i = 0; i < n && text[i] != '\0'; ++i) out[i * 4 + 3] = static_cast<uint8_t>(text[i]);
  return out;
}

// The letters a to z repeated. `from` is the position in the whole sequence, so a blob can be
// built in pieces: pattern(60000) followed by pattern(10000, 60000) equals pattern(70000), the
// second piece starting with 's' because 60000 % 26 is 18.
inline Bytes pattern(size_t n, size_t from = 0) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>('a' + (from + i) % 26);
  return out;
}

// The fixture: dataset "ROADS" (units 100, meters, made 2026-12-15 13:05
// UTC), layer 7, seven columns, then three records: a line string of the
// points (100, 200), (110, 190), (110, 190) with every value; a point
// feature of 0 points whose values are all NULL; a polygon with a
// 70,000-byte blob sent as 60,000 + 10,000 bytes.
inline Bytes hand_assembled() {
  using xtest::concat;
  using xtest::hex;
  // Opaque fields and strings are zero-filled to a multiple of 4: the 7 null flags take 8 bytes,
  // and the 11 characters of 'Main Street' take 12. Blob segments are not: 'hello blob' is 10
  // bytes and record 2 follows at once, so later records need not start on a 4-byte boundary. A
  // segment is its length, a last-segment flag, then its bytes.
  return concat({
      hex("'VAKX' 02 01 01 0a"),
      chars("ROADS", 9),
      chars("", 255),
      hex("00000001                    # max layers\n"
          "0000000a                    # max points: 20 points, 200 bytes per feature\n"
          "000003e8 000007d0 00000000  # false origin 1000, 2000, 0\n"
          "00000064 00000002           # 100 units, meters\n"
          "00000000 00000000 6b213afc  # spares, created 2026-12-15 13:05:00 UTC\n"
          "00000002 00000001           # version 2.1\n"
          "3f847ae147ae147b 3f747ae147ae147b  # rounding step 0.01, half unit 0.005\n"
          "00000007                    # layer 7"),
      chars("Roads,centerline:main", 64),
      hex("000186a0 00000000 00000000  # grid sizes (1000 world units)\n"
          "00000025                    # entity flags p, l, D\n"
          "00000000 00000000 67c41708  # spares, created 2025-03-02 08:30:00 UTC\n"
          "00000003 00000032 00000002  # security 3, permission '2', maintenance local"),
      chars("DEFAULTS", 32),
      hex("00000007                                          # columns\n"
          "00000005 00000014 00000000 00000000 00000001 00000004 'NAME'\n"
          "00000001 00000002 00000000 00000000 00000001 00000005 'LANES' 000000\n"
          "00000002 00000004 00000000 00000000 00000001 00000002 'ID' 0000\n"
          "00000003 00000004 00000000 00000000 00000001 00000005 'RATIO' 000000\n"
          "00000004 00000008 00000000 00000000 00000001 00000006 'LENGTH' 0000\n"
          "00000007 00000024 00000000 00000000 00000001 00000005 'BUILT' 000000\n"
          "00000006 00000000 00000000 00000000 00000001 00000005 'PHOTO' 000000\n"
          // record 1
          "00000003 00000003 00000005  # 3 points, line string, symbol 5\n"
          "00000069 000000c3 00000000  # annotation (105, 195), spare\n"
          "00000010 0000000000000000   # 16 bytes: header\n"
          "a401 8803  0a 4a  00 00     # deltas (100, 200) (10, -10) (0, 0)\n"
          "00000000 00000000           # null flags\n"
          "0000000b 'Main Street' 00   # NAME\n"
          "00000002 0000002a 3f000000 4028800000000000  # 2, 42, 0.5, 12.25\n"
          "00000000 0000001e 0000000c 00000001 00000005 00000063 00000002 00000097 00000000\n"
          "0000000a                    # PHOTO length\n"
          "0000000a 00000001 'hello blob'\n"
          // record 2
          "00000000 00000001 00000000 00000000 00000000 00000000  # 0 points: no bytes\n"
          "ffffffff ffffff00           # every value NULL\n"
          // record 3
          "00000005 00000005 00000000 000005dc 000005dc 00000000  # polygon\n"
          "00000018 0000000000000000\n"
          "a80f a80f  a80f 00  00 a80f  e80f 00  00 e80f\n"
          "ff000000 00ff0000           # NAME and BUILT NULL\n"
          "00000004 0000002b 3e800000 4044000000000000  # 4, 43, 0.25, 40\n"
          "00011170                    # PHOTO length 70000\n"
          "0000ea60 00000000"),
      pattern(60000),
      hex("00002710 00000001"),
      pattern(10000, 60000),
  });
}

// The same content as hand_assembled(), field for field. A change to one needs the same change in
// the other, or the writer can no longer be checked against the bytes set by hand.
inline File fixture_file() {
  File f;
  std::strcpy(f.dataset.name, "ROADS");
  f.dataset.max_layers = 1;
  f.dataset.max_points = 10;
  // World value = stored integer / system_units + false origin. The line's annotation x of 105 is
  // listed as 105 / 100 + 1000 = 1001.05.
  f.dataset.false_x = 1000;
  f.dataset.false_y = 2000;
  f.dataset.system_units = 100;
  f.dataset.unit_type = 2;
  f.dataset.creation_time = 1797339900;
  f.dataset.version_major = 2;
  f.dataset.version_minor = 1;
  f.dataset.rounding_step = 0.01;
  f.dataset.half_unit = 0.005;
  f.layer.layer_number = 7;
  std::strcpy(f.layer.description, "Roads,centerline:main");
  f.layer.grid_size[0] = 100000;
  f.layer.entity_flags = 0x25;
  f.layer.creation_time = 1740904200;
  f.layer.security_class = 3;
  f.layer.permission = '2';
  f.layer.maintenance = 2;
  std::strcpy(f.layer.config_keyword, "DEFAULTS");
  // The order here is the order of the null flags and values in each record. BUILT is 36 wide
  // because a date is nine 4-byte ints; PHOTO has width 0, its length being carried by each value.
  f.columns = {{VKX21_STRING, 20, "NAME"}, {VKX21_SMALLINT, 2, "LANES"}, {VKX21_INTEGER, 4, "ID"},
               {VKX21_FLOAT, 4, "RATIO"},  {VKX21_DOUBLE, 8, "LENGTH"},  {VKX21_DATE, 36, "BUILT"},
               {VKX21_BLOB, 0, "PHOTO"}};
  Record line;
  line.type = VKX21_LINE_STRING;
  line.symbol = 5;
  line.annotation = {105, 195};
  // The repeated last point makes a delta pair of (0, 0), which still takes one byte for x and one
  // for y.
  line.points = {{100, 200}, {110, 190}, {110, 190}};
  // A string, so that the blob built from its iterators has exactly 10 bytes and no terminating
  // NUL.
  const std::string hello = "hello blob";
  line.values = {Value::of_text("Main Street"),
                 Value::of(2),
                 Value::of(42),
                 Value::of_real(0.5),
                 Value::of_real(12.25),
                 Value::of_date(date(1999, 6, 1, 12, 30, 0, 2, 151)),
                 Value::of_blob(Bytes(hello.begin(), hello.end()))};
  Record empty;
  empty.type = VKX21_POINT;
  // One NULL per column, so the count must follow f.columns. With a shorter list the writer would
  // leave the other flags at 0, announcing values that it does not write.
  empty.values.assign(7, Value::none());
  Record polygon;
  polygon.type = VKX21_POLYGON;
  polygon.annotation = {1500, 1500};
  // The ring is closed by repeating its first point, which counts towards the 5 points.
  polygon.points = {{1000, 1000}, {2000, 1000}, {2000, 2000}, {1000, 2000}, {1000, 1000}};
  Bytes big = pattern(70000);
  // The segment sizes must add up to the 70,000 bytes of `big`, since the writer cuts the segments
  // from it one after another.
  polygon.values = {Value::none(),
                    Value::of(4),
                    Value::of(43),
                    Value::of_real(0.25),
                    Value::of_real(40.0),
                    Value::none(),
                    Value::of_blob(big, {60000, 10000})};
  f.records = {line, empty, polygon};
  return f;
}

// Opens a 2.1 file as the tools do.
struct Reader {
  // Stays null unless VKX21_open delivers a handle. A test has to look at `status` before it calls
  // the methods below, which use `h` unchecked.
  vakx21file* h = nullptr;
  int status = 0;
  explicit Reader(const std::string& path) {
    vakxfile* x = nullptr;
    if (VK_vakxfile_create(&x) != 0) {
      status = -13;
      return;
    }
    int version[3] = {0, 0, 0};
    int variant = 0;
    status = VK_vakxfile_open(x, path.c_str(), version, &variant);
    if (status == 0) {
      // The stream has to be taken out of `x` before `x` is closed below, because the 2.1 reader
      // goes on reading from it after the 8-byte header.
      FILE* fp = VKX21_take_input(x);
      status = VKX21_open(path.c_str(), fp, version, variant, &h);
    }
    // Reached on success and on failure, so the export-file handle never outlives the constructor.
    VK_vakxfile_close(x);
  }
  ~Reader() {
    if (h != nullptr) VKX21_close(h);
  }
  // Not copyable: two copies would both close the same `h`.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // Header first, buffers second; a header that fails is returned as it is and no buffers are
  // allocated.
  int header_and_buffers() {
    const int rc = VKX21_read_header(h);
    return rc != 0 ? rc : VKX21_alloc_buffers(h);
  }
  // One record: feature, values, blobs.
  int record(COMP_FEATURE21** f) {
    // The three steps read one forward stream in the order File::write_record writes it, so none
    // can be skipped or swapped, and after a failure the position is no longer at the start of a
    // record. These calls return 0 for success, unlike the plain XDR filters, which return true.
    if (const int rc = VKX21_read_feature(h, f); rc != 0) return rc;
    const int32_t n = h->columns->count;
    if (const int rc = xdr_vakx21_values(&h->xdr, n, h->columns->columns); rc != 0) return rc;
    return xdr_vakx21_blobs(&h->xdr, n, h->columns->columns, 0);
  }
  // The index is not checked: `i` runs from 0 to h->columns->count - 1.
  VAKX21_COLUMN& column(int i) { return h->columns->columns[i]; }
};

}  // namespace xtest21
