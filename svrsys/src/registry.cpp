// The instance's registry values over the key store: set, delete and read
// one value, delete an instance's key, register an instance and list the
// registered instances.
//
// Failures are reported as fixed messages through the message sink
// (standard error by default), with the key store's file path where the key's name is shown and
// the errno value where the system error is shown.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "svrsys/keystore.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace ks = vak::keystore;

namespace {

ks::KeyRef instance_key(const char* instance) {
  if (instance == nullptr) return {ks::Area::base, {}};
  return {ks::Area::instances, instance};
}

std::string shown_path(const ks::KeyRef& key) {
  std::string path = ks::key_path(key);
  if (path.empty()) path = key.name.empty() ? std::string("base") : key.name;
  return path;
}

// Sets one value of an instance's key (creating the key), with the fixed
// messages of a failure.
int set_instance_value(const char* instance, const char* value_name, ks::ValueType type, std::string data) {
  const ks::KeyRef key = instance_key(instance);
  if (value_name == nullptr || !ks::valid_value_name(value_name)) {
    VKS_message(vak::MsgLevel::kError, "Error setting %s key (%d)\n",
                value_name == nullptr ? "(null)" : value_name, EINVAL);
    return vak::VK_FAILURE;
  }
  bool opened = false;
  const int rc = ks::update_key(key, true, [&](std::vector<ks::Value>& values) {
    opened = true;
    ks::set_value(values, ks::Value{value_name, type, std::move(data)});
    return 0;
  });
  if (rc == 0) return 0;
  if (!opened) {
    VKS_message(vak::MsgLevel::kError, "Error opening/creating %s key (%d)\n", shown_path(key).c_str(), rc);
  } else {
    VKS_message(vak::MsgLevel::kError, "Error setting %s key (%d)\n", value_name, rc);
  }
  return vak::VK_FAILURE;
}

// Copies a string value (up to its first zero) into a fixed field; false
// when it is missing or does not fit.
bool copy_text(const ks::Value* value, char* out, size_t out_size) {
  if (value == nullptr) return false;
  const size_t length = strnlen(value->data.data(), value->data.size());
  if (length >= out_size) return false;
  std::memcpy(out, value->data.data(), length);
  out[length] = '\0';
  return true;
}

}  // namespace

int VKS_RegisterKey(const char* instance, const char* value_name, const char* value) {
  if (value == nullptr) {
    VKS_message(vak::MsgLevel::kError, "Error setting %s key (%d)\n",
                value_name == nullptr ? "(null)" : value_name, EINVAL);
    return vak::VK_FAILURE;
  }
  // A string value is kept with its terminating zero.
  return set_instance_value(instance, value_name, ks::ValueType::string,
                            std::string(value, std::strlen(value) + 1));
}

int VKS_UnRegisterKey(const char* instance, const char* value_name) {
  const ks::KeyRef key = instance_key(instance);
  bool opened = false;
  const int rc = ks::update_key(key, false, [&](std::vector<ks::Value>& values) {
    opened = true;
    if (value_name == nullptr || !ks::erase_value(values, value_name)) return ENOENT;
    return 0;
  });
  if (rc == 0) return 0;
  if (!opened) {
    VKS_message(vak::MsgLevel::kError, "Error opening/deleting %s key (%d)\n", shown_path(key).c_str(), rc);
  } else {
    VKS_message(vak::MsgLevel::kError, "Error Deleting  %s key (%d)\n",
                value_name == nullptr ? "(null)" : value_name, rc);
  }
  return vak::VK_FAILURE;
}

int VKS_GetKeyValue(const char* instance, const char* value_name, char* out, size_t out_size) {
  const ks::KeyRef key = instance_key(instance);
  std::vector<ks::Value> values;
  if (const int rc = ks::read_key(key, values); rc != 0) {
    VKS_message(vak::MsgLevel::kError, "Error opening %s key (%d)\n", shown_path(key).c_str(), rc);
    return vak::VK_FAILURE;
  }
  if (value_name == nullptr || out == nullptr) return vak::VK_FAILURE;
  const ks::Value* value = ks::find_value(values, value_name);
  if (value == nullptr) return vak::VK_FAILURE;
  // Strings and binary values are stored with their terminating zero; one
  // written without it gets one here, inside the caller's buffer.
  const std::string& data = value->data;
  const bool terminated = !data.empty() && data.back() == '\0';
  const size_t needed = data.size() + (terminated ? 0 : 1);
  if (needed > out_size) return vak::VK_FAILURE;
  std::memcpy(out, data.data(), data.size());
  if (!terminated) out[data.size()] = '\0';
  return 0;
}

