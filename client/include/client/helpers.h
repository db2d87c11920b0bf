// Small helpers of the tools: environment, password, banner, the password
// unscrambler, the client key and instance texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Copies the value of environment variable `name` into `buffer` (`size`
// bytes): 0; -1 when it is not set (the buffer is then emptied); -66 when the
// value does not fit (nothing is copied).
int VKS_copy_env_var(char* buffer, size_t size, const char* name);

// Reads a password into `buffer` (`size` bytes, terminated, line end
// removed): from a terminal on standard input without echo (the terminal's
// settings are put back), otherwise one line of standard input. 0; -1 at the
// end of input or when the line does not fit.
int VKS_get_password(char* buffer, size_t size);

// The tools' banner: the title, then the release description when there is
// one, then a blank line.
void VKS_print_banner(FILE* out, const char* release, const char* title);

// Unscrambles a password that travelled scrambled for a peer of release
// `key_release`: the clear text into `out` (room: the packed text's length
// minus 9) and its time stamp (seconds of the C library's clock). The clear
// text's length, or a negative code (-65 null argument, -66 a text too short
// to hold a stamp, -999 no memory).
int VKS_string_unpack(const char* packed, int32_t key_release, char* out, int32_t* time_stamp);

// The key text the listener hands on unchanged to a client: the setting
// VAKCLIENTKEY, empty when it is not set. 0; -66 when the setting does not
// fit `size` bytes (the buffer is emptied).
int OVIK_get_jclient_key(char* buffer, size_t size);

// Room of the parts VKS_parse_url_string fills, terminator included.
inline constexpr size_t VKS_URL_DBMS_SIZE = 32;
inline constexpr size_t VKS_URL_SERVER_SIZE = 64;
inline constexpr size_t VKS_URL_INSTANCE_SIZE = 64;
inline constexpr size_t VKS_URL_DATABASE_SIZE = 32;
// At most this many environment settings follow a URL.
inline constexpr int VKS_URL_MAX_SETTINGS = 16;
inline constexpr size_t VKS_URL_SETTING_SIZE = 256;

// An instance text as the tools take it (-i):
//   - a service as the listener takes it, a plain name ([A-Za-z0-9_.-]+)
//     or "port:N" (any case, digits): mode 0, the text is the instance, the
//     other parts are empty;
//   - a URL "<dbms>://<server>/<instance>/<database>[?NAME=value[&NAME=value]...]"
//     (server and database may be empty, the instance may not; it is a
//     service as above): mode 1, the
//     parts and the settings (each "NAME=value", NAME [A-Za-z0-9_]+) are
//     filled; a URL names everything needed to reach the database, so no
//     instance configuration is asked for.
// The part buffers hold the sizes above and `settings` VKS_URL_MAX_SETTINGS
// texts of VKS_URL_SETTING_SIZE. 0; -66 for any other text or a part or
// setting that does not fit (the outputs are then emptied); -65 for a null
// argument.
int VKS_parse_url_string(const char* text, char* dbms, char* server, char* instance, char* database,
                         int* setting_count, char (*settings)[VKS_URL_SETTING_SIZE], int* url_mode);

// Copies the value of `name` from a list of "NAME=value" settings (such as
// the settings of an instance URL, VKS_parse_url_string) into `buffer`
// (`size` bytes): 0; -1 when the list does not hold the name (the buffer is
// then emptied); -66 when the value does not fit (nothing is copied); -65
// for a null buffer or name, or a null list with a count above 0. The first
// setting of the name counts; names are compared exactly.
int VKS_copy_env_var_from_list(char* buffer, size_t size, const char* name, int count,
                               const char (*settings)[VKS_URL_SETTING_SIZE]);
