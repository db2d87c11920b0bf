// The relation byte code machine: one condition (starting at 1) and a stack
// of int32 values, run against the relation bit word and the dimension
// matrix of two shapes.
//
// The code comes from clients, so every run is bounded by the code's length:
// operand bytes must lie before the end, jumps must go forward and stay
// inside the code (a backward jump could loop for ever), and an opcode above
// 28 stops the run. Each of these is a malformed code (-2003), never a read
// past the buffer.

#include <algorithm>
#include <cstring>

#include "geometry/bytecode.h"
#include "geometry/fg_error.h"

namespace {

// Matrix cells, row (G1's part) by column (G2's part): boundary, interior,
// exterior.
enum Cell { BB = 0, BI, BE, IB, II, IE, EB, EI, EE };

// A relation word without this bit makes FgEvaluateRelationN answer 0 before it looks at the types
// or the matrix.
constexpr uint32_t kComputed = 0x8000;
constexpr size_t kStackSize = 256;

// Only the low byte counts: 0x108 gives 2 just as 8 does, while a byte with two type bits set,
// such as 3, gives -1 and the caller refuses the shape.
int dimensionOf(int32_t type) {
  switch (type & 0xff) {
    case 1:
      return 0;
    case 2:
    case 4:
      return 1;
    case 8:
      return 2;
    default:
      return -1;
  }
}

// The helpers report failure by setting status_, which run tests before each step, so a failed
// step simply returns. The matrix and code pointers are kept without a copy and must stay valid
// until run returns.
class Machine {
 public:
  Machine(int d1, int d2, uint32_t mask, const int32_t* m, const unsigned char* code, size_t size)
      : d1_(d1), d2_(d2), mask_(mask), m_(m), code_(code), size_(size) {}

  // A zero byte ends the code even before size_. An error status wins over the condition, and
  // empty code returns the starting condition, 1.
  int run() {
    while (status_ == 0 && pos_ < size_ && code_[pos_] != 0 && running_) step();
    return status_ != 0 ? status_ : condition_;
  }

 private:
  // A cell of 0 means the parts meet in a point, so only -1 counts as empty.
  bool empty(Cell c) const { return m_[c] == -1; }
  bool full(Cell c) const { return m_[c] != -1; }

  // Since a zero byte ends the code, zero can never be an operand; meeting one here means the
  // instruction was cut short.
  bool operand(unsigned char& out) {
    if (pos_ >= size_ || code_[pos_] == 0) {
      status_ = FG_INVALID_PARAM;
      return false;
    }
    out = code_[pos_++];
    return true;
  }

  // The stack accepts at most 255 values: with top_ at 255 the test 256 >= 256 refuses the push.
  void push(int32_t v) {
    if (top_ + 1 >= kStackSize) {
      status_ = FG_FALSE;
      return;
    }
    stack_[top_++] = v;
  }

  // The value pushed last becomes b, the right-hand side. With fewer than two values nothing is
  // popped.
  bool pop2(int32_t& a, int32_t& b) {
    if (top_ < 2) {
      status_ = FG_FALSE;
      return false;
    }
    b = stack_[--top_];
    a = stack_[--top_];
    return true;
  }

  // Pushing 2, then 1, then running FG_OP_GT tests 2 > 1 and sets the condition to 1. The default
  // branch is FG_OP_LT, the one remaining opcode step sends here.
  void compare(unsigned char op) {
    int32_t a = 0, b = 0;
    if (!pop2(a, b)) return;
    switch (op) {
      case FG_OP_EQ:
        condition_ = a == b;
        break;
      case FG_OP_GE:
        condition_ = a >= b;
        break;
      case FG_OP_GT:
        condition_ = a > b;
        break;
      case FG_OP_NE:
        condition_ = a != b;
        break;
      case FG_OP_LE:
        condition_ = a <= b;
        break;
      default:
        condition_ = a < b;
        break;
    }
  }

  // The target is an absolute offset in one byte, checked even when the jump is not taken. With
  // the opcode at offset 3 and its operand at 4, target 5 is the next instruction and the lowest
  // one accepted; a target equal to size_ ends the run.
  void jump(bool when) {
    const size_t at = pos_;
    unsigned char target = 0;
    if (!operand(target)) return;
    // Only forward, and at most to the end of the code.
    if (target <= at || target > size_) {
      status_ = FG_INVALID_PARAM;
      return;
    }
    if ((condition_ != 0) == when) pos_ = target;
  }

