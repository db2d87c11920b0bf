// The text form: writer, size estimate and reader.
//
// The writer builds the text under a length limit (the caller's maxlen,
// terminating zero included) and checks every piece, keyword and EMPTY
// included, before it is appended. The reader scans the header and counts
// points, parentheses and members in a first pass, then parses the
// coordinates in a second; the counts of the first pass only size the
// arrays, the second pass checks that it finds exactly as many.

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "edit/edit_internal.h"
#include "formats/form_bytes.h"
#include "geometry/accessors.h"
#include "geometry/generators.h"
#include "geometry/wkt.h"

using namespace vak::geometry;
using namespace vak::geometry::detail;

namespace {

// The values are part of the public type code, which is 4 * kind plus 2 for z plus 1 for m and so
// runs from 4 to 27. They also index kKeywords, shifted by one, so the order here and there must
// agree.
enum Kind : int {
  kPoint = 1,
  kMultiPoint = 2,
  kLineString = 3,
  kPolygon = 4,
  kMultiLineString = 5,
  kMultiPolygon = 6
};

// Code 18 gives 18 / 4 = 4, a polygon; its bit 2 is set and its bit 1 is not, so it has z and no
// m.
constexpr int kindOfCode(int code) { return code / 4; }
constexpr bool codeHasZ(int code) { return (code & 2) != 0; }
constexpr bool codeHasM(int code) { return (code & 1) != 0; }

constexpr const char* kKeywords[] = {"POINT",   "MULTIPOINT",      "LINESTRING",
                                     "POLYGON", "MULTILINESTRING", "MULTIPOLYGON"};
// Indexed by the two low bits of the code: 1 is m, 2 is z, 3 is both.
constexpr const char* kQualifiers[] = {"", "M ", "Z ", "ZM "};

// Code 19 becomes "POLYGON ZM " with a blank at the end. The code must lie in 4 to 27, or the
// index leaves the table; writeText checks this before it calls.
std::string keywordOf(int code) {
  return std::string(kKeywords[kindOfCode(code) - 1]) + " " + kQualifiers[code & 3];
}

// The code of a shape: kind by entity, z and m by its arrays.
int codeOf(const FgShape* s, int& code) {
  int kind = 0;
  switch (s->entity) {
    case FG_SHAPE_NIL:
      // An empty shape has no kind to derive, so it can be written only when the caller names a
      // code.
      return FG_NO_SQL_TYPE;
    case FG_SHAPE_POINT:
      kind = kPoint;
      break;
    case FG_SHAPE_MULTIPOINT:
      kind = kMultiPoint;
      break;
    case FG_SHAPE_LINE:
    case FG_SHAPE_SIMPLE_LINE:
      kind = kLineString;
      break;
    case FG_SHAPE_AREA:
      kind = kPolygon;
      break;
    case FG_SHAPE_MULTILINE:
    case FG_SHAPE_MULTISIMPLE_LINE:
      kind = kMultiLineString;
      break;
    case FG_SHAPE_MULTIAREA:
      kind = kMultiPolygon;
      break;
    default:
      return FG_INVALID_ENTITY;
  }
  code = 4 * kind + (hasZ(*s) ? 2 : 0) + (hasM(*s) ? 1 : 0);
  return FG_SUCCESS;
}

// One value in fixed notation with 8 decimals; a missing measure is "nan",
// which the reader takes back as a missing measure.
void appendValue(std::string& out, double v) {
  // The blank in front separates the values, so a point reads " 1.00000000 2.00000000" and the
  // writer adds no separators of its own.
  out += ' ';
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  // The largest double has 309 digits before the point. With sign, point and 8 decimals that makes
  // 319 characters, so the conversion cannot run out of room and its error code need not be read.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 8);
  out.append(buf, res.ptr);
}

// The text under its length limit.
class TextOut {
 public:
  explicit TextOut(unsigned int maxlen) : max_(maxlen) {}
  const std::string& text() const { return text_; }

