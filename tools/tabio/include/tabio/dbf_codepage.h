// The code page of a dBASE file's texts, and the conversion of texts
// between it and UTF-8 (the texts of the database).
//
// A file names its code page in a code-page file beside it ("<name>.cpg",
// which outside readers take first) or in its language byte (byte 29 of the
// header, a number of the dBASE language drivers). A file that names none
// (language byte 0 and no code-page file) holds the texts as they were
// written: they go in unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The conversion name (as the C library's iconv knows it) of the code page a
// language byte names, or empty for a byte this table does not know (0 among
// them). Every byte of the table names a code page the C library converts.
std::string dbf_language_code_page(std::uint8_t language);

// The conversion name of the code page a code-page file's text names: "UTF-8"
// (also "UTF8", "65001"), a Windows or DOS code-page number ("1252" is
// "CP1252", "850" is "CP850"), "8859-n", "8859_n" or "88591"-like names of the
// ISO 8859 parts, "LDID/n" as the language byte n, else the text itself
// (trimmed), which may name no code page the C library converts.
std::string dbf_cpg_code_page(std::string_view text);

// The code page of the dBASE file `path`: from its code-page file when it
// has one (the suffix of `path` replaced by ".cpg", added when it has none),
// else from its language byte. `origin` says where it was found, for
// messages ("code-page file x.cpg", "language byte 87"). The name is empty
// when the file names no code page (language byte 0, no code-page file) and
// the text of the file or the byte when it names one this system does not
// know. Reading the code-page file fails only when it exists and cannot be
// read (false).
struct DbfCodePageOrigin {
  std::string name;
  std::string origin;
  bool named = false;  // the file names a code page (known or not)
};
bool dbf_file_code_page(const std::string& path, std::uint8_t language, DbfCodePageOrigin* out);

// The code-page file of a dBASE file: "name.cpg" for "name.dbf" (or "name").
std::string dbf_code_page_file(const std::string& path);

// Converts texts between UTF-8 and one code page. Each conversion is whole
// or refused: a character the code page does not have (or a byte of the
// file that is no character of it, or a text that is no UTF-8) refuses the
// text, and `refused` tells which. One object is used by one thread at a
// time.
class DbfTextCodec {
 public:
  // A codec for the code page `name` (a conversion name) found at `origin`.
  // A code page the C library cannot convert is not known: its codec takes
  // ASCII texts only (the same bytes in every code page a dBASE file names)
  // and refuses any other character. Null only when memory runs out.
  static std::shared_ptr<DbfTextCodec> open(const std::string& name, const std::string& origin);
  ~DbfTextCodec();
  DbfTextCodec(const DbfTextCodec&) = delete;
  DbfTextCodec& operator=(const DbfTextCodec&) = delete;

  // UTF-8 to the file's code page: true, or false with `refused` set to the
  // character (its UTF-8 bytes) that has no place there.
  bool to_file(std::string_view text, std::string* out, std::string* refused);
  // The file's bytes to UTF-8: true, or false with `refused` set to the byte
  // that is no character of the code page.
  bool from_file(std::string_view bytes, std::string* out, std::string* refused);

  // The character (UTF-8 bytes) or byte the last refusal named.
  const std::string& last_refused() const { return refused_; }
  const std::string& name() const { return name_; }
  bool known() const { return to_ != nullptr && from_ != nullptr; }
  const std::string& origin() const { return origin_; }

 private:
  DbfTextCodec(std::string name, std::string origin);
  // `text` converted whole by the iconv handle `cd` (ASCII only when the
  // code page is not known): true, or false with *at the offset of the
  // first byte that has no place.
  bool convert_whole(void* cd, std::string_view text, std::string* out, std::size_t* at) const;
  std::string name_, origin_, refused_;
  void* to_ = nullptr;    // iconv_t, UTF-8 to the code page
  void* from_ = nullptr;  // iconv_t, the code page to UTF-8
};

// The first character of a UTF-8 text as "U+XXXX" (or the byte as "0xXX"
// when it is no UTF-8), for messages.
std::string dbf_character_name(std::string_view text);
