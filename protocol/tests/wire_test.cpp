// The exact bytes of every primitive value, between two processes over
// loopback: a child writes each value through its channel, the parent checks
// the bytes that arrive and sends them back, and the child reads every value
// back through its channel.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "loopback.h"
#include "protocol/channel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The write function returns the channel's own result, 0 for success, while read_back returns true
// when the value came back right. The bytes are what the value must look like on the wire.
struct WireCase {
  const char* name;
  Bytes bytes;
  std::function<int(CHANL_IO*)> write;
  std::function<bool(CHANL_IO*)> read_back;  // reads the value and checks it
};

// Both processes build this list and walk it in the same order. Nothing on the wire separates one
// case from the next, so a case whose length is wrong shifts all that follow it.
std::vector<WireCase> wire_cases() {
  std::vector<WireCase> c;
  c.push_back({"long",
               {0xFE, 0xFF, 0xFF, 0xFF},
               [](CHANL_IO* ch) { return CH_write_long(ch, -2); },
               [](CHANL_IO* ch) {
                 int32_t v = 0;
                 return CH_read_long(ch, &v) == 0 && v == -2;
               }});
  // Four different bytes make the order visible: the lowest, 0x04, goes first.
  c.push_back({"long order",
               {0x04, 0x03, 0x02, 0x01},
               [](CHANL_IO* ch) { return CH_write_long(ch, 0x01020304); },
               [](CHANL_IO* ch) {
                 int32_t v = 0;
                 return CH_read_long(ch, &v) == 0 && v == 0x01020304;
               }});
  c.push_back({"ulong",
               {0xD4, 0xC3, 0xB2, 0xA1},
               [](CHANL_IO* ch) { return CH_write_ulong(ch, 0xA1B2C3D4u); },
               [](CHANL_IO* ch) {
                 uint32_t v = 0;
                 return CH_read_ulong(ch, &v) == 0 && v == 0xA1B2C3D4u;
               }});
  c.push_back({"short",
               {0xFE, 0xFF},
               [](CHANL_IO* ch) { return CH_write_short(ch, -2); },
               [](CHANL_IO* ch) {
                 int16_t v = 0;
                 return CH_read_short(ch, &v) == 0 && v == -2;
               }});
  // 1.5 is 0x3FC00000 as a single-precision number, sent lowest byte first.
  c.push_back({"float",
               {0x00, 0x00, 0xC0, 0x3F},
               [](CHANL_IO* ch) { return CH_write_float(ch, 1.5f); },
               [](CHANL_IO* ch) {
                 float v = 0;
                 return CH_read_float(ch, &v) == 0 && v == 1.5f;
               }});
  // -1.5 is 0xBFF8000000000000 in double precision, so the sign arrives in the last byte.
  c.push_back({"lfloat",
               {0, 0, 0, 0, 0, 0, 0xF8, 0xBF},
               [](CHANL_IO* ch) { return CH_write_lfloat(ch, -1.5); },
               [](CHANL_IO* ch) {
                 double v = 0;
                 return CH_read_lfloat(ch, &v) == 0 && v == -1.5;
               }});
  // An array of doubles has no count on the wire: two single values written one by one are read
  // back as an array of two.
  c.push_back({"lfloat array",
               {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40},
               [](CHANL_IO* ch) { return CH_write_lfloat(ch, 1.0) | CH_write_lfloat(ch, 2.0); },
               [](CHANL_IO* ch) {
                 double a[2] = {};
                 return CH_read_lfloat_array(ch, a, 2) == 0 && a[0] == 1.0 && a[1] == 2.0;
               }});
  // The length of 3 counts the closing zero byte, which is sent as well.
  c.push_back({"string",
               {0x03, 0, 0, 0, 0x61, 0x62, 0x00},
               [](CHANL_IO* ch) { return CH_write_string(ch, "ab"); },
               [](CHANL_IO* ch) {
                 // The buffer is filled with other characters first, so a terminator that was not
                 // stored would show in the comparison.
                 char buf[8] = "zzzzzzz";
                 return CH_read_string(ch, buf, sizeof buf) == 0 && std::string(buf) == "ab";
               }});
  // An empty string is a length of 0 with nothing behind it, not a length of 1 and a zero byte.
  c.push_back({"empty string",
               {0, 0, 0, 0},
               [](CHANL_IO* ch) { return CH_write_string(ch, ""); },
               [](CHANL_IO* ch) {
                 char buf[4] = "zzz";
                 return CH_read_string(ch, buf, sizeof buf) == 0 && buf[0] == '\0';
               }});
  c.push_back({"dynamic string",
               {0x04, 0, 0, 0, 'x', 'y', 'z', 0},
               [](CHANL_IO* ch) { return CH_write_dynamic_string(ch, "xyz"); },
               [](CHANL_IO* ch) {
                 char* s = nullptr;
                 bool ok = CH_read_dynamic_string(ch, &s) == 0 && s != nullptr && std::string(s) == "xyz";
                 // The reader hands over memory that the caller must release with free. The
                 // pointer starts out null, so this also holds after a failed read.
                 std::free(s);
                 return ok;
               }});
  // On the wire a null pointer looks the same as the empty string above, four zero bytes. This
  // reader turns them into a null pointer.
  c.push_back({"null dynamic string",
               {0, 0, 0, 0},
               [](CHANL_IO* ch) { return CH_write_dynamic_string(ch, nullptr); },
               [](CHANL_IO* ch) {
                 char* s = reinterpret_cast<char*>(&s);  // must come back null
                 return CH_read_dynamic_string(ch, &s) == 0 && s == nullptr;
               }});
  // The count takes two bytes like the elements, and the reader gets it back through n, with 4 as
  // the room in the array.
  c.push_back({"short array",
               {0x02, 0x00, 0x01, 0x00, 0xFF, 0xFF},
               [](CHANL_IO* ch) {
                 const int16_t a[] = {1, -1};
                 return CH_write_short_array(ch, 2, a);
               },
               [](CHANL_IO* ch) {
                 int16_t n = 0, a[4] = {};
                 return CH_read_short_array(ch, &n, a, 4) == 0 && n == 2 && a[0] == 1 && a[1] == -1;
               }});
  // With a count of 0 both sides accept a null array. n starts at 9, so the zero must come from
  // the wire.
  c.push_back({"empty short array",
               {0x00, 0x00},
               [](CHANL_IO* ch) { return CH_write_short_array(ch, 0, nullptr); },
               [](CHANL_IO* ch) {
                 int16_t n = 9;
                 return CH_read_short_array(ch, &n, nullptr, 0) == 0 && n == 0;
               }});
  // Unlike the short array, this one is sent without a count, so the reader has to know that there
  // are two. 256 arrives as 0, 1, 0, 0.
  c.push_back({"fid array",
               {7, 0, 0, 0, 0x00, 0x01, 0, 0},
               [](CHANL_IO* ch) {
                 const int32_t a[] = {7, 256};
                 return CH_write_fid_array(ch, a, 2);
               },
               [](CHANL_IO* ch) {
                 int32_t a[2] = {};
                 return CH_read_fid_array(ch, a, 2) == 0 && a[0] == 7 && a[1] == 256;
               }});
  {
    Bytes d;
    // The date is nine 32-bit numbers, 36 bytes in all. Each field has a value of its own from 1
    // to 9, so two swapped fields cannot go unnoticed.
    for (uint8_t i = 1; i <= 9; ++i) d.insert(d.end(), {i, 0, 0, 0});
    c.push_back({"date", d,
                 [](CHANL_IO* ch) {
                   const VK_DATE d{1, 2, 3, 4, 5, 6, 7, 8, 9};
                   return CH_write_date(ch, &d);
                 },
                 [](CHANL_IO* ch) {
                   VK_DATE d{};
                   return CH_read_date(ch, &d) == 0 && d.tm_sec == 1 && d.tm_min == 2 && d.tm_hour == 3 &&
                          d.tm_mday == 4 && d.tm_mon == 5 && d.tm_year == 6 && d.tm_wday == 7 &&
                          d.tm_yday == 8 && d.tm_isdst == 9;
                 }});
  }
  // A block is sent bare, with neither length nor padding, and the reader must ask for the same
  // three bytes.
  c.push_back({"block",
               {0x01, 0x02, 0x03},
               [](CHANL_IO* ch) { return CH_write_block(ch, "\x01\x02\x03", 3); },
               [](CHANL_IO* ch) {
                 uint8_t b[3] = {};
                 return CH_read_block(ch, b, 3) == 0 && b[0] == 1 && b[2] == 3;
               }});
  // The length comes first, then the flag for the last segment, each in four bytes, and the data
  // after them.
  c.push_back({"blob segment",
               {3, 0, 0, 0, 1, 0, 0, 0, 'x', 'y', 'z'},
               [](CHANL_IO* ch) { return CH_write_blob_seg(ch, "xyz", 3, 1); },
               [](CHANL_IO* ch) {
                 char b[8] = {};
                 int32_t len = 0, last = 0;
                 return CH_read_blob_seg(ch, b, sizeof b, &len, &last) == 0 && len == 3 && last == 1 &&
                        std::memcmp(b, "xyz", 3) == 0;
               }});
  // The eight bytes are a length of 0 and a last flag of 0. Ending a blob of 0 bytes adds nothing
  // to them.
  c.push_back(
      {"empty blob segment",
       {0, 0, 0, 0, 0, 0, 0, 0},
       [](CHANL_IO* ch) { return CH_write_blob_seg(ch, nullptr, 0, 0) | CH_write_blob_end(ch, 0, 1); },
       [](CHANL_IO* ch) {
         int32_t len = 5, last = 5;
         return CH_read_blob_seg(ch, nullptr, 0, &len, &last) == 0 && len == 0 && last == 0 &&
                CH_read_blob_end(ch, 0, 1) == 0;
       }});
  c.push_back({"command",
               {23, 0, 0, 0},
               [](CHANL_IO* ch) { return CH_write_command(ch, 23); },
               [](CHANL_IO* ch) {
                 int32_t v = 0;
                 return CH_read_command(ch, &v) == 0 && v == 23;
               }});
  return c;
}

