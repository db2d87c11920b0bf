// Compressed features over a channel: what the reader does with the buffer
// and the annotation text, and the refusal of sizes, headers and point counts
// that a peer cannot mean.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "loopback.h"
#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "protocol/native_records.h"
#include "protocol/varlong.h"
#include "record_fixtures.h"
#include "svrsys/status.h"
#include "testing/feature_fixtures.h"

namespace {

using vak::feature::test::Bytes;
using vak::feature::test::Feature;
using vak::test::MemoryMover;
namespace nat = vak::native;

void put32(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// The 16 bytes in front of the buffer.
Bytes fields(int32_t fid, int32_t n, int16_t entity, int32_t size) {
  Bytes b;
  put32(b, fid);
  put32(b, n);
  put32(b, static_cast<uint16_t>(entity));
  put32(b, size);
  return b;
}

// A buffer header: the body length (a one- or two-byte varLONG here) and the
// two flag bytes.
Bytes header(int32_t body, uint8_t content, uint8_t anno = 0) {
  Bytes h(8, 0);
  if (body < 64) {
    h[0] = static_cast<uint8_t>(body);
  } else {
    h[0] = static_cast<uint8_t>(0x80 | (body & 0x3F));
    h[1] = static_cast<uint8_t>(body >> 6);
  }
  h[5] = content;
  h[6] = anno;
  return h;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A line with an annotation, compressed.
void make_annotated(Feature& f, const char* text) {
  f.set(FG_SHAPE_LINE, {{100, 100}, {164, 100}});
  f.f.shape.fid = 5;
  ASSERT_EQ(VKS_anno_create(&f.f.anno), 0);
  std::strcpy(f.f.anno->text, text);
  ASSERT_EQ(VKS_comp_feature_alloc(&f.f, 2, VK_LAYER_ANNOTATION, 0), 0);
  ASSERT_EQ(VKS_feature_compress(&f.f, VK_LAYER_ANNOTATION), 0);
}

struct Lie {
  const char* name;
  Bytes bytes;
  bool keeps_fields;  // refused before any field is stored
};

TEST(CompressedFeatureChannel, LyingLengthsBreakTheChannel) {
  Bytes text_too_long;
  put32(text_too_long, 300);
  text_too_long.resize(text_too_long.size() + 300, 'a');
  const std::vector<Lie> lies = {
      {"negative size", fields(1, 0, 1, -5), true},
      {"size below a header", cat({fields(1, 0, 1, 5), Bytes(5, 0)}), true},
      {"size above the limit", fields(1, 0, 1, nat::kMaxCompressedFeature + 1), true},
      {"annotation text beyond its slot", cat({fields(1, 0, 0, 8), header(0, VK_CF_ANNO), text_too_long}),
       false},
  };
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.name);
    vak::test::Loopback link;
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(link.peer_write(lie.bytes));
    CHANL_IO* ch = CH_create(CH_SOCKET, 0, &link.a.fd);
    Feature got;
    ASSERT_EQ(VKS_anno_create(&got.f.anno), 0);
    got.f.shape.fid = 4242;
    EXPECT_EQ(CH_read_compressed_feature(ch, &got.f), -1);
    EXPECT_NE(CH_broken(ch), 0);
    if (lie.keeps_fields) {
      EXPECT_EQ(got.f.shape.fid, 4242);
      EXPECT_EQ(got.f.buffer, nullptr);
    }
    // A lost channel refuses everything after.
    EXPECT_EQ(CH_read_compressed_feature(ch, &got.f), -1);
    CH_destroy(ch);
  }
}

// A size in range whose count or header lies: the feature's bytes are read
// and dropped, nothing of it is stored, -82 answers it and the channel reads
// on (here an empty feature of id 7 that follows).
TEST(CompressedFeatureChannel, LyingCountsAndHeadersAreRefusedInStep) {
  const std::vector<Lie> lies = {
      {"header body is not size - 8", cat({fields(1, 1, 1, 20), header(3, 0), Bytes(12, 0)}), true},
      {"flag byte is no flag", cat({fields(1, 0, 1, 8), header(0, 0x80)}), true},
      {"point count above the body", cat({fields(1, 5, 1, 10), header(2, 0), Bytes{0x0A, 0x14}}), true},
      {"negative point count", cat({fields(1, -1, 1, 10), header(2, 0), Bytes{0x0A, 0x14}}), true},
      {"points without a buffer", fields(1, 1, 1, 0), true},
  };
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.name);
    vak::test::Loopback link;
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(link.peer_write(cat({lie.bytes, fields(7, 0, 1, 0)})));
    CHANL_IO* ch = CH_create(CH_SOCKET, 0, &link.a.fd);
    Feature got;
    got.f.shape.fid = 4242;
    EXPECT_EQ(CH_read_compressed_feature(ch, &got.f), -82);
    EXPECT_EQ(CH_broken(ch), 0);
    EXPECT_EQ(got.f.shape.fid, 4242);
    EXPECT_EQ(got.f.buffer, nullptr);
    EXPECT_EQ(CH_read_compressed_feature(ch, &got.f), 0);
    EXPECT_EQ(got.f.shape.fid, 7);
    CH_destroy(ch);
  }
}