  // Fixed pieces (keyword, EMPTY): they and the terminating zero must fit.
  int fixed(std::string_view piece) {
    if (text_.size() + piece.size() + 1 > max_) return FG_TEXT_TOO_LONG;
    text_ += piece;
    return FG_SUCCESS;
  }
  // Before a list is opened or a comma follows an inner list.
  int punct(char c) {
    // The same limit as in fixed for one character, written as a subtraction. max_ is unsigned, so
    // values below 2 are caught first, as max_ - 2 would wrap to a huge number.
    if (max_ < 2 || text_.size() > max_ - 2) return FG_TEXT_TOO_LONG;
    text_ += c;
    return FG_SUCCESS;
  }
  int item(const std::string& item) {
    // An item is appended whole or not at all, so a text cut short by the limit never ends inside
    // a number.
    if (text_.size() + item.size() + 1 > max_) return FG_TEXT_TOO_LONG;
    text_ += item;
    return FG_SUCCESS;
  }
  // The final comma of a list becomes its closing parenthesis.
  void close() { text_.back() = ')'; }

 private:
  std::string text_;
  size_t max_;
};

// Writes the nested lists of one shape into out. Every list follows the same scheme: open, append
// each item with a comma after it, then let close turn the last comma into the parenthesis. z and
// m tell whether s.z and s.m hold a value for each point.
struct Writer {
  const PlaneShape& s;
  TextOut& out;
  bool z;
  bool m;

  int pointList(size_t first, size_t end) {
    // Points (1, 2) and (3, 4) come out as "( 1.00000000 2.00000000, 3.00000000 4.00000000)".
    if (const int rc = out.punct('('); rc != FG_SUCCESS) return rc;
    std::string item;
    for (size_t i = first; i < end; ++i) {
      item.clear();
      appendValue(item, s.xy[2 * i]);
      appendValue(item, s.xy[2 * i + 1]);
      if (z) appendValue(item, s.z[i]);
      if (m) appendValue(item, s.m[i]);
      item += ',';
      if (const int rc = out.item(item); rc != FG_SUCCESS) return rc;
    }
    out.close();
    return FG_SUCCESS;
  }
  // A list of the rings first .. end - 1, each a point list.
  int ringList(int32_t first, int32_t end) {
    if (const int rc = out.punct('('); rc != FG_SUCCESS) return rc;
    for (int32_t j = first; j < end; ++j) {
      if (const int rc = pointList(s.ringBegin(j), s.ringEnd(j)); rc != FG_SUCCESS) return rc;
      // The inner list has just closed itself; this comma is either the separator to the next ring
      // or the character that close replaces.
      if (const int rc = out.punct(','); rc != FG_SUCCESS) return rc;
    }
    out.close();
    return FG_SUCCESS;
  }
  // A list of the parts, each a list of its rings.
  int partList() {
    if (const int rc = out.punct('('); rc != FG_SUCCESS) return rc;
    for (int32_t i = 0; i < s.parts; ++i) {
      if (const int rc = ringList(s.partBegin(i), s.partEnd(i)); rc != FG_SUCCESS) return rc;
      if (const int rc = out.punct(','); rc != FG_SUCCESS) return rc;
    }
    out.close();
    return FG_SUCCESS;
  }
};

// Code 0 means that the shape decides. Any other code picks the layout itself, whatever the
// entity, apart from the check that polygon codes need an area. On failure, out keeps what was
// written so far.
int writeText(const FgShape* shape, int code, TextOut& out) {
  if (code == 0) {
    if (const int rc = codeOf(shape, code); rc != FG_SUCCESS) return rc;
  }
  if (code < 4 || code > 27) return FG_INVALID_GEOMETRY_TYPE;
  if (const int rc = out.fixed(keywordOf(code)); rc != FG_SUCCESS) return rc;
  // The keyword is already out, so an empty shape with code 4 gives "POINT EMPTY".
  if (shape->entity == FG_SHAPE_NIL) return out.fixed("EMPTY");
  const int kind = kindOfCode(code);
  // Area codes need rings, which only areas have.
  if ((kind == kPolygon || kind == kMultiPolygon) && !isAreaKind(shape)) return FG_INVALID_ENTITY;
  PlaneShape s;
  if (const int rc = planeShapeOf(shape, 1, true, true, s); rc != FG_SUCCESS) return rc;
  // Without a point the lists below would have no comma for close to replace.
  if (s.points < 1) return FG_INTEGRITY_ERROR;
  Writer w{s, out, !s.z.empty(), !s.m.empty()};
  switch (kind) {
    case kPoint:
      return w.pointList(0, 1);
    case kMultiPoint:
    case kLineString:
      return w.pointList(0, static_cast<size_t>(s.points));
    case kPolygon:
      return w.ringList(0, s.rings);
    case kMultiLineString: {
      // One inner list per part.
      if (const int rc = out.punct('('); rc != FG_SUCCESS) return rc;
      for (int32_t i = 0; i < s.parts; ++i) {
        // A part may own several rings, so its points run from its first ring to the first ring of
        // the next part, or to the end of all points for the last part. If part 0 owns rings 0 and
        // 1, both go into one list that ends where ring 2 begins.
        const size_t b = s.ringBegin(s.partBegin(i));
        const size_t e = s.partEnd(i) < s.rings ? s.ringBegin(s.partEnd(i)) : static_cast<size_t>(s.points);
        if (const int rc = w.pointList(b, e); rc != FG_SUCCESS) return rc;
        if (const int rc = out.punct(','); rc != FG_SUCCESS) return rc;
      }
      out.close();
      return FG_SUCCESS;
    }
    default:
      return w.partList();
  }
}

// ---- reading ----

enum class Tok { End, Open, Close, Comma, Number, Word };

struct Token {
  Tok kind = Tok::End;
  std::string_view text;
};

// The cast makes bytes from 128 up negative, so they count as blanks, as do control characters.
bool blank(char c) { return static_cast<signed char>(c) <= 32; }
bool punctuation(char c) { return c == '(' || c == ')' || c == ','; }

// Cuts the text into tokens that are views into it, so the text must outlive both the lexer and
// its tokens. Saving position and returning to it with seek is how a caller puts a token back.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}
  size_t position() const { return pos_; }
  void seek(size_t pos) { pos_ = pos; }
  std::string_view rest() const { return s_.substr(pos_); }
  void skipBlanks() {
    while (pos_ < s_.size() && blank(s_[pos_])) ++pos_;
  }

