// Status texts for client programs, from the system's one table of texts
// (svrsys/error_texts.h). Codes the table reserves or does not know have no
// text here.
#include "client/error_text.h"

#include <cstdio>

#include "svrsys/error_texts.h"

const char* VK_error_text(int code) {
  const bool error = code <= 0 && code >= -329;
  const bool warning = code <= -1000 && code >= -1012;
  if (!error && !warning) return nullptr;
  const char* text = error_code_texts[error ? -code : 330 + (-code - 1000)];
  return text == VKS_error_text(-39) ? nullptr : text;  // the reserved entries share one text
}

int VK_error_get_string(int code, char* text) {
  if (text == nullptr) return vak::VK_INVALID_POINTER;
  const char* t = VK_error_text(code);
  if (t == nullptr) {
    text[0] = '\0';
    return vak::VK_INVALID_PARAM_VALUE;
  }
  std::snprintf(text, VK_ERROR_TEXT_SIZE, "%s", t);
  return 0;
}
