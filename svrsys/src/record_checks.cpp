// Checks of registration, version and locator records, and the translation
// of the geometry library's status codes.
#include <cstring>
#include <iterator>
#include <utility>

#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

bool empty_field(const char* field) { return field[0] == '\0'; }

// Geometry status -> system status. -2000 (a generic geometry failure) is
// deliberately absent and so maps to -1 with every other unknown code.
constexpr std::pair<int, int> kShapeErrorMap[] = {
    {0, 0},
    {-2001, -134},
    {-2002, -65},
    {-2003, -66},
    {-2004, -27},
    {-2005, -135},
    {-2006, -29},
    {-2007, -136},
    {-2008, -82},
    {-2009, -30},
    {-2010, -75},
    {-2011, -76},
    {-2012, -36},
    {-2013, -67},
    {-2014, -72},
    {-2015, -81},
    {-2016, -123},
    {-2017, -94},
    {-2018, -999},
    {-2019, -137},
    {-2020, -138},
    {-2021, -139},
    {-2022, -58},
    {-2023, -141},
    {-2024, -142},
    {-2025, -143},
    {-2026, -145},
    // Shape verification: -147 .. -155 (there is no -146 among them).
    {-2027, -147},
    {-2028, -148},
    {-2029, -149},
    {-2030, -150},
    {-2031, -151},
    {-2032, -152},
    {-2033, -153},
    {-2034, -154},
    {-2035, -155},
    {-2036, -157},
    // Text and well-known-binary forms.
    {-2037, -200},
    {-2038, -201},
    {-2039, -202},
    {-2040, -198},
    {-2041, -199},
    {-2042, -203},
    {-2043, -197},
    {-2044, -206},
    {-2045, -207},
    {-2046, -204},
    {-2047, -205},
    {-2048, -208},
    // Relation compiler syntax error and "not implemented": never returned by
    // the geometry library itself, but passed through it by callers.
    {-2049, -217},
    {-2999, -83},
};

}  // namespace

int VKS_verify_registration(const REGISTRATION* registration) {
  if (registration == nullptr) return vak::VK_INVALID_POINTER;
  if (empty_field(registration->table_name)) return vak::VK_TABLE_NOEXIST;
  if ((registration->object_flags & VK_REG_ROWID_COLUMN) && empty_field(registration->rowid_column))
    return vak::VK_ATTR_NOEXIST;
  return 0;
}

int VKS_verify_version(const VERSION* version) {
  if (version == nullptr) return vak::VK_INVALID_POINTER;
  if (empty_field(version->name)) return vak::VK_INVALID_VERSION_NAME;
  if (version->state_id < 0) return vak::VK_INVALID_STATEID;
  return 0;
}

int VKS_verify_locator(const LOCATOR* locator) {
  if (locator == nullptr) return vak::VK_INVALID_POINTER;
  if (empty_field(locator->name)) return vak::VK_LOCATOR_INVALID_NAME;
  if (empty_field(locator->category)) return vak::VK_LOCATOR_INVALID_CATEGORY;
  if (locator->type != VK_LOCATOR_TEMPLATE && locator->type != VK_LOCATOR_VALIDATED &&
      locator->type != VK_LOCATOR_DEFINED)
    return vak::VK_LOCATOR_INVALID_TYPE;
  if (locator->property_count > 0 &&
      (locator->property_names == nullptr || locator->property_values == nullptr))
    return vak::VK_INVALID_PARAM_VALUE;
  for (int32_t i = 0; i < locator->property_count; ++i) {
    const char* name = locator->property_names[i];
    if (name == nullptr || name[0] == '\0' || locator->property_values[i] == nullptr)
      return vak::VK_INVALID_PARAM_VALUE;
  }
  return 0;
}

int VKS_map_shape_error_to_vak(int geometry_status) {
  for (const auto& [geometry, system] : kShapeErrorMap)
    if (geometry == geometry_status) return system;
  return vak::VK_FAILURE;
}
