// The password scrambler: the transfer form of a password.
//
// A client scrambles the user's password before it goes into the second open
// request to the listener; the listener's DBA password is kept and passed in
// the same form. The form hides the text from a casual look and stamps it with
// the moment of scrambling, so the listener can refuse a stale one. It is
// obfuscation, NOT encryption: anyone holding the keying table (the default
// one is in every client) recovers the password. Peers speak this form, so it
// stays as it is; a deployment that needs confidentiality protects the
// listener's connection itself.
//
// Scrambled text: one random printable character, the stamped text (the
// password with the eight upper-case hexadecimal digits of the time stamp
// spread among its characters), one check letter; each byte after the first
// depends on all bytes before it; no byte is 0.
//
// The keying table (three rows of a threshold and 16 offsets) is a setting:
// the built-in default, or the table in the file named by VAKSCRAMBLERKEYS
// (read once; a file that others may read or that does not parse is refused
// and the default stays, with a line through the message sink). Both ends
// must use the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Scrambles `password` for a peer of `release`. Returns the length written to
// `out` (the password's length plus 10), 0 for an empty password (out ""),
// -999 when memory cannot be had, -65 for a null argument. `out` holds at
// least the password's length plus 11 bytes.
int VKS_string_mem2net_by_release(const char* password, int32_t release, char* out);

// Unscrambles a text made for `release`: the password into `out` and its time
// stamp (0 when the digits are not hexadecimal). Returns the password's length;
// 0 for an empty input (out "", stamp untouched); -66 for a text too short to
// hold a stamp (fewer than 10 characters; out ""); -65 for a null argument;
// -999 when memory cannot be had. `out` holds the input's length minus 9.
int VKS_string_net2mem_by_release(const char* scrambled, int32_t release, char* out, int32_t* time_stamp);

// The same for release 0.
int VKS_string_mem2net(const char* password, char* out);
int VKS_string_net2mem(const char* scrambled, char* out, int32_t* time_stamp);

namespace vak::scrambler {

inline constexpr size_t kKeyRows = 3;
inline constexpr size_t kKeyOffsets = 16;

struct KeyRow {
  int32_t threshold;
  float offsets[kKeyOffsets];
};

struct KeyTable {
  int16_t rows;  // always kKeyRows
  KeyRow row[kKeyRows];
};

// The built-in keying table.
const KeyTable& default_keys();
// The table in use: the file named by VAKSCRAMBLERKEYS, else the default.
const KeyTable& active_keys();
// Reads a key file: three lines "threshold o0 ... o15". nullopt when the file
// cannot be read, grants access to group or others, or does not parse.
std::optional<KeyTable> load_keys(const std::string& path);

// The variant value the release selector gives for a release.
int32_t variant_for_release(int32_t release);

struct Unscrambled {
  std::string password;
  int32_t time_stamp = 0;
};

// The whole algorithm with its inputs named: the time stamp and the seed of
// the random source. The exported entry points pass the clock and a fresh seed.
std::string scramble(std::string_view password, int32_t release, uint32_t time_stamp, uint32_t seed,
                     const KeyTable& keys);
// nullopt for a text shorter than 10 characters.
std::optional<Unscrambled> unscramble(std::string_view scrambled, int32_t release, const KeyTable& keys);

// The clock check of the open handshake: true when `max_diff` is negative (no
// check) or |now - stamp| <= max_diff seconds. The stamp is taken as the
// unsigned 32-bit seconds it was written as.
bool clock_difference_ok(int32_t stamp, std::time_t now, int32_t max_diff);

}  // namespace vak::scrambler
