// Event log of the services over syslog(3), and the event sources in the
// key store.
//
// syslog keeps the ident pointer given to openlog, so the source text lives
// in a process-wide string that is set once, by the first event, and never
// changed again: later events keep that source whatever source they name.

#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "svrsys/eventlog.h"
#include "svrsys/keystore.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace ks = vak::keystore;

namespace {

std::mutex source_mutex;
std::string source_name;  // the ident handed to openlog; set once
bool source_open = false;

struct EventMessage {
  int id;
  const char* text;
};

// The messages of the event ids (the contents of the service's message file).
constexpr EventMessage kMessages[] = {
    {SERVICE_CREATED, "Service %1 created."},
    {SERVICE_DELETED, "Service %1 deleted."},
    {SERVICE_DELETE_FAILED, "Service %1 could not be deleted."},
    {SERVICE_STARTED, "Service %1 started."},
    {SERVICE_STOPPED, "Service %1 stopped."},
    {SERVICE_NO_DBA_PASSWORD, "No DBA password is registered for the service."},
    {SERVICE_FAILED, "Service %1 failed: %2"},
};

int priority_of(int event_type) {
  switch (event_type) {
    case VKS_EVENT_ERROR:
      return LOG_ERR;
    case VKS_EVENT_WARNING:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

void append_clean(std::string& out, const char* text) {
  if (text == nullptr) return;
  for (const char* p = text; *p != '\0'; ++p) out += (*p == '\n' || *p == '\r') ? ' ' : *p;
}

}  // namespace

namespace vak::eventlog {

std::string event_text(int event_id, const char* const strings[], int count) {
  // Built by appends: "[" + std::string inserts at the front, which GCC 12
  // at -O3 flags as an overlapping copy (-Wrestrict).
  std::string out = "[";
  out += std::to_string(event_id);
  out += ']';
  const char* message = nullptr;
  for (const EventMessage& m : kMessages) {
    if (m.id == event_id) message = m.text;
  }
  if (message == nullptr) {
    for (int i = 0; i < count; ++i) {
      out += ' ';
      append_clean(out, strings[i]);
    }
    return out;
  }
  out += ' ';
  for (const char* p = message; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '3') {
      const int index = p[1] - '1';
      if (index < count) append_clean(out, strings[index]);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string current_source() {
  std::lock_guard<std::mutex> guard(source_mutex);
  return source_name;
}

}  // namespace vak::eventlog

int VKS_RegisterEventLog(const char* service_name, const char* message_file) {
  if (service_name == nullptr || service_name[0] == '\0' || message_file == nullptr)
    return vak::VK_INVALID_POINTER;
  const ks::KeyRef key{ks::Area::eventlog, service_name};
  int failed_step = 0;  // 0 open/create, 1 TypesSupported, 2 EventMessageFile
  const int rc = ks::update_key(key, true, [&](std::vector<ks::Value>& values) {
    // The event kinds supported: error, warning and information, as a
    // four-byte little-endian number.
    failed_step = 1;
    const uint32_t types = VKS_EVENT_ERROR | VKS_EVENT_WARNING | VKS_EVENT_INFORMATION;
    std::string dword;
    for (int i = 0; i < 4; ++i) dword += static_cast<char>((types >> (8 * i)) & 0xff);
    ks::set_value(values, ks::Value{"TypesSupported", ks::ValueType::dword, dword});
    failed_step = 2;
    ks::set_value(values,
                  ks::Value{"EventMessageFile", ks::ValueType::expand_string,
                            std::string(message_file, std::char_traits<char>::length(message_file) + 1)});
    return 0;
  });
  if (rc == 0) return 0;
  switch (failed_step) {
    case 0: {
      std::string path = ks::key_path(key);
      VKS_message(vak::MsgLevel::kError, "Error opening/creating %s key (%d)\n",
                  path.empty() ? service_name : path.c_str(), rc);
      break;
    }
    case 1:
      VKS_message(vak::MsgLevel::kError, "Error setting TypesSupported value (%d)\n", rc);
      break;
    default:
      VKS_message(vak::MsgLevel::kError, "Error setting EventMessageFile value (%d)\n", rc);
      break;
  }
  return vak::VK_FAILURE;
}

int VKS_UnRegisterEventLog(const char* service_name) {
  std::vector<std::string> names;
  if (ks::list_keys(ks::Area::eventlog, names) != 0) {
    VKS_message(vak::MsgLevel::kError, "Error opening eventlog key\n");
    return vak::VK_FAILURE;
  }
  if (service_name == nullptr || ks::delete_key({ks::Area::eventlog, service_name}) != 0)
    return vak::VK_FAILURE;
  return 0;
}

void VKS_LogEvent(int event_type, int event_id, const char* source, const char* s1, const char* s2,
                  const char* s3) {
  const char* given[3] = {s1, s2, s3};
  const char* strings[3] = {};
  int count = 0;
  for (const char* s : given) {
    if (s != nullptr) strings[count++] = s;
  }
  {
    std::lock_guard<std::mutex> guard(source_mutex);
    if (!source_open) {
      if (source == nullptr || source[0] == '\0') return;  // no source: no event
      source_name = source;
      ::openlog(source_name.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
      source_open = true;
    }
  }
  const std::string text = vak::eventlog::event_text(event_id, strings, count);
  ::syslog(priority_of(event_type), "%s", text.c_str());
}
