// The catalogue's shared pieces of spatial reference rows and one-row
// queries.
#include "support/catalog_state.h"

#include "geometry/units.h"

namespace dbcatalog {

// Fills the numeric fields of a spatial reference and runs one-row text queries. set_origin copies
// the seven stored values and set_rounding derives the rounding fields from the units, so the
// units must be set first. first_text passes its parameters through bind_texts and leaves the
// statement, with any diagnostic, for the caller to free.
void set_origin(FgCoordRef* ref, const double (&origin)[7]) {
  ref->falsex = origin[0];
  ref->falsey = origin[1];
  ref->xyunits = origin[2];
  ref->falsez = origin[3];
  ref->zunits = origin[4];
  ref->falsem = origin[5];
  ref->munits = origin[6];
}

void set_rounding(FgCoordRef* ref) {
  // Each half is computed from the rounding step just stored, so the two calls of a pair cannot be
  // swapped.
  FgsCalcCRound(ref->xyunits, &ref->xyround);
  FgsCalcHalfSU(ref->xyround, &ref->xyhalf);
  FgsCalcCRound(ref->zunits, &ref->zround);
  FgsCalcHalfSU(ref->zround, &ref->zhalf);
  FgsCalcCRound(ref->munits, &ref->mround);
  FgsCalcHalfSU(ref->mround, &ref->mhalf);
}

// The strings' own buffers are bound with their terminator: a text of 5 characters is given a size
// of 6.
int bind_texts(db_cli* cli, std::initializer_list<const std::string*> texts) {
  for (const std::string* text : texts)
    if (const int r = db_cli_bind_by_pos(cli, SQL_C_CHAR, SQL_VARCHAR, text->size() + 1,
                                         const_cast<char*>(text->c_str()),
                                         static_cast<SQLLEN>(text->size() + 1), &cli->string_indicator);
        r != 0)
      return r;
  return 0;
}

int first_text(db_cli* cli, const char* sql, std::initializer_list<const std::string*> texts, char* out,
               SQLLEN size) {
  int r = db_cli_prepare(cli, sql);
  if (r == 0) r = bind_texts(cli, texts);
  if (r == 0) r = db_cli_define_by_pos(cli, SQL_C_CHAR, out, size, nullptr);
  if (r == 0) r = db_cli_execute_stmt(cli, 1);
  if (r == 0) r = db_cli_fetch(cli);
  return r;
}

}  // namespace dbcatalog
