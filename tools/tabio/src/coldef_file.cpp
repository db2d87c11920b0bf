/*
 * Turns the text of column definitions (a name, then optional type, width, decimals and
 * attributes) into conv::ColDef records and back into text. For a whole file, ConvList_read_file
 * calls conv_read_definitions, which passes each definition line through a parser callback down to
 * ColDef_parse_words and then checks the target names; the accepted definitions go into the list
 * through ConvList_add. The kind of a definition picks the table of type words, so a type code has
 * a meaning only together with its kind. A refused text comes back as a status plus a ConvFault
 * that the messages are built from. The formatting functions share two file-wide switches.
 */
#include "tabio/coldef_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "svrsys/error_texts.h"
#include "svrsys/helpers.h"
#include "svrsys/status.h"
#include "svrsys/text.h"
#include "tabio/util.h"

namespace {

// The parse of ConvList_read_file's lines (defined with ColDef_parse).
int parse_kind_checked(int kind, int kind_check, const char* text, conv::ColDef* def, ConvFault* fault);

// Process-wide switches that ColDef_format reads; they change what is printed, not what is parsed
// or stored.
bool show_index = true;
bool show_notnull = true;

// A type name and the code it selects.
struct TypeName {
  // Full spelling of the type; users may shorten it, so the order of a table decides which type a
  // short word means.
  const char* name;
  int code;
};

// Whether word is the beginning of name (case ignored); the word is not empty.
bool begins(const char* word, const char* name) {
  // "INT" begins "INTEGER", but "INTEGERS" does not, being longer than the name. The test for an
  // empty word matters: without it a bare prefix such as "VK_" would match the first name of the
  // table.
  std::size_t n = std::strlen(word);
  return n > 0 && n <= std::strlen(name) && util_strncasecmp(word, name, n) == 0;
}

// Skips an optional prefix, then matches the names in order.
int lookup(const char* word, std::initializer_list<const char*> prefixes,
           std::initializer_list<TypeName> names) {
  // 0 is the code for "no type" throughout, so no table may use it for a real one.
  if (word == nullptr) return 0;
  // At most one prefix is taken off: "TBL_LONG" is looked up as "LONG".
  for (const char* prefix : prefixes) {
    std::size_t n = std::strlen(prefix);
    if (util_strncasecmp(word, prefix, n) == 0) {
      word += n;
      break;
    }
  }
  // The first match wins. In the server table "D" selects DBL (4) because it stands before DATE,
  // and "DA" is needed to reach DATE (7); reordering a table changes what short words mean.
  for (const TypeName& t : names)
    if (begins(word, t.name)) return t.code;
  return 0;
}

// Skips blanks (spaces only) at the start of a line.
const char* after_blanks(const char* line) {
  while (*line == ' ') ++line;
  return line;
}

// Whether c separates the words of a definition.
bool separator(char c) {
  // Commas, points and parentheses count like blanks, so "NUMBER(8,3)", "NUMBER 8.3" and "NUMBER 8
  // 3" give the same three words. A minus sign is no separator and stays with its number.
  return c == ' ' || c == '.' || c == ',' || c == '(' || c == ')' || c == '\n' || c == '\t' || c == '\r';
}

// The words of a definition text; a first word in quotes runs to the
// closing quote and keeps what lies between.
std::vector<std::string> words_of(const char* text) {
  std::vector<std::string> words;
  const char* p = text;
  while (*p != '\0') {
    while (*p != '\0' && separator(*p)) ++p;
    if (*p == '\0') break;
    // Quotes have a meaning at the first word alone, where they let a name hold blanks or points.
    // Without a closing quote the character is an ordinary part of the word.
    if (words.empty() && (*p == '"' || *p == '\'')) {
      const char* close = std::strchr(p + 1, *p);
      if (close != nullptr) {
        words.emplace_back(p + 1, close);
        // The next word may follow the closing quote directly; an empty pair of quotes gives an
        // empty name, which later steps replace by the source name.
        p = close + 1;
        continue;
      }
    }
    const char* start = p;
    while (*p != '\0' && !separator(*p)) ++p;
    words.emplace_back(start, p);
  }
  return words;
}

// The same word has another code in each kind: DATE is 'D' for dBASE, 1 for INFO and 7 for the
// server and generic kinds. 0 means that the word names no type.
int type_of(int kind, const char* word) {
  switch (kind) {
    case CONV_KIND_DBASE:
      return conv_dbase_type(word);
    case CONV_KIND_INFO:
      return conv_info_type(word);
    case CONV_KIND_SERVER:
      return conv_vk_type(word);
    default:
      return conv_generic_type(word);
  }
}

// A word of digits as a number, or false when it does not fit an int.
bool number_of(const std::string& word, int* out) {
  // strtol reports overflow through errno and does not clear it on success, so an old value would
  // refuse a good number. The INT_MAX test catches values such as 3000000000 where long is wider
  // than int. The output is untouched on failure.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || errno != 0 || *end != '\0' || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

// INFO binary and float items are stored in 2 or 4, and 4 or 8 bytes.
void storage_width(conv::ColDef* def) {
  // The width as written is kept in given_width before width becomes the stored size. A binary
  // item given as 4 is stored in 2 bytes and one given as 5 in 4; a float given as 6 takes 4 bytes
  // and one given as 7 takes 8.
  def->given_width = def->width;
  if (def->type == 5) def->width = def->given_width < 5 ? 2 : 4;
  if (def->type == 6) def->width = def->given_width < 7 ? 4 : 8;
}

// Unlike type words, attributes may not be shortened, but letters after the spelling are ignored.
// "NOT NULL" with a blank is two words by the time it gets here and is not recognised as this
// attribute.
bool is_notnull(const std::string& w) {
  const char* s = w.c_str();
  return util_strncasecmp(s, "NOT_NULL", 8) == 0 || util_strncasecmp(s, "NOTNULL", 7) == 0 ||
         util_strncasecmp(s, "!NULL", 5) == 0;
}
bool is_null(const std::string& w) { return util_strncasecmp(w.c_str(), "NULL", 4) == 0; }
// At least the whole of one spelling must be there: "IND" is no index word, "INDEXED" is one.
bool is_index(const std::string& w) {
  const char* s = w.c_str();
  return util_strncasecmp(s, "INDEX", 5) == 0 || util_strncasecmp(s, "INDX", 4) == 0 ||
         util_strncasecmp(s, "IDX", 3) == 0;
}

// Cuts the name to CONV_NAME_SIZE - 1 bytes and terminates it; a null name gives an empty one.
void copy_name(char* out, const char* name) {
  std::snprintf(out, CONV_NAME_SIZE, "%s", name != nullptr ? name : "");
}

}  // namespace

// The list is handed over to the caller's unique_ptr; when memory runs out the pointer keeps what
// it held.
int ConvList_create(std::unique_ptr<ConvList>* out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  try {
    *out = std::make_unique<ConvList>();
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_CLMEM;
  }
  return 0;
}

// Empties the list and makes room for n definitions, at least one. The kind fields are left alone,
// so ConvList_read_file sets them afterwards.
int ConvList_alloc(ConvList* list, int n) {
  if (list == nullptr) return vak::VK_INVALID_POINTER;
  try {
    list->source_names.clear();
    list->entries.clear();
    list->source_names.reserve(static_cast<std::size_t>(n > 0 ? n : 1));
    list->entries.reserve(static_cast<std::size_t>(n > 0 ? n : 1));
  } catch (const std::bad_alloc&) {
    ConvList_free(list);
    return vak::VK_OUT_OF_CLMEM;
  }
  list->capacity = n > 0 ? n : 1;
  list->count = 0;
  return 0;
}

// Adds room for n more definitions; a negative n adds none. The capacity is raised after both
// reservations succeed, so a failure leaves the recorded capacity and the contents as they were.
int ConvList_grow(ConvList* list, int n) {
  if (list == nullptr) return vak::VK_INVALID_POINTER;
  try {
    std::size_t capacity = static_cast<std::size_t>(list->capacity) + static_cast<std::size_t>(n > 0 ? n : 0);
    list->source_names.reserve(capacity);
    list->entries.reserve(capacity);
    list->capacity = static_cast<int>(capacity);
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_CLMEM;
  }
  return 0;
}

// Empties the list but does not destroy it: ConvList_add can fill it again, growing it from
// capacity 0.
void ConvList_free(ConvList* list) {
  if (list == nullptr) return;
  list->source_names.clear();
  list->entries.clear();
  list->source_names.shrink_to_fit();
  list->entries.shrink_to_fit();
  list->capacity = list->count = 0;
}

// Adds a definition under its source name, or replaces the one that has the same source name in
// any letter case. A replaced entry keeps its place and the count stays. The caller's def is not
// changed, since an empty target name is filled in on a copy.
int ConvList_add(ConvList* list, const char* source_name, const conv::ColDef* def, int verbose,
                 std::FILE* stream) {
  if (list == nullptr || source_name == nullptr || def == nullptr) return vak::VK_INVALID_POINTER;
  conv::ColDef entry = *def;
  if (entry.name[0] == '\0') copy_name(entry.name, source_name);
  for (int i = 0; i < list->count; ++i) {
    auto at = static_cast<std::size_t>(i);
    if (util_strcasecmp(list->source_names[at].c_str(), source_name) != 0) continue;
    conv_printf(stream, "Duplicate selection column '%s', overwrite earlier column definition. \n",
                source_name);
    if (verbose != 0) {
      // Printed before the assignment below, while the old definition is still there to be shown.
      conv_printf(stream, "\tFrom %s", ColDef_format_list(list->entries[at]).c_str());
      conv_printf(stream, " to %s \n\n", ColDef_format_list(entry).c_str());
    }
    list->entries[at] = entry;
    return 0;
  }
  // A full list grows by ten, for example from 20 to 30. Failure here returns -1, not the memory
  // status used below.
  if (list->count >= list->capacity && ConvList_grow(list, 10) != 0) return -1;
  try {
    list->source_names.emplace_back(source_name);
    list->entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    // source_names and entries are read by the same index and must stay equally long, so a name
    // whose entry could not be stored is taken off again.
    if (list->source_names.size() > list->entries.size()) list->source_names.pop_back();
    return vak::VK_OUT_OF_CLMEM;
  }
  ++list->count;
  return 0;
}

// Hands each definition line to the callback as its line number, its first word and the rest.
// Reading stops with 0 at the end of the file or at an end line, or with the first non-zero status
// the callback returns.
int conv_read_definition_lines(std::FILE* file, const ConvDefinitionLine& definition) {
  if (file == nullptr) return vak::VK_INVALID_POINTER;
  char line[CONV_LINE_SIZE + 1];
  for (int number = 1; std::fgets(line, sizeof line, file) != nullptr; ++number) {
    // The first word and the rest of the line.
    const char* p = line;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // The source name ends at white space alone, so commas and points are part of it here,
    // although words_of splits at them in the rest of the line.
    const char* end = p;
    while (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end))) ++end;
    // A blank line is skipped but still counted, so that line numbers in messages agree with the
    // file.
    if (end == p) continue;
    std::string word(p, end);
    std::string rest(end);
    if (std::size_t newline = rest.find('\n'); newline != std::string::npos) rest.erase(newline);
    // The callback and VKS_RemoveSpaces take a char pointer, so the rest of the line is copied
    // into a writable, terminated buffer.
    std::vector<char> text(rest.begin(), rest.end());
    text.push_back('\0');
    VKS_RemoveSpaces(text.data());
    // Both tests look at the line from its start: a comment after a tab is
    // no comment.
    if (conv_is_end_line(line)) break;
    // The end test has to come first: an end line such as "# END" is a comment line too and would
    // otherwise be skipped, with reading going on past it.
    if (conv_is_comment_line(line)) continue;
    if (const int status = definition(number, word, text.data()); status != 0) return status;
  }
  return 0;
}

