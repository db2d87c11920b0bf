// Identifier rules and letter-case folding in the connection's code pages,
// and the grant of execute rights on routines.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/rules.h"
#include "svrsys/codepage.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

const CODEPAGE_INFO* codepage_of(db_connection* connection) {
  return connection != nullptr ? connection->settings.codepage : nullptr;
}

bool converting(const CODEPAGE_INFO* cp) { return cp != nullptr && cp->convert != 0; }

// The record whose own page is the given head, so that the folding and
// lead-byte tests judge by that page.
CODEPAGE_INFO with_own_page(const CODEPAGE_INFO& cp, const CODEPAGE_HEAD& page) {
  CODEPAGE_INFO copy = cp;
  copy.own = page;
  return copy;
}

// Folds with the peer page: through the native page for single-byte pages,
// directly for multibyte ones.
char* fold(db_connection* connection, char* name, int length, bool upper, bool allow_convert, bool peer) {
  if (name == nullptr || length <= 0) return name;
  const CODEPAGE_INFO* cp = codepage_of(connection);
  auto apply = [upper](char* text, const CODEPAGE_INFO* record) {
    return upper ? VKS_ToUpper(text, record) : VKS_ToLower(text, record);
  };
  // The name is a counted text inside the caller's buffer: fold a
  // terminated copy and write the bytes back.
  std::string text(name, std::strlen(name) < static_cast<std::size_t>(length)
                             ? std::strlen(name)
                             : static_cast<std::size_t>(length));
  std::vector<char> buffer(text.size() * 4 + 8, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  if (!allow_convert || !converting(cp)) {
    apply(buffer.data(), cp);
  } else if (cp->own.cpg_class == 1) {
    const CODEPAGE_INFO page = with_own_page(*cp, peer ? cp->peer : cp->own);
    if (CODEPAGE_tonative(buffer.data(), static_cast<int>(buffer.size()), cp) == 0) {
      apply(buffer.data(), &page);
      CODEPAGE_tocpg(buffer.data(), static_cast<int>(buffer.size()), cp);
    }
  } else {
    const CODEPAGE_INFO page = with_own_page(*cp, cp->peer);
    apply(buffer.data(), &page);
  }
  const std::size_t n = std::strlen(buffer.data());
  if (n == text.size()) std::memcpy(name, buffer.data(), n);
  return name;
}

bool wide_page(int32_t id) { return id == 12 || id == 34 || id == 35 || id == 44 || id == 48; }

// The driver has no SPECIFIC routines: a specific name is a function's.
const char* routine_word(int kind) {
  switch (kind) {
    case 1:
      return "FUNCTION";
    case 2:
      return "FUNCTION";
    case 3:
      return "PROCEDURE";
    case 4:
      return "ROUTINE";
    default:
      return nullptr;
  }
}

// owner.name or name, each part a plain identifier.
bool routine_name_ok(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return db_is_sql_identifier(name);
  return db_is_sql_identifier(name.substr(0, dot)) && db_is_sql_identifier(name.substr(dot + 1));
}

}  // namespace

char* db_identifier_to_upper(db_connection* connection, char* name, int length) {
  return fold(connection, name, length, true, true, false);
}

char* db_identifier_to_lower(db_connection* connection, char* name, int length, int codepage_flag) {
  return fold(connection, name, length, false, codepage_flag != 0, true);
}

const char* db_strip_qualifier(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr ? dot + 1 : name;
}

int DB_check_identifier(db_connection* connection, const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  std::vector<char> copy(name, name + std::strlen(name) + 1);
  const CODEPAGE_INFO* cp = codepage_of(connection);
  CODEPAGE_INFO deciding{};
  if (cp != nullptr) deciding = *cp;
  if (converting(cp) && cp->own.cpg_class == 1) {
    copy.resize(copy.size() * 4 + 8, '\0');
    CODEPAGE_tonative(copy.data(), static_cast<int>(copy.size()), cp);
  }
  if (converting(cp) && cp->own.cpg_class > 1) deciding.own = cp->peer;
  const int32_t page = cp != nullptr ? deciding.own.id : 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(copy.data());
  const std::size_t n = std::strlen(copy.data());
  auto lead = [&](std::size_t i) {
    if (cp == nullptr || deciding.own.cpg_class <= 1) return 0;
    return CODEPAGE_isleadbyte(&deciding, bytes[i], i + 1 < n ? bytes[i + 1] : 0);
  };
  // A multibyte character is taken whole: every byte of it must be there
  // and be a trail byte (0x40 and above, not DEL). A quote, ";", blank or
  // other SQL punctuation is below 0x40 and never hides inside one.
  auto character = [&](std::size_t at, int l) -> std::size_t {
    const std::size_t length = l == 2 ? 4 : 2;
    if (at + length > n) return 0;
    for (std::size_t k = 1; k < length; ++k)
      if (bytes[at + k] < 0x40 || bytes[at + k] == 0x7F) return 0;
    return length;
  };
  // A name that reaches the database as it is (no conversion, or one into a
  // UTF-8 server page) is UTF-8 there: a well-formed multibyte character is
  // a letter, as it is to the database (all of its bytes are 0x80 and
  // above, none of them SQL punctuation).
  const bool utf8 = (cp == nullptr || deciding.own.cpg_class <= 1) && (!converting(cp) || page == 0);
  auto utf8_character = [&](std::size_t at) -> std::size_t {
    return utf8 ? vak::utf8_multibyte_length(std::string_view(reinterpret_cast<const char*>(bytes), n), at)
                : 0;
  };
  std::size_t i = 0;
  if (const int l = lead(0); l != 0) {
    i = character(0, l);
    if (i == 0) return vak::VK_INVALID_IDENTIFIER;
  } else if (const std::size_t length = utf8_character(0); length != 0) {
    i = length;
  } else {
    if (!std::isalpha(bytes[0]) && bytes[0] != '_') return vak::VK_INVALID_IDENTIFIER;
    i = 1;
  }
  while (i < n) {
    if (const int l = lead(i); l != 0) {
      const std::size_t length = character(i, l);
      if (length == 0) return vak::VK_INVALID_IDENTIFIER;
      i += length;
      continue;
    }
    if (const std::size_t length = utf8_character(i); length != 0) {
      i += length;
      continue;
    }
    const unsigned char ch = bytes[i];
    const bool ok = std::isalnum(ch) || ch == '_' || ch == '$' || ch == ':' || ch == '.' ||
                    (page == 43 && (ch == 0xFD || ch == 0xFE)) || (wide_page(page) && ch >= 0x80);
    if (!ok) return vak::VK_INVALID_IDENTIFIER;
    ++i;
  }
  return 0;
}

int db_grant_execute(db_connection* connection, const char* name, int kind, const char* grantee,
                     int grant_option) {
  const char* word = routine_word(kind);
  if (word == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  // Name and grantee are written into the statement: only plain
  // identifiers get there.
  if (name == nullptr || grantee == nullptr || !routine_name_ok(name) || !db_is_sql_identifier(grantee))
    return vak::VK_INVALID_IDENTIFIER;
  std::string sql = std::string("GRANT EXECUTE ON ") + word + " " + name + " TO " + grantee;
  if (grant_option) sql += " WITH GRANT OPTION";
  return db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
}
