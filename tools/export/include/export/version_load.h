// Versioned loads: the version and state a load writes into, and the move
// of the version onto the state the load filled.
//
// Choosing the state (S_vakimp_setupVersion):
//   - The version is looked up by name. A load that adds rows (create,
//     append, update_else_insert) may write only when the version holds no
//     lock and the user may move it: a public version, or one the user
//     owns (a protected or private version of another owner is -25).
//   - The version's state must belong to the user (-25).
//   - An open state is written as it is. A closed state gets an open child
//     state for the load (new_state 1), for every operation: delete and
//     update on an open state work in it without the version's write
//     checks, on a closed one they are checked and take a child as loads do.
//
// After a load that opened a child state (VKS_vakimp_updateVersionLoad):
// the child is closed and the version moved onto it. When the version was
// moved by someone else meanwhile, the rows stay in the child state and a
// new version "<name>_<state>" (protected, "Created by vakload") is made
// on it; its name is kept in h->version_created and printed.
//
// The callers' rules (refusals with their texts) are gathered in
// VKX_version_rule: init never writes into a version; append with a
// version needs a multiversion table (an unregistered one is made so);
// a multiversion table needs a version for append and the key
// operations; update_else_insert with a version needs a multiversion
// table; a server without versions refuses them all.
#pragma once

#include <cstdint>
#include <string>

#include "export/vakxfile.h"

// The description of a version made after the version moved meanwhile.
inline constexpr const char* VKX_CREATED_VERSION_DESCRIPTION = "Created by vakload";

// The version and state calls of the target checks (export/target.h):
// VK_vakxfile_use_version and VK_vakxfile_use_state.

// Prepares a versioned load for `operation` (1 to 7): *state the state the
// streams work in, *new_state 1 when a child state was opened (then also
// h->new_state_id); h->version keeps the version's record. 0; -66 (empty
// name); -174 (the version moved between the look-ups); the version and
// state statuses.
int S_vakimp_setupVersion(vakxfile* h, const char* version, int operation, int* state, int* new_state);

// Closes the load's child state and moves the version onto it (or names it
// by a new version, see above): 0, or the status of the move when neither
// worked. 0 at once when the load opened no child state.
int VKS_vakimp_updateVersionLoad(vakxfile* h);

// The callers' rules, checked before anything changes. What the caller
// knows: the operation, whether a version name was given, whether the
// server knows versions (the registration look-up did not give -88),
// whether the table is registered and whether it is multiversion. The
// result: 0 go on; 1 go on after making the table multiversion (append
// with a version into an unregistered table); -1 refused. *message gets
// the refusal's line, or for 1 the line announcing the change; else empty.
//
//   init with a version, or into a multiversion table:
//       "INIT operation on VAK versioned table is not allowed.\n"
//   a version on a server without versions:
//       "This VAK server does not support versioned table.\n"
//   append with a version into a registered table that is not multiversion:
//       "Abort APPEND operation, target layer is not version enabled.\n"
//   append without a version into a multiversion table:
//       "Appending to VAK versioned table, version name must be specified.\n"
//   update_else_insert with a version into a table that is not multiversion:
//       "Abort UPADTE_ELSE_INSERT operation, target table is not version enabled.\n"
//   delete, update, update_else_insert without a version into a multiversion table:
//       "<operation> operation VAK versioned table, version name must be specified.\n"
struct VKX_VERSION_FACTS {
  int operation;
  int has_version;
  int server_versions;  // 0: the server knows no versions (-88)
  int registered;
  int multiversion;
};
int VKX_version_rule(const VKX_VERSION_FACTS& facts, std::string* message);
