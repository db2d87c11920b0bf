// Registrations: the record's helpers and the registration calls (create,
// alter, delete, list). The look-ups by table name and id are in catalog.h.
//
// Results are 0 or a negative status; the worker's statuses pass through:
// -220 the table is not registered, -88 an instance without registrations,
// -25 no permission, -251 a view.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/connection.h"

// Row-id column kinds: the ids kept by the server (it hands them out; what a
// multiversion table needs) or by the user (the rows bring their own).
inline constexpr int32_t VK_REG_ROWID_TYPE_SERVER = 1;
inline constexpr int32_t VK_REG_ROWID_TYPE_USER = 2;
// Of a registration without a row-id column.
inline constexpr int32_t VK_REG_ROWID_TYPE_NONE = 0;

// A zeroed record with its tag: 0, -65, -13. VK_reginfo_free releases it.
int VK_reginfo_create(REGISTRATION** registration);
void VK_reginfo_free(REGISTRATION* registration);

int VK_reginfo_get_id(const REGISTRATION* registration, int32_t* id);
// "[owner.]table" into VK_QUALIFIED_NAME_SIZE bytes.
int VK_reginfo_get_table_name(const REGISTRATION* registration, char* table);
// The table ("[database:][owner.]table") of a registration to create.
int VK_reginfo_set_table_name(REGISTRATION* registration, const char* table);
// The row-id column and its kind (VK_REG_ROWID_TYPE_*). Setting a column
// (at most 31 bytes) with kind SERVER or USER; an empty name with kind NONE
// removes it; anything else is -66.
int VK_reginfo_get_rowid_column(const REGISTRATION* registration, char* column, int32_t* type);
int VK_reginfo_set_rowid_column(REGISTRATION* registration, const char* column, int32_t type);
// 1 when the table keeps versions (multiversion), else 0.
int VK_reginfo_is_multiversion(const REGISTRATION* registration);
int VK_reginfo_set_multiversion(REGISTRATION* registration, int32_t on);
// The lowest row id the server hands out (1 or more).
int VK_reginfo_get_minimum_id(const REGISTRATION* registration, int32_t* minimum_id);
int VK_reginfo_set_minimum_id(REGISTRATION* registration, int32_t minimum_id);
// How the server hands out row ids: 1, one id per row, drawn from the
// registration's counter in the instance's shared segment. It is the only
// allocation this server has: a registration whose ids the server keeps
// reads 1, any other 0 (none); setting 1 on the former is accepted and
// changes nothing, setting 1 on the latter is -66, another value -88.
inline constexpr int32_t VK_REG_ROWID_ALLOCATION_SINGLE = 1;
int VK_reginfo_get_rowid_allocation(const REGISTRATION* registration, int32_t* allocation);
int VK_reginfo_set_rowid_allocation(REGISTRATION* registration, int32_t allocation);
int VK_reginfo_set_config_keyword(REGISTRATION* registration, const char* keyword);
int VK_reginfo_get_flags(const REGISTRATION* registration, int32_t* flags);

// Registers the record's table (the user's own): 0, -218 registered already.
int VK_registration_create(VK_CONNECTION* connection, const REGISTRATION* registration);
// Stores the record over the registration of the same id (read it first).
int VK_registration_alter(VK_CONNECTION* connection, const REGISTRATION* registration);
int VK_registration_delete(VK_CONNECTION* connection, const char* table);
// Every registration the user may see: 0 with *count records in *list
// (release with VK_registration_free_info_list).
int VK_registration_get_info_list(VK_CONNECTION* connection, REGISTRATION** list, int32_t* count);
void VK_registration_free_info_list(REGISTRATION* list, int32_t count);
