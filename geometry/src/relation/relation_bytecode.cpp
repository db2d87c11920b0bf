// The relation expression compiler: tokens, terms joined by AND, OR and XOR,
// and the jump targets that give the connectives their grouping.
//
// Inside one pair of parentheses an AND whose left side is false skips to
// the end of the group, an OR whose left side is true skips to the next AND
// or XOR of the group (or its end), and XOR combines the result so far with
// the next term: A OR B AND C is (A OR B) AND C, A AND B OR C is
// A AND (B OR C). Every error (lexical, syntax, a code the one-byte targets
// cannot address) is -2000 and hands out no code.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/bytecode.h"
#include "geometry/fg_error.h"

namespace {

enum class Tok {
  // Keywords (synonyms folded).
  And,
  Area,
  Boundary,
  Contain,
  Cross,
  Dim,
  Disjoint,
  Equal,
  Exterior,
  False,
  G1,
  G2,
  Identical,
  In,
  Interior,
  Intersect,
  Linear,
  Nil,
  Not,
  Or,
  Overlap,
  Point,
  Relate,
  Topoform,
  Touch,
  True,
  Xor,
  // Symbols.
  LParen,
  RParen,
  Comma,
  Dot,
  Lt,
  Le,
  Gt,
  Ge,
  Ne,
  Eq,
  EqEq,
  Pattern,
};

// The pattern counts only for Tok::Pattern, where 1 stands for T, 2 for F and 0 for *. relate()
// packs these values into two bits each, so they must stay below 4.
struct Token {
  Tok kind;
  std::array<unsigned char, 9> pattern{};  // requirements of a pattern, in pattern order
};

struct Keyword {
  std::string_view word;
  Tok kind;
};

// Sorted for the binary search.
constexpr Keyword kKeywords[] = {
    {"AND", Tok::And},
    {"AREA", Tok::Area},
    {"BOUNDARY", Tok::Boundary},
    {"CONTAIN", Tok::Contain},
    {"CONTAINS", Tok::Contain},
    {"CROSS", Tok::Cross},
    {"CROSSES", Tok::Cross},
    {"DIM", Tok::Dim},
    {"DISJOINT", Tok::Disjoint},
    {"EQUAL", Tok::Equal},
    {"EQUALS", Tok::Equal},
    {"EXTERIOR", Tok::Exterior},
    {"FALSE", Tok::False},
    {"G1", Tok::G1},
    {"G2", Tok::G2},
    {"IDENTICAL", Tok::Identical},
    {"IN", Tok::In},
    {"INSIDE", Tok::In},
    {"INTERIOR", Tok::Interior},
    {"INTERSECT", Tok::Intersect},
    {"INTERSECTION", Tok::Intersect},
    {"INTERSECTS", Tok::Intersect},
    {"LINEAR", Tok::Linear},
    {"NIL", Tok::Nil},
    {"NOT", Tok::Not},
    {"NULL", Tok::Nil},
    {"OR", Tok::Or},
    {"OVERLAP", Tok::Overlap},
    {"OVERLAPS", Tok::Overlap},
    {"POINT", Tok::Point},
    {"RELATE", Tok::Relate},
    {"TOPOFORM", Tok::Topoform},
    {"TOUCH", Tok::Touch},
    {"TOUCHES", Tok::Touch},
    {"TRUE", Tok::True},
    {"XOR", Tok::Xor},
};

// Finds whole words only; a prefix such as INTER gives nothing. The search halves the table, so a
// keyword put in out of order could make itself or others unfindable.
std::optional<Tok> lookup(std::string_view word) {
  const auto* end = std::end(kKeywords);
  const auto* it = std::lower_bound(std::begin(kKeywords), end, word,
                                    [](const Keyword& k, std::string_view w) { return k.word < w; });
  if (it == end || it->word != word) return std::nullopt;
  return it->kind;
}

bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }

