// What a number's text, as the database prints it, says of its value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What a numeric's text says of its value, read a piece at a time: an
// infinity or NaN written as such, a digit other than 0, and the value's
// leading significant digits with its decimal exponent, which a refusal
// names.
class db_numeric_text {
 public:
  void feed(std::string_view piece);
  bool infinity() const { return infinity_; }
  bool nan() const { return nan_; }
  bool nonzero() const { return nonzero_; }
  // "1e+400", "-1.25e-400", "1.2345678901234567...e+400".
  std::string scientific() const;

 private:
  static constexpr std::size_t kShown = 17;
  bool first_ = true, negative_ = false, infinity_ = false, nan_ = false, point_ = false, nonzero_ = false,
       more_ = false;
  int fraction_digits_ = 0;
  int exponent_ = 0;
  std::size_t trailing_ = 0;
  std::string digits_;
};