  // 0 or -2046 (a sign inside a number).
  int next(Token& t) {
    skipBlanks();
    t = Token{};
    // At the end of the text the token stays Tok::End with empty text, and further calls give the
    // same again.
    if (pos_ >= s_.size()) return FG_SUCCESS;
    const size_t b = pos_;
    const char c = s_[pos_];
    if (punctuation(c)) {
      ++pos_;
      t.kind = c == '(' ? Tok::Open : c == ')' ? Tok::Close : Tok::Comma;
    } else if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
      // Only digits and points continue a number. "1e5" therefore splits into the number "1" and
      // the word "e5", and "1.2.3" stays one token that parseValue refuses.
      ++pos_;
      while (pos_ < s_.size() && (s_[pos_] == '.' || (s_[pos_] >= '0' && s_[pos_] <= '9'))) ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) return FG_TEXT_SYNTAX;
      t.kind = Tok::Number;
    } else {
      while (pos_ < s_.size() && !blank(s_[pos_]) && !punctuation(s_[pos_])) ++pos_;
      t.kind = Tok::Word;
    }
    t.text = s_.substr(b, pos_ - b);
    return FG_SUCCESS;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only the letters A to Z, so the result does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A value token: the whole token must be a number ("nan" is a missing
// value). Exponents are not part of a number.
bool parseValue(const Token& t, double& out) {
  if (t.kind != Tok::Number && t.kind != Tok::Word) return false;
  std::string_view v = t.text;
  if (t.kind == Tok::Word) {
    if (!equalsNoCase(v, "nan")) return false;
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // std::from_chars takes a minus sign but no plus sign, so the plus is removed. A lone "+" leaves
  // nothing and is refused.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return false;
  const auto res = std::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::fixed);
  // Checking the end pointer refuses a token of which only the front is a number: for "1.2.3" the
  // conversion stops after "1.2".
  return res.ec == std::errc() && res.ptr == v.data() + v.size();
}

struct Header {
  int code = 0;
  // The scan never yields 0 for a text with parentheses, since it counts one point more than there
  // are commas.
  size_t points = 0;  // 0: EMPTY
  size_t members = 0;
  size_t bodyStart = 0;  // where the coordinates begin
};

// The keyword and the qualifier; the lexer is left after them.
int readKeyword(Lexer& lex, int& code) {
  Token t;
  if (const int rc = lex.next(t); rc != FG_SUCCESS) return rc;
  struct Name {
    const char* text;
    size_t length;
    int kind;
  };
  // Compared over a fixed number of characters from the word's start.
  static constexpr Name kNames[] = {{"point", 5, kPoint},
                                    {"multipoint", 10, kMultiPoint},
                                    {"linestring", 8, kLineString},
                                    {"polygon", 7, kPolygon},
                                    {"multilinestring", 15, kMultiLineString},
                                    {"multipolygon", 12, kMultiPolygon}};
  int kind = 0;
  if (t.kind == Tok::Word) {
    for (const Name& n : kNames) {
      if (t.text.size() >= n.length &&
          equalsNoCase(t.text.substr(0, n.length), std::string_view(n.text, n.length))) {
        kind = n.kind;
        break;
      }
    }
  }
  if (kind == 0) return FG_INVALID_GEOMETRY_TYPE;
  // The next token may be a qualifier, but also "(" or EMPTY, which belong to the body. This
  // position lets it be put back.
  const size_t before = lex.position();
  if (const int rc = lex.next(t); rc != FG_SUCCESS) return rc;
  // A keyword alone is not a geometry; EMPTY or a list must follow.
  if (t.kind == Tok::End) return FG_TEXT_SYNTAX;
  bool z = false;
  bool m = false;
  if (equalsNoCase(t.text, "m")) {
    m = true;
  } else if (equalsNoCase(t.text, "z")) {
    z = true;
  } else if (equalsNoCase(t.text, "zm") || equalsNoCase(t.text, "mz")) {
    z = m = true;
  } else {
    lex.seek(before);  // not a qualifier: not consumed
  }
  code = 4 * kind + (z ? 2 : 0) + (m ? 1 : 0);
  return FG_SUCCESS;
}

// Counts characters without parsing numbers, so a wrong order of parentheses or a bad number gets
// through here and is left to parseBody. What it settles is the code, the number of points and
// whether there are enough nesting levels for the kind.
int scanHeader(std::string_view text, Header& h) {
  Lexer lex(text);
  if (const int rc = readKeyword(lex, h.code); rc != FG_SUCCESS) return rc;
  h.bodyStart = lex.position();
  // Each comma stands between two points, in one list or across two, so the points are the commas
  // plus one at any depth. Two rings of 4 points have 3 + 1 + 3 = 7 commas, which makes 8.
  size_t points = 1;
  size_t openings = 0;
  size_t closings = 0;
  size_t members = 0;
  for (const char c : text.substr(h.bodyStart)) {
    if (c == ',') {
      ++points;
    } else if (c == '(') {
      ++openings;
    } else if (c == ')') {
      ++closings;
      if (closings + 1 == openings) ++members;
    }
  }
  // Only the totals are compared.
  if (openings != closings) return FG_UNBALANCED_PARENTHESES;
  const int kind = kindOfCode(h.code);
  if (kind == kPoint && points != 1) return FG_TOO_MANY_PARTS;
  if (openings == 0) {
    lex.skipBlanks();
    // The whole rest must be the word EMPTY, in any case of letters, with nothing after it.
    if (!equalsNoCase(lex.rest(), "empty")) return FG_TEXT_SYNTAX;
    h.points = 0;
    return FG_SUCCESS;
  }
  h.points = points;
  switch (kind) {
    case kPoint:
    case kLineString:
      // A line or a point is one flat list. A polygon needs a list within a list, and a
      // multi-polygon one level more.
      if (openings != 1) return FG_TOO_MANY_PARTS;
      h.members = 1;
      break;
    case kMultiPoint:
      if (openings != 1) return FG_TEXT_SYNTAX;
      h.members = points;
      break;
    case kPolygon:
      if (openings < 2) return FG_TEXT_SYNTAX;
      h.members = 1;
      break;
    case kMultiLineString:
      if (openings < 2) return FG_TEXT_SYNTAX;
      h.members = openings - 1;
      break;
    default:
      if (openings < 3) return FG_TEXT_SYNTAX;
      h.members = members;
      break;
  }
  return FG_SUCCESS;
}

// The coordinates, in arrays sized by the header scan; the parser never
// takes more points than the scan counted.
struct Coordinates {
  // Set from the scan's point count before parsing. parsePoint refuses to exceed it and expectEnd
  // refuses to fall short of it.
  size_t limit = 0;
  bool z = false;
  bool m = false;
  std::vector<double> xy, zs, ms;
  // The index of the first point of each member, for multi-lines and multi-polygons only. It stays
  // empty for the other kinds, which buildShape takes as one part starting at 0.
  std::vector<int32_t> members;
  std::vector<int32_t> rings;  // where each ring of a polygon starts
  size_t count() const { return xy.size() / 2; }
};

int next(Lexer& lex, Token& t) { return lex.next(t); }

// The list parser has already read the first token to see whether the list ends, so it is passed
// in. A value too many is not noticed here; the list parser finds it where it wants a comma.
int parsePoint(Lexer& lex, const Token& first, Coordinates& c) {
  if (c.count() >= c.limit) return FG_TEXT_SYNTAX;
  double v[4];
  const size_t values = 2 + (c.z ? 1 : 0) + (c.m ? 1 : 0);
  Token t = first;
  for (size_t i = 0; i < values; ++i) {
    if (i > 0) {
      if (const int rc = next(lex, t); rc != FG_SUCCESS) return rc;
    }
    if (!parseValue(t, v[i])) return FG_TEXT_SYNTAX;
  }
  // The values are stored only after all of them have parsed, so xy, zs and ms stay in step.
  c.xy.push_back(v[0]);
  c.xy.push_back(v[1]);
  if (c.z) c.zs.push_back(v[2]);
  // m is the last value: the fourth after a z, otherwise the third.
  if (c.m) c.ms.push_back(v[c.z ? 3 : 2]);
  return FG_SUCCESS;
}

int parsePointList(Lexer& lex, Coordinates& c) {
  Token t;
  if (const int rc = next(lex, t); rc != FG_SUCCESS) return rc;
  if (t.kind != Tok::Open) return FG_TEXT_SYNTAX;
  for (bool first = true;; first = false) {
    if (const int rc = next(lex, t); rc != FG_SUCCESS) return rc;
    // An empty list passes here and is refused later: for "POINT ()" the scan counted 1 point,
    // while expectEnd finds 0.
    if (t.kind == Tok::Close || t.kind == Tok::End) return FG_SUCCESS;
    if (!first) {
      if (t.kind != Tok::Comma) return FG_TEXT_SYNTAX;
      if (const int rc = next(lex, t); rc != FG_SUCCESS) return rc;
    }
    if (const int rc = parsePoint(lex, t, c); rc != FG_SUCCESS) return rc;
  }
}

int expectEnd(Lexer& lex, const Coordinates& c) {
  Token t;
  if (const int rc = next(lex, t); rc != FG_SUCCESS) return rc;
  if (t.kind != Tok::End || c.count() != c.limit) return FG_TEXT_SYNTAX;
  return FG_SUCCESS;
}

// Starts again from the keyword, so it depends on nothing but the text. Kinds with one flat list
// are done after a single parsePointList; the others go through the loop, which reads one
// innermost list per round and then decides from the next token what was closed.
int parseBody(std::string_view text, const Header& h, Coordinates& c) {
  Lexer lex(text);
  int code = 0;
  if (const int rc = readKeyword(lex, code); rc != FG_SUCCESS) return rc;
  const int kind = kindOfCode(code);
  if (kind == kPoint || kind == kMultiPoint || kind == kLineString) {
    if (const int rc = parsePointList(lex, c); rc != FG_SUCCESS) return rc;
    return expectEnd(lex, c);
  }
  Token t;
  if (const int rc = next(lex, t); rc != FG_SUCCESS) return rc;
  if (t.kind != Tok::Open) return FG_TEXT_SYNTAX;
  // A multi-polygon has one level more, so the parenthesis of its first polygon is taken here and
  // those of later polygons at the end of the loop.
  if (kind == kMultiPolygon) {
    if (const int rc = next(lex, t); rc != FG_SUCCESS) return rc;
    if (t.kind != Tok::Open) return FG_TEXT_SYNTAX;
    c.members.push_back(0);
  }
  for (;;) {
    if (kind == kMultiLineString) c.members.push_back(static_cast<int32_t>(c.count()));
    // The count before the list is parsed is the index of its first point. Polygons with rings of
    // 4 and 4 points and one ring of 5 give members 0, 8 and rings 0, 4, 8.
    if (kind == kPolygon || kind == kMultiPolygon) c.rings.push_back(static_cast<int32_t>(c.count()));
    if (const int rc = parsePointList(lex, c); rc != FG_SUCCESS) return rc;
    if (const int rc = next(lex, t); rc != FG_SUCCESS) return rc;
    if (t.kind == Tok::Comma) continue;
    if (t.kind != Tok::Close) return FG_TEXT_SYNTAX;
    // For a polygon or multi-line this parenthesis closed the whole text; for a multi-polygon it
    // closed one polygon, and a comma or the last parenthesis must follow.
    if (kind != kMultiPolygon) return expectEnd(lex, c);
    if (const int rc = next(lex, t); rc != FG_SUCCESS) return rc;
    if (t.kind == Tok::Close) return expectEnd(lex, c);
    if (t.kind != Tok::Comma) return FG_TEXT_SYNTAX;
    if (const int rc = next(lex, t); rc != FG_SUCCESS) return rc;
    if (t.kind != Tok::Open) return FG_TEXT_SYNTAX;
    c.members.push_back(static_cast<int32_t>(c.count()));
  }
  (void)h;
}

int buildShape(int code, const Coordinates& c, FgShape* shape) {
  // The cast fits because FgShapeFromText has refused larger counts and the parser keeps to that
  // limit.
  const int32_t n = static_cast<int32_t>(c.count());
  const double* xy = c.xy.data();
  const double* z = c.z ? c.zs.data() : nullptr;
  const double* m = c.m ? c.ms.data() : nullptr;
  const int kind = kindOfCode(code);
  const int32_t zero = 0;
  const int32_t parts = c.members.empty() ? 1 : static_cast<int32_t>(c.members.size());
  const int32_t* offsets = c.members.empty() ? &zero : c.members.data();
  switch (kind) {
    case kPoint:
    case kMultiPoint:
      return FgShapeGeneratePoint(n, xy, z, m, shape);
    case kLineString:
    case kMultiLineString:
      // Points that do not make a simple line are tried again as a general one, whose result is
      // returned.
      if (FgShapeGenerateSimpleLine(n, parts, offsets, xy, z, m, shape) == FG_SUCCESS) return FG_SUCCESS;
      return FgShapeGenerateLine(n, parts, offsets, xy, z, m, shape);
    default:
      return generatePolygonOfRings(n, parts, offsets, static_cast<int32_t>(c.rings.size()), c.rings.data(),
                                    xy, z, m, shape);
  }
}

}  // namespace