int VKS_DeleteInstanceKey(const char* instance) {
  if (instance == nullptr || instance[0] == '\0') {
    VKS_message(vak::MsgLevel::kError, "Invalid Key name\n");
    return vak::VK_FAILURE;
  }
  std::vector<std::string> names;
  if (ks::list_keys(ks::Area::instances, names) != 0) {
    VKS_message(vak::MsgLevel::kError, "Error opening instance key\n");
    return vak::VK_FAILURE;
  }
  // An instance key has no subkeys in the store: its tree is its one file.
  if (ks::delete_key(instance_key(instance)) != 0) {
    VKS_message(vak::MsgLevel::kError, "Error opening %s key\n", instance);
    return vak::VK_FAILURE;
  }
  return 0;
}

int VKS_RegisterService(const char* instance, const char* description, const char* home,
                        const char* scrambled_password, const char* oracle_sid) {
  if (instance == nullptr) {
    VKS_message(vak::MsgLevel::kError, "Error registering service '%s'\n", "description");
    return vak::VK_FAILURE;
  }
  if (description == nullptr || VKS_RegisterKey(instance, "DESCRIPTION", description) != 0) {
    VKS_message(vak::MsgLevel::kError, "Error registering service '%s'\n", "description");
    return vak::VK_FAILURE;
  }
  if (home == nullptr || VKS_RegisterKey(instance, "VAKHOME", home) != 0) {
    VKS_message(vak::MsgLevel::kError, "Error registering service '%s'\n", "VAKHOME");
    return vak::VK_FAILURE;
  }
  // The scrambled password is a binary value: the text and its zero.
  if (scrambled_password == nullptr ||
      set_instance_value(instance, "VAK_DBA_PASSWORD", ks::ValueType::binary,
                         std::string(scrambled_password, std::strlen(scrambled_password) + 1)) != 0) {
    VKS_message(vak::MsgLevel::kError, "Error registering service '%s'\n", "VAK_DBA_PASSWORD");
    return vak::VK_FAILURE;
  }
  if (oracle_sid != nullptr && VKS_RegisterKey(instance, "ORACLE_SID", oracle_sid) != 0) {
    VKS_message(vak::MsgLevel::kError, "Error registering service '%s'\n", "ORACLE_SID");
    return vak::VK_FAILURE;
  }
  return 0;
}

int VKS_ListService(const char* instance, int* count, VKS_SERVICE_INFO** entries, int capacity) {
  if (count == nullptr || entries == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  // The base key and the instances' folder are made when missing.
  if (ks::ensure_area(ks::Area::instances) != 0) return vak::VK_FAILURE;
  std::vector<std::string> names;
  if (instance != nullptr && instance[0] != '\0') {
    names.emplace_back(instance);
  } else if (ks::list_keys(ks::Area::instances, names) != 0) {
    return vak::VK_FAILURE;
  }
  if (names.size() > static_cast<size_t>(capacity < 0 ? 0 : capacity)) {
    *count = static_cast<int>(names.size());
    return vak::VK_INVALID_PARAM_VALUE;
  }
  int filled = 0;
  for (const std::string& name : names) {
    std::vector<ks::Value> values;
    auto* entry = static_cast<VKS_SERVICE_INFO*>(std::calloc(1, sizeof(VKS_SERVICE_INFO)));
    const bool ok =
        entry != nullptr && name.size() < sizeof entry->name &&
        ks::read_key({ks::Area::instances, name}, values) == 0 &&
        copy_text(ks::find_value(values, "VAKHOME"), entry->home, sizeof entry->home) &&
        copy_text(ks::find_value(values, "DESCRIPTION"), entry->description, sizeof entry->description);
    if (!ok) {
      std::free(entry);
      VKS_FreeServiceList(entries, filled);
      return entry == nullptr ? vak::VK_NO_MEMORY : vak::VK_FAILURE;
    }
    std::memcpy(entry->name, name.c_str(), name.size() + 1);
    if (!copy_text(ks::find_value(values, "NLS_LANG"), entry->nls_lang, sizeof entry->nls_lang)) {
      entry->nls_lang[0] = '\0';
    }
    entries[filled++] = entry;
  }
  *count = filled;
  return 0;
}

void VKS_FreeServiceList(VKS_SERVICE_INFO** entries, int count) {
  if (entries == nullptr) return;
  for (int i = 0; i < count; ++i) {
    std::free(entries[i]);
    entries[i] = nullptr;
  }
}
