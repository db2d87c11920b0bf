// Conversions between the CLI's date structures and the calendar record,
// and the time zone of the database sessions.
#include "dbcore/dates.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <sql.h>
#include <sqlext.h>

#include "dbcore/record_text.h"
#include "dbcore/sqlstates.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

// Takes calendar values, with the year in full and the month from 1, and stores them the way the
// record counts: 2024-03-01 becomes tm_year 124, tm_mon 2 and tm_yday 60. The hour, minute and
// second are left alone, so a caller clears the record first.
void set_date(VK_DATE* tm, int year, int month, int day) {
  tm->tm_year = year - 1900;
  tm->tm_mon = month - 1;
  tm->tm_mday = day;
  // A negative value means it is unknown whether daylight saving time applies, which leaves the
  // choice to mktime.
  tm->tm_isdst = -1;
  tm->tm_wday = VKS_get_day_of_week(month, day, year);
  // The record is the runtime library's calendar record, whose day of the
  // year counts January 1 as 0; the helper counts it as 1.
  tm->tm_yday = VKS_get_day_of_year(month, day, year) - 1;
}

// db_date_refusal_of passes this text to db_guard_refusal_parts to take a message apart, so it
// must match the wording of the messages it is to recognise.
constexpr std::string_view kOutside = ", outside the years ";

// Accepts 1 to 64 characters from a fixed set without blanks, quotes or commas. America/New_York
// and UTC+3 pass; a rule such as EST5EDT,M3.2.0 fails at the comma.
bool plain_zone(std::string_view zone) {
  if (zone.empty() || zone.size() > 64) return false;
  for (const char ch : zone) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                    ch == '/' || ch == '_' || ch == '+' || ch == '-' || ch == ':';
    if (!ok) return false;
  }
  return zone.find("..") == std::string_view::npos;
}

}  // namespace

// c_type says which structure value points to; whatever is neither DB_C_DATE nor DB_C_TIME is read
// as a timestamp. Because the record is cleared first, a plain date comes out as midnight.
void db_odbc_to_tm(const void* value, VK_DATE* tm, int c_type) {
  *tm = VK_DATE{};
  if (c_type == DB_C_DATE) {
    const auto* d = static_cast<const SQL_DATE_STRUCT*>(value);
    set_date(tm, d->year, d->month, d->day);
  } else if (c_type == DB_C_TIME) {
    const auto* t = static_cast<const SQL_TIME_STRUCT*>(value);
    tm->tm_hour = t->hour;
    tm->tm_min = t->minute;
    tm->tm_sec = t->second;
    // A time alone leaves the date fields at zero. Day 0 is no valid day, so db_tm_to_timestamp
    // refuses such a record.
    tm->tm_isdst = -1;
  } else {
    const auto* ts = static_cast<const SQL_TIMESTAMP_STRUCT*>(value);
    set_date(tm, ts->year, ts->month, ts->day);
    tm->tm_hour = ts->hour;
    tm->tm_min = ts->minute;
    tm->tm_sec = ts->second;
    // The driver gives nanoseconds; the database keeps microseconds.
    VKS_date_set_microseconds(tm, static_cast<int32_t>(ts->fraction / 1000));
  }
}

// The reverse of db_odbc_to_tm, with the same choice by c_type. Fields are narrowed to 16 bits
// without a test, so the record must already hold a valid value; db_tm_to_timestamp is the variant
// that tests.
void db_tm_to_odbc(const VK_DATE* tm, void* value, int c_type) {
  if (c_type == DB_C_DATE) {
    auto* d = static_cast<SQL_DATE_STRUCT*>(value);
    d->year = static_cast<SQLSMALLINT>(tm->tm_year + 1900);
    d->month = static_cast<SQLUSMALLINT>(tm->tm_mon + 1);
    d->day = static_cast<SQLUSMALLINT>(tm->tm_mday);
  } else if (c_type == DB_C_TIME) {
    auto* t = static_cast<SQL_TIME_STRUCT*>(value);
    t->hour = static_cast<SQLUSMALLINT>(tm->tm_hour);
    t->minute = static_cast<SQLUSMALLINT>(tm->tm_min);
    t->second = static_cast<SQLUSMALLINT>(tm->tm_sec);
  } else {
    auto* ts = static_cast<SQL_TIMESTAMP_STRUCT*>(value);
    ts->year = static_cast<SQLSMALLINT>(tm->tm_year + 1900);
    ts->month = static_cast<SQLUSMALLINT>(tm->tm_mon + 1);
    ts->day = static_cast<SQLUSMALLINT>(tm->tm_mday);
    ts->hour = static_cast<SQLUSMALLINT>(tm->tm_hour);
    ts->minute = static_cast<SQLUSMALLINT>(tm->tm_min);
    ts->second = static_cast<SQLUSMALLINT>(tm->tm_sec);
    // Back from microseconds to the nanoseconds of the CLI: 250000 becomes 250000000.
    ts->fraction = static_cast<SQLUINTEGER>(VKS_date_microseconds(*tm)) * 1000;
  }
}

