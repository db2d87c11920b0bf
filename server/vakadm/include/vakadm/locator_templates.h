// Locator templates: text files of key=value lines in the home's
// geocode/templates folder, one locator each, made into locators over a
// client connection. Messages go to standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"
#include "client/connection.h"

namespace vak::locators {

inline constexpr int kUpgradeMode = 1;
inline constexpr int kInstallMode = 3;
inline constexpr size_t kMaxProperties = 2048;

// What one template file holds.
struct Template {
  std::string name, category, description, build_version;
  int32_t type = -1;  // -1: no valid type line
  std::vector<std::string> names, values;
};

// Reads "$ Revision: <text> $" into the revision text: 0; -1 when the value
// does not have that form.
int locator_parse_revision(const char* value, std::string* revision);
// Dotted decimal revisions: > 0 when a is newer, 0 when equal, < 0 older.
int locator_compare_build_versions(const std::string& a, const std::string& b);
// Reads a template file: 0; -1 when it cannot be opened or holds a non-empty
// line without '=' or more than kMaxProperties properties.
int locator_read_template(const char* path, Template* out);
// 1 when the template is to be written; *exists tells whether a locator of
// that name is there.
int locator_needs_refresh(VK_CONNECTION* connection, const Template& t, bool* exists);
// One file: 0 or the failing code; -276 when the locator exists and stays.
int locator_load_template(VK_CONNECTION* connection, const char* path);
// Every "*.lot" of <home>/geocode/templates in name order: 0; -269 when
// there is none (nothing was loaded: an instance without locators, with a
// warning unless <home>/bin holds the desktop library, which makes its own);
// -1 without a home; in install mode the first failure other than -276.
int load_locator_templates(VK_CONNECTION* connection, int mode, const char* home);

}  // namespace vak::locators
