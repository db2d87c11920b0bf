// Fixed facts about the DBMS: identifier, revision texts and the two
// questions the instance services ask at start-up.
#include "svrsys/dbms_facts.h"

#include <cstring>
#include <string>
#include <string_view>

#include "svrsys/status.h"

namespace {

// The name under which the DBMS family is reported to clients.
constexpr std::string_view kDbmsName = "Informix";
// Revision stamp of the database layer; its build number ends the release
// description that clients see.
constexpr int kRevisionBuild = 1;
// The date this file was compiled, as the compiler writes it ("Mmm dd yyyy").
constexpr std::string_view kBuildDate = __DATE__;

bool fits(std::string_view text, std::size_t size) { return text.size() < size; }

void put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

}  // namespace

int DB_dbms_get_id() { return 2; }

int DB_instance_has_dbs_tables(db_connection*) { return vak::VK_TABLE_NOEXIST; }

int DB_check_special_privileges(db_connection*) { return 0; }

int DB_dbms_get_rev(char* name, std::size_t name_size, char* date, std::size_t date_size, char* build,
                    std::size_t build_size) {
  if (name == nullptr || date == nullptr || build == nullptr) return vak::VK_INVALID_POINTER;
  const std::string build_text = " Build " + std::to_string(kRevisionBuild);
  // All or nothing: a buffer too small leaves every buffer unchanged.
  if (!fits(kDbmsName, name_size) || !fits(kBuildDate, date_size) || !fits(build_text, build_size))
    return vak::VK_INVALID_PARAM_VALUE;
  put(name, kDbmsName);
  put(date, kBuildDate);
  put(build, build_text);
  return 0;
}
