// Locators: named, owned definitions kept in LOCATORS with their properties
// as METADATA rows, and the locators attached to registered tables (one
// "Locator ID" METADATA row of the table per attached locator; the
// registration carries flag 0x100 while at least one is attached).
//
// Only the locator's owner or the administrative user changes or deletes
// it (-25 for anyone else, nothing changed).
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "vakworker/server_handle.h"

// The object flags of a registration (VK_REG_...): base/flags.h.

// LocatorCreate (184): owner the connection's user, a new locator id and
// one new metadata id per property (-1 when a pool has none left).
// Committed; locator->locator_id and owner are set.
int locator_insert(server_handle* handle, LOCATOR* locator);
// LocatorAlter (183): name, category, type, description and properties of
// the locator of that id; the owner stays. Committed.
int locator_update(server_handle* handle, const LOCATOR* locator);
// LocatorDelete (185): the locator, its properties and its table links;
// the tables left without any locator lose flag 0x100. Committed.
int locator_delete(server_handle* handle, int32_t locator_id);

// LocatorGetInfo (186), LocatorGetInfoById (187): the record owns its
// property arrays (CH_free_locator_properties). LocatorGetInfoList (188):
// free the list with DB_locator_free_list.
int locator_get_info(server_handle* handle, const char* name, LOCATOR* out);
int locator_get_info_by_id(server_handle* handle, int32_t id, LOCATOR* out);
int locator_get_list(server_handle* handle, const char* condition, LOCATOR** list, int32_t* count);

// TableAddLocator (96): attaches the locator of the id, or (id 0) creates
// it first; sets flag 0x100. TableDeleteLocator (97): detaches it, clearing
// 0x100 when no locator is left (-272 when the table has none).
// TableGetLocator (98): the ids of the attached locators.
int table_add_locator(server_handle* handle, const char* table, LOCATOR* locator);
int table_delete_locator(server_handle* handle, const char* table, int32_t locator_id);
int table_get_locator(server_handle* handle, const char* table, std::vector<int32_t>* ids);
