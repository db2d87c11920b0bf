// Locator templates: reading the files and making or refreshing the locators.
#include "vakadm/locator_templates.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "client/locator_calls.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/text.h"
#include "vakadm/printers.h"

namespace vak::locators {
namespace {

// Turns the .lot files in the home's geocode/templates folder into locators stored through the
// connection. load_locator_templates collects and sorts the files and passes them one by one to
// locator_load_template, which parses a file into a Template, asks locator_needs_refresh whether
// the stored locator is older, and then creates or alters the record. The buildversion property
// drives that decision: it is parsed for the comparison and also stored with the other properties,
// so that a later run can compare against it.
std::string trim(const std::string& s) { return std::string(vak::trim(s, " \t\r\n")); }

// Blanks off, then one pair of enclosing double quotes.
std::string clean(const std::string& s) {
  // Trimming comes first so that the quotes are at the ends when tested. Blanks inside the quotes
  // survive: the text "  a  " in quotes keeps both pairs of blanks. A lone quote character is left
  // as it is, because the size must be at least 2.
  std::string t = trim(s);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

void print_failure(VK_CONNECTION* connection, int code, const std::string& name) {
  // A locator that already exists is not worth a message; load_locator_templates lets the same
  // code pass in install mode.
  if (code == VK_LOCATOR_EXISTS) return;
  char note[320];
  std::snprintf(note, sizeof note, "Cannot create locator \"%s\"", name.c_str());
  VK_ERROR error{};
  // The connection's extended error is added when it can be fetched; otherwise the code and the
  // note are printed without it.
  if (VK_connection_get_ext_error(connection, &error) == 0) {
    VakprepExtError ext{error.native_code, error.message, error.message2};
    locator_print_error(code, note, &ext);
  } else {
    locator_print_error(code, note, nullptr);
  }
}

}  // namespace

// Takes the number out of a revision keyword: "$ Revision: 10.2 $" gives "10.2", since the text
// ends at the first dollar sign, blank or tab after the lead. A value without the exact lead, or
// with nothing after it, returns -1 and leaves *revision unchanged, so callers start from an empty
// string.
int locator_parse_revision(const char* value, std::string* revision) {
  if (revision == nullptr) return VK_INVALID_POINTER;
  static constexpr const char* kLead = "$ Revision: ";
  if (value == nullptr || std::strncmp(value, kLead, std::strlen(kLead)) != 0) return -1;
  const char* p = value + std::strlen(kLead);
  const size_t n = std::strcspn(p, "$ \t");
  if (n == 0) return -1;
  *revision = std::string(p, n);
  return 0;
}

// Compares dotted versions part by part as numbers and returns 1, 0 or -1. For "10.2" against
// "10.10" the first parts are equal and then 2 is less than 10, so the answer is -1, where a text
// comparison would say the opposite. Missing parts count as 0, which makes "10.2" equal to
// "10.2.0", and an empty string equal to "0".
int locator_compare_build_versions(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // find returns npos when no dot is left; min turns that into the string's end, so the last
    // part is cut out like the others.
    const size_t ei = std::min(a.find('.', i), a.size());
    const size_t ej = std::min(b.find('.', j), b.size());
    const long x = i < a.size() ? std::strtol(a.substr(i, ei - i).c_str(), nullptr, 10) : 0;
    const long y = j < b.size() ? std::strtol(b.substr(j, ej - j).c_str(), nullptr, 10) : 0;
    if (x != y) return x > y ? 1 : -1;
    // Steps over the dot, or stays at the end. The shorter version then yields 0 for the rest of
    // the loop while the longer one is read out.
    i = ei < a.size() ? ei + 1 : a.size();
    j = ej < b.size() ? ej + 1 : b.size();
  }
  return 0;
}

// Parses key=value lines. The known keys fill fields of the Template; all others become properties
// in file order. A return of -1 can leave some fields of *out filled, so the caller must not use
// it then.
int locator_read_template(const char* path, Template* out) {
  if (path == nullptr || out == nullptr) return VK_INVALID_POINTER;
  *out = Template{};
  std::ifstream in(path);
  if (!in) return -1;
  std::string line;
  std::vector<std::string> names, values;
  while (std::getline(in, line)) {
    // Tested before trimming, so a comment line needs its semicolon in the very first column.
    if (!line.empty() && line[0] == ';') continue;
    const std::string t = trim(line);
    if (t.empty()) continue;
    // The first equals sign splits the line, so a value may contain more of them: a=b=c gives the
    // key a and the value b=c.
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return -1;
    const std::string key = clean(t.substr(0, eq)), value = clean(t.substr(eq + 1));
    if (strcasecmp(key.c_str(), "name") == 0) {
      out->name = value.substr(0, 254);
    } else if (strcasecmp(key.c_str(), "category") == 0) {
      out->category = value.substr(0, 254);
    } else if (strcasecmp(key.c_str(), "description") == 0) {
      out->description = value.substr(0, 254);
    } else if (strcasecmp(key.c_str(), "type") == 0) {
      // Type names must match in case, unlike the keys. An unknown name leaves the type as
      // Template{} set it.
      if (value == "VK_LOCATOR_TEMPLATE") out->type = VK_LOCATOR_TEMPLATE;
      if (value == "VK_LOCATOR_VALIDATED") out->type = VK_LOCATOR_VALIDATED;
      if (value == "VK_LOCATOR_DEFINED") out->type = VK_LOCATOR_DEFINED;
    } else {
      if (names.size() >= kMaxProperties) {
        // Stored without them the locator would not work: the file fails.
        VKS_message(vak::MsgLevel::kError, "\tError: file %s has more than %zu properties\n", path,
                    kMaxProperties);
        return -1;
      }
      if (strcasecmp(key.c_str(), "buildversion") == 0) {
        locator_parse_revision(value.substr(0, 254).c_str(), &out->build_version);
      }
      // buildversion falls through to here as well and is stored as an ordinary property, which is
      // where locator_needs_refresh finds it on the next run.
      names.push_back(key);
      values.push_back(value);
    }
  }
  out->names = std::move(names);
  out->values = std::move(values);
  return 0;
}

// Answers 1 to load the template and 0 to leave the stored locator alone. Doubt counts as 1: no
// info record, no such locator, or no readable buildversion property. *exists is set apart from
// the answer and tells the caller whether to alter or to create.
int locator_needs_refresh(VK_CONNECTION* connection, const Template& t, bool* exists) {
  *exists = false;
  LOCATOR* found = nullptr;
  if (VK_locatorinfo_create(&found) != 0) return 1;
  int answer = 1;
  if (VK_locator_get_info(connection, t.name.c_str(), found) == 0) {
    *exists = true;
    int32_t count = 0;
    char** names = nullptr;
    char** values = nullptr;
    if (VK_locatorinfo_get_property_values(found, &count, &names, &values) == 0) {
      for (int32_t i = 0; i < count; ++i) {
        if (strcasecmp(names[i], "buildversion") != 0) continue;
        std::string stored;
        locator_parse_revision(values[i], &stored);
        // A template that is not newer is skipped: 10.1 against a stored 10.1 gives 0 and no
        // refresh, while 10.2 against 10.1 gives 1 and leaves the answer at 1.
        if (locator_compare_build_versions(t.build_version, stored) <= 0) answer = 0;
        break;
      }
      VK_locatorinfo_free_property_values(count, names, values);
    }
  }
  VK_locatorinfo_free(found);
  return answer;
}

int locator_load_template(VK_CONNECTION* connection, const char* path) {
  int32_t dbms = 0, properties = 0;
  int rc = VK_connection_get_dbms_info(connection, &dbms, &properties);
  if (rc != 0) return rc;
  Template t;
  if (locator_read_template(path, &t) != 0) {
    VKS_message(vak::MsgLevel::kError, "\tError: Invalid locator property file '%s'\n", path);
    return -1;
  }
  bool exists = false;
  // The version check is for the template type alone. For the other types exists stays false, so
  // they go to VK_locator_create, and one that is already stored can come back as
  // VK_LOCATOR_EXISTS.
  if (t.type == VK_LOCATOR_TEMPLATE && locator_needs_refresh(connection, t, &exists) == 0) return 0;
  LOCATOR* record = nullptr;
  rc = VK_locatorinfo_create(&record);
  if (rc != 0) return rc;
  // Once the record exists, a failing path goes through here: the error is printed and the record
  // freed, with the code passed on for the caller to return.
  auto fail = [&](int code) {
    print_failure(connection, code, t.name);
    VK_locatorinfo_free(record);
    return code;
  };
  // An existing locator is refreshed in place: the stored record (its id,
  // owner and the tables' links to it) takes the template's contents in one
  // write, so that a failure anywhere before it leaves the old locator whole.
  if (exists && (rc = VK_locator_get_info(connection, t.name.c_str(), record)) != 0) {
    VKS_message(vak::MsgLevel::kError, "\tError: Cannot read locator: \"%s\"\n", t.name.c_str());
    return fail(rc);
  }
  // These arrays only borrow the characters held by t, so t must stay unchanged until the
  // properties are set.
  std::vector<const char*> names, values;
  for (size_t i = 0; i < t.names.size(); ++i) {
    names.push_back(t.names[i].c_str());
    values.push_back(t.values[i].c_str());
  }
  rc = VK_locatorinfo_set_property_values(record, static_cast<int32_t>(names.size()), names.data(),
                                          values.data());
  if (rc != 0) return fail(rc);
  if ((rc = VK_locatorinfo_set_name(record, t.name.c_str())) != 0) return fail(rc);
  if ((rc = VK_locatorinfo_set_description(record, t.description.c_str())) != 0) return fail(rc);
  if ((rc = VK_locatorinfo_set_category(record, t.category.c_str())) != 0) {
    VKS_message(vak::MsgLevel::kError, "\tError: Cannot set locator category: \"%s\"\n", t.category.c_str());
    return fail(rc);
  }
  if (t.type == -1) {
    VKS_message(vak::MsgLevel::kError, "\tError: Valid locator type must be specified\n");
    VK_locatorinfo_free(record);
    return 0;
  }
  if ((rc = VK_locatorinfo_set_type(record, t.type)) != 0) return fail(rc);
  rc = exists ? VK_locator_alter(connection, record) : VK_locator_create(connection, record);
  if (rc == VK_SSA_EXEC_FAILED)
    VKS_message(vak::MsgLevel::kError, "\tError preparing locator \"%s\"\n", t.name.c_str());
  if (rc != 0) return fail(rc);
  VKS_message(vak::MsgLevel::kError, "\tSuccessfully created locator \"%s\"\n", t.name.c_str());
  VK_locatorinfo_free(record);
  return 0;
}

// Loads every template under the home. A null or empty home falls back to VAKHOME. In install mode
// the first real failure ends the loop and is returned; in any other mode the loop goes on to the
// next file and the result is still 0.
int load_locator_templates(VK_CONNECTION* connection, int mode, const char* home) {
  namespace fs = std::filesystem;
  std::string base = home != nullptr && *home != '\0' ? home : "";
  if (base.empty()) {
    if (const char* env = std::getenv("VAKHOME"); env != nullptr) base = env;
  }
  std::error_code ec;
  if (base.empty() || !fs::is_directory(base, ec)) {
    vakprep_print_error(-1, "Unable to get VAKHOME environment variable.");
    return -1;
  }
  const fs::path folder = fs::path(base) / "geocode" / "templates";
  std::vector<fs::path> files;
  // The error_code forms do not throw. A folder that is missing or cannot be opened ends the loop
  // at once and looks the same as an empty one.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".lot") files.push_back(it->path());
  }
  // An instance without templates is a normal one: it has no locators. The
  // step did nothing, which the caller is told as for the desktop library.
  if (files.empty()) {
    if (fs::exists(fs::path(base) / "bin" / "quz.dll", ec)) return vak::VK_INVALID_PATHNAME;
    VKS_message(vak::MsgLevel::kWarning,
                "WARNING: Locator files could not be found.\nNo locator was loaded; templates put into %s "
                "are loaded by the next install or upgrade.\n",
                folder.c_str());
    return vak::VK_INVALID_PATHNAME;
  }
  // In name order: the same folder loads the same way on every machine.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const int rc = locator_load_template(connection, file.c_str());
    if (mode == kInstallMode && rc != 0 && rc != VK_LOCATOR_EXISTS) {
      VKS_message(vak::MsgLevel::kError, "Error (%d) creating locator(%s).\n", rc, file.filename().c_str());
      return rc;
    }
  }
  return 0;
}

}  // namespace vak::locators
