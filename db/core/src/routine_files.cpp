// The reading of the embedded routine files (routine_files.h).
#include "routine_files.h"
#include "svrsys/text.h"

#include <map>
#include <mutex>

namespace dbcore::routines {

namespace {

// Turns the text of an embedded SQL file into named statements and keeps the result for the life
// of the process. routines_of looks a file up under a lock and, on its first request, hands the
// text to parse_routine_file, which joins trimmed lines into statements and takes each name from
// routine_name. A single bad statement empties the whole list, and make_family answers an empty
// list with a failure.
std::string_view trim(std::string_view s) { return vak::trim(s, " \t\r"); }

// "CREATE [OR REPLACE] FUNCTION vak.<name> (...": the name, or "".
std::string routine_name(std::string_view sql) {
  constexpr std::string_view kMarker = "FUNCTION vak.";
  const std::size_t at = sql.find(kMarker);
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + kMarker.size();
  // In "FUNCTION vak.open_state (" the name stops at the blank and is "open_state".
  const std::size_t end = sql.find_first_of(" (", from);
  if (end == std::string_view::npos) return {};
  return std::string(sql.substr(from, end - from));
}

}  // namespace

std::vector<routine_def> parse_routine_file(std::string_view text) {
  constexpr std::string_view kEnd = "$vak$;";
  std::vector<routine_def> out;
  std::string statement;
  bool open = false;
  char joint = ' ';
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = trim(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.starts_with("--")) continue;
    if (open) statement += joint;
    statement.append(line);
    open = true;
    joint = line.starts_with('#') ? '\n' : ' ';
    if (line.ends_with(kEnd)) {
      statement.pop_back();  // the semicolon
      std::string name = routine_name(statement);
      if (name.empty()) return {};
      out.push_back({std::move(name), std::move(statement)});
      statement.clear();
      open = false;
      joint = ' ';
    }
  }
  if (open) return {};
  return out;
}

const std::vector<routine_def>& routines_of(std::string_view file) {
  static std::mutex lock;
  static std::map<std::string, std::vector<routine_def>, std::less<>> read;
  std::lock_guard<std::mutex> hold(lock);
  if (auto it = read.find(file); it != read.end()) return it->second;
  std::vector<routine_def> routines;
  for (const embedded_text& f : embedded_routine_files())
    if (file == f.name) routines = parse_routine_file(f.text);
  // An unknown or faulty file is kept too, as an empty list, and is not parsed again. Map nodes do
  // not move, so references handed out earlier stay valid after later insertions.
  return read.emplace(std::string(file), std::move(routines)).first->second;
}

}  // namespace dbcore::routines
