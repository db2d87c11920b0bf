// Growable bit sets over 32-bit words.
#include "svrsys/bitmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

// Keeps sets of numbered bits in an array of 32-bit words, bit i being bit i % 32 of word i / 32.
// The set and its word array are separate heap blocks, made by Create and released together by
// Destroy. Bits past bit_count in the last word may hold anything, since filling works on whole
// words; Scan therefore checks the index it finds, and growing rewrites them.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Widened to 64 bits because adding 31 to a count near the int32 maximum would overflow; 33 bits
// give 64 / 32 = 2 words.
int32_t words_for(int32_t bits) { return static_cast<int32_t>((static_cast<int64_t>(bits) + 31) / 32); }

uint32_t mask_of(int32_t i) { return 1u << (i % 32); }

bool in_range(const VKS_BITMAP* set, int32_t i) { return i >= 0 && i < set->bit_count; }

}  // namespace

VKS_BITMAP* VKS_Bitmap_Create(int32_t n, int all_set) {
  if (n < 1) return nullptr;
  auto* set = static_cast<VKS_BITMAP*>(std::malloc(sizeof(VKS_BITMAP)));
  if (set == nullptr) return nullptr;
  set->bit_count = n;
  set->word_count = words_for(n);
  set->words = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * static_cast<size_t>(set->word_count)));
  if (set->words == nullptr) {
    std::free(set);
    return nullptr;
  }
  VKS_Bitmap_Clear(set, all_set);
  return set;
}

void VKS_Bitmap_Clear(VKS_BITMAP* set, int all_set) {
  if (set == nullptr) return;
  const uint32_t fill = all_set ? kAllOnes : 0u;
  for (int32_t w = 0; w < set->word_count; ++w) set->words[w] = fill;
}

// Answers the bit's mask, not 1: bit 5 gives 32, so callers must test for non-zero.
uint32_t VKS_Bitmap_Test(const VKS_BITMAP* set, int32_t i) {
  if (set == nullptr) return 0;
  if (!in_range(set, i)) {
    VKS_message(vak::MsgLevel::kError, "Bitmap range exceeded: testing bit %d out of %d\n", i,
                set->bit_count);
    return 0;
  }
  return set->words[i / 32] & mask_of(i);
}

int VKS_Bitmap_Set(VKS_BITMAP* set, int32_t i, int value) {
  if (set == nullptr || !in_range(set, i)) return vak::VK_FAILURE;
  if (value)
    set->words[i / 32] |= mask_of(i);
  else
    set->words[i / 32] &= ~mask_of(i);
  return 0;
}

int32_t VKS_Bitmap_Scan(const VKS_BITMAP* set, int32_t start, int value) {
  if (set == nullptr || !in_range(set, start)) return -1;
  // A word equal to this pattern holds no wanted bit and is passed over whole.
  const uint32_t empty = value ? 0u : kAllOnes;
  const auto wanted = [value](uint32_t word, int bit) { return (((word >> bit) & 1u) != 0) == (value != 0); };

  int32_t w = start / 32;
  if (set->words[w] != empty) {
    for (int bit = start % 32; bit < 32; ++bit) {
      if (wanted(set->words[w], bit)) {
        const int32_t index = w * 32 + bit;
        // A match past the end lies in the last word's unused bits and no later word follows: with
        // 40 bits, a hit at 45 gives -1.
        return index < set->bit_count ? index : -1;
      }
    }
  }
  for (++w; w < set->word_count && set->words[w] == empty; ++w) {
  }
  if (w >= set->word_count) return -1;
  for (int bit = 0; bit < 32; ++bit) {
    if (wanted(set->words[w], bit)) {
      const int32_t index = w * 32 + bit;
      return index < set->bit_count ? index : -1;
    }
  }
  return -1;
}

// A size of 0 frees the set, so the caller's pointer is dead although the result is 0. When
// realloc fails the set stays as it was.
int VKS_Bitmap_ReSize(VKS_BITMAP* set, int32_t n, int value) {
  if (set == nullptr) return vak::VK_INVALID_POINTER;
  if (n < 0) return vak::VK_INVALID_PARAM_VALUE;
  if (n == 0) {
    VKS_Bitmap_Destroy(set);
    return 0;
  }
  if (n == set->bit_count) return 0;

  const int32_t old_bits = set->bit_count;
  const int32_t old_words = set->word_count;
  const int32_t new_words = words_for(n);
  if (new_words != old_words) {
    void* grown = std::realloc(set->words, sizeof(uint32_t) * static_cast<size_t>(new_words));
    if (grown == nullptr) return vak::VK_OUT_OF_CLMEM;
    set->words = static_cast<uint32_t*>(grown);
    set->word_count = new_words;
  }
  // Must precede the loop below, since VKS_Bitmap_Set refuses an index outside bit_count. Growing
  // 40 bits to 100 sets bits 40 to 63 one by one, then fills words 2 and 3 whole.
  set->bit_count = n;
  if (n < old_bits) return 0;  // shrinking keeps the words as they are

  // The meaningless tail of the old last word becomes part of the set.
  for (int32_t i = old_bits; i < n && i < old_words * 32; ++i) VKS_Bitmap_Set(set, i, value);
  const uint32_t fill = value ? kAllOnes : 0u;
  for (int32_t w = old_words; w < new_words; ++w) set->words[w] = fill;
  return 0;
}

void VKS_Bitmap_Destroy(VKS_BITMAP* set) {
  if (set == nullptr) return;
  std::free(set->words);
  std::free(set);
}
