// Date and time values between the call-level interface's structures and
// the calendar record (VK_DATE) in which the system carries dates.
#pragma once

#include <cstdint>
#include <string>

#include <sql.h>
#include <sqlext.h>

#include "base/records.h"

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

// Seconds since the epoch of a TIMESTAMP value read as local time.
int32_t db_timestamp_to_seconds(const SQL_TIMESTAMP_STRUCT& ts);
// The TIMESTAMP value of local-time seconds since the epoch, fraction 0.
SQL_TIMESTAMP_STRUCT db_seconds_to_timestamp(int64_t seconds);

// The time zone the database sessions run in: the process's own (TZ, else
// the system's zone), so that dates and times read and written by the
// server mean what the process's local time means. Only a zone name of
// letters, digits and "/_+-:" is taken; anything else gives "UTC".
std::string db_session_time_zone();
