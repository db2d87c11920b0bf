/*
 * Checks creating, testing, setting, scanning and resizing bit sets, both through return codes and
 * by reading the words and counts directly. The first three tests hold their sets in a unique_ptr
 * that calls VKS_Bitmap_Destroy. The resize test uses a raw pointer, because its last call
 * destroys the set itself.
 */
#include "svrsys/bitmap.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
struct Destroy {
  void operator()(VKS_BITMAP* set) const { VKS_Bitmap_Destroy(set); }
};
using Bitmap = std::unique_ptr<VKS_BITMAP, Destroy>;
}  // namespace

TEST(Bitmap, CreateRefusesEmptySetsAndFillsWords) {
  EXPECT_EQ(VKS_Bitmap_Create(0, 1), nullptr);
  EXPECT_EQ(VKS_Bitmap_Create(-3, 0), nullptr);
  Bitmap set(VKS_Bitmap_Create(33, 1));
  ASSERT_NE(set, nullptr);
  // 33 bits need two 32-bit words, and the fill covers the whole second word although only bit 32
  // of it is in use.
  EXPECT_EQ(set->word_count, 2);
  EXPECT_EQ(set->words[0], 0xFFFFFFFFu);
  EXPECT_EQ(set->words[1], 0xFFFFFFFFu);
  EXPECT_EQ(VKS_Bitmap_Scan(set.get(), 0, 0), -1);  // no clear bit below n
  EXPECT_EQ(VKS_Bitmap_Scan(set.get(), 32, 1), 32);
}

TEST(Bitmap, TestAndSetCheckTheRange) {
  Bitmap set(VKS_Bitmap_Create(40, 0));
  testing::internal::CaptureStderr();
  EXPECT_EQ(VKS_Bitmap_Test(set.get(), 40), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bitmap range exceeded: testing bit 40 out of 40\n");
  EXPECT_EQ(VKS_Bitmap_Set(set.get(), -1, 1), -1);
  EXPECT_EQ(VKS_Bitmap_Set(set.get(), 40, 1), -1);
  EXPECT_EQ(VKS_Bitmap_Set(set.get(), 39, 1), 0);
  EXPECT_NE(VKS_Bitmap_Test(set.get(), 39), 0u);
  EXPECT_EQ(VKS_Bitmap_Set(set.get(), 39, 0), 0);
  EXPECT_EQ(VKS_Bitmap_Test(set.get(), 39), 0u);
}

TEST(Bitmap, ScanPassesOverWholeWords) {
  Bitmap set(VKS_Bitmap_Create(200, 0));
  EXPECT_EQ(VKS_Bitmap_Scan(set.get(), 0, 1), -1);
  EXPECT_EQ(VKS_Bitmap_Scan(set.get(), 5, 0), 5);
  VKS_Bitmap_Set(set.get(), 3, 1);
  VKS_Bitmap_Set(set.get(), 130, 1);
  struct Case {
    // The start bit itself counts, so 3 finds 3. From 4 the scan leaves word 0, passes the empty
    // words and finds bit 2 of word 4, which is 4 * 32 + 2 = 130.
    int start, expected;
  } cases[] = {{0, 3}, {3, 3}, {4, 130}, {131, -1}, {-1, -1}, {200, -1}};
  for (const auto& c : cases) EXPECT_EQ(VKS_Bitmap_Scan(set.get(), c.start, 1), c.expected) << c.start;
  // A clear bit beyond n in the last word does not count.
  Bitmap full(VKS_Bitmap_Create(40, 1));
  full->words[1] = 0x000000FFu;  // bits 40..63 clear, but only 0..39 exist
  EXPECT_EQ(VKS_Bitmap_Scan(full.get(), 0, 0), -1);
}

TEST(Bitmap, ResizeGrowsWithTheGivenValue) {
  VKS_BITMAP* set = VKS_Bitmap_Create(40, 1);
  const uint32_t* words_before = set->words;
  // Both 40 and 50 bits take two words. Creation had set bits 40 to 49 as well, so the resize has
  // to clear them.
  ASSERT_EQ(VKS_Bitmap_ReSize(set, 50, 0), 0);
  EXPECT_EQ(set->words, words_before);  // same word count: the array is kept
  EXPECT_EQ(set->bit_count, 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(VKS_Bitmap_Test(set, i) != 0, i < 40) << i;

  // Growing to 70 must set bits 50 to 63 in the old second word as well as fill a third one.
  ASSERT_EQ(VKS_Bitmap_ReSize(set, 70, 1), 0);
  EXPECT_EQ(set->word_count, 3);
  EXPECT_EQ(set->words[2], 0xFFFFFFFFu);
  for (int i = 50; i < 70; ++i) EXPECT_NE(VKS_Bitmap_Test(set, i), 0u) << i;
  EXPECT_EQ(VKS_Bitmap_Test(set, 45), 0u);

  ASSERT_EQ(VKS_Bitmap_ReSize(set, 10, 0), 0);  // shrinking keeps the words
  EXPECT_EQ(set->bit_count, 10);
  EXPECT_EQ(VKS_Bitmap_ReSize(set, -1, 0), -66);
  // The pointer is dead after this call and must not be used or destroyed again.
  EXPECT_EQ(VKS_Bitmap_ReSize(set, 0, 0), 0);  // destroys the set
}