// Fills the list from a file. Returns the file status when the file cannot be opened, and -1 when
// a line was refused or nothing was defined. After a refused line the list may still hold the
// earlier definitions, so -1 does not mean that it is empty.
int ConvList_read_file(std::FILE* stream, int kind, int kind_check, const char* path, ConvList* list,
                       int verbose) {
  if (list == nullptr || path == nullptr) return vak::VK_INVALID_POINTER;
  int result = ConvList_alloc(list, 20);
  if (result != 0) return result;
  list->kind = kind;
  list->kind_check = kind_check;
  std::vector<ConvDefinition> definitions;
  ConvDefinitionFailure failure;
  const int read = conv_read_definitions(
      path,
      [&](const char* text, conv::ColDef* def, ConvFault* fault) {
        return parse_kind_checked(kind, kind_check, text, def, fault);
      },
      true, &definitions, &failure);
  if (read == vak::VK_FILE_IO_ERROR && failure.line == 0) {
    ConvList_free(list);
    return read;
  }
  if (read != 0) conv_print_error(stream, failure.status, conv_definition_failure_note(failure).c_str());
  // On a refused line the list keeps the definitions before it.
  for (const ConvDefinition& d : definitions) {
    if (read != 0 && d.line >= failure.line) break;
    const int status = ConvList_add(list, d.source.c_str(), &d.def, verbose, stream);
    if (status != 0) {
      char note[CONV_LINE_SIZE + 128];
      std::snprintf(note, sizeof note, "\nLine%3d: Error adding ColDef into ConvList.\n  \"%s\" ", d.line,
                    d.text.c_str());
      conv_print_error(stream, status, note);
      ConvList_free(list);
      return -1;
    }
  }
  if (list->count == 0) {
    ConvList_free(list);
    return -1;
  }
  return read != 0 ? -1 : 0;
}