// Returns false for a record that is no valid moment, and then leaves *ts untouched. Hour 24 and
// second 60 are accepted and carried over, so the structure holds only hours 0 to 23 and seconds 0
// to 59.
bool db_tm_to_timestamp(const VK_DATE& tm, SQL_TIMESTAMP_STRUCT* ts) {
  // Every field is tested before any arithmetic: a record's field may hold
  // any 32-bit value.
  int64_t year = int64_t{tm.tm_year} + 1900;
  if (year < DB_FIRST_YEAR || year > DB_LAST_YEAR || tm.tm_mon < 0 || tm.tm_mon > 11) return false;
  int month = tm.tm_mon + 1;
  int day = tm.tm_mday;
  // The month was tested above, so VKS_days_in_month is only asked about months 1 to 12.
  if (day < 1 || day > VKS_days_in_month(year, month)) return false;
  const int32_t microseconds = VKS_date_microseconds(tm);
  if (tm.tm_hour < 0 || tm.tm_hour > 24 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 60)
    return false;
  // 24:00:00 is taken as the end of the day; anything later, such as 24:00:01, is refused.
  if (tm.tm_hour == 24 && (tm.tm_min != 0 || tm.tm_sec != 0 || microseconds != 0)) return false;
  // Counting in seconds of the day resolves second 60 without a special case: 10:15:60 is 36960,
  // which splits into 10:16:00 below.
  int seconds = (tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec;
  // The largest possible count is 86400, from 24:00:00 or 23:59:60, so at most one day is carried.
  // From December 31 the day, month and year all roll over, which is why the year is tested again.
  if (seconds >= 24 * 60 * 60) {
    seconds -= 24 * 60 * 60;
    if (++day > VKS_days_in_month(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
    if (year > DB_LAST_YEAR) return false;
  }
  ts->year = static_cast<SQLSMALLINT>(year);
  ts->month = static_cast<SQLUSMALLINT>(month);
  ts->day = static_cast<SQLUSMALLINT>(day);
  ts->hour = static_cast<SQLUSMALLINT>(seconds / 3600);
  ts->minute = static_cast<SQLUSMALLINT>(seconds / 60 % 60);
  ts->second = static_cast<SQLUSMALLINT>(seconds % 60);
  ts->fraction = static_cast<SQLUINTEGER>(microseconds) * 1000;
  return true;
}

// Tests the year only; a time has none and passes. As in db_odbc_to_tm, other types are read as
// timestamps.
bool db_odbc_date_in_range(const void* value, int c_type) {
  if (c_type == DB_C_TIME) return true;
  const int year = c_type == DB_C_DATE ? static_cast<const SQL_DATE_STRUCT*>(value)->year
                                       : static_cast<const SQL_TIMESTAMP_STRUCT*>(value)->year;
  return year >= DB_FIRST_YEAR && year <= DB_LAST_YEAR;
}

// Must print invalid records too, since refusal messages quote them. Year and month are widened
// before the addition so that extreme values cannot overflow.
std::string db_tm_text(const VK_DATE& tm) {
  std::string text =
      vak::format("%04lld-%02lld-%02d %02d:%02d:%02d", static_cast<long long>(tm.tm_year) + 1900,
                  static_cast<long long>(tm.tm_mon) + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (const int32_t microseconds = VKS_date_microseconds(tm); microseconds != 0)
    text += vak::format(".%06d", microseconds);
  return text;
}

// The value comes as text because db_date_refusal_of has no record, only a message. snprintf cuts
// a long message to the buffer and still terminates it.
db_diag db_date_out_of_range(const std::string& column, const std::string& value) {
  db_diag d;
  d.code = vak::VK_DBMS_ERROR;
  std::snprintf(d.sqlstate, sizeof d.sqlstate, "%s", sqlstate::kDatetimeFieldOverflow);
  std::snprintf(d.message, sizeof d.message,
                "The value of column \"%s\" is %s, not a date of the years %d to %d", column.c_str(),
                value.c_str(), DB_FIRST_YEAR, DB_LAST_YEAR);
  return d;
}

// Repeats the tests of db_tm_to_timestamp in the same order to name the one that failed, so the
// two must change together. 2023-02-30 is explained with "2023-02 has the days 1 to 28".
db_diag db_date_refused(const std::string& column, const VK_DATE& tm) {
  db_diag d = db_date_out_of_range(column, db_tm_text(tm));
  const int64_t year = int64_t{tm.tm_year} + 1900;
  if (year < DB_FIRST_YEAR || year > DB_LAST_YEAR) return d;
  std::string reason;
  if (tm.tm_mon < 0 || tm.tm_mon > 11) {
    reason = "not a date: a year has the months 1 to 12";
  } else if (const int days = VKS_days_in_month(year, tm.tm_mon + 1); tm.tm_mday < 1 || tm.tm_mday > days) {
    reason = vak::format("not a date: %04lld-%02d has the days 1 to %d", static_cast<long long>(year),
                         tm.tm_mon + 1, days);
  } else if (tm.tm_hour < 0 || tm.tm_hour > 24 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 ||
             tm.tm_sec > 60 ||
             (tm.tm_hour == 24 && (tm.tm_min != 0 || tm.tm_sec != 0 || VKS_date_microseconds(tm) != 0))) {
    reason = "not a time of day (00:00:00 to 23:59:60, or 24:00:00)";
  } else {
    return d;  // a time that carries the date past the last year
  }
  // Only the message is replaced; code and SQLSTATE stay as db_date_out_of_range set them.
  std::snprintf(d.message, sizeof d.message, "The value of column \"%s\" is %s, %s", column.c_str(),
                db_tm_text(tm).c_str(), reason.c_str());
  return d;
}

// Rewords a datetime overflow diagnostic so that it reads like db_date_out_of_range. One with
// another SQLSTATE, or a message that cannot be taken apart, is returned unchanged.
db_diag db_date_refusal_of(const db_diag& diag) {
  if (std::strcmp(diag.sqlstate, sqlstate::kDatetimeFieldOverflow) != 0) return diag;
  std::string column;
  std::string_view value;
  if (!db_guard_refusal_parts(diag.message, kOutside, &column, &value)) return diag;
  db_diag refusal = db_date_out_of_range(column, std::string(value));
  // The native error number exists only in the incoming diagnostic, so it is carried over.
  refusal.native = diag.native;
  return refusal;
}

// A source that is absent or whose name fails plain_zone is passed over for the next one, and UTC
// is the last resort.
std::string db_session_time_zone() {
  // TZ names a zone (":" in front means a zone file); the system's zone is
  // in /etc/timezone or the target of /etc/localtime.
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    std::string_view zone = tz;
    if (!zone.empty() && zone.front() == ':') zone.remove_prefix(1);
    if (plain_zone(zone)) return std::string(zone);
  }
  std::string zone;
  if (std::ifstream in("/etc/timezone"); in && std::getline(in, zone) && plain_zone(zone)) return zone;
  std::error_code ec;
  // With the error code argument, a missing or ordinary file gives an error in ec instead of an
  // exception.
  const std::string target = std::filesystem::read_symlink("/etc/localtime", ec).string();
  if (const auto at = target.find("zoneinfo/"); !ec && at != std::string::npos) {
    // 9 is the length of "zoneinfo/", so /usr/share/zoneinfo/Europe/Paris yields Europe/Paris.
    zone = target.substr(at + 9);
    if (plain_zone(zone)) return zone;
  }
  return "UTC";
}

// Reads the timestamp as local time of the process and drops the fraction. mktime returns -1 when
// it cannot represent the time.
int32_t db_timestamp_to_seconds(const SQL_TIMESTAMP_STRUCT& ts) {
  std::tm tm{};
  tm.tm_year = ts.year - 1900;
  tm.tm_mon = ts.month - 1;
  tm.tm_mday = ts.day;
  tm.tm_hour = ts.hour;
  tm.tm_min = ts.minute;
  tm.tm_sec = ts.second;
  tm.tm_isdst = -1;
  return static_cast<int32_t>(std::mktime(&tm));
}

// The counterpart of db_timestamp_to_seconds, also in the process's local time, so both need the
// same zone setting to agree. The fraction is always 0.
SQL_TIMESTAMP_STRUCT db_seconds_to_timestamp(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // localtime_r fills the caller's own structure, where localtime would use storage shared between
  // threads.
  localtime_r(&t, &tm);
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(tm.tm_year + 1900);
  ts.month = static_cast<SQLUSMALLINT>(tm.tm_mon + 1);
  ts.day = static_cast<SQLUSMALLINT>(tm.tm_mday);
  ts.hour = static_cast<SQLUSMALLINT>(tm.tm_hour);
  ts.minute = static_cast<SQLUSMALLINT>(tm.tm_min);
  ts.second = static_cast<SQLUSMALLINT>(tm.tm_sec);
  return ts;
}
