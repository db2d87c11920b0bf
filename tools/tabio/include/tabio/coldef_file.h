// Column-definition files: one line per selected source column, its source
// name, then the target column's definition:
//
//   <source> [<target> [<type> [<width> [<decimals>]]] [NOT_NULL|NULL] [INDEX]]
//
// Words are separated by blanks, points, commas, parentheses and line ends,
// so "Name VK_STRING(20) NOT_NULL INDEX" reads as five words. Lines whose
// first non-blank characters are "#" or "/*" are comments; such a comment
// whose text begins with EXIT, END or STOP ends the file. The load tool and
// the unload tool read these files with one reader (conv_read_definitions):
// the same grammar and the same checks, each tool with its own type words.
// A line is refused, with its number, for a type word that names no type, a
// width or decimals that is negative or beyond its range, a word past or out
// of its place, a target name longer than 31 bytes, and a target that an
// earlier line names too (case ignored).
//
// A definition is written in one of four type vocabularies (kinds): dBASE
// (1), INFO (2), server types (3) and generic types (4). Type words are
// matched without regard to case as beginnings of the type names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr int CONV_KIND_DBASE = 1;
inline constexpr int CONV_KIND_INFO = 2;
inline constexpr int CONV_KIND_SERVER = 3;
inline constexpr int CONV_KIND_GENERIC = 4;
inline constexpr int CONV_NAME_SIZE = 32;
inline constexpr int CONV_LINE_SIZE = 1024;
// The most decimals a definition may give.
inline constexpr int CONV_MAX_DECIMALS = 32767;
// ColDef_format forms.
inline constexpr int CONV_FORM_TEXT = 4;

namespace conv {

// One column definition.
struct ColDef {
  int kind = 0;
  char name[CONV_NAME_SIZE] = {};  // target name (the source name when none is given)
  int type = 0;                    // in the kind's vocabulary; 0 not set
  int width = 0;                   // 0 not given; INFO binary and float: the storage width
  int given_width = 0;             // INFO: the width as written
  int decimals = -1;               // -1 not given
  int nullable = 1;
  int index = 0;
  // 10 x words read + leading positional words (1 name, 2 type, 3 width,
  // 4 decimals).
  std::int16_t token_code = 0;
};

}  // namespace conv

// The definitions read from one file, in file order; a source column named
// twice keeps its later definition.
struct ConvList {
  int capacity = 0;
  int count = 0;
  std::vector<std::string> source_names;
  std::vector<conv::ColDef> entries;
  int kind = 0;
  int kind_check = 0;
};

// The line walk both tools' readers share: reads `file` in pieces of at
// most CONV_LINE_SIZE characters, counting every piece as a line from 1;
// splits each into its first word (up to white space) and the rest, with
// blanks, tabs and line ends stripped from both ends of the rest; skips a
// line without a word and comment lines, and stops at an end line. Every
// other line goes to `definition` (line number, first word, rest); a
// non-zero result stops the walk and is returned. 0 at the end.
using ConvDefinitionLine = std::function<int(int number, const std::string& word, char* rest)>;
int conv_read_definition_lines(std::FILE* file, const ConvDefinitionLine& definition);

// What a definition text was refused for, and the word that shows it.
struct ConvFault {
  enum Kind {
    kNone,
    kType,              // a word in the type's place names no type
    kNumber,            // a width or decimals beyond its range
    kNegativeWidth,     // a negative width
    kNegativeDecimals,  // negative decimals
    kWord,              // a word past or out of its place
    kName,              // a target name longer than CONV_NAME_SIZE - 1 bytes
    kTarget,            // a target an earlier definition names
    kKind,              // a definition the tool refuses for its own reasons
  };
  Kind kind = kNone;
  std::string word;
  // The reason in words: "a negative width (-5)".
  std::string text() const;
};

// A type vocabulary: the code a type word names, 0 for none.
using ConvTypeWord = std::function<int(const char* word)>;
// The grammar and checks of a definition text (what follows the source
// name) in any vocabulary: fills def word by word (the words read before a
// refusal stay), 0; -53 a word in the type's place that is neither a type
// nor an attribute; -56 any other refusal; *fault says which.
int ColDef_parse_words(int kind, const ConvTypeWord& type_word, const char* text, conv::ColDef* def,
                       ConvFault* fault);

