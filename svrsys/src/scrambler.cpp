// The password scrambler. See protocol/scrambler.h for the form.
#include "svrsys/scrambler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>

#include "svrsys/message.h"
#include "svrsys/status.h"

namespace vak::scrambler {
namespace {

// Fixed numbers of the form; both directions use the same.
constexpr int kModulus = 255;      // output bytes are 1..255
constexpr int kAdjustEven = 7;     // added at even positions
constexpr int kAdjustOdd = 3;      // added at odd positions
constexpr int kRandomFirst = '!';  // the random character: '!'..'~'
constexpr int kRandomRange = 94;
// Eight hex digits hold one 32-bit stamp in full, so the stamped text is always the password's
// length plus eight.
constexpr int kStampDigits = 8;

// Release selector: release threshold, unused, variant value.
constexpr std::array<std::array<int32_t, 3>, 2> kReleaseSelector{{{80000, 0, 1}, {83000, 0, 2}}};

// Each row is a threshold followed by its offsets; the leading 3 is the row count that row_for
// checks. Thresholds ascend because row_for keeps the last row that qualifies.
const KeyTable kDefaultKeys{3,
                            {{0,
                              {13.0f, 71.5f, 2.25f, 44.0f, 97.75f, 5.0f, 28.5f, 61.0f, 19.25f, 83.0f, 36.5f,
                               7.75f, 52.0f, 90.5f, 11.0f, 66.25f}},
                             {1,
                              {41.5f, 3.0f, 77.25f, 24.0f, 58.75f, 92.0f, 15.5f, 33.0f, 69.25f, 8.0f, 47.5f,
                               86.75f, 21.0f, 64.5f, 2.0f, 55.25f}},
                             {2,
                              {29.0f, 88.25f, 6.5f, 51.0f, 17.75f, 73.0f, 40.5f, 95.0f, 12.25f, 60.0f, 34.5f,
                               81.75f, 4.0f, 45.5f, 99.0f, 23.25f}}}};

// MT19937 with the state filled by the generator's first published seeding
// (a linear congruential fill); the tempering is the published one.
class Mt19937 {
 public:
  explicit Mt19937(uint32_t seed) {
    // Each state word takes two generator steps: the upper 16 bits of the first become its high
    // half, the upper 16 bits of the second its low half.
    for (size_t i = 0; i < kN; ++i) {
      mt_[i] = seed & 0xffff0000u;
      seed = 69069u * seed + 1u;
      mt_[i] |= (seed & 0xffff0000u) >> 16;
      seed = 69069u * seed + 1u;
    }
    // Marks the state as used up, so the first next() twists before it reads a word.
    index_ = kN;
  }
  uint32_t next() {
    if (index_ >= kN) twist();
    uint32_t y = mt_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }

 private:
  static constexpr size_t kN = 624, kM = 397;
  void twist() {
    // Works in place and must run upwards: later words build on ones already renewed. At i = 227,
    // for example, (227 + 397) % 624 is 0, so the new mt_[0] is used.
    for (size_t i = 0; i < kN; ++i) {
      const uint32_t y = (mt_[i] & 0x80000000u) | (mt_[(i + 1) % kN] & 0x7fffffffu);
      mt_[i] = mt_[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908b0dfu : 0u);
    }
    index_ = 0;
  }
  std::array<uint32_t, kN> mt_{};
  size_t index_;
};

// A fresh seed per scrambling: the milliseconds of the clock, the address of a
// short-lived heap block, and the process and thread ids.
uint32_t fresh_seed() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  // Only the milliseconds within the current second, 0 to 999. The seed need not reach the
  // receiver, since unscramble reads what it needs from the scrambled bytes themselves.
  const auto ms = static_cast<uint32_t>(tv.tv_usec / 1000);
  auto probe = std::make_unique<char>();
  const auto addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(probe.get()));
  probe.reset();
  const auto tid = static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  return ms ^ addr ^ (static_cast<uint32_t>(::getpid()) * 1024u + tid);
}

// Picks the last row whose threshold is not above the variant, and row 0 when none qualifies. A
// row count outside 1..kKeyRows is replaced by kKeyRows, which keeps the index inside the table.
const KeyRow& row_for(const KeyTable& keys, int32_t variant) {
  size_t pick = 0;
  const size_t rows = keys.rows > 0 && static_cast<size_t>(keys.rows) <= kKeyRows ? keys.rows : kKeyRows;
  for (size_t i = 0; i < rows; ++i) {
    if (keys.row[i].threshold <= variant) pick = i;
  }
  return keys.row[pick];
}

int adjust(size_t k) { return (k % 2 == 0) ? kAdjustEven : kAdjustOdd; }

// Place of stamp digit j (0..7) in a stamped text of `total` characters:
// spread evenly, strictly increasing because total >= 8.
size_t digit_place(size_t j, size_t total) { return j * total / kStampDigits; }

