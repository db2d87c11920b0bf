// The instance records: XDR bytes, field order, text bounds and the fillers.
#include "protocol/instance_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "svrsys/config.h"
#include "svrsys/shm.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Builds the expected XDR integer by hand, high byte first, so the tests don't depend on the
// encoder they check. The cast to unsigned makes the shifts well defined for negative values: -1
// becomes FF FF FF FF.
Bytes be32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
          static_cast<uint8_t>(u)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Encodes a record with its filter; empty on failure.
template <class T, class F>
Bytes encode(F filter, T record) {
  // The stream is bounded by this buffer, so a record needing more than 4096 bytes makes the
  // filter fail and the result is empty.
  std::array<char, 4096> buf{};
  XDR x;
  xdrmem_create(&x, buf.data(), buf.size(), XDR_ENCODE);
  const bool ok = filter(&x, &record) != 0;
  // The position is the encoded length, and it has to be taken before the stream is destroyed.
  const unsigned n = xdr_getpos(&x);
  xdr_destroy(&x);
  return ok ? Bytes(buf.begin(), buf.begin() + n) : Bytes{};
}

// Takes the bytes by value because xdrmem_create wants a mutable pointer. Success means only that
// the filter was satisfied: bytes left over after the record are not reported.
template <class T, class F>
bool decode(F filter, Bytes wire, T* record) {
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(wire.data()), static_cast<unsigned>(wire.size()), XDR_DECODE);
  const bool ok = filter(&x, record) != 0;
  xdr_destroy(&x);
  return ok;
}

// A counted XDR text: the length word holds the unpadded size, then zeros fill up to a multiple of
// four. "h" gives 00 00 00 01, 'h' and three zeros, 8 bytes in all; "tool" needs no padding. The
// length word is itself four bytes, so testing the whole size is enough.
Bytes xdr_text(const std::string& s) {
  Bytes b = be32(static_cast<int32_t>(s.size()));
  std::copy(s.begin(), s.end(), std::back_inserter(b));
  while (b.size() % 4 != 0) b.push_back(0);
  return b;
}

}  // namespace

TEST(InstanceRecords, LockBytes) {
  EXPECT_EQ(encode(xdr_VK_INSTANCE_LOCK, VK_INSTANCE_LOCK{7, -1, 2}), cat({be32(7), be32(-1), be32(2)}));
  const Bytes table = cat({be32(100), be32(12), be32(3)});
  EXPECT_EQ(encode(xdr_VK_INSTANCE_TABLE_LOCK, VK_INSTANCE_TABLE_LOCK{100, 12, 3}), table);
  // The table lock's bytes are decoded as a version lock, which shows that both records share one
  // layout of three integers.
  VK_INSTANCE_VERSION_LOCK back{};
  ASSERT_TRUE(decode(xdr_VK_INSTANCE_VERSION_LOCK, table, &back));
  EXPECT_EQ(back.holder, 100);
  EXPECT_EQ(back.object_id, 12);
  EXPECT_EQ(back.lock_type, 3);
}

TEST(InstanceRecords, StatsFromProcessRecord) {
  // Each field gets a different value, so two fields swapped in make_stats or in the filter would
  // change the bytes.
  SM_PINFO p{};
  p.server_id = 9;
  p.requests = 1;
  p.features_read = 2;
  p.features_written = 3;
  p.locks = 4;
  p.buffers = 5;
  p.partial_buffers = 6;
  p.buffered_features = 7;
  p.buffered_kb = 8;
  EXPECT_EQ(encode(xdr_VK_INSTANCE_STATS, vak::instance::make_stats(p)),
            cat({be32(9), be32(1), be32(2), be32(3), be32(4), be32(5), be32(6), be32(7), be32(8)}));
}

TEST(InstanceRecords, ConfigOrderAndUnusedLogPath) {
  VK_INSTANCE_CONFIG c{};
  // The position in this array is only the test's numbering of the fields; the order on the wire
  // is the index list further down.
  int32_t* words[] = {&c.connections,   &c.locks,       &c.statelocks,     &c.maxtablelocks,
                      &c.objectlocks,   &c.layers,      &c.registrations,  &c.rastercolumns,
                      &c.timeout,       &c.minbufsize,  &c.maxbufsize,     &c.minbufobjects,
                      &c.maxblobsize,   &c.blobmem,     &c.autocommit,     &c.maxinitialfeats,
                      &c.maxdistinct,   &c.maxstreams,  &c.streampoolsize, &c.shapeptsbufsize,
                      &c.attrbufsize,   &c.blobbufsize, &c.rasterbufsize,  &c.maxarraysize,
                      &c.maxarraybytes, &c.maxtimediff};
  for (int k = 0; k < 26; ++k) *words[k] = 100 + k;  // word k holds 100 + k
  std::strcpy(c.home_path, "/srv/vak");
  std::strcpy(c.log_path, "/var/log/vak");
  std::strcpy(c.tmp_path, "/tmp");
  c.dbms_id = 5;
  c.dbms_properties = 6;
  c.state_caching = 1;
  c.tcp_keepalive = 0;
  c.read_only = 1;
  const instance_config_report r = vak::instance::make_config_report(c, 3);

  Bytes want;
  // Wire order as indexes into words. The tenth word, marked -1, is sent as zero, and layers,
  // registrations and rastercolumns (5, 6, 7) come only after streampoolsize (18). That makes 27
  // words from 26 fields, so the last one, parameters[26], is maxtimediff with 100 + 25 = 125.
  for (int k :
       {0, 1, 2, 3, 4, 8, 9, 10, 11, -1, 12, 13, 14, 15, 16, 17, 18, 5, 6, 7, 19, 20, 21, 22, 23, 24, 25}) {
    const Bytes w = be32(k < 0 ? 0 : 100 + k);
    want.insert(want.end(), w.begin(), w.end());
  }
  // The log path set above must not appear: the fixed text "UNUSED" goes in its place. The 3 given
  // to make_config_report travels between dbms_id and dbms_properties.
  want = cat({want, xdr_text("/srv/vak"), xdr_text("UNUSED"), xdr_text("/tmp"), be32(5), be32(3), be32(6),
              be32(1), be32(0), be32(1)});
  const Bytes wire = encode(xdr_VK_INSTANCE_CONFIG, r);
  EXPECT_EQ(wire, want);

  instance_config_report back{};
  ASSERT_TRUE(decode(xdr_VK_INSTANCE_CONFIG, wire, &back));
  EXPECT_STREQ(back.log_path, "UNUSED");
  EXPECT_EQ(back.workers_running, 3);
  EXPECT_EQ(back.dbms_properties, 6);
  EXPECT_EQ(back.parameters[26], 125);
  // A path of 512 characters would leave no room for the NUL: refused.
  const Bytes too_long = cat({Bytes(27 * 4, 0), xdr_text(std::string(512, 'p'))});
  EXPECT_FALSE(decode(xdr_VK_INSTANCE_CONFIG, too_long, &back));
}