// A shape above the process's received-points bound is refused with -12
// before its buffer exists; the channel reads on.
TEST(CompressedFeatureChannel, AShapeAboveTheBoundIsRefusedInStep) {
  Feature line;
  line.set(FG_SHAPE_LINE, {{100, 100}, {164, 100}, {200, 300}});
  ASSERT_EQ(VKS_comp_feature_alloc(&line.f, 3, 0, 0), 0);
  ASSERT_EQ(VKS_feature_compress(&line.f, 0), 0);
  vak::test::Loopback link;
  ASSERT_TRUE(link.ok());
  CHANL_IO* out = CH_create(CH_SOCKET, 0, &link.b.fd);
  ASSERT_EQ(CH_write_compressed_feature(out, &line.f), 0);
  ASSERT_EQ(CH_write_compressed_feature(out, &line.f), 0);
  ASSERT_EQ(CH_flush(out), 0);
  CHANL_IO* ch = CH_create(CH_SOCKET, 0, &link.a.fd);
  VKS_set_received_points_limit(2);
  Feature got;
  EXPECT_EQ(CH_read_compressed_feature(ch, &got.f), -12);
  EXPECT_EQ(got.f.buffer, nullptr);
  VKS_set_received_points_limit(3);
  EXPECT_EQ(CH_read_compressed_feature(ch, &got.f), 0);
  EXPECT_EQ(got.f.shape.num_points, 3);
  VKS_set_received_points_limit(0);
  CH_destroy(ch);
  CH_destroy(out);
}

// A peer that announces a large buffer and sends little costs what it sent,
// not what it announced.
TEST(CompressedFeatureChannel, AnnouncedSizeIsNotAllocatedUpFront) {
  vak::test::Loopback link;
  ASSERT_TRUE(link.ok());
  const int32_t size = nat::kMaxCompressedFeature;
  Bytes body_len = header(0, 0);
  ASSERT_GT(vak::varlong::encode(size - 8, std::span<uint8_t>(body_len.data(), 5)), 0u);
  ASSERT_TRUE(link.peer_write(cat({fields(1, 0, 1, size), body_len, Bytes(100, 1)})));
  link.b.reset();
  CHANL_IO* ch = CH_create(CH_SOCKET, 0, &link.a.fd);
  Feature got;
  EXPECT_EQ(CH_read_compressed_feature(ch, &got.f), -1);
  EXPECT_NE(CH_broken(ch), 0);
  EXPECT_LE(got.f.buffer_size, 64 * 1024);
  CH_destroy(ch);
}