  // The largest cell among the rows of G1's part and the columns of G2's part
  // named by a relation operand byte (-1 when all are empty).
  int32_t intersection(unsigned char byte) const {
    // Each nibble names a part of one shape, and the nibble with bit 8 belongs to G1. So 0xA1 and
    // 0x1A both mean G1's interior (row 1) against G2's boundary (column 0), which is cell 3, IB.
    const int hi = byte >> 4, lo = byte & 0x0f;
    const int g1 = (hi & 8) != 0 ? hi : lo;
    const int g2 = (hi & 8) != 0 ? lo : hi;
    auto parts = [](int code, int out[2]) {
      switch (code & 3) {
        case 0:
          out[0] = 0;
          out[1] = 1;
          return 2;  // whole shape: boundary and interior
        case 1:
          out[0] = 0;
          return 1;
        case 2:
          out[0] = 1;
          return 1;
        default:
          out[0] = 2;
          return 1;
      }
    };
    int rows[2], cols[2];
    const int nr = parts(g1, rows), nc = parts(g2, cols);
    int32_t best = -1;
    for (int r = 0; r < nr; ++r)
      for (int c = 0; c < nc; ++c) best = std::max(best, m_[rows[r] * 3 + cols[c]]);
    return best;
  }

  // Each byte holds one matrix row, two bits per column with the boundary column highest: 1
  // demands a meeting, 2 demands none, 0 and 3 accept either. The byte 0x19 is 01 10 01, so for
  // the first row BB must be full, BI empty and BE full. A row without demands can be written
  // 0x3F, as operand refuses 0.
  bool relate(const unsigned char bytes[3]) const {
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        const int want = (bytes[row] >> (4 - 2 * col)) & 3;
        const int32_t cell = m_[row * 3 + col];
        if (want == 1 && cell == -1) return false;
        if (want == 2 && cell != -1) return false;
      }
    }
    return true;
  }

  void step() {
    const unsigned char op = code_[pos_++];
    unsigned char arg = 0;
    switch (op) {
      case FG_OP_PUSH_0:
        push(0);
        break;
      case FG_OP_PUSH_1:
        push(1);
        break;
      case FG_OP_PUSH_2:
        push(2);
        break;
      case FG_OP_PUSH_NIL:
        push(-1);
        break;
      case FG_OP_PUSH_CONDITION:
        push(condition_);
        break;
      case FG_OP_EQ:
      case FG_OP_GE:
      case FG_OP_GT:
      case FG_OP_NE:
      case FG_OP_LE:
      case FG_OP_LT:
        compare(op);
        break;
      case FG_OP_XOR:
        if (top_ < 1) {
          status_ = FG_FALSE;
        } else {
          // Any nonzero value counts as true, -1 included, so the condition stays 0 or 1.
          condition_ ^= (stack_[--top_] != 0 ? 1 : 0);
        }
        break;
      case FG_OP_JUMP_IF_TRUE:
        jump(true);
        break;
      case FG_OP_JUMP_IF_FALSE:
        jump(false);
        break;
      case FG_OP_CONTAIN:
        if (!operand(arg)) return;
        // Bit 8 in the low nibble means G1 is the right-hand operand, so the roles swap. The
        // container's exterior must then miss the other shape's boundary and interior: EB and EI
        // when G1 contains, BE and IE when G2 does.
        if ((arg & 0x08) == 0) {
          condition_ = full(II) && empty(EB) && empty(EI);
        } else {
          condition_ = full(II) && empty(BE) && empty(IE);
        }
        break;
      case FG_OP_IN:
        if (!operand(arg)) return;
        if ((arg & 0x08) == 0) {
          condition_ = full(II) && empty(BE) && empty(IE);
        } else {
          condition_ = full(II) && empty(EB) && empty(EI);
        }
        break;
      case FG_OP_IDENTICAL:
        // The operand is not used, but it must be consumed or the next step would run it as an
        // opcode.
        if (!operand(arg)) return;
        condition_ = (mask_ & 0x40) != 0;
        break;
      case FG_OP_TOUCH:
        if (!operand(arg)) return;
        condition_ = empty(II) && (full(BB) || full(BI) || full(IB));
        break;
      case FG_OP_CROSS:
        if (!operand(arg)) return;
        // The interiors must meet in a lower dimension than the larger shape has, and each shape
        // must reach outside the other. Two lines meeting at a point give 0 < 1 and can cross; two
        // areas sharing an area give 2 < 2 and cannot.
        condition_ =
            full(II) && m_[II] < std::max(d1_, d2_) && (full(BE) || full(IE)) && (full(EB) || full(EI));
        break;
      case FG_OP_OVERLAP:
        if (!operand(arg)) return;
        condition_ = d1_ == d2_ && m_[II] == d1_ && (full(BE) || full(IE)) && (full(EB) || full(EI));
        break;
      case FG_OP_DISJOINT:
        if (!operand(arg)) return;
        condition_ = empty(II) && empty(BB) && empty(BI) && empty(IB);
        break;
      case FG_OP_INTERSECT:
        if (!operand(arg)) return;
        condition_ = intersection(arg) != -1;
        break;
      case FG_OP_RELATE: {
        unsigned char bytes[3];
        for (unsigned char& b : bytes)
          if (!operand(b)) return;
        condition_ = relate(bytes);
        break;
      }
      case FG_OP_TOPOFORM:
        condition_ = (mask_ & 0x25) == 0;
        break;
      case FG_OP_PUSH_DIM: {
        if (!operand(arg)) return;
        const int d = (arg & 8) != 0 ? d1_ : d2_;
        // The boundary is one dimension below the shape, so a point yields -1, the same value
        // FG_OP_PUSH_NIL pushes. The exterior is always 2.
        switch (arg & 3) {
          case 1:
            push(d - 1);
            break;
          case 3:
            push(2);
            break;
          default:
            push(d);
            break;
        }
        break;
      }
      case FG_OP_PUSH_INTERSECTION:
        if (!operand(arg)) return;
        push(intersection(arg));
        break;
      case FG_OP_NOT:
        // This works as a negation only because every opcode keeps the condition at 0 or 1.
        condition_ = 1 - condition_;
        break;
      case FG_OP_STOP:
        running_ = false;
        break;
      default:
        status_ = FG_INVALID_PARAM;
        break;  // outside the format: never acted on
    }
  }

  const int d1_, d2_;
  const uint32_t mask_;
  const int32_t* m_;
  const unsigned char* code_;
  const size_t size_;
  size_t pos_ = 0;
  int32_t condition_ = 1;
  bool running_ = true;
  // Zero while the run is sound; the first nonzero value ends the loop in run and becomes its
  // result.
  int status_ = 0;
  int32_t stack_[kStackSize] = {};
  size_t top_ = 0;
};

}  // namespace

