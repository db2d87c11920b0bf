// The instance's event log: events of the services go to syslog(3) with the
// event source (the service name) as the ident; the kind of an event picks
// the priority (error: LOG_ERR, warning: LOG_WARNING, information:
// LOG_INFO). An event source is also recorded in the key store (see
// keystore.h) with the kinds it reports and its message file.
#pragma once

#include <string>

// Event kinds, numbered as stored event records and their readers number them.
inline constexpr int VKS_EVENT_ERROR = 1;
inline constexpr int VKS_EVENT_WARNING = 2;
inline constexpr int VKS_EVENT_INFORMATION = 4;

enum SERVICE_EVENT_ID {
  SERVICE_CREATED = 100,
  SERVICE_DELETED = 101,
  SERVICE_DELETE_FAILED = 102,
  SERVICE_STARTED = 105,
  SERVICE_STOPPED = 108,
  SERVICE_NO_DBA_PASSWORD = 109,
  SERVICE_FAILED = 110,
};

// Records the event source of a service: "TypesSupported" = 7 and
// "EventMessageFile" = the message file. 0; -65 for a null or empty name or
// a null path (nothing touched); -1 after a message.
int VKS_RegisterEventLog(const char* service_name, const char* message_file);

// Removes the event source of a service. 0, or -1 (with "Error opening
// eventlog key" when the sources' folder cannot be opened).
int VKS_UnRegisterEventLog(const char* service_name);

// Reports one event with the strings that are not null (at most three). The
// first call of the process fixes the source (the syslog ident) for every
// later event of the process. Strings reach syslog as data, never as a
// format.
void VKS_LogEvent(int event_type, int event_id, const char* source, const char* s1, const char* s2,
                  const char* s3);

namespace vak::eventlog {

// The text of an event as it is logged: "[<id>] " and the event's message
// with its strings put in place of %1, %2 and %3 (a string that is missing
// shows as nothing). An unknown id gives "[<id>]" and the strings joined by
// blanks. Line ends in the strings become blanks.
std::string event_text(int event_id, const char* const strings[], int count);

// The source fixed by the first event of the process ("" before it).
std::string current_source();

}  // namespace vak::eventlog
