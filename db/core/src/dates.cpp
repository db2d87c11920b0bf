// Conversions between the CLI's date structures and the calendar record,
// and the time zone of the database sessions.
#include "dbcore/dates.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <sql.h>
#include <sqlext.h>

#include "svrsys/record_helpers.h"

namespace {

void set_date(VK_DATE* tm, int year, int month, int day) {
  tm->tm_year = year - 1900;
  tm->tm_mon = month - 1;
  tm->tm_mday = day;
  tm->tm_isdst = -1;
  tm->tm_wday = VKS_get_day_of_week(month, day, year);
  // The record is the runtime library's calendar record, whose day of the
  // year counts January 1 as 0; the helper counts it as 1.
  tm->tm_yday = VKS_get_day_of_year(month, day, year) - 1;
}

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
    ts->fraction = static_cast<SQLUINTEGER>(VKS_date_microseconds(*tm)) * 1000;
  }
}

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
  const std::string target = std::filesystem::read_symlink("/etc/localtime", ec).string();
  if (const auto at = target.find("zoneinfo/"); !ec && at != std::string::npos) {
    zone = target.substr(at + 9);
    if (plain_zone(zone)) return zone;
  }
  return "UTC";
}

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

SQL_TIMESTAMP_STRUCT db_seconds_to_timestamp(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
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
