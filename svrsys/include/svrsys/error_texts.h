// The fixed English text of every status code: the errors 0 to -329 and the
// warnings -1000 to -1012. The client library and the setup tool print from
// this one table, which is made at build time from the texts of the status
// list (svrsys/status_codes.def).
#pragma once

#include <array>
#include <cstddef>

// Entry i is the text of status -i for i in 0..329; entry 330 + k is the
// text of warning -(1000 + k) for k in 0..12.
inline constexpr std::size_t kErrorCodeTextCount = 343;
extern const std::array<const char*, kErrorCodeTextCount> error_code_texts;

// The text of a status code, looked up by its absolute value (so 1 gives the
// text of -1 and 1005 the text of -1005). A code that has no entry gets
// kUnknownStatusText; the lookup never reads outside the table.
inline constexpr const char* kUnknownStatusText = "Unknown status code";
const char* VKS_error_text(int code);
