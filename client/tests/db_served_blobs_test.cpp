// Blobs through the served instance, over native records and XDR, one row
// per request and buffered: values up to the instance's largest blob are
// stored byte-equal; a longer one, and a text bound where a blob's record
// belongs, are refused before any of their row goes out, with a line naming
// the column, and the session goes on with the next row.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "client/connection.h"
#include "client/stream.h"
#include "served_instance.h"
#include "svrsys/status.h"

namespace {

class ServedBlobs : public vak::client_test::ServedTableTest {
 protected:
  ServedBlobs() : ServedTableTest("blobs_sizes") {}
};

// The bytes 76 61 6b 00 ff over and over: `size` of them.
std::vector<char> pattern(size_t size) {
  static const char kBytes[] = {'v', 'a', 'k', '\0', '\xff'};
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = kBytes[i % sizeof kBytes];
  return bytes;
}

TEST_F(ServedBlobs, ABlobPastTheLargestOrATextInItsPlaceIsRefusedAndTheSessionGoesOn) {
  psql("DROP TABLE IF EXISTS " + table_ + "; CREATE TABLE " + table_ + " (id integer, b bytea);");
  // Each stored row: its id, its length, whether its bytes are the pattern.
  const std::string stored =
      "SELECT id || ' ' || length(b) || ' ' || (b = substring(decode(repeat('76616b00ff', "
      "length(b) / 5 + 1), 'hex') from 1 for length(b))) FROM " +
      table_ + " ORDER BY id;";
  int32_t next_id = 0;
  for (const char* channel : {"native", "xdr"}) {
    for (const bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(channel) + (buffered ? ", buffered" : ", a row per request"));
      psql("TRUNCATE " + table_ + ";");
      VK_CONNECTION* c = connect(channel);
      ASSERT_NE(c, nullptr);
      int32_t largest = 0;
      ASSERT_EQ(VK_connection_get_max_blob_size(c, &largest), 0);
      ASSERT_GT(largest, 60001);
      VK_STREAM* st = insert_stream(c, {"id", "b"}, buffered);
      ASSERT_NE(st, nullptr);
      int32_t id = 0;
      ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);

      // A text where the record belongs: its first bytes, "xxxx", read as
      // a length of 2,021,161,080, the next ones as the bytes' address.
      std::vector<char> text(2000000, 'x');
      text.back() = '\0';
      struct Case {
        const char* what;
        int32_t size;  // -1: the text
        int status;
      };
      const Case cases[] = {
          {"a blob of a byte", 1, 0},
          {"a blob of a segment and a byte", 60001, 0},
          {"a blob past the largest", largest + 1, vak::VK_INVALID_PARAM_VALUE},
          {"a text in the blob's place", -1, vak::VK_INVALID_PARAM_VALUE},
          {"a blob of the largest", largest, 0},
      };
      std::string expected;
      for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        id = ++next_id;
        std::vector<char> bytes = pattern(k.size > 0 ? static_cast<size_t>(k.size) : 0);
        BLOB_DATA blob{k.size, bytes.data()};
        ASSERT_EQ(
            VK_stream_bind_input_column(st, 2, k.size < 0 ? static_cast<void*>(text.data()) : &blob, nullptr),
            0);
        const int rc = VK_stream_execute(st);
        VK_ERROR error{};
        VK_stream_get_ext_error(st, &error);
        EXPECT_EQ(rc, k.status) << error.message;
        if (k.status != 0) {
          EXPECT_NE(std::string(error.message).find("\"b\""), std::string::npos) << error.message;
          EXPECT_NE(std::string(error.message).find(std::to_string(largest)), std::string::npos)
              << error.message;
        } else {
          expected += std::to_string(id) + " " + std::to_string(k.size) + " true\n";
        }
      }
      // The refused rows cost nothing else: the rows around them, in the
      // same buffer too, are stored. A flush outside buffered mode answers
      // the pending code alone.
      EXPECT_EQ(VK_stream_flush_buffered_writes(st), 0);
      EXPECT_EQ(VK_stream_free(st), 0);
      EXPECT_EQ(psql(stored), expected);
      EXPECT_EQ(VK_connection_free(c), 0);
    }
  }
}

}  // namespace
