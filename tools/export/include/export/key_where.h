// The where clause that finds the target rows of one export record by its
// key columns (delete, update, update_else_insert).
//
// One condition per key column, in the order the keys were given, joined by
// " AND ":
//   NULL value            name IS NULL
//   SMALLINT, INTEGER     name = 42
//   FLOAT, DOUBLE         name = '3.7'
//   STRING                name = 'it''s'            (every quote doubled)
//   DATE                  name = TIMESTAMP '2024-02-29 13:05:09'
//
// FLOAT and DOUBLE values are written with the fewest digits that read back
// as the same binary value, quoted: the database reads an untyped quoted
// literal as a value of the column's own type, so 3.7 equals a REAL 3.7, a
// DOUBLE 3.7 and a DECIMAL 3.70 alike (a bare 3.7 is a numeric that never
// equals a REAL 3.7, a typed REAL literal is compared with a DECIMAL column
// in double precision and misses, and a value cut to the column's decimal
// digits would hit other rows). NaN and the infinities are written as the
// database spells them. A DATE keeps its time of day to the second.
//
// The quote doubling is safe because every database session runs with
// standard_conforming_strings on (a backslash is then an ordinary
// character). A name is taken only when it is a plain identifier (letters,
// digits, '_', '$', not beginning with a digit): an export file's column
// names cannot add SQL of their own.
#pragma once

#include <cstdint>
#include <string>

#include "base/records.h"
#include "export/vakxfile.h"

// One key condition into *text: 0; -65 (a missing argument or value); -66
// (a name that is no plain identifier); -53 (a type outside 1 to 9); -1 (a
// BLOB, SHAPE or RASTER key, which cannot be compared).
int S_vakimp_keyCondition(const char* name, const COLUMN_DEF* column, const void* value, int16_t indicator,
                          std::string* text);

// The where clause of the handle's current record into *where (empty when
// the handle has no key columns): 0, -65, or the first failing condition's
// status (*where is then empty). The name of a key is the column part of
// its qualified target name (h->key_qualified), else the file column's own
// name; the value and indicator are those of its file column
// (h->key_positions[i]).
int S_vakimp_buildKeyWhere(const vakxfile* h, std::string* where);