extern "C" {

int FgShapeToText(const FgShape* shape, int code, unsigned int maxlen, char* text) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (text == nullptr) return FG_NULL_POINTER;
  TextOut out(maxlen);
  // The result is kept instead of returned at once, so that the text written before a failure
  // still reaches the caller.
  int rc = FG_SUCCESS;
  try {
    rc = writeText(shape, code, out);
  } catch (const std::bad_alloc&) {
    rc = FG_OUT_OF_MEMORY;
  }
  // The text so far (truncated after -2042), always within maxlen.
  if (maxlen > 0) {
    // One byte is left for the zero. For a point and maxlen 7, "POINT " just fits and the
    // parenthesis does not, so the caller gets "POINT " and the error.
    const size_t k = std::min<size_t>(out.text().size(), maxlen - 1);
    std::memcpy(text, out.text().data(), k);
    text[k] = '\0';
  }
  return rc;
}

// An estimate from the number of points, made without formatting a value; FgShapeToText still
// checks its own limit.
int FgShapeGetTextSize(const FgShape* shape, int* out_size) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (out_size == nullptr) return FG_NULL_POINTER;
  int32_t n = 0;
  if (const int rc = FgShapeGetNumPoints(shape, 0, 0, &n); rc != FG_SUCCESS) return rc;
  int64_t size = 30;
  switch (shape->entity) {
    case FG_SHAPE_POINT:
      // The formula below for one point with both z and m: 30 + 51 + 50.
      size = 131;
      break;
    case FG_SHAPE_MULTIPOINT:
    case FG_SHAPE_LINE:
    case FG_SHAPE_SIMPLE_LINE:
    case FG_SHAPE_AREA:
    case FG_SHAPE_MULTILINE:
    case FG_SHAPE_MULTISIMPLE_LINE:
    case FG_SHAPE_MULTIAREA: {
      const int extras = (hasZ(*shape) ? 1 : 0) + (hasM(*shape) ? 1 : 0);
      // Ten points with z and no m give 30 + (51 + 25) * 10 = 790. The product is 64-bit, so the
      // check below sees the true size.
      size = 30 + (51 + 25 * int64_t{extras}) * n;
      break;
    }
    default:
      break;
  }
  if (size > std::numeric_limits<int32_t>::max()) return FG_TOO_MANY_POINTS;
  *out_size = static_cast<int>(size);
  return FG_SUCCESS;
}

