// Test support: byte images written as hex, scratch folders, files, and a
// reader that owns its handle.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "export/vakxfile.h"

namespace xtest {

using Bytes = std::vector<uint8_t>;

// Hex digits; blanks, line ends and comments from '#' to the line end are
// ignored; 'text' in single quotes stands for its characters.
inline Bytes hex(const std::string& s) {
  Bytes out;
  int high = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '\'') {
      for (++i; i < s.size() && s[i] != '\''; ++i) out.push_back(static_cast<uint8_t>(s[i]));
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  EXPECT_EQ(high, -1) << "odd number of hex digits";
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A scratch folder under VAK_TEST_TMP (or /tmp), removed at the end.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("VAK_TEST_TMP");
    std::filesystem::path root = base != nullptr && base[0] != '\0' ? base : "/tmp";
    std::filesystem::create_directories(root);
    std::string pattern = (root / "vakx.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

inline Bytes read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A handle that is closed (or freed) at the end; messages go to a scratch
// stream.
struct Reader {
  vakxfile* h = nullptr;
  FILE* messages = std::tmpfile();
  int version[3] = {0, 0, 0};
  int variant = 0;
  Reader() {
    EXPECT_EQ(VK_vakxfile_create(&h), 0);
    VK_vakxfile_set_output(h, messages);
  }
  ~Reader() {
    if (h != nullptr && VK_vakxfile_close(h) != 0) VK_vakxfile_free(h);
    VKX_set_default_output(nullptr);
    std::fclose(messages);
  }
  int open(const std::string& name) { return VK_vakxfile_open(h, name.c_str(), version, &variant); }
  // Open, header and buffers: the first failing status, or 0.
  int start(const std::string& name) {
    if (const int rc = open(name); rc != 0) return rc;
    if (const int rc = VK_vakxfile_read_header(h); rc != 0) return rc;
    return VK_vakxfile_alloc_buffers(h);
  }
  std::string messages_text() {
    std::fflush(messages);
    std::rewind(messages);
    std::string text;
    for (int c; (c = std::fgetc(messages)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }
  template <class T>
  T value(int column) const {
    return *static_cast<const T*>(h->values[static_cast<size_t>(column)]);
  }
  std::string text(int column) const { return static_cast<const char*>(h->values[static_cast<size_t>(column)]); }
  int16_t indicator(int column) const { return h->indicators[static_cast<size_t>(column)]; }
};

}  // namespace xtest
