// Deleting METADATA rows by id lists and by queries; shared by the metadata
// and locator writers, not exported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct db_connection;

namespace dbcatalog {

// Deletes the rows of the ids through delete_metadata, ten ids per call
// (unused places -1). Commits at the end when `commit` is set. 0 or the
// first refusal.
int delete_metadata_ids(db_connection* connection, const std::vector<int32_t>& ids, bool commit);

// Runs the query (its text parameters bound in order), collects the ids of
// its first column and deletes their rows as above. 0; -51; a refusal.
int delete_selected_metadata(db_connection* connection, const std::string& sql,
                             const std::vector<std::string>& texts, bool commit);

// The body of a client's condition (db_where_body): "" for none. -42 when
// it is more than one statement.
int condition_body(const char* condition, std::string* body);

}  // namespace dbcatalog