std::string conv_definition_failure_note(const ConvDefinitionFailure& failure) {
  std::string note = vak::format("\nLine%3d: Error in parsing ColDef string: %s", failure.line,
                                 failure.fault.text().c_str());
  if (failure.first_line > 0) note += vak::format(" (line %d names it first)", failure.first_line);
  note += vak::format(".\n  \"%s\" ", failure.text.c_str());
  return note;
}

// Returns the status alone; the fault with the refused word is dropped.
int ColDef_parse_kind(int kind, int kind_check, const char* text, conv::ColDef* def, int /*verbose*/) {
  ConvFault fault;
  return parse_kind_checked(kind, kind_check, text, def, &fault);
}

namespace {

// ColDef_parse, saying what a refused text was refused for.
int parse_in_kind(int kind, const char* text, conv::ColDef* def, ConvFault* fault) {
  // The fault must not be null here, as it is written without a test. A kind out of range still
  // leaves a default definition that carries that kind.
  if (def == nullptr) return vak::VK_INVALID_POINTER;
  if (kind < CONV_KIND_DBASE || kind > CONV_KIND_GENERIC) {
    *def = conv::ColDef{};
    def->kind = kind;
    *fault = ConvFault{ConvFault::kKind, std::to_string(kind)};
    return vak::VK_INVALID_PARAM_VALUE;
  }
  // The type table is passed in as a function, so that ColDef_parse_words holds the grammar
  // without knowing the kinds.
  const int status = ColDef_parse_words(
      kind, [kind](const char* word) { return type_of(kind, word); }, text, def, fault);
  if (status == 0 && kind == CONV_KIND_INFO) storage_width(def);
  return status;
}

// ColDef_parse_kind, saying what a refused text was refused for.
int parse_kind_checked(int kind, int kind_check, const char* text, conv::ColDef* def, ConvFault* fault) {
  // With the check off the given kind is ignored: the words are read by the generic table and the
  // definition is marked as generic.
  if (kind_check == 0) return parse_in_kind(CONV_KIND_GENERIC, text, def, fault);
  if (kind == CONV_KIND_DBASE || kind == CONV_KIND_SERVER) return parse_in_kind(kind, text, def, fault);
  if (kind == CONV_KIND_INFO) {
    // An INFO text is parsed first so that a mistake in it is reported as such; a text without
    // mistakes is then refused for its kind.
    const int status = parse_in_kind(kind, text, def, fault);
    if (status != 0) return status;
    *fault = ConvFault{ConvFault::kKind, "INFO"};
    return vak::VK_INVALID_COLUMN_DEF;
  }
  *fault = ConvFault{ConvFault::kKind, std::to_string(kind)};
  return vak::VK_INVALID_PARAM_VALUE;
}

}  // namespace