// The fraction is cut off, so 71.5 counts as 71, and the offsets repeat after kKeyOffsets
// positions. Both directions must go through here to get the same integers.
int offset_at(const KeyRow& row, size_t k) { return static_cast<int>(row.offsets[k % kKeyOffsets]); }

}  // namespace

const KeyTable& default_keys() { return kDefaultKeys; }

std::optional<KeyTable> load_keys(const std::string& path) {
  // Opened once, never through a symbolic link; owner, kind and rights are
  // judged on what was opened: a regular file of this user (or root) that
  // nobody else may read or write.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat st {};
  bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 &&
                 (st.st_uid == ::geteuid() || st.st_uid == 0) && st.st_size <= 64 * 1024;
  char block[4096];
  for (ssize_t n = 0; trusted && (n = ::read(fd, block, sizeof block)) != 0;) {
    // The size is checked again while reading because the file may grow after fstat. A read error
    // also refuses the file.
    if (n < 0 || text.size() > 64 * 1024) trusted = false;
    if (n > 0) text.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!trusted) return std::nullopt;
  std::istringstream in(text);
  KeyTable t{};
  t.rows = static_cast<int16_t>(kKeyRows);
  // One line per row: the threshold, then all its offsets, separated by blanks. A missing line or
  // number refuses the whole table, so a partly filled one is never returned.
  for (auto& r : t.row) {
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    std::istringstream words(line);
    if (!(words >> r.threshold)) return std::nullopt;
    for (float& o : r.offsets) {
      // Non-negative offsets keep the sum in scramble non-negative, which its remainder step
      // relies on; the upper bound keeps the conversion to int in range.
      if (!(words >> o) || o < 0.0f || o > 1.0e6f) return std::nullopt;
    }
  }
  return t;
}

// The environment is consulted once per process, and later changes to the variable have no effect.
// After that the table is only read, so threads can share the reference. An unset variable or a
// refused file leaves the built-in keys in place.
const KeyTable& active_keys() {
  static KeyTable table = kDefaultKeys;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* path = std::getenv("VAKSCRAMBLERKEYS");
    if (path == nullptr || *path == '\0') return;
    if (auto loaded = load_keys(path)) {
      table = *loaded;
    } else {
      VKS_message(vak::MsgLevel::kWarning,
                  "scrambler: key file %s refused (unreadable, open to others or malformed)\n", path);
    }
  });
  return table;
}

// Takes the last entry whose release is not above the given one: 82000 gives variant 1 and 83000
// gives 2. Releases below 80000, including 0, fall back to the first entry, variant 1.
int32_t variant_for_release(int32_t release) {
  size_t pick = 0;
  for (size_t i = 0; i < kReleaseSelector.size(); ++i) {
    if (kReleaseSelector[i][0] <= release) pick = i;
  }
  return kReleaseSelector[pick][2];
}

// Builds a random character followed by the password with the stamp digits mixed in, encodes it
// with each byte depending on the one before, and appends a random letter. The result is ten
// characters longer than the password; an empty password gives an empty result. Equal arguments
// give equal output.
std::string scramble(std::string_view password, int32_t release, uint32_t time_stamp, uint32_t seed,
                     const KeyTable& keys) {
  if (password.empty()) return {};
  const KeyRow& row = row_for(keys, variant_for_release(release));

  char digits[kStampDigits + 1];
  std::snprintf(digits, sizeof digits, "%08X", time_stamp);
  const size_t total = password.size() + kStampDigits;
  std::string plain(1 + total, '\0');
  {
    size_t next_digit = 0, next_char = 0;
    for (size_t i = 0; i < total; ++i) {
      // For a four-character password total is 12, so digits go to places 0, 1, 3, 4, 6, 7, 9 and
      // 10, and the password fills 2, 5, 8 and 11.
      if (next_digit < kStampDigits && digit_place(next_digit, total) == i) {
        plain[1 + i] = digits[next_digit++];
      } else {
        plain[1 + i] = password[next_char++];
      }
    }
  }
  Mt19937 random(seed);
  plain[0] = static_cast<char>(kRandomFirst + static_cast<int>(random.next() % kRandomRange));

  std::string out(plain.size() + 1, '\0');
  int previous = 0;
  for (size_t k = 0; k < plain.size(); ++k) {
    const int c = static_cast<unsigned char>(plain[k]);
    const long sum =
        static_cast<long>(c) + offset_at(row, k) + static_cast<long>(k % kModulus) + previous + adjust(k);
    // Adding 1 keeps zero out of the output, so it can travel as a C string. With release 0 and
    // the built-in keys, a first character '!' gives 33 + 41 + 0 + 0 + 7 = 81, stored as 82.
    const int byte = static_cast<int>(sum % kModulus) + 1;
    out[k] = static_cast<char>(byte);
    previous = byte;
  }
  // This letter carries no data; unscramble counts it in the length but does not read it.
  out[plain.size()] = static_cast<char>('A' + static_cast<int>(random.next() % 26));
  return out;
}

