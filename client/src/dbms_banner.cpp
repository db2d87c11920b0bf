// The DBMS a tool's banner names (see dbms_banner.h).
#include "client/dbms_banner.h"

#include "client/stream.h"
#include "session.h"
#include "svrsys/status.h"

namespace vak::client {

std::string banner_release(const char* description, const char* dbms) {
  std::string text = description != nullptr ? description : "";
  const size_t build = text.find("Build ");
  if (build == std::string::npos) return text;
  std::string rest = text.substr(build);
  if (dbms == nullptr || dbms[0] == '\0') return rest;
  return std::string(dbms) + " " + rest;
}

int dbms_name(VK_CONNECTION* connection, std::string* name) {
  const vak::client::Call call(connection);
  if (call.status() != 0) return call.status();
  if (name == nullptr) return vak::VK_INVALID_POINTER;
  name->clear();
  VK_STREAM* s = nullptr;
  if (const int rc = VK_stream_create(connection, &s); rc != 0) return rc;
  char text[512] = "";
  // The text is cut to a width the buffer holds (with its end): 100
  // characters are 400 bytes wide.
  int rc = VK_stream_prepare_sql(s, "SELECT CAST(version() AS VARCHAR(100))");
  if (rc == 0) rc = VK_stream_execute(s);
  COLUMN_DEF column{};
  if (rc == 0) rc = VK_stream_describe_column(s, 1, &column);
  if (rc == 0 &&
      (column.type != VK_STRING || column.size <= 0 || column.size >= static_cast<int32_t>(sizeof text)))
    rc = vak::VK_INVALID_PARAM_VALUE;
  if (rc == 0) rc = VK_stream_bind_output_column(s, 1, text, nullptr);
  if (rc == 0) rc = VK_stream_fetch(s);
  VK_stream_free(s);
  if (rc != 0) return rc;
  text[sizeof text - 1] = '\0';
  // "PostgreSQL 15.10 (Debian ...) on x86_64-pc-linux-gnu, ...": the name
  // and the version.
  const std::string all = text;
  const size_t first = all.find(' ');
  const size_t second = first == std::string::npos ? std::string::npos : all.find(' ', first + 1);
  *name = all.substr(0, second);
  return 0;
}

}  // namespace vak::client