// Takes every kind, INFO included, which parse_kind_checked refuses when its check is on.
int ColDef_parse(int kind, const char* text, conv::ColDef* def) {
  ConvFault fault;
  return parse_in_kind(kind, text, def, &fault);
}

// Reads name, type, width, decimals and attributes in that order. All after the name may be left
// out, but a width needs a type and decimals need a width: "ID 8" is refused because "8" names no
// type. Null and blank texts and comment lines return 0 with a definition that has no name. After
// a refusal def may be partly filled.
int ColDef_parse_words(int kind, const ConvTypeWord& type_word, const char* text, conv::ColDef* def,
                       ConvFault* fault) {
  ConvFault ignored;
  if (fault == nullptr) fault = &ignored;
  *fault = ConvFault{};
  if (def == nullptr) return vak::VK_INVALID_POINTER;
  *def = conv::ColDef{};
  def->kind = kind;
  if (text == nullptr) return 0;
  if (conv_is_comment_line(text)) {
    def->token_code = 10;
    return 0;
  }
  const std::vector<std::string> words = words_of(text);
  if (words.empty()) return 0;
  // An unknown type has a status of its own; the other faults share VK_INVALID_COLUMN_DEF and
  // differ in the fault alone.
  const auto refuse = [&](ConvFault::Kind kind_of_fault, const std::string& word) {
    fault->kind = kind_of_fault;
    fault->word = word;
    return kind_of_fault == ConvFault::kType ? vak::VK_INVALID_COLUMN_TYPE_CODE : vak::VK_INVALID_COLUMN_DEF;
  };
  // A long name is refused, not cut, since two long names could become equal when cut.
  if (words[0].size() >= CONV_NAME_SIZE) return refuse(ConvFault::kName, words[0]);
  copy_name(def->name, words[0].c_str());
  // read counts the words taken, attributes too; positional is the place of the last one among
  // name, type, width and decimals.
  int read = 1;
  int positional = 1;
  std::size_t at = 1;
  // A lone "-" is no negative number; the length test is needed because conv_is_all_digits is true
  // for an empty text.
  const auto negative = [&] {
    return at < words.size() && words[at].size() > 1 && words[at][0] == '-' &&
           conv_is_all_digits(words[at].c_str() + 1);
  };
  if (at < words.size()) {
    const int type = type_word(words[at].c_str());
    if (type != 0) {
      def->type = type;
      ++read;
      positional = 2;
      ++at;
      // Without this test "-5" would reach the attribute loop and be reported as a misplaced word.
      if (negative()) return refuse(ConvFault::kNegativeWidth, words[at]);
      if (at < words.size() && !words[at].empty() && conv_is_all_digits(words[at].c_str())) {
        if (!number_of(words[at], &def->width)) return refuse(ConvFault::kNumber, words[at]);
        ++read;
        positional = 3;
        ++at;
        if (negative()) return refuse(ConvFault::kNegativeDecimals, words[at]);
        if (at < words.size() && !words[at].empty() && conv_is_all_digits(words[at].c_str())) {
          // Kept in an int until the upper limit is checked, so that a number too large is refused
          // before it gets into the definition.
          int decimals = 0;
          if (!number_of(words[at], &decimals) || decimals > CONV_MAX_DECIMALS)
            return refuse(ConvFault::kNumber, words[at]);
          def->decimals = decimals;
          ++read;
          positional = 4;
          ++at;
        }
      }
    } else if (!is_notnull(words[at]) && !is_null(words[at]) && !is_index(words[at])) {
      return refuse(ConvFault::kType, words[at]);
    }
  }
  // Attributes: one nullability and one index word, in either order; any
  // other word, a second one of them too, is out of its place.
  bool nullability = false;
  bool index = false;
  for (; at < words.size(); ++at) {
    const std::string& w = words[at];
    if (!nullability && is_notnull(w)) {
      def->nullable = 0;
      nullability = true;
    } else if (!nullability && is_null(w)) {
      def->nullable = 1;
      nullability = true;
    } else if (!index && is_index(w)) {
      def->index = 1;
      index = true;
    } else {
      return refuse(ConvFault::kWord, w);
    }
    ++read;
  }
  // Tens hold the words read, ones the last fixed place. "ID INTEGER 8 NOTNULL" reads four words
  // and gets as far as the width (3), which gives 43; a name alone gives 11. The largest value is
  // 64.
  def->token_code = static_cast<std::int16_t>(10 * read + positional);
  return 0;
}

