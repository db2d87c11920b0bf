// Locators: the locator record's helpers and the locator calls (create,
// alter, delete, get by name or id, list).
//
// A record's properties are two parallel lists of texts (names of at most 32
// bytes, values of at most 254: what the server's property rows keep), each held in one allocation that the
// record owns; VK_locatorinfo_free releases them with the record. Results are 0 or a negative status; the
// worker's statuses pass through: -276 a locator of that name exists, -275 no such locator.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/connection.h"

inline constexpr int VK_LOCATOR_NAME_SIZE = 32;  // name, owner, category
inline constexpr int VK_LOCATOR_DESCRIPTION_SIZE = 64;
inline constexpr int VK_LOCATOR_PROPERTY_NAME_SIZE = 33;
inline constexpr int VK_LOCATOR_PROPERTY_VALUE_SIZE = 256;  // the slot of a value
// The room of a value the server keeps whole (terminator included).
inline constexpr int VK_LOCATOR_PROPERTY_VALUE_ROOM = 255;

int VK_locatorinfo_create(LOCATOR** locator);
void VK_locatorinfo_free(LOCATOR* locator);
// Texts that do not fit their fields are -66 (nothing is cut).
int VK_locatorinfo_set_name(LOCATOR* locator, const char* name);
int VK_locatorinfo_get_name(const LOCATOR* locator, char* name);  // VK_LOCATOR_NAME_SIZE bytes
int VK_locatorinfo_set_category(LOCATOR* locator, const char* category);
int VK_locatorinfo_get_category(const LOCATOR* locator, char* category);
int VK_locatorinfo_set_description(LOCATOR* locator, const char* description);
int VK_locatorinfo_get_description(const LOCATOR* locator, char* description);
// VK_LOCATOR_TEMPLATE, _VALIDATED or _DEFINED; other values are -66.
int VK_locatorinfo_set_type(LOCATOR* locator, int32_t type);
int VK_locatorinfo_get_type(const LOCATOR* locator, int32_t* type);
int VK_locatorinfo_get_id(const LOCATOR* locator, int32_t* id);
int VK_locatorinfo_get_owner(const LOCATOR* locator, char* owner);
// Replaces the record's properties with copies of the `count` names and
// values (count 0 clears them): 0; -65; -66 for a negative count, an empty or
// too long name or a too long value (the record keeps its properties); -13.
int VK_locatorinfo_set_property_values(LOCATOR* locator, int32_t count, const char* const* names,
                                       const char* const* values);
// Copies of the record's properties: release them with
// VK_locatorinfo_free_property_values.
int VK_locatorinfo_get_property_values(const LOCATOR* locator, int32_t* count, char*** names, char*** values);
void VK_locatorinfo_free_property_values(int32_t count, char** names, char** values);

// A record without a name is -66 (the worker refuses it too).
int VK_locator_create(VK_CONNECTION* connection, const LOCATOR* locator);
// Stores the record over the locator with its id.
int VK_locator_alter(VK_CONNECTION* connection, const LOCATOR* locator);
int VK_locator_delete(VK_CONNECTION* connection, int32_t locator_id);
// On 0 the record (its old properties released) holds the locator.
int VK_locator_get_info(VK_CONNECTION* connection, const char* name, LOCATOR* locator);
int VK_locator_get_info_by_id(VK_CONNECTION* connection, int32_t id, LOCATOR* locator);
// The locators matching `where` (null or empty: all): release with
// VK_locator_free_info_list.
int VK_locator_get_info_list(VK_CONNECTION* connection, const char* where, LOCATOR** list, int32_t* count);
void VK_locator_free_info_list(LOCATOR* list, int32_t count);
