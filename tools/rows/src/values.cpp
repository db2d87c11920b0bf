// Values of the table layer: conversion between column types.
#include <cmath>

#include "rows/table.h"

namespace {

// One range test serves for four types, so the codes from TBL_SMALLINT to TBL_DOUBLE must stay
// consecutive, with no other type between them.
bool numeric(int type) { return type >= TBL_SMALLINT && type <= TBL_DOUBLE; }

}  // namespace

// A non-numeric type gives 0.0 with *ok set to 0, so only ok tells it from a real zero; ok may be
// null. The null indicator is not looked at.
double Table_Value_AsDouble(const TableValue& value, int* ok) {
  int good = 1;
  double number = 0.0;
  switch (value.type) {
    case TBL_SMALLINT:
      number = value.small;
      break;
    case TBL_INTEGER:
      number = value.integer;
      break;
    case TBL_FLOAT:
      number = value.flt;
      break;
    case TBL_DOUBLE:
      number = value.dbl;
      break;
    default:
      good = 0;
      break;
  }
  if (ok != nullptr) *ok = good;
  return number;
}

void Table_Blob_Free(TableBlob* blob) {
  if (blob == nullptr) return;
  blob->bytes.clear();
  blob->bytes.shrink_to_fit();
}

void Table_Value_Clear(TableValue* value) {
  if (value == nullptr) return;
  *value = TableValue{};
}

// out is reset before in is read, so the two must be different objects. After a refusal out keeps
// the target type, the input's null indicator and a default value.
int Table_Value_Convert(const ColDef& target, TableValue* out, const TableValue& in) {
  if (out == nullptr) return TBL_InvalidPointer;
  *out = TableValue{};
  out->type = target.type;
  out->null_ind = in.null_ind;
  if (in.type == target.type) {
    *out = in;
    return TBL_Success;
  }
  if (numeric(target.type)) {
    int ok = 0;
    double number = Table_Value_AsDouble(in, &ok);
    if (ok == 0) return TBL_ValueEncodeFailure;
    // Comparisons written so that NaN overflows too.
    switch (target.type) {
      case TBL_SMALLINT:
        // The range is tested before the fraction is dropped: 12.9 is stored as 12, but 32767.4 is
        // refused although it would truncate to 32767.
        if (!(number >= -32768.0 && number <= 32767.0)) return TBL_ValueOverflow;
        out->small = static_cast<std::int16_t>(std::trunc(number));
        return TBL_Success;
      case TBL_INTEGER:
        if (!(number >= -2147483648.0 && number <= 2147483647.0)) return TBL_ValueOverflow;
        out->integer = static_cast<std::int32_t>(std::trunc(number));
        return TBL_Success;
      case TBL_FLOAT:
        if (!(number >= -3.4028234663852886e38 && number <= 3.4028234663852886e38)) return TBL_ValueOverflow;
        // A non-zero value the float cannot hold (it would become 0).
        if (number != 0 && static_cast<float>(number) == 0) return TBL_ValueOverflow;
        out->flt = static_cast<float>(number);
        return TBL_Success;
      default:
        out->dbl = number;
        return TBL_Success;
    }
  }
  // A known type that numbers do not convert to is told apart from a type code not handled here at
  // all.
  if (target.type == TBL_STRING || target.type == TBL_BLOB || target.type == TBL_DATE ||
      target.type == TBL_LOGICAL)
    return TBL_ValueColumnNotSame;
  return TBL_UnsupportedType;
}