// The child: write every value, flush, then read every value back. The exit
// code names the first case that failed (1-based), 0 when all passed.
[[noreturn]] void child_side(int sock) {
  auto cases = wire_cases();
  CHANL_IO* ch = CH_create(CH_SOCKET, 0, &sock);
  // 100 and 101 lie well above the number of cases, so the parent can tell a failed set-up or
  // flush from a failed case. A case gives the same code whether its write or its read failed.
  if (ch == nullptr) _exit(100);
  for (size_t i = 0; i < cases.size(); ++i)
    if (cases[i].write(ch) != 0) _exit(static_cast<int>(i + 1));
  // The parent sends nothing before it has received every value, so bytes held back here would
  // leave both sides waiting.
  if (CH_flush(ch) != 0) _exit(101);
  for (size_t i = 0; i < cases.size(); ++i)
    if (!cases[i].read_back(ch)) _exit(static_cast<int>(i + 1));
  CH_destroy(ch);
  _exit(0);
}

TEST(Wire, EveryPrimitiveHasItsExactBytesBetweenTwoProcesses) {
  vak::test::Loopback lb;
  ASSERT_TRUE(lb.ok());
  auto cases = wire_cases();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Each process gives up the end it does not use. A spare copy of the child's end in the parent
    // could keep the connection open after the child has died, and the read would not see its end.
    lb.b.reset();
    child_side(lb.a.fd);
  }
  lb.a.reset();

  Bytes all;
  for (const auto& c : cases) {
    Bytes got = lb.peer_read(c.bytes.size());
    EXPECT_EQ(got, c.bytes) << c.name;
    // What goes back is what arrived, not what was expected, so the child reads its own output
    // even when a comparison has failed.
    all.insert(all.end(), got.begin(), got.end());
  }
  ASSERT_TRUE(lb.peer_write(all));

  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  int code = WEXITSTATUS(status);
  // Exit code 1 stands for cases[0]. A code outside the list is reported as a set-up failure.
  EXPECT_EQ(code, 0) << (code >= 1 && static_cast<size_t>(code) <= cases.size() ? cases[code - 1].name
                                                                                : "channel set-up");
}

}  // namespace
