// Date and time values between the call-level interface's structures and
// the calendar record (VK_DATE) in which the system carries dates.
#pragma once

#include <cstdint>
#include <string>

#include <sql.h>
#include <sqlext.h>

#include "base/records.h"
#include "dbcore/errors.h"

// C types of the CLI's date values (SQL_C_DATE, SQL_C_TIME, SQL_C_TIMESTAMP).
inline constexpr int DB_C_DATE = 9;
inline constexpr int DB_C_TIME = 10;
inline constexpr int DB_C_TIMESTAMP = 11;

// Fills the calendar record from a CLI value of the C type (a DATE, TIME or,
// for any other type, TIMESTAMP structure). The record is cleared first.
// DATE: the date at 00:00:00. TIME: the time of day, date fields 0, week and
// year days 0. TIMESTAMP: date and time, its microseconds in the daylight
// flag (VKS_date_microseconds), else -1 (unknown) as for the others; for dates the day of the week (0 Sunday)
// and the day of the year (0 for January 1, as the runtime library counts it) are set.
void db_odbc_to_tm(const void* value, VK_DATE* tm, int c_type);

// Writes the calendar record into a CLI value of the C type: DATE the date,
// TIME the time of day, anything else all six fields and the microseconds
// the record carries as the fraction.
void db_tm_to_odbc(const VK_DATE* tm, void* value, int c_type);

// The years a date value carries between the client and the database: the
// calendar record, the CLI's structures and the dBASE and INFO forms all
// hold them, and none of them a year outside.
inline constexpr int DB_FIRST_YEAR = 1;
inline constexpr int DB_LAST_YEAR = 9999;

// The TIMESTAMP value a client's calendar record writes: month 0 to 11, a
// day of that month, hour 0 to 23, minute 0 to 59, second 0 to 60, and
// microseconds (VKS_date_microseconds). 24:00:00 (no fraction) is midnight
// of the next day and a second 60 the first second of the next minute, as
// the database reads them, so that a date column and a timestamp column
// take the same day. False, *ts unchanged, for any other record or one
// whose date (carried so) falls outside DB_FIRST_YEAR to DB_LAST_YEAR:
// never a changed value.
bool db_tm_to_timestamp(const VK_DATE& tm, SQL_TIMESTAMP_STRUCT* ts);
// Whether a DATE (c type DB_C_DATE) or TIMESTAMP value read from the CLI
// lies within DB_FIRST_YEAR to DB_LAST_YEAR (a TIME value always does).
bool db_odbc_date_in_range(const void* value, int c_type);
// The record's fields as a text for a message ("10000-01-01 00:00:00"),
// whatever their values.
std::string db_tm_text(const VK_DATE& tm);

// A date the road cannot carry as a diagnostic: code -51, SQLSTATE 22008,
// a message naming the column and the value.
db_diag db_date_out_of_range(const std::string& column, const std::string& value);
// A record's date that db_tm_to_timestamp refuses, as a diagnostic of the
// same form whose message tells why: a year outside the road's, a month
// other than 1 to 12, a day its month does not have (30 February), or no
// time of day.
db_diag db_date_refused(const std::string& column, const VK_DATE& tm);
// The diagnostic of the database's date refusal (the extension's guard:
// `column "d" holds 10000-01-01, outside the years 1 to 9999`) in the form
// of db_date_out_of_range; any other diagnostic unchanged.
db_diag db_date_refusal_of(const db_diag& diag);

// Seconds since the epoch of a TIMESTAMP value read as local time.
int32_t db_timestamp_to_seconds(const SQL_TIMESTAMP_STRUCT& ts);
// The TIMESTAMP value of local-time seconds since the epoch, fraction 0.
SQL_TIMESTAMP_STRUCT db_seconds_to_timestamp(int64_t seconds);

// The time zone the database sessions run in: the process's own (TZ, else
// the system's zone), so that dates and times read and written by the
// server mean what the process's local time means. Only a zone name of
// letters, digits and "/_+-:" is taken; anything else gives "UTC".
std::string db_session_time_zone();