TEST(CompressedFeatureChannel, ReaderGrowsOrReusesItsBuffer) {
  Feature sent;
  make_annotated(sent, "Elm Rd");
  MemoryMover w;
  ASSERT_EQ(nat::write_compressed_feature(w, sent.f), 0);
  const Bytes image = sent.bytes();

  // No buffer: one of exactly the size sent.
  Feature fresh;
  MemoryMover r1;
  r1.in = w.out;
  ASSERT_EQ(nat::read_compressed_feature(r1, fresh.f), 0);
  EXPECT_EQ(fresh.f.buffer_size, static_cast<int32_t>(image.size()));
  EXPECT_EQ(fresh.bytes(), image);
  EXPECT_EQ(fresh.f.shape.num_points, 2);
  EXPECT_EQ(r1.pos, r1.in.size()) << "the text was read (and dropped: no ANNO record)";

  // A larger buffer is filled in place.
  Feature roomy;
  ASSERT_EQ(VKS_comp_feature_alloc_by_size(&roomy.f, 0, 4000), 0);
  unsigned char* block = roomy.f.buffer;
  ASSERT_EQ(VKS_anno_create(&roomy.f.anno), 0);
  MemoryMover r2;
  r2.in = w.out;
  ASSERT_EQ(nat::read_compressed_feature(r2, roomy.f), 0);
  EXPECT_EQ(roomy.f.buffer, block);
  EXPECT_EQ(roomy.f.buffer_size, static_cast<int32_t>(image.size()));
  EXPECT_STREQ(roomy.f.anno->text, "Elm Rd");
  ASSERT_EQ(VKS_feature_uncompress(0, &roomy.f), 0);
  EXPECT_EQ(roomy.f.shape.points[1], (POINT{164, 100}));
}

// The text travels whenever the buffer says annotation, so the two ends stay
// in step even when only one of them holds an ANNO record.
TEST(CompressedFeatureChannel, AnnotationTextKeepsBothEndsInStep) {
  Feature sent;
  make_annotated(sent, "Oak Ave");
  VKS_anno_free(sent.f.anno);  // the buffer still says annotation
  sent.f.anno = nullptr;
  MemoryMover w;
  ASSERT_EQ(nat::write_compressed_feature(w, sent.f), 0);
  ASSERT_EQ(nat::write_long(w, 31337), 0);
  EXPECT_EQ(w.out.size(), 16 + sent.bytes().size() + 4 + 4);  // the empty text, then the long

  Feature got;
  ASSERT_EQ(VKS_anno_create(&got.f.anno), 0);
  std::strcpy(got.f.anno->text, "stale");
  MemoryMover r;
  r.in = w.out;
  ASSERT_EQ(nat::read_compressed_feature(r, got.f), 0);
  EXPECT_STREQ(got.f.anno->text, "");
  int32_t after = 0;
  ASSERT_EQ(nat::read_long(r, &after), 0);
  EXPECT_EQ(after, 31337);
}

TEST(CompressedFeatureChannel, WriterSendsNothingForADamagedBuffer) {
  Feature damaged;
  damaged.set(FG_SHAPE_POINT, {{1, 2}});
  ASSERT_EQ(VKS_comp_feature_alloc(&damaged.f, 1, 0, 0), 0);
  ASSERT_EQ(VKS_feature_compress(&damaged.f, 0), 0);
  damaged.f.buffer[0] = 0x7F;  // the body length -63
  MemoryMover w;
  EXPECT_EQ(nat::write_compressed_feature(w, damaged.f), vak::VK_SHAPE_INTEGRITY_ERROR);
  EXPECT_TRUE(w.out.empty());

  // A point count the buffer cannot hold is not sent either.
  Feature short_buffer;
  short_buffer.set(FG_SHAPE_POINT, {{1, 2}});
  ASSERT_EQ(VKS_comp_feature_alloc(&short_buffer.f, 1, 0, 0), 0);
  ASSERT_EQ(VKS_feature_compress(&short_buffer.f, 0), 0);
  short_buffer.f.shape.num_points = 40;
  EXPECT_EQ(nat::write_compressed_feature(w, short_buffer.f), vak::VK_SHAPE_INTEGRITY_ERROR);
  EXPECT_TRUE(w.out.empty());

  // A feature without buffer and points goes as size 0, and reads back so.
  Feature empty;
  empty.f.shape.fid = 9;
  ASSERT_EQ(nat::write_compressed_feature(w, empty.f), 0);
  EXPECT_EQ(w.out, fields(9, 0, 0, 0));
  Feature got;
  MemoryMover r;
  r.in = w.out;
  ASSERT_EQ(nat::read_compressed_feature(r, got.f), 0);
  EXPECT_EQ(got.f.shape.fid, 9);
  EXPECT_EQ(got.f.buffer_size, 0);
}

}  // namespace
