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
#include "protocol/anno.h"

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
  std::string text(int column) const {
    return static_cast<const char*>(h->values[static_cast<size_t>(column)]);
  }
  int16_t indicator(int column) const { return h->indicators[static_cast<size_t>(column)]; }
};

// Every record of a file as text, for comparing two reads: the indicators,
// the values by column type, shapes with their points, z values and
// annotation, rasters with their statistics. Ends with the status that
// ended the reading (-4 at the end of the data).
inline std::string read_all(const std::string& name) {
  Reader r;
  std::string out;
  if (const int rc = r.start(name); rc != 0) return out.append("start ").append(std::to_string(rc));
  int rc = 0;
  while ((rc = VK_vakxfile_read_record(r.h)) == 0) {
    out += "|";
    for (int i = 0; i < r.h->column_count; ++i) {
      out.append(" ").append(std::to_string(r.indicator(i))).append(":");
      if (r.indicator(i) == 1) continue;
      const void* v = r.h->values[static_cast<size_t>(i)];
      switch (r.h->columns[static_cast<size_t>(i)].type) {
        case 1:
          out += std::to_string(*static_cast<const int16_t*>(v));
          break;
        case 2:
          out += std::to_string(*static_cast<const int32_t*>(v));
          break;
        case 3:
          out += std::to_string(*static_cast<const float*>(v));
          break;
        case 4:
          out += std::to_string(*static_cast<const double*>(v));
          break;
        case 5:
          out += static_cast<const char*>(v);
          break;
        case 6: {
          const auto* b = static_cast<const BLOB_DATA*>(v);
          out += std::string(b->data != nullptr ? b->data : "", static_cast<size_t>(b->size));
          break;
        }
        case 7: {
          const auto* d = static_cast<const VK_DATE*>(v);
          out.append(std::to_string(d->tm_year))
              .append("/")
              .append(std::to_string(d->tm_yday))
              .append("/")
              .append(std::to_string(d->tm_sec));
          break;
        }
        case 8: {
          const COMPRESSED_FEATURE* f = r.h->feature;
          out += std::to_string(f->shape.fid);
          for (int32_t k = 0; k < f->shape.num_points; ++k) {
            out.append("(").append(std::to_string(f->shape.points[k].x)).append(",");
            out.append(std::to_string(f->shape.points[k].y));
            if (f->shape.zvals != nullptr) out.append(",").append(std::to_string(f->shape.zvals[k]));
            out.append(")");
          }
          if (f->anno != nullptr) out += f->anno->text;
          break;
        }
        case 9: {
          const VKX_RASTER_STATS& s = r.h->raster_stats;
          for (const double n :
               {double(s.raster_id), double(s.tile_count), s.size_sum, double(s.largest), double(s.smallest)})
            out.append(std::to_string(n)).append("/");
          break;
        }
        default:
          break;
      }
    }
    VK_vakxfile_free_blobs(r.h);
  }
  return out.append(" end ").append(std::to_string(rc));
}

// The file cut into two volumes of an 8.x file: base.000 ('M', 0) with the
// body's first `cut` bytes, base.001 ('V', 1) with the rest.
inline void write_two_volumes(const std::string& base, const Bytes& file, size_t cut, char second_type = 'V',
                              uint8_t second_number = 1) {
  Bytes first(file.begin(), file.begin() + 20);
  first[8] = 'M';
  first.insert(first.end(), file.begin() + 20, file.begin() + 20 + static_cast<std::ptrdiff_t>(cut));
  Bytes second(file.begin(), file.begin() + 20);
  second[8] = static_cast<uint8_t>(second_type);
  second[19] = second_number;
  second.insert(second.end(), file.begin() + 20 + static_cast<std::ptrdiff_t>(cut), file.end());
  write_file(base + ".000", first);
  write_file(base + ".001", second);
}

}  // namespace xtest