extern "C" {

int FgEvaluateRelationN(int32_t type1, int32_t type2, uint32_t mask, const int32_t* matrix,
                        const unsigned char* code, size_t size) {
  // No code means no restriction, so this answers 1 even when the relation word was never
  // computed.
  if (code == nullptr) return 1;
  if ((mask & kComputed) == 0) return 0;
  const int d1 = dimensionOf(type1), d2 = dimensionOf(type2);
  if (d1 < 0 || d2 < 0) return FG_INVALID_ENTITY;
  if (matrix == nullptr) return FG_NULL_POINTER;
  return Machine(d1, d2, mask, matrix, code, size).run();
}

int FgEvaluateRelation(int32_t type1, int32_t type2, uint32_t mask, const int32_t* matrix,
                       const unsigned char* code) {
  // The code must end in a zero byte here. As no valid operand is zero, strlen cannot stop inside
  // a well-formed instruction.
  const size_t size = code != nullptr ? std::strlen(reinterpret_cast<const char*>(code)) : 0;
  return FgEvaluateRelationN(type1, type2, mask, matrix, code, size);
}

}  // extern "C"

namespace vak::geometry {

// Writes the bytes in decimal up to the terminating zero: 3, 17, 0 becomes [3,17], and a null
// pointer gives [].
std::string relationCodeText(const unsigned char* code) {
  std::string out = "[";
  if (code != nullptr) {
    for (const unsigned char* p = code; *p != 0; ++p) {
      if (p != code) out += ',';
      out += std::to_string(static_cast<unsigned>(*p));
    }
  }
  out += ']';
  return out;
}

}  // namespace vak::geometry