// The phrases are worded to follow "Error in parsing ColDef string: " in
// conv_definition_failure_note.
std::string ConvFault::text() const {
  switch (kind) {
    case kType:
      return "\"" + word + "\" names no type";
    case kNumber:
      return "\"" + word + "\" is beyond the numbers a width or decimals may be";
    case kNegativeWidth:
      return "a negative width (" + word + ")";
    case kNegativeDecimals:
      return "negative decimals (" + word + ")";
    case kWord:
      return "the word \"" + word + "\" is out of its place";
    case kName:
      return "the name \"" + word + "\" is longer than " + std::to_string(CONV_NAME_SIZE - 1) + " bytes";
    case kTarget:
      return "column \"" + word + "\" is named as a target again";
    case kKind:
      return "definitions of kind " + word + " are not taken";
    default:
      return word;
  }
}

// Reads all definitions of a file, then checks that no target is named twice. On failure out keeps
// what was parsed, and failure.line is 0 when no single line is to blame. With later_replaces, out
// still holds both the replaced and the replacing definition; dropping the first is left to the
// caller.
int conv_read_definitions(const char* path, const ConvDefinitionParser& parse, bool later_replaces,
                          std::vector<ConvDefinition>* out, ConvDefinitionFailure* failure) {
  if (path == nullptr || out == nullptr || failure == nullptr) return vak::VK_INVALID_POINTER;
  out->clear();
  *failure = ConvDefinitionFailure{};
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return vak::VK_FILE_IO_ERROR;
  int status = 0;
  // Caught here so that the file is closed below when memory runs out in the callback.
  try {
    status = conv_read_definition_lines(file, [&](int number, const std::string& word, char* text) {
      ConvDefinition d;
      d.line = number;
      d.source = word;
      d.text = text;
      ConvFault fault;
      // A line with the source name alone copies the column as it is.
      const int rc = text[0] == '\0' ? 0 : parse(text, &d.def, &fault);
      if (rc != 0) {
        *failure = ConvDefinitionFailure{number, rc, fault, d.text, 0};
        return rc;
      }
      // Filled in before the check of targets, so that a column copied under its own name also
      // counts as naming that target.
      if (d.def.name[0] == '\0') copy_name(d.def.name, word.c_str());
      out->push_back(std::move(d));
      return 0;
    });
  } catch (const std::bad_alloc&) {
    status = vak::VK_OUT_OF_CLMEM;
  }
  std::fclose(file);
  if (status != 0) return status;
  // Every target once: a definition that a later one of its source
  // replaces names no target.
  const auto live = [&](std::size_t i) {
    // Source names are compared without case, as in ConvList_add, so both agree on which
    // definition survives. Without later_replaces each definition counts, even when its source
    // occurs again.
    if (!later_replaces) return true;
    for (std::size_t j = i + 1; j < out->size(); ++j)
      if (util_strcasecmp((*out)[j].source.c_str(), (*out)[i].source.c_str()) == 0) return false;
    return true;
  };
  // The lines "A X" and "B X" clash, and the second is refused with the first one's line. If "A Y"
  // follows and later definitions replace, "A X" no longer counts and the file is accepted.
  for (std::size_t i = 1; i < out->size(); ++i) {
    if (!live(i)) continue;
    const ConvDefinition& d = (*out)[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (!live(j) || util_strcasecmp((*out)[j].def.name, d.def.name) != 0) continue;
      *failure = ConvDefinitionFailure{d.line, vak::VK_INVALID_COLUMN_DEF,
                                       ConvFault{ConvFault::kTarget, d.def.name}, d.text, (*out)[j].line};
      return vak::VK_INVALID_COLUMN_DEF;
    }
  }
  return 0;
}

