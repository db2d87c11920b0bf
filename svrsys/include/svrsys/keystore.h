// The instance key store: the settings of every instance (its description,
// home directory, scrambled DBA password, DBMS language), the records of the
// instances' services and the event sources, kept as one file per key under
// one root folder.
//
// Layout under the root (a 0700 folder owned by the service account):
//   base                  values of the base key (instance null)
//   instances/<instance>  one key per instance, named by its service name
//   services/<service>    the service record (program, account, start type)
//   eventlog/<source>     the event source (types supported, message file)
//   run/<service>.pid     the running service's pid file (see service.h)
// Every key file has mode 0600 and is replaced whole (written to a temporary
// file, then renamed) under the store's lock file. A key file that another
// user owns (root aside) or that group or others may write is refused, as is
// a key name that is not a plain name (VKS_name_check kind 1) or a value name
// that holds a tab, a line end or nothing.
//
// The root is the one set with VKS_keystore_set_root, else the environment
// variable VAKKEYSTORE, else "<VAKHOME>/etc/keystore".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One listed instance; NLS_LANG is empty when the value is missing.
struct VKS_SERVICE_INFO {
  char name[32];
  char description[256];
  char home[256];
  char nls_lang[544];
};

// Sets the key store's root folder for this process (null or "" goes back to
// VAKKEYSTORE / VAKHOME). 0, or -65 for a path that is not absolute.
int VKS_keystore_set_root(const char* path);

// Copies the key store's root folder into out. 0, or -1 when neither a root,
// VAKKEYSTORE nor VAKHOME is known or the path does not fit.
int VKS_keystore_get_root(char* out, size_t out_size);

// Creates the instance's key when missing (instance null: the base key) and
// sets the value as a string. 0, or -1 after a message on standard error.
int VKS_RegisterKey(const char* instance, const char* value_name, const char* value);

// Deletes one value of the instance's key. 0, or -1 after a message.
int VKS_UnRegisterKey(const char* instance, const char* value_name);

// Copies the value (string or binary, up to and including its terminating
// zero) into out, which holds out_size bytes. 0; -1 when the value is
// missing, unreadable or does not fit (no message); -1 after "Error opening
// %s key (%d)" when the key cannot be opened.
int VKS_GetKeyValue(const char* instance, const char* value_name, char* out, size_t out_size);

// Deletes the instance's key with everything below it. 0 or -1.
int VKS_DeleteInstanceKey(const char* instance);

// Writes "DESCRIPTION", "VAKHOME", "VAK_DBA_PASSWORD" (the scrambled text as
// a binary value with its terminating zero) and, when given, "ORACLE_SID".
// Stops at the first failure with "Error registering service '%s'" and -1.
int VKS_RegisterService(const char* instance, const char* description, const char* home,
                        const char* scrambled_password, const char* oracle_sid);

// Lists one instance (a non-empty name) or every instance (""), in name
// order. Each entry is allocated zeroed with calloc into entries[0..count-1]
// and belongs to the caller. The array holds `capacity` pointers: when more
// instances are registered, nothing is allocated, *count is set to their
// number and the result is -66. A home or description that is missing or
// longer than its field gives -1 (nothing is left allocated); NLS_LANG is
// optional. -1 also when the store cannot be opened or read.
int VKS_ListService(const char* instance, int* count, VKS_SERVICE_INFO** entries, int capacity);

// Frees the entries of a list and sets their pointers to null.
void VKS_FreeServiceList(VKS_SERVICE_INFO** entries, int count);

namespace vak::keystore {

// Value types, numbered as the stored key files number them.
enum class ValueType : uint32_t { string = 1, expand_string = 2, binary = 3, dword = 4, multi_string = 7 };

struct Value {
  std::string name;
  ValueType type = ValueType::string;
  std::string data;  // raw bytes; strings include their terminating zero
};

// The folders of the store; base is the single file "base".
enum class Area { base, instances, services, eventlog };

struct KeyRef {
  Area area = Area::base;
  std::string name;  // empty for the base key
};

// The resolved root, or "" when none is known.
std::string root();

// The key's file path; "" when the root is unknown or the name not plain.
std::string key_path(const KeyRef& key);

// Reads every value of a key. 0, or an errno value (ENOENT: no such key,
// EPERM: a file of the wrong owner or rights, EINVAL: a damaged file or a
// name that is not plain).
int read_key(const KeyRef& key, std::vector<Value>& out);

// Reads, changes with `change` and writes back one key under the store's
// lock, creating the key (and the folders) when missing and `create` is set.
// `change` returns 0 to write, or an errno value that is returned unwritten.
int update_key(const KeyRef& key, bool create, const std::function<int(std::vector<Value>&)>& change);

// Removes a key. 0, or an errno value (ENOENT when there is none).
int delete_key(const KeyRef& key);

// The names of the keys of one area, in byte order. 0 or an errno value.
int list_keys(Area area, std::vector<std::string>& names);

// Makes the root and the area's folder (0700). 0 or an errno value.
int ensure_area(Area area);

// Value helpers. Names compare without regard to ASCII case, as the
// older key readers compare them.
const Value* find_value(const std::vector<Value>& values, std::string_view name);
void set_value(std::vector<Value>& values, Value value);
bool erase_value(std::vector<Value>& values, std::string_view name);
bool valid_value_name(std::string_view name);
bool valid_key_name(std::string_view name);

}  // namespace vak::keystore
