// The start of an instance's listener service: the checks of its home and
// program, the service name's fallbacks, then the service start.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "svrsys/etc.h"
#include "svrsys/message.h"
#include "svrsys/scrambler.h"
#include "svrsys/service.h"
#include "svrsys/status.h"

namespace {

constexpr const char* kDefaultService = "ovik_vak";
constexpr const char* kListenerProgram = "portierd";
// The release whose scrambling checks the password before the start.
constexpr int32_t kCheckRelease = 83001;

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int VKS_start_portier(const char* home, const char* password, const char* service_name) {
  const bool named = service_name != nullptr && service_name[0] != '\0';
  std::string folder = home != nullptr ? home : "";
  if (home == nullptr)
    if (const char* env = std::getenv("VAKHOME"); env != nullptr) folder = env;
  // 1. Without a name the home says which instance; a home given by the
  // caller is the instance's too. It must be there with its listener program.
  if (!named || home != nullptr) {
    if (folder.empty() || !is_folder(folder)) return vak::VK_INVALID_VAKHOME;
    if (!is_file(folder + "/bin/" + kListenerProgram)) return vak::VK_PORTIERD_MISSING;
  }
  // 2. The password must scramble.
  if (password != nullptr) {
    std::vector<char> check(std::strlen(password) + 11, '\0');
    const int n = VKS_string_mem2net_by_release(password, kCheckRelease, check.data());
    std::fill(check.begin(), check.end(), '\0');
    if (n < 0) return n;
  }
  // 3. The service name: given, from the home's services file, or the default.
  std::string name = named ? service_name : "";
  if (name.empty()) {
    char from_file[256] = {};
    if (Etc_service_get(folder.c_str(), from_file, sizeof from_file) == 0 && from_file[0] != '\0')
      name = from_file;
    else
      name = kDefaultService;
  }
  // 4. The start (the service scrambles the password for its arguments).
  const int rc =
      VKS_start_service(nullptr, name.c_str(), folder.empty() ? nullptr : folder.c_str(), password);
  if (rc == 0 || rc == vak::VK_INSTANCE_RUNNING_ALREADY) return rc;
  VKS_message(vak::MsgLevel::kError, "Error starting %s service(%d)", name.c_str(), rc);
  return vak::VK_FAILURE;
}