// Returns a constant text that the caller must not free. The code is looked up in the names of the
// definition's own kind; a type of 0 gives a marker and an error status.
const char* ColDef_type_name(const conv::ColDef& def, int* status) {
  if (status != nullptr) *status = 0;
  if (def.type == 0) {
    if (status != nullptr) *status = vak::VK_INVALID_COLUMN_TYPE_CODE;
    return "ColType_NotSet";
  }
  const char* name = nullptr;
  const char* unknown = nullptr;
  switch (def.kind) {
    case CONV_KIND_DBASE:
      name = conv_dbase_type_name(def.type);
      unknown = "dBASE_ColType_Unknown";
      break;
    case CONV_KIND_INFO:
      name = conv_info_type_name(def.type);
      unknown = "INFO_ColTyp_Unknown";
      break;
    case CONV_KIND_SERVER:
      name = conv_vk_type_name(def.type);
      unknown = "VK_ColType_Unknown";
      break;
    default:
      name = conv_generic_type_name(def.type);
      unknown = "Generic_ColType_UnKnown";
      break;
  }
  if (name == unknown && status != nullptr) *status = vak::VK_INVALID_COLUMN_TYPE_CODE;
  return name;
}

// Writes a definition in one of two forms. Name ID with generic type 2, width 8 and decimals 2
// becomes "ID INTEGER(8,2)" as text and "ID,INTEGER,8,2" as a list.
std::string ColDef_format(int name_flag, const conv::ColDef& def, int form) {
  std::string out;
  char number[48];
  // Null for an unset type, so that the marker of ColDef_type_name does not get into the output.
  const char* type = def.type != 0 ? ColDef_type_name(def, nullptr) : nullptr;
  if (form == CONV_FORM_TEXT) {
    if (name_flag != 0) out += def.name;
    if (type != nullptr) {
      out += ' ';
      out += type;
    }
    // Decimals of 0 are printed, as in "(8,0)"; a negative number stands for none. In this form
    // the width is shown even without a type, in the list form it is not.
    if (def.width > 0 && def.decimals >= 0) {
      std::snprintf(number, sizeof number, "(%d,%d)", def.width, def.decimals);
      out += number;
    } else if (def.width > 0) {
      std::snprintf(number, sizeof number, "(%d)", def.width);
      out += number;
    }
    if (show_notnull && def.nullable == 0) out += " NotNull";
    if (show_index && def.index != 0) out += " Index";
    return out;
  }
  std::vector<std::string> parts;
  if (name_flag != 0) parts.emplace_back(def.name);
  if (type != nullptr) {
    parts.emplace_back(type);
    if (def.width > 0) {
      parts.push_back(std::to_string(def.width));
      if (def.decimals >= 0) parts.push_back(std::to_string(def.decimals));
    }
  }
  if (show_notnull && def.nullable == 0) parts.emplace_back("NotNull");
  if (show_index && def.index != 0) parts.emplace_back("Index");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ',';
    out += parts[i];
  }
  return out;
}

