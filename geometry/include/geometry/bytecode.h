// The relation byte code: a compiled relation expression ("G1 TOUCH G2",
// "RELATE(G1, G2, 'T*F**F***')", ...) that clients send inside a spatial
// filter, and the small stack machine that runs it against the relation bit
// word and the dimension matrix of two shapes (relation.h).
//
// The code is a string of bytes ended by a zero byte (no other byte of it is
// zero): opcodes 0 .. 28, each followed by its operand bytes. Jump targets are
// one unsigned byte, an absolute offset from the first byte of the code, so a
// code is at most 255 bytes long before its zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

// Opcodes.
enum FgRelationOpcode : unsigned char {
  FG_OP_END = 0,
  FG_OP_PUSH_0 = 1,
  FG_OP_PUSH_1 = 2,
  FG_OP_PUSH_2 = 3,
  FG_OP_PUSH_NIL = 4,
  FG_OP_PUSH_CONDITION = 5,
  FG_OP_EQ = 6,
  FG_OP_GE = 7,
  FG_OP_GT = 8,
  FG_OP_NE = 9,
  FG_OP_LE = 10,
  FG_OP_LT = 11,
  FG_OP_XOR = 12,
  FG_OP_JUMP_IF_TRUE = 13,
  FG_OP_JUMP_IF_FALSE = 14,
  FG_OP_CONTAIN = 15,
  FG_OP_IDENTICAL = 16,
  FG_OP_IN = 17,
  FG_OP_TOUCH = 18,
  FG_OP_CROSS = 19,
  FG_OP_OVERLAP = 20,
  FG_OP_DISJOINT = 21,
  FG_OP_INTERSECT = 22,
  FG_OP_RELATE = 23,
  FG_OP_TOPOFORM = 24,
  FG_OP_PUSH_DIM = 25,
  FG_OP_PUSH_INTERSECTION = 26,
  FG_OP_NOT = 27,
  FG_OP_STOP = 28,
};

// Longest code the one-byte jump targets can address (the zero not counted).
enum { FG_RELATION_CODE_MAX = 255 };

// Compiles an expression. On success *code is a malloc'd copy of exactly the
// code and its zero byte (release with free). -2002 a null argument; -2018
// out of memory; -2000 an empty text, any lexical or syntax error, or a code
// longer than FG_RELATION_CODE_MAX (*code is then null).
int FgCompareCompile(const char* text, unsigned char** code);

// Runs a code against the word and matrix computed for two shapes of the
// given types (G1 the search shape). 1 the relation holds, 0 it does not;
// a null code gives 1, a word without 0x8000 gives 0; -2006 a type whose low
// byte is not 1, 2, 4 or 8; -2002 a null matrix; -2000 a stack underflow or
// overflow; -2003 a malformed code (an opcode above 28, an operand that runs
// into the zero byte, a jump that does not go forward inside the code).
int FgEvaluateRelation(int32_t type1, int32_t type2, uint32_t mask, const int32_t* matrix,
                       const unsigned char* code);

// The same for a code of `size` bytes that need not carry its zero: the run
// never reads at or beyond `size` (it also stops at a zero byte before it).
int FgEvaluateRelationN(int32_t type1, int32_t type2, uint32_t mask, const int32_t* matrix,
                        const unsigned char* code, size_t size);

}  // extern "C"

namespace vak::geometry {

// The printed form of a code: its byte values in decimal, in brackets,
// without the zero byte ("[18,132,28]"); "[]" for a null code.
std::string relationCodeText(const unsigned char* code);

}  // namespace vak::geometry