// Pass 1. Returns false on a lexical error.
bool tokenize(const std::string& text, std::vector<Token>& out) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (isLetter(c)) {
      // The digits 1 and 2 may follow the first letter so that G1 and G2 read as one word. It also
      // means that G1IN is a single unknown word: a blank or a symbol has to separate the two.
      size_t j = i + 1;
      while (j < n && (isLetter(text[j]) || text[j] == '1' || text[j] == '2')) ++j;
      // The longest keyword, INTERSECTION, has exactly 12 letters; a longer keyword in the table
      // would need a higher limit here.
      if (j - i > 12) return false;
      const auto kind = lookup(std::string_view(text).substr(i, j - i));
      if (!kind) return false;
      // NOT directly before EQUAL makes the inequality.
      if (*kind == Tok::Equal && !out.empty() && out.back().kind == Tok::Not) {
        out.back().kind = Tok::Ne;
      } else {
        out.push_back({*kind});
      }
      i = j;
      continue;
    }
    // At the end of the text next is a zero character, which matches none of the two-character
    // symbols.
    const char next = i + 1 < n ? text[i + 1] : '\0';
    switch (c) {
      case '(':
        out.push_back({Tok::LParen});
        ++i;
        break;
      case ')':
        out.push_back({Tok::RParen});
        ++i;
        break;
      case ',':
        out.push_back({Tok::Comma});
        ++i;
        break;
      case '.':
        out.push_back({Tok::Dot});
        ++i;
        break;
      case '<':
        out.push_back({next == '=' ? Tok::Le : Tok::Lt});
        i += next == '=' ? 2 : 1;
        break;
      case '>':
        out.push_back({next == '=' ? Tok::Ge : Tok::Gt});
        i += next == '=' ? 2 : 1;
        break;
      case '!':
        if (next != '=') return false;
        out.push_back({Tok::Ne});
        i += 2;
        break;
      case '=': {
        // A character directly after the sign turns it into a relation: =! is DISJOINT, while !=
        // is the inequality handled above. With any other character only the sign itself is
        // consumed, and the character is read again as the start of the next token.
        Tok kind = Tok::Eq;
        switch (next) {
          case '=':
            kind = Tok::EqEq;
            break;
          case '!':
            kind = Tok::Disjoint;
            break;
          case '&':
            kind = Tok::Overlap;
            break;
          case '*':
            kind = Tok::Touch;
            break;
          case '/':
            kind = Tok::Cross;
            break;
          case '?':
            kind = Tok::Intersect;
            break;
          case '@':
            kind = Tok::In;
            break;
          default:
            break;
        }
        out.push_back({kind});
        i += kind == Tok::Eq ? 1 : 2;
        break;
      }
      case '\'':
      case '"': {
        // The opening quote, nine requirement characters and the closing quote make eleven
        // characters, so the closing one must be at i + 10 and the text must reach that far.
        if (i + 10 >= n || (text[i + 10] != '\'' && text[i + 10] != '"')) return false;
        Token t{Tok::Pattern};
        for (size_t k = 0; k < 9; ++k) {
          const char p = text[i + 1 + k];
          if (p == 'T') {
            t.pattern[k] = 1;
          } else if (p == 'F') {
            t.pattern[k] = 2;
          } else if (p == '*') {
            t.pattern[k] = 0;
          } else {
            return false;
          }
        }
        out.push_back(t);
        i += 11;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Equal signs are not listed, because on their own they may also compare two values. prepareTerm()
// turns them into Identical where they stand for the relation.
bool isRelation(Tok t) {
  switch (t) {
    case Tok::Contain:
    case Tok::Cross:
    case Tok::Disjoint:
    case Tok::Identical:
    case Tok::In:
    case Tok::Intersect:
    case Tok::Overlap:
    case Tok::Touch:
      return true;
    default:
      return false;
  }
}

// Call this only with a token that isRelation() accepts. A kind added there but not here would
// fall into the default and compile as TOUCH.
unsigned char relationOpcode(Tok t) {
  switch (t) {
    case Tok::Contain:
      return FG_OP_CONTAIN;
    case Tok::Cross:
      return FG_OP_CROSS;
    case Tok::Disjoint:
      return FG_OP_DISJOINT;
    case Tok::Identical:
      return FG_OP_IDENTICAL;
    case Tok::In:
      return FG_OP_IN;
    case Tok::Intersect:
      return FG_OP_INTERSECT;
    case Tok::Overlap:
      return FG_OP_OVERLAP;
    default:
      return FG_OP_TOUCH;
  }
}

bool isComparison(Tok t) {
  switch (t) {
    case Tok::Lt:
    case Tok::Le:
    case Tok::Gt:
    case Tok::Ge:
    case Tok::Ne:
    case Tok::Eq:
    case Tok::EqEq:
    case Tok::Equal:
      return true;
    default:
      return false;
  }
}

bool isEqualSign(Tok t) { return t == Tok::Eq || t == Tok::EqEq || t == Tok::Equal; }

// Where an operand ends, a relation word may follow.
bool endsOperand(Tok t) {
  return t == Tok::G1 || t == Tok::G2 || t == Tok::Boundary || t == Tok::Interior || t == Tok::Exterior;
}

// The order of the values is the grouping rule: a jump runs on past entries of its own depth until
// one of higher rank. OR therefore stops at XOR and AND, while nothing at its own depth stops an
// AND.
enum Rank { kOr = 1, kXorMarker = 2, kAnd = 3 };

// One record for each connective and one for each closing XOR instruction, kept in code order. The
// depth is that of the parentheses around it, 1 being outside all of them.
struct Entry {
  Rank rank;
  int depth;
  size_t pos;  // the reserved byte of a jump, the code position of an XOR marker
};

// A recursive descent over the tokens that emits code as it reads, with i_ as the only cursor. An
// object serves for one compile() call, which rewrites tokens, uses up the cursor and moves the
// code away.
class Compiler {
 public:
  explicit Compiler(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  bool compile(std::vector<unsigned char>& out) {
    if (t_.empty()) return false;
    int depth = 1;
    std::vector<bool> xorPending;
    // Grows the flags to the depth asked for. The result is a proxy into xorPending that a later
    // resize can invalidate, so use it at once and do not store it.
    auto pending = [&](int d) -> std::vector<bool>::reference {
      if (xorPending.size() <= static_cast<size_t>(d)) xorPending.resize(static_cast<size_t>(d) + 1, false);
      return xorPending[static_cast<size_t>(d)];
    };
    // Emits the XOR once its right side is complete, which is after a plain term or after the
    // parenthesis that brings the depth back. In A XOR (B OR C) the flag of depth 1 waits while B
    // and C compile at depth 2.
    auto closeXor = [&](int d) {
      if (pending(d)) {
        entries_.push_back({kXorMarker, d, code_.size()});
        code_.push_back(FG_OP_XOR);
        pending(d) = false;
      }
    };
    for (;;) {
      int groups = 0;
      if (!prepareTerm(groups)) return false;
      // The depth has to rise before the term is closed, so that closeXor() looks at the inner
      // group and not at an XOR still waiting outside it.
      depth += groups;
      if (!term()) return false;
      closeXor(depth);
      while (i_ < t_.size() && t_[i_].kind == Tok::RParen) {
        // Depth 1 is the outermost level, so falling below it means a closing parenthesis without
        // an opening one.
        if (--depth < 1) return false;
        ++i_;
        closeXor(depth);
      }
      if (i_ == t_.size()) break;
      switch (t_[i_++].kind) {
        case Tok::And:
          code_.push_back(FG_OP_JUMP_IF_FALSE);
          // Recorded between opcode and placeholder, so pos is the index of the placeholder byte
          // that the loop at the end fills in.
          entries_.push_back({kAnd, depth, code_.size()});
          code_.push_back(0);
          break;
        case Tok::Or:
          code_.push_back(FG_OP_JUMP_IF_TRUE);
          entries_.push_back({kOr, depth, code_.size()});
          code_.push_back(0);
          break;
        case Tok::Xor:
          // Here pos is the opcode itself, since a jump that ends at an XOR marker must still
          // execute it.
          entries_.push_back({kXorMarker, depth, code_.size()});
          code_.push_back(FG_OP_PUSH_CONDITION);
          pending(depth) = true;
          break;
        default:
          return false;
      }
      if (i_ == t_.size()) return false;  // a connective needs a term after it
    }
    if (depth != 1) return false;
    const size_t end = code_.size();
    // The extra byte is the stop instruction. The check comes before any target is narrowed to one
    // byte, so a code that is too long is refused instead of getting truncated targets.
    if (end + 1 > FG_RELATION_CODE_MAX) return false;
    // Targets are set only now because they all point forward. Take A OR B AND C with three
    // two-byte terms such as G1 IN G2: the placeholders are at 3 and 7 and the end is 10. The OR
    // finds the AND of higher rank and gets 7 + 1 = 8, the start of C; the AND finds nothing and
    // gets 10.
    for (size_t k = 0; k < entries_.size(); ++k) {
      const Entry& e = entries_[k];
      if (e.rank == kXorMarker) continue;
      size_t target = end;
      for (size_t j = k + 1; j < entries_.size(); ++j) {
        const Entry& f = entries_[j];
        if (f.depth < e.depth || (f.depth == e.depth && f.rank > e.rank)) {
          target = f.rank == kXorMarker ? f.pos : f.pos + 1;
          break;
        }
      }
      code_[e.pos] = static_cast<unsigned char>(target);
    }
    code_.push_back(FG_OP_STOP);
    out = std::move(code_);
    return true;
  }

 private:
  // Past the end this gives Pattern, which also occurs as a real token. Where a pattern is
  // acceptable, has() must be asked first.
  Tok at(size_t k) const { return k < t_.size() ? t_[k].kind : Tok::Pattern; }
  bool has(size_t k) const { return k < t_.size(); }

  // The "=" that means IDENTICAL, and the grouping parentheses of the term.
  bool prepareTerm(int& groups) {
    // This looks ahead without moving i_. An equal sign rewritten here is what lets term() treat
    // G1 = G2 and = (G1, G2) = TRUE as relations, while the sign in DIM(G1) = POINT stays a
    // comparison.
    size_t first = i_;
    while (has(first) && at(first) == Tok::LParen) ++first;
    if (!has(first)) return false;
    if (isEqualSign(at(first))) {
      t_[first].kind = Tok::Identical;
    } else if (at(first) == Tok::G1 || at(first) == Tok::G2) {
      size_t k = first + 1;
      // Steps over the dot and the part name after it; whether that name is a valid part is
      // checked later by operand().
      if (at(k) == Tok::Dot) k += 2;
      if (has(k) && at(k) == Tok::Not) ++k;
      if (has(k) && isEqualSign(at(k))) t_[k].kind = Tok::Identical;
    }
    // RELATE has no operator after it for the scan below to find, so all parentheses before it are
    // taken as grouping.
    if (at(first) == Tok::Relate) {
      groups = static_cast<int>(first - i_);
      i_ = first;
      return true;
    }
    // Counts parentheses up to the term's operator. Those still open there enclose the whole term:
    // ((DIM(G1,G2) = POINT has three opened and one closed, which leaves two groups.
    int open = 0, close = 0;
    for (size_t k = i_;; ++k) {
      if (!has(k)) return false;  // no operator
      const Tok tk = at(k);
      if (tk == Tok::LParen) {
        ++open;
      } else if (tk == Tok::RParen) {
        if (++close > open) return false;
      } else if (isComparison(tk)) {
        break;
      } else if (isRelation(tk) && k > i_ && (endsOperand(at(k - 1)) || at(k - 1) == Tok::Not)) {
        // A relation word is the operator only behind an operand or NOT. At the start of a term or
        // after a parenthesis it is a prefix relation, whose operator is the later = or != of its
        // truth value.
        break;
      }
    }
    groups = open > close ? open - close : 0;
    // The unclosed parentheses must be the leading tokens. In DIM(G1 = POINT one is open as well,
    // but the term starts with DIM, so it is refused.
    for (int g = 0; g < groups; ++g)
      if (at(i_ + static_cast<size_t>(g)) != Tok::LParen) return false;
    i_ += static_cast<size_t>(groups);
    return true;
  }

  bool expect(Tok kind) {
    if (!has(i_) || at(i_) != kind) return false;
    ++i_;
    return true;
  }

  // G1 or G2, with a part when allowed: the four-bit operand code.
  bool operand(bool partAllowed, int& code) {
    if (!has(i_)) return false;
    const Tok shape = at(i_);
    if (shape != Tok::G1 && shape != Tok::G2) return false;
    ++i_;
    // The upper two bits name the shape and the lower two its part, 0 being the whole shape.
    // G1.INTERIOR is 8 + 2 = 10 and G2.BOUNDARY is 4 + 1 = 5; packed as a * 16 + b they give 0xA5.
    code = shape == Tok::G1 ? 8 : 4;
    if (has(i_) && at(i_) == Tok::Dot) {
      if (!partAllowed) return false;
      ++i_;
      switch (has(i_) ? at(i_) : Tok::Pattern) {
        case Tok::Boundary:
          code |= 1;
          break;
        case Tok::Interior:
          code |= 2;
          break;
        case Tok::Exterior:
          code |= 3;
          break;
        default:
          return false;
      }
      ++i_;
    }
    return true;
  }

  // Only the shape bits are compared: 8 and 4 differ in both, giving 0x0c, while two parts of the
  // same shape give 0.
  static bool differentShapes(int a, int b) { return ((a ^ b) & 0x0c) == 0x0c; }

  // = TRUE, = FALSE, != TRUE, != FALSE: true when the answer is negated.
  bool truthSuffix(bool& negate) {
    if (!has(i_)) return false;
    bool ne = false;
    if (isEqualSign(at(i_))) {
      ne = false;
    } else if (at(i_) == Tok::Ne) {
      ne = true;
    } else {
      return false;
    }
    ++i_;
    if (!has(i_) || (at(i_) != Tok::True && at(i_) != Tok::False)) return false;
    // Two negations cancel: = FALSE and != TRUE negate the answer, = TRUE and != FALSE do not.
    negate = (at(i_) == Tok::False) != ne;
    ++i_;
    return true;
  }

  // Emits code that pushes one value. A DIM of one shape is followed by its operand code, a DIM of
  // two by both codes in one byte.
  bool value() {
    if (!has(i_)) return false;
    switch (at(i_++)) {
      case Tok::Point:
        code_.push_back(FG_OP_PUSH_0);
        return true;
      case Tok::Linear:
        code_.push_back(FG_OP_PUSH_1);
        return true;
      case Tok::Area:
        code_.push_back(FG_OP_PUSH_2);
        return true;
      case Tok::Nil:
        code_.push_back(FG_OP_PUSH_NIL);
        return true;
      case Tok::Dim: {
        int a = 0, b = 0;
        if (!expect(Tok::LParen) || !operand(true, a)) return false;
        if (has(i_) && at(i_) == Tok::Comma) {
          ++i_;
          if (!operand(true, b) || !differentShapes(a, b)) return false;
          code_.push_back(FG_OP_PUSH_INTERSECTION);
          code_.push_back(static_cast<unsigned char>(a * 16 + b));
        } else {
          code_.push_back(FG_OP_PUSH_DIM);
          code_.push_back(static_cast<unsigned char>(a));
        }
        return expect(Tok::RParen);
      }
      default:
        return false;
    }
  }

  // Compiles one term without its grouping parentheses, which prepareTerm() has already consumed.
  // The first token decides the form; whatever is not a relation, TOPOFORM or RELATE must be a
  // comparison of two values.
  bool term() {
    if (!has(i_)) return false;
    const Tok first = at(i_);
    if (first == Tok::G1 || first == Tok::G2) {  // infix relation
      int a = 0, b = 0;
      if (!operand(true, a)) return false;
      const bool negate = has(i_) && at(i_) == Tok::Not;
      if (negate) ++i_;
      if (!has(i_) || !isRelation(at(i_))) return false;
      const Tok rel = at(i_++);
      if (!operand(true, b) || !differentShapes(a, b)) return false;
      if (rel != Tok::Intersect && (((a | b) & 3) != 0)) return false;  // parts only with INTERSECT
      code_.push_back(relationOpcode(rel));
      code_.push_back(static_cast<unsigned char>(a * 16 + b));
      if (negate) code_.push_back(FG_OP_NOT);
      return true;
    }
    if (isRelation(first)) {  // prefix relation
      ++i_;
      int a = 0, b = 0;
      if (!expect(Tok::LParen) || !operand(first == Tok::Intersect, a) || !expect(Tok::Comma) ||
          !operand(first == Tok::Intersect, b) || !expect(Tok::RParen) || !differentShapes(a, b))
        return false;
      bool negate = false;
      if (!truthSuffix(negate)) return false;
      // Emitted after the truth value has been read, since the NOT has to follow the relation
      // whose answer it inverts.
      code_.push_back(relationOpcode(first));
      code_.push_back(static_cast<unsigned char>(a * 16 + b));
      if (negate) code_.push_back(FG_OP_NOT);
      return true;
    }
    if (first == Tok::Topoform) {
      ++i_;
      bool negate = false;
      if (!truthSuffix(negate)) return false;
      code_.push_back(FG_OP_TOPOFORM);
      if (negate) code_.push_back(FG_OP_NOT);
      return true;
    }
    if (first == Tok::Relate) return relate();
    // A comparison of two values.
    if (!value()) return false;
    if (!has(i_)) return false;
    unsigned char op = 0;
    switch (at(i_)) {
      case Tok::Eq:
      case Tok::EqEq:
      case Tok::Equal:
        op = FG_OP_EQ;
        break;
      case Tok::Ne:
        op = FG_OP_NE;
        break;
      case Tok::Gt:
        op = FG_OP_GT;
        break;
      case Tok::Lt:
        op = FG_OP_LT;
        break;
      case Tok::Ge:
        op = FG_OP_GE;
        break;
      case Tok::Le:
        op = FG_OP_LE;
        break;
      default:
        return false;
    }
    ++i_;
    if (!value()) return false;
    // The operator stands between the values in the text but after them in the code, when both
    // have been pushed. DIM(G1,G2) = POINT becomes the intersection push with 0x84, then PUSH_0,
    // then EQ.
    code_.push_back(op);
    return true;
  }

  bool relate() {
    ++i_;
    int a = 0, b = 0;
    if (!expect(Tok::LParen) || !operand(false, a) || !expect(Tok::Comma) || !operand(false, b) ||
        !differentShapes(a, b) || !expect(Tok::Comma) || !has(i_) || at(i_) != Tok::Pattern)
      return false;
    const auto& p = t_[i_++].pattern;
    if (!expect(Tok::RParen)) return false;
    // Pattern order: II, IB, IE, BI, BB, BE, EI, EB, EE of the first operand
    // against the second; matrix cells are G1's part by G2's part.
    static constexpr int kCell[9] = {4, 3, 5, 1, 0, 2, 7, 6, 8};
    // Swaps rows and columns, needed when G2 is the first operand because the cells are always
    // G1's part by G2's. The third pattern character, IE, is then cell 7 instead of 5: G1's
    // exterior against G2's interior.
    static constexpr int kTransposed[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
    int req[9] = {};
    for (int k = 0; k < 9; ++k) {
      int cell = kCell[k];
      if (a == 4) cell = kTransposed[cell];
      req[cell] = p[static_cast<size_t>(k)];
    }
    code_.push_back(FG_OP_RELATE);
    for (int row = 0; row < 3; ++row) {
      // Each row takes one byte, two bits a cell, in the order boundary, interior, exterior of G2.
      // For G1 first and T*F****** the interior row holds 0, 1, 2, which packs to 6.
      const int byte = (req[row * 3] << 4) | (req[row * 3 + 1] << 2) | req[row * 3 + 2];
      // A row without requirements is written as 0x80, so a row byte is never 0. It cannot be
      // mistaken for a real row, whose highest value is 0x2A for three F.
      code_.push_back(static_cast<unsigned char>(byte == 0 ? 0x80 : byte));
    }
    return true;
  }

  std::vector<Token> t_;
  size_t i_ = 0;
  std::vector<unsigned char> code_;
  std::vector<Entry> entries_;
};

}  // namespace

extern "C" {

// On success the caller owns a malloc block holding the code and one more zero byte. On failure
// *code is null, unless one of the two arguments was null and nothing was written.
int FgCompareCompile(const char* text, unsigned char** code) {
  if (text == nullptr || code == nullptr) return FG_NULL_POINTER;
  *code = nullptr;
  // The strings and vectors used here can throw when memory runs out; that is turned into a return
  // code so that no bad_alloc leaves a function with C linkage.
  try {
    std::string upper(text);
    // Only the letters a to z are raised, independent of the locale. This makes keywords and the T
    // and F of patterns work in either case, as the tokenizer knows capitals only.
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::vector<Token> tokens;
    if (!tokenize(upper, tokens)) return FG_FALSE;
    std::vector<unsigned char> bytes;
    if (!Compiler(std::move(tokens)).compile(bytes)) return FG_FALSE;
    auto* out = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
    if (out == nullptr) return FG_OUT_OF_MEMORY;
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = 0;
    *code = out;
    return FG_SUCCESS;
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
