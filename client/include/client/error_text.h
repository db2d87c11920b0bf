// Status codes as text, and the record that carries a failure's details.
#pragma once

#include <cstdint>

#include "svrsys/status.h"

// Room of a status text, terminator included.
inline constexpr int VK_ERROR_TEXT_SIZE = 512;
// Room of the second text of an extended error (the DBMS's SQLSTATE text).
inline constexpr int VK_ERROR_TEXT2_SIZE = 4096;

// A failure's details: the status, the DBMS's native code (after -51) and
// its two texts, filled by VK_connection_create and the extended-error calls.
struct VK_ERROR {
  int32_t status;
  int32_t native_code;
  char message[VK_ERROR_TEXT_SIZE];
  char message2[VK_ERROR_TEXT2_SIZE];
};

// The fixed text of a status code (0 "Success", -1 to -329, -1000 to
// -1012), or null for a code without one.
const char* VK_error_text(int code);

// Copies the code's text into `text` (512 bytes): 0; -66 with an empty text
// for a code without one; -65 for a null buffer.
int VK_error_get_string(int code, char* text);