std::optional<Unscrambled> unscramble(std::string_view scrambled, int32_t release, const KeyTable& keys) {
  // Ten characters are the least that can hold the random character, eight stamp digits and the
  // final letter.
  if (scrambled.size() < 2 + kStampDigits) return std::nullopt;
  const KeyRow& row = row_for(keys, variant_for_release(release));
  const size_t total = scrambled.size() - 2;  // the stamped text
  std::string stamped(total, '\0');
  // Starts at 1 because byte 0 serves only as the predecessor of byte 1. Each step needs just the
  // scrambled neighbour, not earlier decoded text.
  for (size_t k = 1; k <= total; ++k) {
    const int byte = static_cast<unsigned char>(scrambled[k]);
    const int previous = static_cast<unsigned char>(scrambled[k - 1]);
    long v = static_cast<long>(byte - 1) - offset_at(row, k) - static_cast<long>(k % kModulus) - previous -
             adjust(k);
    v %= kModulus;
    // The remainder of a negative number is zero or negative in C++, so it is brought back into
    // 0..254.
    if (v < 0) v += kModulus;
    // Characters are 1..255; 255 and 0 meet modulo 255.
    stamped[k - 1] = static_cast<char>(v == 0 ? 255 : v);
  }
  Unscrambled r;
  char digits[kStampDigits + 1] = {};
  size_t next_digit = 0;
  r.password.reserve(total - kStampDigits);
  for (size_t i = 0; i < total; ++i) {
    // Must make the same choice as the loop in scramble, or digits and password characters would
    // be mixed up.
    if (next_digit < kStampDigits && digit_place(next_digit, total) == i) {
      digits[next_digit++] = stamped[i];
    } else {
      r.password.push_back(stamped[i]);
    }
  }
  uint32_t stamp = 0;
  for (char d : std::string_view(digits, kStampDigits)) {
    int value;
    if (d >= '0' && d <= '9')
      value = d - '0';
    else if (d >= 'A' && d <= 'F')
      value = d - 'A' + 10;
    else if (d >= 'a' && d <= 'f')
      value = d - 'a' + 10;
    else {
      // A character that is no hex digit makes the stamp 0, but the password is still returned.
      stamp = 0;
      break;
    }
    stamp = (stamp << 4) | static_cast<uint32_t>(value);
  }
  r.time_stamp = static_cast<int32_t>(stamp);
  return r;
}

// A negative max_diff switches the check off; otherwise the limit is inclusive and applies in both
// directions. The stamp is widened as unsigned, so values above 0x7fffffff do not turn into
// negative times.
bool clock_difference_ok(int32_t stamp, std::time_t now, int32_t max_diff) {
  if (max_diff < 0) return true;
  const long long diff = static_cast<long long>(now) - static_cast<long long>(static_cast<uint32_t>(stamp));
  return (diff < 0 ? -diff : diff) <= max_diff;
}

}  // namespace vak::scrambler

// The caller's buffer must hold the password's length plus 11: ten added characters and the
// terminating zero. Returns the length written, or a status code.
int VKS_string_mem2net_by_release(const char* password, int32_t release, char* out) {
  if (password == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  try {
    const std::string s =
        vak::scrambler::scramble(password, release, static_cast<uint32_t>(std::time(nullptr)),
                                 vak::scrambler::fresh_seed(), vak::scrambler::active_keys());
    std::memcpy(out, s.c_str(), s.size() + 1);
    return static_cast<int>(s.size());
  } catch (const std::bad_alloc&) {
    return vak::VK_NO_MEMORY;
  }
}

int VKS_string_net2mem_by_release(const char* scrambled, int32_t release, char* out, int32_t* time_stamp) {
  if (scrambled == nullptr || out == nullptr || time_stamp == nullptr) return vak::VK_INVALID_POINTER;
  out[0] = '\0';
  // Mirrors scramble, which turns an empty password into an empty string. *time_stamp is left
  // untouched here and on failure.
  if (*scrambled == '\0') return 0;
  try {
    auto r = vak::scrambler::unscramble(scrambled, release, vak::scrambler::active_keys());
    if (!r) return vak::VK_INVALID_PARAM_VALUE;
    // Decoded characters are never zero, so c_str() covers the whole password.
    std::memcpy(out, r->password.c_str(), r->password.size() + 1);
    *time_stamp = r->time_stamp;
    return static_cast<int>(r->password.size());
  } catch (const std::bad_alloc&) {
    return vak::VK_NO_MEMORY;
  }
}

// Release 0 selects variant 1, so the text must be read back with a release of the same variant,
// as VKS_string_net2mem does.
int VKS_string_mem2net(const char* password, char* out) {
  return VKS_string_mem2net_by_release(password, 0, out);
}

int VKS_string_net2mem(const char* scrambled, char* out, int32_t* time_stamp) {
  return VKS_string_net2mem_by_release(scrambled, 0, out, time_stamp);
}