// The text is scanned and parsed into local arrays first, so a syntax error leaves the shape as it
// was; only FgShapeMakeNil and buildShape change it.
int FgShapeFromText(int expected, const char* text, int* out_code, FgShape* shape) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (text == nullptr || out_code == nullptr) return FG_NULL_POINTER;
  if (!FgsShapeHasCoordRef(shape)) return FG_INVALID_COORDREF;
  const std::string_view s(text);
  try {
    Header h;
    if (const int rc = scanHeader(s, h); rc != FG_SUCCESS) return rc;
    *out_code = h.code;
    // Only these six codes restrict the kind, with any mix of z and m: 16 accepts 16 to 19. With
    // any other value, such as 0, every kind is accepted. out_code is already set when the kind is
    // refused.
    if (expected == 4 || expected == 8 || expected == 12 || expected == 16 || expected == 20 ||
        expected == 24) {
      if (h.code < expected || h.code > expected + 3) return FG_WRONG_SQL_TYPE;
    }
    if (h.points == 0) return FgShapeMakeNil(shape);
    // Must come before parsing, which stores point indexes as 32-bit numbers.
    if (h.points > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return FG_TOO_MANY_POINTS;
    Coordinates c;
    c.limit = h.points;
    c.z = codeHasZ(h.code);
    c.m = codeHasM(h.code);
    c.xy.reserve(2 * h.points);
    if (const int rc = parseBody(s, h, c); rc != FG_SUCCESS) return rc;
    return buildShape(h.code, c, shape);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
