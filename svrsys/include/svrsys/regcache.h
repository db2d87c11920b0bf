// The registration cache of the instance's shared segment: a copy of every
// table registration, slot n - 1 for registration id n, the cached slots
// linked in ascending id order, and the next row id of each registration
// whose row ids the server keeps.
//
// Lock order (one everywhere): the reader/writer guard first, then mutex 4
// (rowid). Every write of a slot (set, clear, touch, operate) holds the guard
// as writer and mutex 4; the row-id range operations hold mutex 4 alone, which
// is enough to read a slot and is the one lock of the next row id. No
// operation waits for the guard while it holds mutex 4.
//
// Names are kept in the native code page; the database name, table name,
// row-id column and view name are folded to lower case (the DBMS folds
// unquoted names). Records leave with their names converted to the peer's
// code page when the handle's code-page record asks for conversion.
//
// Results: 0; -219 an id outside 1..REGISTRATIONS (or, for the row-id and
// operate operations, a slot that holds no registration); -220 not found;
// -114 row ids not kept by the server; -12 no memory; -65 a null pointer;
// -66 a negative count; -1 a guard or mutex that cannot be taken.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "svrsys/shm.h"

struct VKS_BITMAP;

// callback(user data, copy of the registration, copy of its next row id):
// 0 accepts the edits; any other answer is returned with nothing written.
using SM_REGISTRATION_OPERATE_CALLBACK = int (*)(void* user_data, REGISTRATION* registration,
                                                 int32_t* next_rowid);
// callback(user data, registration): the first row id to hand out, or a
// negative status.
using SM_ROWID_SEED_CALLBACK = int32_t (*)(void* user_data, const REGISTRATION* registration);

int SM_shared_registration_get(SM_MASTER* master, int32_t id, REGISTRATION* out);
int SM_shared_registration_set(SM_MASTER* master, int32_t id, const REGISTRATION* registration);
int SM_shared_registration_clear(SM_MASTER* master, int32_t id);
// A new last-modified time for a cached registration (nothing for a slot that
// holds none).
int SM_shared_registration_touch(SM_MASTER* master, int32_t id);
// The last-modified time; 0 when not cached or the guard fails; -219.
int32_t SM_registration_time_last_modified(SM_MASTER* master, int32_t id);
int SM_shared_registration_operate(SM_MASTER* master, int32_t id, SM_REGISTRATION_OPERATE_CALLBACK callback,
                                   void* user_data);

// Hands out `count` row ids [first, first + count), seeding the next row id
// once through the callback (count 0 only seeds).
int SM_registration_get_rowid_range(SM_MASTER* master, int32_t id, int32_t count,
                                    SM_ROWID_SEED_CALLBACK callback, void* user_data, int32_t* first_id,
                                    int32_t* out_count);
// Gives the last range handed out back (when first + count is the next row id).
int SM_registration_return_rowid_range(SM_MASTER* master, int32_t id, int32_t first_id, int32_t count);

// The cached registrations in id order (with a bitmap only ids whose bit
// id - 1 is set) in a block of count + 1 records from VKS_buffer_alloc, which
// the caller frees with VKS_buffer_free and (count + 1) * sizeof(REGISTRATION).
// Nothing to copy: count 0 and a null list.
int SM_registration_get_list(SM_MASTER* master, const VKS_BITMAP* ids, REGISTRATION** list, int32_t* count);
// The same over the registrations whose object flags hold every bit of the
// mask (all non-zero) or none of them (all 0).
int SM_registration_get_masked_list(SM_MASTER* master, int32_t mask, int all, REGISTRATION** list,
                                    int32_t* count);
// The first cached registration in id order with these names (folded as
// stored); an empty owner matches any owner.
int SM_registration_find(SM_MASTER* master, const char* database, const char* owner, const char* table,
                         REGISTRATION* out);