std::string ColDef_format_text(const conv::ColDef& def) { return ColDef_format(1, def, CONV_FORM_TEXT); }
std::string ColDef_format_list(const conv::ColDef& def) { return ColDef_format(1, def, 0); }

// A table lists its words in the order in which short forms are tried: "S" is SMALLINT (1), while
// "ST" is STRING (5).
int conv_vk_type(const char* word) {
  return lookup(word, {"VK_"},
                {{"INTEGER", 2},
                 {"LONG", 2},
                 {"DBL", 4},
                 {"DOUBLE", 4},
                 {"FLT", 3},
                 {"FLOAT", 3},
                 {"SMALLINT", 1},
                 {"SINT", 1},
                 {"STRING", 5},
                 {"DATE", 7},
                 {"BLOB", 6}});
}

// LONG stands before LOGICAL, so "L" and "LO" mean 2 and it takes "LOG" to get 10.
int conv_generic_type(const char* word) {
  return lookup(word, {"TBL_", "TB_"},
                {{"INTEGER", 2},
                 {"LONG", 2},
                 {"DBL", 4},
                 {"DOUBLE", 4},
                 {"FLT", 3},
                 {"FLOAT", 3},
                 {"SINT", 1},
                 {"SMALLINT", 1},
                 {"STRING", 5},
                 {"CHARACTER", 5},
                 {"DATE", 7},
                 {"BLOB", 6},
                 {"LOGICAL", 10}});
}

// The codes are letters held as numbers, so a dBASE type is compared with characters, not with the
// small numbers of the other kinds.
int conv_dbase_type(const char* word) {
  return lookup(word, {"DB_"},
                {{"CHARACTER", 'C'},
                 {"CHR", 'C'},
                 {"NUMBER", 'N'},
                 {"NUMERIC", 'N'},
                 {"FLT", 'F'},
                 {"FLOAT", 'F'},
                 {"DATE", 'D'},
                 {"LOGICAL", 'L'}});
}

int conv_info_type(const char* word) {
  int code = lookup(word, {"INFO_"},
                    {{"BINARY", 5}, {"FLT", 6}, {"FLOAT", 6}, {"CHR", 2}, {"CHARACTER", 2}, {"DATE", 1}});
  if (code != 0 || word == nullptr) return code;
  // lookup moved its own copy of the pointer, so the prefix has to be skipped again for the tests
  // below.
  if (util_strncasecmp(word, "INFO_", 5) == 0) word += 5;
  if (word[0] == 'N' || word[0] == 'n') return 4;
  return begins(word, "INTEGER") ? 3 : 0;
}

const char* conv_vk_type_name(int type) {
  static const char* const basic[] = {"VK_SMALLINT", "VK_INTEGER", "VK_FLOAT", "VK_DOUBLE",
                                      "VK_STRING",   "VK_BLOB",    "VK_DATE",  "VK_SHAPE"};
  static const char* const shapes[] = {"VK_POINT",           "VK_CURVE",        "VK_LINESTRING",
                                       "VK_SURFACE",         "VK_POLYGON",      "VK_GEOMETRYCOLLECTION",
                                       "VK_MULTISURFACE",    "VK_MULTICURVE",   "VK_MULTIPOINT",
                                       "VK_MULTILINESTRING", "VK_MULTIPOLYGON", "VK_GEOMETRY"};
  // Two ranges of codes with a gap between them. The place in an array is the code, so names may
  // not be reordered: 24 is shapes[4], "VK_POLYGON".
  if (type >= 1 && type <= 8) return basic[type - 1];
  if (type >= 20 && type <= 31) return shapes[type - 20];
  return "VK_ColType_Unknown";
}