// One definition line of a file, as read: its number, source name, the
// text after the source name and the definition (its target name the
// source's when the line gives none).
struct ConvDefinition {
  int line = 0;
  std::string source;
  std::string text;
  conv::ColDef def;
};
// The line a reading failed on: its number, the parser's status, the
// reason, the text; for a target named twice the line that names it first.
struct ConvDefinitionFailure {
  int line = 0;
  int status = 0;
  ConvFault fault;
  std::string text;
  int first_line = 0;
};
// A tool's parser of a definition text (ColDef_parse_words in its words).
using ConvDefinitionParser = std::function<int(const char* text, conv::ColDef* def, ConvFault* fault)>;
// The reader of both tools: every definition of the file at `path`, in file
// order, each text parsed by `parse` (a line with the source name alone is
// taken without it), then no target named twice: with `later_replaces`
// (the load tool) a source named again replaces its earlier definition,
// whose target then counts no more; without it (the unload tool) every line
// stands. 0; -79 the file cannot be opened (failure->line 0); -13 no
// memory; else the status of the first refused line, *failure naming it.
int conv_read_definitions(const char* path, const ConvDefinitionParser& parse, bool later_replaces,
                          std::vector<ConvDefinition>* out, ConvDefinitionFailure* failure);
// The note a tool prints for a refused line: "\nLine  3: Error in parsing
// ColDef string: <reason>.\n  \"<text>\" ".
std::string conv_definition_failure_note(const ConvDefinitionFailure& failure);

// -65 without out, else 0 with an empty list.
int ConvList_create(std::unique_ptr<ConvList>* out);
// Reads a column-definition file into list (conv_read_definitions, a
// source named again replacing its earlier definition with a message): 0;
// -79 the file cannot be opened; -13 no memory; -1 a line failed (its
// message, with its number and reason, goes to `stream`, the standard error
// when null), or the file held no definition (the list is then emptied).
int ConvList_read_file(std::FILE* stream, int kind, int kind_check, const char* path, ConvList* list,
                       int verbose);
// Adds a definition under a source name; a source name already in the list
// (compared without regard to case) has its definition replaced, with a
// message on `stream` (standard error when null). 0, -1 or -13.
int ConvList_add(ConvList* list, const char* source_name, const conv::ColDef* def, int verbose,
                 std::FILE* stream = nullptr);
int ConvList_alloc(ConvList* list, int n);
int ConvList_grow(ConvList* list, int n);
void ConvList_free(ConvList* list);

// Parses a definition text. With the kind check on, kinds 1 and 3 parse,
// kind 2 parses and then gives -56, other kinds -66; with it off every text
// parses as generic (kind 4).
int ColDef_parse_kind(int kind, int kind_check, const char* text, conv::ColDef* def, int verbose);
// ColDef_parse_words in the kind's vocabulary: 0; -66 unknown kind; -53 a
// second word that is neither a type nor an attribute; -56 any other
// refusal.
int ColDef_parse(int kind, const char* text, conv::ColDef* def);

// The definition as text: form CONV_FORM_TEXT gives "NAME TYPE(w,d) NotNull
// Index", any other form the list "NAME,TYPE,w,d,NotNull,Index". name_flag 0
// leaves the name out.
std::string ColDef_format(int name_flag, const conv::ColDef& def, int form);
std::string ColDef_format_text(const conv::ColDef& def);
std::string ColDef_format_list(const conv::ColDef& def);
// The type's name in the definition's vocabulary; "ColType_NotSet" and -53
// without a type, -53 also for a code without a name.
const char* ColDef_type_name(const conv::ColDef& def, int* status);

// Type codes of a word (0 when it names no type) and names of codes.
int conv_vk_type(const char* word);
int conv_generic_type(const char* word);
int conv_dbase_type(const char* word);
int conv_info_type(const char* word);
const char* conv_vk_type_name(int type);
const char* conv_generic_type_name(int type);
const char* conv_dbase_type_name(int type);
const char* conv_info_type_name(int type);

// A non-null text of decimal digits only (the empty text counts).
bool conv_is_all_digits(const char* text);
// A comment line that ends the file, and any comment line.
bool conv_is_end_line(const char* line);
bool conv_is_comment_line(const char* line);

// Prints a status code with its text and an optional note (see the source).
int conv_print_error(std::FILE* stream, int code, const char* note);
int conv_printf(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes the text to stream (standard error when null) and flushes: 0 or -1.
int conv_write_text(std::FILE* stream, const char* text);

// Whether formatted definitions show NotNull and Index (both on at start).
void conv_show_index(int on);
void conv_show_notnull(int on);
