// Growable bit sets.
//
// A set of n bits (n >= 1) kept in (n + 31) / 32 unsigned 32-bit words; bit i
// lives in word i / 32 under the mask 1 << (i % 32). Bits of the last word
// beyond n carry no meaning. The record and its word array are allocated
// separately from the C heap and belong to whoever created the set; a set is
// used by one thread at a time or under its owner's lock.
#pragma once

#include <cstdint>

struct VKS_BITMAP {
  int32_t bit_count;   // n, at least 1
  int32_t word_count;  // (n + 31) / 32
  uint32_t* words;
};

// A new set of n bits, all set (all_set non-zero) or all clear; null when
// n < 1 or memory runs out.
VKS_BITMAP* VKS_Bitmap_Create(int32_t n, int all_set);

// Every word all ones (all_set non-zero) or zero.
void VKS_Bitmap_Clear(VKS_BITMAP* set, int all_set);

// Non-zero (the bit's mask) when bit i is set, 0 when clear. An index outside
// 0..n-1 writes a range message to the standard error stream and gives 0.
uint32_t VKS_Bitmap_Test(const VKS_BITMAP* set, int32_t i);

// Sets (value non-zero) or clears bit i; 0, or -1 for an index outside 0..n-1.
int VKS_Bitmap_Set(VKS_BITMAP* set, int32_t i, int value);

// The smallest index at or above start whose bit equals value (0 or 1), or -1
// when there is none below n or start lies outside 0..n-1.
int32_t VKS_Bitmap_Scan(const VKS_BITMAP* set, int32_t start, int value);

// Changes the bit count to n; bits added by growth take value. 0; -66 for
// n < 0; -13 when the larger word array cannot be had (set unchanged).
// n == 0 destroys the set and gives 0: the caller must drop its pointer.
int VKS_Bitmap_ReSize(VKS_BITMAP* set, int32_t n, int value);

// Frees the words and the record; the set must not be null.
void VKS_Bitmap_Destroy(VKS_BITMAP* set);
