// What a number's text, as the database prints it, says of its value.
#include "dbcore/numeric_text.h"

#include "svrsys/text.h"

// Folds a number's printed text, which may arrive in several pieces in text order, into a sign, a
// decimal exponent and the leading significant digits, from which scientific() builds a short form
// such as 1.2e+3 for 1200.
void db_numeric_text::feed(std::string_view piece) {
  for (const char ch : piece) {
    if (first_) {
      first_ = false;
      if (ch == '-') {
        negative_ = true;
        continue;
      }
    }
    if (ch == 'I' || ch == 'i') infinity_ = true;
    // The n in Infinity comes after its I, so it does not mark NaN.
    if (ch == 'N' || ch == 'n') nan_ = !infinity_;
    if (ch == '.') {
      point_ = true;
      continue;
    }
    if (ch < '0' || ch > '9') continue;
    if (ch != '0' && !nonzero_) {
      nonzero_ = true;
      // In 0.0012 two fraction digits precede the 1, giving -3.
      exponent_ = point_ ? -(fraction_digits_ + 1) : 0;
    }
    if (point_) ++fraction_digits_;
    if (!nonzero_) continue;
    if (!point_ && trailing_ > 0) ++exponent_;
    if (digits_.size() < kShown) {
      digits_.push_back(ch);
    } else if (ch != '0') {
      more_ = true;
    }
    ++trailing_;
  }
}

std::string db_numeric_text::scientific() const {
  if (nan_) return "NaN";
  if (infinity_) return negative_ ? "-Infinity" : "Infinity";
  std::string_view d = digits_;
  while (d.size() > 1 && d.back() == '0') d.remove_suffix(1);
  std::string out = negative_ ? "-" : "";
  out.append(d.empty() ? std::string_view("0") : d.substr(0, 1));
  if (d.size() > 1) out.append(".").append(d.substr(1));
  if (more_) out.append("...");
  return out.append(vak::format("e%+d", exponent_));
}
