// The status texts, made from the status list. The four codes the list leaves
// out (-39, -40, -61, -327; returned by no operation) carry a neutral text so
// that a lookup of any code from 0 to -329 finds a text.
#include "svrsys/error_texts.h"

#include "svrsys/status.h"

namespace {

constexpr const char* kReserved = "Reserved status code";

struct Listed {
  int code;
  const char* text;
};

constexpr Listed kListed[] = {
#define VAK_STATUS(code, text, ...) {code, text},
#include "svrsys/status_codes.def"
#undef VAK_STATUS
};

// The table slot of a code: -i at i for the errors, -(1000 + k) at 330 + k
// for the warnings; kErrorCodeTextCount for a code outside both.
constexpr std::size_t slot_of(int code) {
  if (code <= 0 && code >= -329) return static_cast<std::size_t>(-code);
  if (code <= -1000 && code >= -1012) return static_cast<std::size_t>(330 + (-code - 1000));
  return kErrorCodeTextCount;
}

constexpr std::array<const char*, kErrorCodeTextCount> make_texts() {
  std::array<const char*, kErrorCodeTextCount> texts{};
  texts.fill(kReserved);
  for (const Listed& row : kListed) {
    if (slot_of(row.code) < kErrorCodeTextCount) texts[slot_of(row.code)] = row.text;
  }
  return texts;
}

// Every listed code inside the table has a text, and every code outside it
// has none (it would never be printed).
constexpr bool texts_fit_the_table() {
  for (const Listed& row : kListed) {
    if ((slot_of(row.code) < kErrorCodeTextCount) != (row.text != nullptr)) return false;
  }
  return true;
}
static_assert(texts_fit_the_table(),
              "a status code inside the text table lacks a text, or one outside has one");

}  // namespace

const std::array<const char*, kErrorCodeTextCount> error_code_texts = make_texts();

const char* VKS_error_text(int code) {
  const long long value = code < 0 ? -static_cast<long long>(code) : static_cast<long long>(code);
  if (value <= 329) return error_code_texts[value];
  if (value >= 1000 && value <= 1012) return error_code_texts[330 + (value - 1000)];
  return kUnknownStatusText;
}