TEST(InstanceRecords, UserTextsStayInTheirFields) {
  const std::string name32(32, 'u');
  VK_INSTANCE_USER u{11, 1, 1700000000, {}, {}, {}};
  std::strcpy(u.client_text, "tool");
  std::strcpy(u.host, "h");
  std::strcpy(u.user, name32.c_str());
  const Bytes wire = encode(xdr_VK_INSTANCE_USER, u);
  EXPECT_EQ(wire,
            cat({be32(11), be32(1), be32(1700000000), xdr_text("tool"), xdr_text("h"), xdr_text(name32)}));
  VK_INSTANCE_USER back{};
  ASSERT_TRUE(decode(xdr_VK_INSTANCE_USER, wire, &back));
  EXPECT_EQ(std::string(back.user), name32);

  // A peer may send up to 512: cut at the field, and the next record still
  // decodes from the right place.
  const Bytes two =
      cat({be32(1), be32(0), be32(0), xdr_text(std::string(300, 'c')), xdr_text("h"), xdr_text("x"), be32(2),
           be32(1), be32(0), xdr_text("a"), xdr_text("b"), xdr_text("c")});
  // Both records are read through one stream, because the second must start where the first filter
  // stopped. The first takes 12 + 304 + 8 + 8 = 332 bytes, and the filter has to consume all of
  // them even though it keeps only 32 of the 300 characters.
  XDR x;
  Bytes buf = two;
  xdrmem_create(&x, reinterpret_cast<char*>(buf.data()), static_cast<unsigned>(buf.size()), XDR_DECODE);
  VK_INSTANCE_USER first{}, second{};
  ASSERT_TRUE(xdr_VK_INSTANCE_USER(&x, &first));
  ASSERT_TRUE(xdr_VK_INSTANCE_USER(&x, &second));
  xdr_destroy(&x);
  EXPECT_EQ(std::string(first.client_text), std::string(32, 'c'));
  EXPECT_EQ(second.server_id, 2);
  EXPECT_STREQ(second.user, "c");
  EXPECT_FALSE(
      decode(xdr_VK_INSTANCE_USER, cat({be32(1), be32(0), be32(0), xdr_text(std::string(513, 'c'))}), &back));
}

TEST(InstanceRecords, StatusCarriesTheRelease) {
  VK_INSTANCE_STATUS s{};
  // With major release 8 the description travels as a counted text, unlike the older form below.
  s.release = RELEASE{8, 3, 0, {}, 83002};
  std::strcpy(s.release.description, "PostgreSQL 15");
  s.workers_running = 2;
  s.listener_state = vak::instance::kListenerPaused;
  const Bytes wire = encode(xdr_VK_INSTANCE_STATUS, s);
  EXPECT_EQ(wire, cat({be32(8), be32(3), be32(0), xdr_text("PostgreSQL 15"), be32(83002), be32(2), be32(2)}));

  // A major release of 3 or less sends 64 characters as ints.
  Bytes old = cat({be32(3), be32(1), be32(0)});
  // Each character takes a whole word, so the description fills 256 bytes whatever its length. The
  // third is -23, which is 0xE9 - 256 and must narrow back to the byte E9; the zeros after it end
  // the string.
  for (int i = 0; i < 64; ++i) {
    const Bytes c = be32(i < 2 ? "ab"[i] : (i == 2 ? -23 : 0));  // 0xE9 sign-extended
    old.insert(old.end(), c.begin(), c.end());
  }
  old = cat({old, be32(30100), be32(1), be32(1)});
  VK_INSTANCE_STATUS back{};
  ASSERT_TRUE(decode(xdr_VK_INSTANCE_STATUS, old, &back));
  EXPECT_EQ(std::string(back.release.description), std::string("ab\xE9"));
  // Reading 30100 here shows that all 64 words were consumed before the release number.
  EXPECT_EQ(back.release.release_number, 30100);
  EXPECT_EQ(back.listener_state, 1);
}
