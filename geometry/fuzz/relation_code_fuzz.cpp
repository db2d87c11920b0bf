// Fuzz target: arbitrary relation byte code through the evaluator.
//
// Input: byte 0 picks the two shape types, bytes 1 .. 9 the matrix cells
// (-1 .. 2), byte 10 and 11 the relation word; the rest is the code, run
// once bounded by its size and once through its zero (when it has one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry/bytecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  static const int32_t types[] = {1, 2, 4, 8, 257, 258, 264, 0};
  const int32_t t1 = types[data[0] & 7];
  const int32_t t2 = types[(data[0] >> 3) & 7];
  int32_t matrix[9];
  for (int i = 0; i < 9; ++i) matrix[i] = static_cast<int32_t>(data[1 + i] % 4) - 1;
  const uint32_t mask = static_cast<uint32_t>(data[10] | (data[11] << 8)) | ((data[0] & 0x40) ? 0x8000u : 0u);
  const std::vector<unsigned char> code(data + 12, data + size);
  const int r = FgEvaluateRelationN(t1, t2, mask, matrix, code.data(), code.size());
  if (r != 0 && r != 1 && r < -2006) __builtin_trap();
  std::vector<unsigned char> terminated = code;
  terminated.push_back(0);
  (void)FgEvaluateRelation(t1, t2, mask, matrix, terminated.data());
  // The same bytes as an expression text must compile or fail cleanly.
  std::vector<char> text(data + 12, data + size);
  text.push_back('\0');
  unsigned char* compiled = nullptr;
  if (FgCompareCompile(text.data(), &compiled) == 0) {
    if (std::strlen(reinterpret_cast<char*>(compiled)) > FG_RELATION_CODE_MAX) __builtin_trap();
    const int e = FgEvaluateRelation(t1, t2, mask, matrix, compiled);
    if (e == -2003) __builtin_trap();  // compiled code is never malformed
    std::free(compiled);
  }
  return 0;
}
