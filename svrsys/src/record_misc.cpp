// Calendar arithmetic, raster helpers, string arrays and query-info reset.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// The year matters only for February: 1900 gives 28 and 2000 gives 29.
int VKS_days_in_month(int64_t year, int month) {
  static constexpr int kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return -1;
  return kMonthLength[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
}

int VKS_get_day_of_week(int month, int day, int year) {
  // Month keys of a day-of-week formula anchored so that the offsets below
  // give 0 for Sunday.
  static constexpr int kMonthKey[12] = {6, 2, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 1 || month > 12) return -1;
  const long long y = year;
  // The sum is taken in long long so that years near the int limit do not overflow. For 1 March
  // 2024 it is 2511, and the remainder 5 is Friday.
  const long long c = y + y / 4 - y / 100 + y / 400 - 6 + kMonthKey[month - 1] + day - 1;
  // The second remainder lifts a negative one into 0 to 6.
  int weekday = static_cast<int>(((c % 7) + 7) % 7);
  // The formula counts the leap day of the year from 1 January on; in
  // January and February of a leap year it has not happened yet.
  if (month <= 2 && is_leap(year)) weekday = weekday == 0 ? 6 : weekday - 1;
  return weekday;
}

int VKS_get_day_of_year(int month, int day, int year) {
  // February stands at 29 here, and a common year takes the extra day off after February. 1 March
  // is 1 + 31 + 29 = 61 in 2024 and 60 in 2023.
  static constexpr int kMonthLength[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return -1;
  int ordinal = day;
  for (int m = 0; m < month - 1; ++m) ordinal += kMonthLength[m];
  if (month > 2 && !is_leap(year)) --ordinal;
  return ordinal;
}

// The fraction shares tm_isdst as -1 minus the microseconds: 250000 is held as -250001. Values of
// -1 and above carry no fraction and read as 0.
int32_t VKS_date_microseconds(const VK_DATE& date) {
  const int32_t flag = date.tm_isdst;
  return flag <= -2 && flag >= -1000000 ? -1 - flag : 0;
}

void VKS_date_set_microseconds(VK_DATE* date, int32_t microseconds) {
  if (date == nullptr) return;
  // Zero and out-of-range values both store -1, which reads back as 0.
  date->tm_isdst = microseconds > 0 && microseconds < 1000000 ? -1 - microseconds : -1;
}

void VKS_rasconstraint_free(RASCONSTRAINT* record) {
  if (record == nullptr) return;
  // The band array is reached through the record, so it goes first.
  std::free(record->band_numbers);
  std::free(record);
}

int VKS_raster_present(const ROW_POINTERS* row) {
  if (row == nullptr || row->columns == nullptr || row->indicators == nullptr) return 0;
  for (int i = 0; i < row->column_count; ++i)
    if (row->columns[i].type == VK_RASTER && row->indicators[i] == VK_IND_VALUE) return 1;
  return 0;
}

int VKS_cell_size_equal(double a, double b, double reference) {
  // The negated comparisons also refuse NaN.
  if (!(a > 0.0) || !(b > 0.0)) return 0;
  if (a == b) return 1;
  // Keep about 13 significant digits of the larger of the cell size and the
  // reference magnitude (the extent the cells span).
  const double t = std::fabs(reference);
  double digits = 14.0;
  // With a = 30 and a reference of 500000, the magnitude's logarithm floors to 5, so digits is 8
  // and the sizes must differ by less than 1e-8. When both are below 1, the tolerance stays 1e-14.
  if (a >= 1.0) {
    const double magnitude = t >= 1.0 ? (a > t ? a : t) : a;
    digits = 13.0 - std::floor(std::log10(magnitude));
  } else if (t >= 1.0) {
    digits = 13.0 - std::floor(std::log10(t));
  }
  return std::fabs(a - b) < std::pow(10.0, -digits) ? 1 : 0;
}

// One block holds the pointers and then the strings, so a single free of the array releases
// everything. On failure the caller's pointer is left unchanged.
int VKS_allocate_string_array(char*** out, int32_t count, int32_t size) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  if (count < 1 || size < 1) return vak::VK_INVALID_PARAM_VALUE;
  const size_t n = static_cast<size_t>(count);
  const size_t slot = static_cast<size_t>(size);
  const size_t pointers = n * sizeof(char*);
  // Dividing instead of multiplying keeps the size check itself from overflowing.
  if (slot > (SIZE_MAX - pointers) / n) return vak::VK_FAILURE;
  auto* block = static_cast<char*>(std::calloc(1, pointers + n * slot));
  if (block == nullptr) return vak::VK_FAILURE;
  auto** array = reinterpret_cast<char**>(block);
  // With 8-byte pointers, count 3 and size 10 take 54 bytes, and the strings start at 24, 34 and
  // 44. The size includes each terminator.
  for (size_t i = 0; i < n; ++i) array[i] = block + pointers + i * slot;
  *out = array;
  return 0;
}

// Pointers are overwritten without being freed, so memory a used record owns must be released
// beforehand.
void VKS_initialize_queryinfo(VK_QUERYINFO* info) {
  if (info == nullptr) return;
  info->num_columns = 0;
  info->columns = nullptr;
  info->construct.num_tables = 0;
  info->construct.tables = nullptr;
  info->construct.where_clause = nullptr;
  info->query_type = 4;
  info->by_clause = nullptr;
  info->num_hints = 0;
  info->hints = nullptr;
  info->logfile_name = nullptr;
  info->further_value = 0;
}