const char* conv_generic_type_name(int type) {
  static const char* const basic[] = {"SMALLINT", "INTEGER", "FLOAT", "DOUBLE", "STRING", "BLOB", "DATE"};
  static const char* const more[] = {"LOGICAL", "DECIMAL", "NUMERIC"};
  if (type >= 1 && type <= 7) return basic[type - 1];
  // Codes 8 and 9 have no name here; 11 is more[1], "DECIMAL".
  if (type >= 10 && type <= 12) return more[type - 10];
  return "Generic_ColType_UnKnown";
}

const char* conv_dbase_type_name(int type) {
  // The two arrays are paired by position. The loop runs over the eight letters and leaves out the
  // terminating NUL, so type 0 is unknown.
  static const char letters[] = "BCDFGLMN";
  static const char names[8][2] = {"B", "C", "D", "F", "G", "L", "M", "N"};
  for (int i = 0; i < 8; ++i)
    if (type == letters[i]) return names[i];
  return "dBASE_ColType_Unknown";
}

const char* conv_info_type_name(int type) {
  // In the order of the codes 1 to 6. Each letter read back by conv_info_type gives its own code
  // again.
  static const char* const names[] = {"D", "C", "I", "N", "B", "F"};
  if (type >= 1 && type <= 6) return names[type - 1];
  return "INFO_ColTyp_Unknown";
}

// True for an empty text, so callers that need a number test for that first.
bool conv_is_all_digits(const char* text) {
  if (text == nullptr) return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

bool conv_is_comment_line(const char* line) {
  if (line == nullptr) return false;
  // Spaces alone are skipped; after a tab the sign is not seen.
  const char* p = after_blanks(line);
  return (p[0] == '/' && p[1] == '*') || p[0] == '#';
}

bool conv_is_end_line(const char* line) {
  if (line == nullptr) return false;
  const char* p = after_blanks(line);
  if (p[0] == '/' && p[1] == '*') {
    p += 2;
    while (*p == ' ' || *p == '*') ++p;
  } else if (p[0] == '#') {
    while (*p == ' ' || *p == '#') ++p;
  } else {
    return false;
  }
  return util_strncasecmp(p, "EXIT", 4) == 0 || util_strncasecmp(p, "END", 3) == 0 ||
         util_strncasecmp(p, "STOP", 4) == 0;
}

int conv_print_error(std::FILE* stream, int code, const char* note) {
  // The status texts of the system; codes without one print a marker.
  const char* text = nullptr;
  // Codes outside these two ranges are not looked up and print the marker with their number.
  if ((code <= 0 && code >= -329) || (code <= -1000 && code >= -1012)) text = VKS_error_text(code);
  if (text == nullptr || text == VKS_error_text(-39)) text = "***INVALID_ERROR_CODE***";
  if (note == nullptr || note[0] == '\0') return conv_printf(stream, "Error Code (%d): %s \n", code, text);
  // A note that starts with a line end is printed below the error without that line end; other
  // notes follow in parentheses. A failure of either line gives -1.
  if (note[0] == '\n') {
    int rc = conv_printf(stream, "Error Code (%d): %s \n", code, text);
    return conv_printf(stream, "%s \n", note + 1) != 0 ? -1 : rc;
  }
  return conv_printf(stream, "Error Code (%d): %s  (%s) \n", code, text, note);
}

int conv_printf(std::FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vak::vformat(format, args);
  va_end(args);
  return conv_write_text(stream, text.c_str());
}

// A null stream means the standard error output, so callers need not pass one. The text is flushed
// at once, and the result tells whether the flush succeeded.
int conv_write_text(std::FILE* stream, const char* text) {
  std::FILE* out = stream != nullptr ? stream : stderr;
  std::fputs(text != nullptr ? text : "", out);
  return std::fflush(out) == 0 ? 0 : -1;
}

// Any non-zero value switches the word on, for every later ColDef_format call in the process.
void conv_show_index(int on) { show_index = on != 0; }
void conv_show_notnull(int on) { show_notnull = on != 0; }
