// Localized message files: a table of status-code texts per language.
//
// Lines starting with "#" are comments; the comment line holding
// "WARNING MESSAGE" in its first 80 characters divides error texts (before)
// from warning texts (after). Every other line that is not empty and does not
// start with "+", a blank or a line end starts a new text; "+" lines
// continue the text before them.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "svrsys/debug.h"
#include "svrsys/etc.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

constexpr int32_t kErrorGrowth = 300;
constexpr int32_t kWarningGrowth = 15;

// A growable array of text starts, with one slot kept for the closing entry.
struct Starts {
  char** entries = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t growth = 0;

  bool push(char* start) {
    if (count + 1 >= capacity) {
      const int32_t wanted = capacity + growth;
      void* grown = std::realloc(entries, sizeof(char*) * static_cast<size_t>(wanted));
      if (grown == nullptr) return false;
      entries = static_cast<char**>(grown);
      capacity = wanted;
    }
    entries[count++] = start;
    return true;
  }
  // The closing entry goes behind the last text and is not counted.
  bool close(char* end) {
    if (!push(end)) return false;
    --count;
    return true;
  }
};

// A folder or file name that stays inside its parent folder.
bool plain_name(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  const std::string_view n(name);
  return n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

}  // namespace

int read_message(const char* base, const char* language, MESSAGE_FILE* messages) {
  if (messages == nullptr) return vak::VK_INVALID_POINTER;
  *messages = MESSAGE_FILE{};
  const char* home = VKS_getenv("VAKHOME");
  if (home == nullptr) {
    VKS_message(vak::MsgLevel::kError, "Cannot locate VAKHOME\n");
    return vak::VK_FAILURE;
  }
  // The language may come from a client: it must not lead out of locale/msg.
  if (!plain_name(base) || !plain_name(language)) {
    VKS_message(vak::MsgLevel::kError, "Error opening file %s/locale/msg/%s/%s_error.msg\n", home,
                language ? language : "", base ? base : "");
    return vak::VK_NO_LOCALIZED_MESSAGES;
  }
  const std::string path = std::string(home) + "/locale/msg/" + language + "/" + base + "_error.msg";

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    VKS_message(vak::MsgLevel::kError, "Error getting file information %s", path.c_str());
    return vak::VK_NO_LOCALIZED_MESSAGES;
  }
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    VKS_message(vak::MsgLevel::kError, "Error opening file %s", path.c_str());
    return vak::VK_NO_LOCALIZED_MESSAGES;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  char* text = static_cast<char*>(std::calloc(size + 1, 1));
  if (text == nullptr) {
    std::fclose(file);
    return vak::VK_OUT_OF_SVMEM;
  }
  // A short read is fine at the end of the file (the file may have shrunk).
  const size_t got = std::fread(text, 1, size, file);
  const bool failed = got < size && std::ferror(file);
  std::fclose(file);
  if (failed) {
    std::free(text);
    VKS_message(vak::MsgLevel::kError, "error reading file %s\n", path.c_str());
    return vak::VK_NO_LOCALIZED_MESSAGES;
  }
  text[got] = '\0';

  Starts errors{nullptr, 0, 0, kErrorGrowth};
  Starts warnings{nullptr, 0, 0, kWarningGrowth};
  Starts* collecting = &errors;
  bool ok = true;
  char* end = text + got;
  for (char* line = text; ok && line < end;) {
    char* next = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    next = next ? next + 1 : end;
    if (line[0] == '#') {
      const size_t span = std::min<size_t>(80, static_cast<size_t>(next - line));
      if (collecting == &errors &&
          std::string_view(line, span).find("WARNING MESSAGE") != std::string_view::npos) {
        ok = errors.close(line);
        collecting = &warnings;
      }
    } else if (line[0] != '+' && line[0] != '\n' && line[0] != ' ' && line[0] != '\r') {
      ok = collecting->push(line);
    }
    line = next;
  }
  // A file without the divider holds error texts only.
  if (ok && collecting == &errors) ok = errors.close(end);
  if (ok) ok = warnings.close(end);
  if (!ok) {
    std::free(errors.entries);
    std::free(warnings.entries);
    std::free(text);
    return vak::VK_OUT_OF_SVMEM;
  }
  messages->text = text;
  messages->errors = errors.entries;
  messages->warnings = warnings.entries;
  messages->error_count = errors.count;
  messages->warning_count = warnings.count;
  return 0;
}

void free_message(MESSAGE_FILE* messages) {
  if (messages == nullptr) return;
  std::free(messages->errors);
  std::free(messages->warnings);
  std::free(messages->text);
  *messages = MESSAGE_FILE{};
}
