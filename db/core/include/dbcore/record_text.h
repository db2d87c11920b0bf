// Texts of a system table's row copied into the fixed fields of a record.
//
// The system tables count a text column's width in characters, the records
// their fields in bytes: a value written by hand (psql) into a column may
// hold more bytes than its field of the record. Such a value is refused
// whole, never cut (a cut could end inside a character).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct db_connection;
struct db_diag;
struct db_stream;

// A text longer than the room it must fit as a diagnostic: code -51,
// SQLSTATE 22001 and the message (naming the column and the room).
db_diag db_text_too_long(const std::string& message);

// The parts of a refusal of the server's guard (db/pgext vak_text_guard.c),
// `column "<name>" holds <what><tail>...`: the column's name and <what>,
// the text between `" holds ` and the last `tail`. False when the message
// is not so.
bool db_guard_refusal_parts(std::string_view message, std::string_view tail, std::string* column,
                            std::string_view* what);

class db_record_texts {
 public:
  // Copies text with its terminator into the field of `size` bytes; a text
  // of size bytes or more leaves the field empty and is kept as the row's
  // refusal (the first one only), named by `column` ("metadata.prop_value").
  void copy(char* out, std::size_t size, std::string_view text, const char* column);
  template <std::size_t N>
  void copy(char (&out)[N], std::string_view text, const char* column) {
    copy(out, N, text, column);
  }
  bool ok() const { return refused_ == nullptr; }
  // The refusal as a diagnostic: SQLSTATE 22001, a message naming the
  // column, the value's length and the field's room (nothing when ok()).
  db_diag diag() const;
  // 0 when every text fitted; else -51 with diag() in the stream's
  // extended error when a stream with one is given, else in the
  // connection's (printed by the recording call).
  int result(db_connection* connection, db_stream* stream = nullptr) const;

 private:
  const char* refused_ = nullptr;
  std::size_t length_ = 0;
  std::size_t room_ = 0;
};
