// The relation expression compiler and the byte code machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/bytecode.h"
#include "geometry/fg_error.h"

namespace {

using Bytes = std::vector<int>;

// Compiles and returns the code without its zero; {-1, status} on failure.
Bytes compile(const std::string& text) {
  unsigned char* code = nullptr;
  const int rc = FgCompareCompile(text.c_str(), &code);
  if (rc != FG_SUCCESS) {
    EXPECT_EQ(code, nullptr);
    return {-1, rc};
  }
  Bytes out;
  for (const unsigned char* p = code; *p != 0; ++p) out.push_back(*p);
  std::free(code);
  return out;
}

struct CompileCase {
  const char* text;
  Bytes code;
};

TEST(RelationCompile, Examples) {
  const CompileCase cases[] = {
      {"G1 TOUCH G2", {0x12, 0x84, 0x1C}},
      {"g1 touch g2", {0x12, 0x84, 0x1C}},
      {"G2 TOUCHES G1", {0x12, 0x48, 0x1C}},
      {"G1 TOUCH G2 OR G1 CROSS G2", {0x12, 0x84, 0x0D, 0x06, 0x13, 0x84, 0x1C}},
      {"DIM(G1) = AREA", {0x19, 0x08, 0x03, 0x06, 0x1C}},
      {"RELATE(G1, G2, 'T*F**F***')", {0x17, 0x02, 0x06, 0x80, 0x1C}},
      // With G2 first the requirements are transposed.
      {"RELATE(G2, G1, \"T*F**F***\")", {0x17, 0x80, 0x04, 0x28, 0x1C}},
      {"G1 = G2", {0x10, 0x84, 0x1C}},
      {"G1 EQUAL G2", {0x10, 0x84, 0x1C}},
      {"G1 == G2", {0x10, 0x84, 0x1C}},
      {"G1 NOT = G2", {0x10, 0x84, 0x1B, 0x1C}},
      {"G1 NOT TOUCH G2", {0x12, 0x84, 0x1B, 0x1C}},
      {"DIM(G1) NOT EQUAL DIM(G2)", {0x19, 0x08, 0x19, 0x04, 0x09, 0x1C}},
      {"G1.INTERIOR INTERSECT G2.BOUNDARY", {0x16, 0xA5, 0x1C}},
      {"TOUCH(G1,G2) = FALSE", {0x12, 0x84, 0x1B, 0x1C}},
      {"TOUCH(G1,G2) != FALSE", {0x12, 0x84, 0x1C}},
      {"TOUCH(G1,G2) != TRUE", {0x12, 0x84, 0x1B, 0x1C}},
      {"TOPOFORM = TRUE", {0x18, 0x1C}},
      {"TOPOFORM != TRUE", {0x18, 0x1B, 0x1C}},
      {"G1 =* G2", {0x12, 0x84, 0x1C}},
      {"G1 =! G2", {0x15, 0x84, 0x1C}},
      {"G1 =& G2", {0x14, 0x84, 0x1C}},
      {"G1 =/ G2", {0x13, 0x84, 0x1C}},
      {"G1 =? G2", {0x16, 0x84, 0x1C}},
      {"G1 =@ G2", {0x11, 0x84, 0x1C}},
      {"G1 INSIDE G2", {0x11, 0x84, 0x1C}},
      {"G2 CONTAINS G1", {0x0F, 0x48, 0x1C}},
      {"DIM(G1, G2.INTERIOR) >= LINEAR", {0x1A, 0x86, 0x02, 0x07, 0x1C}},
      {"DIM(G2.EXTERIOR) < POINT", {0x19, 0x07, 0x01, 0x0B, 0x1C}},
      {"DIM(G1.BOUNDARY) <= NULL", {0x19, 0x09, 0x04, 0x0A, 0x1C}},
      {"DIM(G1) > NIL", {0x19, 0x08, 0x04, 0x08, 0x1C}},
      // A OR B AND C is (A OR B) AND C: the OR jumps to C.
      {"G1 TOUCH G2 OR G1 CROSS G2 AND G1 IN G2",
       {0x12, 0x84, 0x0D, 0x08, 0x13, 0x84, 0x0E, 0x0A, 0x11, 0x84, 0x1C}},
      // A AND B OR C is A AND (B OR C): the AND jumps to the end.
      {"G1 TOUCH G2 AND G1 CROSS G2 OR G1 IN G2",
       {0x12, 0x84, 0x0E, 0x0A, 0x13, 0x84, 0x0D, 0x0A, 0x11, 0x84, 0x1C}},
      // Grouping: (A OR B) AND C with the OR jumping past the group.
      {"(G1 TOUCH G2 OR G1 CROSS G2) AND G1 IN G2",
       {0x12, 0x84, 0x0D, 0x08, 0x13, 0x84, 0x0E, 0x0A, 0x11, 0x84, 0x1C}},
      {"((G1 TOUCH G2))", {0x12, 0x84, 0x1C}},
      {"(TOUCH(G1,G2) = TRUE)", {0x12, 0x84, 0x1C}},
      // XOR: push the condition, then combine after the next term.
      {"G1 TOUCH G2 XOR G1 IN G2", {0x12, 0x84, 0x05, 0x11, 0x84, 0x0C, 0x1C}},
      {"G1 TOUCH G2 OR G1 CROSS G2 XOR G1 IN G2",
       {0x12, 0x84, 0x0D, 0x06, 0x13, 0x84, 0x05, 0x11, 0x84, 0x0C, 0x1C}},
      {"G1 TOUCH G2 XOR (G1 IN G2 OR G1 CROSS G2)",
       {0x12, 0x84, 0x05, 0x11, 0x84, 0x0D, 0x09, 0x13, 0x84, 0x0C, 0x1C}},
  };
  for (const auto& c : cases) EXPECT_EQ(compile(c.text), c.code) << c.text;
}

TEST(RelationCompile, Errors) {
  const char* bad[] = {
      "",
      "   ",
      "G1 NOT EQUAL G2",              // the inequality is no relation
      "G1.INTERIOR TOUCH G2",         // parts only with INTERSECT
      "RELATE(G1, G2, 'T*F**F**1')",  // digit in a pattern
      "RELATE(G1, G2, 'T*F**F**')",   // eight characters
      "RELATE(G1, G1, 'T*F**F***')",  // both operands name G1
      "G1 TOUCH G1",
      "G1 TOUCHINGGGGGG G2",  // word of 13 or more letters
      "G1 FOO G2",
      "(G1 TOUCH G2",
      "G1 TOUCH G2)",
      "(G1 TOUCH G2))",
      "TRUE",
      "G1 TOUCH G2 AND",
      "G1 TOUCH G2 G1 IN G2",
      "G1 ! G2",
      "G1 TOUCH G2 $",
      "DIM(G1, G1.BOUNDARY) = AREA",
      "TOUCH(G1,G2)",
      "TOUCH(G1,G2) = AREA",
      "G1 TOUCH",
      "G3 TOUCH G2",
  };
  for (const char* text : bad) EXPECT_EQ(compile(text), (Bytes{-1, FG_FALSE})) << text;
  unsigned char* code = nullptr;
  EXPECT_EQ(FgCompareCompile(nullptr, &code), FG_NULL_POINTER);
  EXPECT_EQ(FgCompareCompile("G1 TOUCH G2", nullptr), FG_NULL_POINTER);
}

TEST(RelationCompile, RefusesCodeBeyondOneByteTargets) {
  // n terms joined by OR make 4n - 1 bytes: 64 terms fit, 65 do not.
  auto chain = [](int n) {
    std::string s = "G1 TOUCH G2";
    for (int i = 1; i < n; ++i) s += " OR G1 TOUCH G2";
    return s;
  };
  const Bytes ok = compile(chain(64));
  ASSERT_NE(ok.front(), -1);
  EXPECT_EQ(ok.size(), 255u);
  EXPECT_EQ(ok[2 + 4 * 62], FG_OP_JUMP_IF_TRUE);
  EXPECT_EQ(ok[3 + 4 * 62], 254);  // the last OR jumps to the stop
  EXPECT_EQ(compile(chain(65)), (Bytes{-1, FG_FALSE}));
}

// Matrices of the typical cases (rows B, I, E of G1; columns B, I, E of G2).
constexpr int32_t kApartAreas[9] = {-1, -1, 1, -1, -1, 2, 1, 2, 2};
constexpr int32_t kTouchingAreas[9] = {0, -1, 1, -1, -1, 2, 1, 2, 2};
constexpr int32_t kLineInArea[9] = {-1, 0, -1, -1, 1, -1, 1, 2, 2};
constexpr int32_t kCrossingLines[9] = {-1, -1, 0, -1, 0, 1, 0, 1, 2};
constexpr int32_t kOverlappingAreas[9] = {1, 1, 1, 1, 2, 2, 1, 2, 2};

int eval(const std::string& text, int32_t t1, int32_t t2, const int32_t* m, uint32_t mask = 0x8000) {
  unsigned char* code = nullptr;
  EXPECT_EQ(FgCompareCompile(text.c_str(), &code), FG_SUCCESS) << text;
  const int r = FgEvaluateRelation(t1, t2, mask, m, code);
  std::free(code);
  return r;
}

struct EvalCase {
  const char* text;
  int32_t t1, t2;
  const int32_t* matrix;
  int expected;
};

TEST(RelationEvaluate, NamedRelations) {
  const EvalCase cases[] = {
      {"G1 DISJOINT G2", 8, 8, kApartAreas, 1},
      {"G1 TOUCH G2", 8, 8, kApartAreas, 0},
      {"G1 TOUCH G2", 8, 8, kTouchingAreas, 1},
      {"G1 INTERSECT G2", 8, 8, kTouchingAreas, 1},
      {"G1 INTERSECT G2", 8, 8, kApartAreas, 0},
      {"G1 IN G2", 2, 8, kLineInArea, 1},
      {"G2 CONTAIN G1", 2, 8, kLineInArea, 1},
      {"G1 CONTAIN G2", 2, 8, kLineInArea, 0},
      {"G2 IN G1", 2, 8, kLineInArea, 0},
      {"G1 CROSS G2", 2, 2, kCrossingLines, 1},
      {"G1 CROSS G2", 2, 8, kLineInArea, 0},
      {"G1 OVERLAP G2", 8, 8, kOverlappingAreas, 1},
      {"G1 OVERLAP G2", 2, 8, kOverlappingAreas, 0},
      {"RELATE(G1, G2, 'T*F**F***')", 2, 8, kLineInArea, 1},
      {"RELATE(G2, G1, 'T*****FF*')", 2, 8, kLineInArea, 1},
      {"RELATE(G2, G1, 'T*F**F***')", 2, 8, kLineInArea, 0},
      {"G1.BOUNDARY INTERSECT G2.INTERIOR", 2, 8, kLineInArea, 1},
      {"G1.BOUNDARY INTERSECT G2.BOUNDARY", 2, 8, kLineInArea, 0},
      {"G2.EXTERIOR INTERSECT G1.EXTERIOR", 2, 8, kLineInArea, 1},
      {"DIM(G1) = LINEAR AND DIM(G2) = AREA", 2, 8, kLineInArea, 1},
      {"DIM(G1.BOUNDARY) = POINT", 2, 8, kLineInArea, 1},
      {"DIM(G2.EXTERIOR) = AREA", 2, 8, kLineInArea, 1},
      {"DIM(G1, G2) = LINEAR", 2, 8, kLineInArea, 1},
      {"DIM(G1.EXTERIOR, G2.BOUNDARY) = LINEAR", 2, 8, kLineInArea, 1},
      {"DIM(G1, G2.BOUNDARY) = NIL", 2, 8, kLineInArea, 1},
      {"G1 TOUCH G2 OR G1 IN G2", 2, 8, kLineInArea, 1},
      {"G1 TOUCH G2 AND G1 IN G2", 2, 8, kLineInArea, 0},
      {"G1 IN G2 XOR G1 INTERSECT G2", 2, 8, kLineInArea, 0},
      {"G1 TOUCH G2 XOR G1 INTERSECT G2", 2, 8, kLineInArea, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.text, c.t1, c.t2, c.matrix), c.expected) << c.text;
}

TEST(RelationEvaluate, WordAndTypes) {
  EXPECT_EQ(eval("G1 = G2", 1, 1, kApartAreas, 0x98C2), 1);
  EXPECT_EQ(eval("G1 = G2", 1, 1, kApartAreas, 0x8000), 0);
  EXPECT_EQ(eval("TOPOFORM = TRUE", 8, 8, kApartAreas, 0x8002), 1);
  EXPECT_EQ(eval("TOPOFORM = TRUE", 8, 8, kApartAreas, 0x8004), 0);
  // Nothing computed: 0 whatever the code; no code: 1 whatever the word.
  EXPECT_EQ(eval("G1 DISJOINT G2", 8, 8, kApartAreas, 0), 0);
  EXPECT_EQ(FgEvaluateRelation(8, 8, 0, kApartAreas, nullptr), 1);
  EXPECT_EQ(FgEvaluateRelation(0, 0, 0, nullptr, nullptr), 1);
  // Types without dimension; the multipart bit does not count.
  EXPECT_EQ(eval("G1 DISJOINT G2", 0, 8, kApartAreas), FG_INVALID_ENTITY);
  EXPECT_EQ(eval("G1 DISJOINT G2", 8, 3, kApartAreas), FG_INVALID_ENTITY);
  EXPECT_EQ(eval("G1 DISJOINT G2", 264, 258, kApartAreas), 1);
}

int run(Bytes bytes, const int32_t* m = kApartAreas) {
  std::vector<unsigned char> code(bytes.begin(), bytes.end());
  code.push_back(0);
  return FgEvaluateRelation(8, 8, 0x8000, m, code.data());
}

TEST(RelationEvaluate, MalformedCode) {
  // Stack faults.
  EXPECT_EQ(run({FG_OP_EQ, FG_OP_STOP}), FG_FALSE);
  EXPECT_EQ(run({FG_OP_PUSH_1, FG_OP_EQ}), FG_FALSE);
  EXPECT_EQ(run({FG_OP_XOR}), FG_FALSE);
  Bytes deep(255, FG_OP_PUSH_1);
  EXPECT_EQ(run(deep), 1);  // 255 values fit
  // The code is at most 255 bytes; a longer one still runs bounded.
  deep.push_back(FG_OP_PUSH_1);
  EXPECT_EQ(run(deep), FG_FALSE);
  // Opcodes outside the format are never acted on.
  EXPECT_EQ(run({29}), FG_INVALID_PARAM);
  EXPECT_EQ(run({0xFF, FG_OP_STOP}), FG_INVALID_PARAM);
  // An operand must not swallow the terminating zero.
  EXPECT_EQ(run({FG_OP_TOUCH}), FG_INVALID_PARAM);
  EXPECT_EQ(run({FG_OP_RELATE, 0x80, 0x80}), FG_INVALID_PARAM);
  // Jumps go forward and stay inside the code.
  EXPECT_EQ(run({FG_OP_JUMP_IF_TRUE, 0x00 + 1, FG_OP_STOP}), FG_INVALID_PARAM);  // onto itself
  EXPECT_EQ(run({FG_OP_PUSH_1, FG_OP_JUMP_IF_TRUE, 0x01}), FG_INVALID_PARAM);    // backward
  EXPECT_EQ(run({FG_OP_JUMP_IF_TRUE, 0x40, FG_OP_STOP}), FG_INVALID_PARAM);      // past the end
  EXPECT_EQ(run({FG_OP_JUMP_IF_TRUE, 0x03, FG_OP_NOT}), 1);                      // to the end: stops
  // A code without the stop ends at its zero with the condition it has.
  EXPECT_EQ(run({FG_OP_NOT}), 0);
  // Bounded by an explicit size: never reads at or past it.
  const unsigned char unterminated[] = {FG_OP_NOT, FG_OP_TOUCH};
  EXPECT_EQ(FgEvaluateRelationN(8, 8, 0x8000, kApartAreas, unterminated, 1), 0);
  EXPECT_EQ(FgEvaluateRelationN(8, 8, 0x8000, kApartAreas, unterminated, 2), FG_INVALID_PARAM);
  EXPECT_EQ(FgEvaluateRelationN(8, 8, 0x8000, nullptr, unterminated, 2), FG_NULL_POINTER);
}

TEST(RelationCode, PrintedForm) {
  unsigned char* code = nullptr;
  ASSERT_EQ(FgCompareCompile("G1 TOUCH G2", &code), FG_SUCCESS);
  EXPECT_EQ(vak::geometry::relationCodeText(code), "[18,132,28]");
  std::free(code);
  EXPECT_EQ(vak::geometry::relationCodeText(nullptr), "[]");
}

}  // namespace
