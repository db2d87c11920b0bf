// The 2.1 handle: opening on a file that another handle opened, the header
// blocks, the buffers of a record, reading features and closing.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "export/vakx21.h"
#include "protocol/varlong.h"
#include "svrsys/status.h"

namespace v21 = vak::xfile::v21;
namespace xf = vak::xfile;

namespace {

// Turns an already open stream into decoded 2.1 features, with one handle carrying all the state.
// VKX21_open ties the XDR decoder to the stream, VKX21_read_header fills the dataset, layer and
// column list, and VKX21_alloc_buffers derives value buffers and feature limits from them; that
// order is required, since VKX21_read_feature refuses while h->current is null. The stream is read
// strictly forward, so a record's values and blobs must be taken from it before the next feature
// is read. Each feature is unpacked, added to the read extent and copied to the linked shape if
// there is one. VKX21_close releases everything.
constexpr int kMaxColumns = xf::kMaxRecordColumns;

// VKX21_close leaves these two open: they belong to the process, not to one handle.
bool standard_stream(FILE* fp) { return fp == stdin || fp == stdout; }

// The column list: n columns read one by one (a count the file does not
// hold fails at its end, having stored only what was there).
int read_columns(vakx21file* h) {
  int32_t n = 0;
  if (!xdr_int(&h->xdr, &n)) return vak::VK_FAILURE;
  if (n < 0 || n > kMaxColumns) return vak::VK_INVALID_EXPORT_FILE;
  auto* list = new (std::nothrow) VAKX21_COLUMN_LIST{};
  if (list == nullptr) return vak::VK_OUT_OF_CLMEM;
  // Attached before it is filled, so that after any early return below the handle owns the list
  // and VKX21_close deletes it. It also makes a second header read fail, even after a failed first
  // one.
  h->columns = list;
  int64_t record_bytes = 0;
  try {
    // The declared count proves nothing about the file, so at most 64 entries are reserved ahead;
    // with n = 500 the vector grows past 64 only as columns really decode.
    list->storage.reserve(static_cast<size_t>(n) < 64 ? static_cast<size_t>(n) : 64);
    for (int32_t i = 0; i < n; ++i) {
      VAKX21_COLUMN c{};
      char slot[v21::kNameSlot] = {};
      int status = 0;
      if (!xdr_vakx21_column(&h->xdr, &c, slot, &status)) return status != 0 ? status : vak::VK_FAILURE;
      if (c.width < 0) return vak::VK_INVALID_EXPORT_FILE;
      if (c.type == VKX21_DATE && c.width > v21::kMaxDateWidth) return vak::VK_INVALID_EXPORT_FILE;
      // The value buffers of a record, refused as a whole before any of
      // them exists.
      if (c.type == VKX21_STRING && c.width > xf::kMaxDeclaredString) return vak::VK_INVALID_EXPORT_FILE;
      // A string counts its width plus the terminator, any other type a flat 8: a string of width
      // 30 and a double make 31 + 8 = 39. The sum is 64-bit and is checked after each column, so
      // it cannot overflow before the limit stops it.
      record_bytes += c.type == VKX21_STRING ? static_cast<int64_t>(c.width) + 1 : 8;
      if (record_bytes > xf::kMaxRecordBytes) return vak::VK_INVALID_EXPORT_FILE;
      list->storage.push_back(c);
      list->names.insert(list->names.end(), slot, slot + v21::kNameSlot);
    }
    const auto count = static_cast<size_t>(n);
    list->indicators.assign(count, 0);
    list->owned_values.assign(count, {});
  } catch (...) {
    return vak::VK_OUT_OF_CLMEM;
  }
  list->count = n;
  list->columns = list->storage.data();
  // The pointers are set only now, because push_back and insert may move the vectors while they
  // grow. Names lie in slots of equal size, so column i's name starts at i * kNameSlot. From here
  // on the vectors must not be resized.
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    list->storage[i].indicator = &list->indicators[i];
    list->storage[i].name = &list->names[i * v21::kNameSlot];
    list->storage[i].value = nullptr;
  }
  return 0;
}

// The points of a feature from its compressed bytes: 8 header bytes, the x
// and y deltas of every point, then with Z the z deltas. The first point's
// deltas are its coordinates; sums wrap as 32-bit values do.
int uncompress(COMP_FEATURE21* f) {
  const int32_t n = f->point_count;
  f->points.clear();
  f->z.clear();
  // The feature filter leaves the previous feature's bytes in place when the count is 0, so they
  // must not be looked at here.
  if (n == 0) return 0;
  // Fewer bytes than the header give a negative body, which the next test refuses as well. Ten
  // points with Z need at least 30 bytes after the header.
  const int64_t body = static_cast<int64_t>(f->bytes.size()) - v21::kCompressedHeader;
  // Every varLONG takes at least one byte: refuse before sizing the arrays.
  if (body < static_cast<int64_t>(n) * (f->has_z ? 3 : 2)) return vak::VK_INVALID_EXPORT_FILE;
  try {
    f->points.resize(static_cast<size_t>(n));
    if (f->has_z) f->z.resize(static_cast<size_t>(n));
  } catch (...) {
    return vak::VK_NO_MEMORY;
  }
  const unsigned char* p = f->bytes.data() + v21::kCompressedHeader;
  const unsigned char* end = f->bytes.data() + f->bytes.size();
  // The sums are unsigned because overflow of a signed int is undefined, while unsigned values
  // wrap. Deltas of 100, 5 and -3 give 100, 105 and 102.
  uint32_t x = 0, y = 0, z = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t dx = 0, dy = 0;
    p = VKS_decode_varLONG_bounded(p, end, &dx);
    if (p != nullptr) p = VKS_decode_varLONG_bounded(p, end, &dy);
    if (p == nullptr) return vak::VK_INVALID_EXPORT_FILE;
    x += static_cast<uint32_t>(dx);
    y += static_cast<uint32_t>(dy);
    f->points[static_cast<size_t>(i)] = POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)};
  }
  // p goes on from where the last y delta ended: the z deltas form a block of their own and are
  // not interleaved with x and y.
  if (f->has_z) {
    for (int32_t i = 0; i < n; ++i) {
      int32_t dz = 0;
      p = VKS_decode_varLONG_bounded(p, end, &dz);
      if (p == nullptr) return vak::VK_INVALID_EXPORT_FILE;
      z += static_cast<uint32_t>(dz);
      f->z[static_cast<size_t>(i)] = static_cast<int32_t>(z);
    }
  }
  return 0;
}

// The export-file handle's shape receives every feature read.
int copy_to_linked(vakx21file* h) {
  FgShape* s = h->linked_shape;
  const COMP_FEATURE21& f = h->feature;
  const int32_t n = f.point_count;
  // A feature without points skips the allocation and only sets the shape's point count to 0.
  if (n > 0) {
    if (FgsShapeAllocate(s, n, f.has_z ? 1 : 0, 0) != 0) return vak::VK_NO_MEMORY;
    std::memcpy(s->points, f.points.data(), static_cast<size_t>(n) * sizeof(POINT));
    if (f.has_z && s->zvals != nullptr)
      std::memcpy(s->zvals, f.z.data(), static_cast<size_t>(n) * sizeof(int32_t));
  }
  s->num_points = n;
  return 0;
}

// The envelope of what was read grows by the feature's points.
void grow_extent(vakx21file* h, const COMP_FEATURE21& f) {
  if (h->dataset.system_units < 1) return;
  for (const POINT& p : f.points) {
    VKX21_WORLD_POINT w{};
    if (VKX21_system_to_world(&p, &w, &h->dataset) != 0) continue;
    VK_ENVELOPE& e = h->read_extent;
    // The first converted point becomes the envelope itself; comparing it with zeros would pull
    // the origin into the extent. Points (5, 7) and then (3, 9) give minimum (3, 7) and maximum
    // (5, 9).
    if (!h->read_any) {
      e = VK_ENVELOPE{w.x, w.y, w.x, w.y};
      h->read_any = true;
      continue;
    }
    e.minx = std::min(e.minx, w.x);
    e.miny = std::min(e.miny, w.y);
    e.maxx = std::max(e.maxx, w.x);
    e.maxy = std::max(e.maxy, w.y);
  }
}

// A read of the file failed: the error is kept for VKX21_read_failure.
int noted_failure(vakx21file* h) {
  // The first error wins, and EIO stands in when errno says nothing, so read_errno is nonzero
  // after any noted failure.
  if (h->read_errno == 0) h->read_errno = errno != 0 ? errno : EIO;
  return vak::VK_FILE_IO_ERROR;
}

}  // namespace

// Who owns fp afterwards depends on the result. On success the handle does; when memory runs out
// it is closed here unless it is stdout; with a null out or a version other than 2.1 it stays open
// for the caller.
int VKX21_open(const char* name, FILE* fp, const int version[3], int variant, vakx21file** out) {
  if (out != nullptr) *out = nullptr;
  if (fp == nullptr) return vak::VK_FILE_IO_ERROR;
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  auto* h = new (std::nothrow) vakx21file{};
  if (h == nullptr) {
    if (fp != stdout) std::fclose(fp);
    return vak::VK_OUT_OF_CLMEM;
  }
  try {
    if (name != nullptr && name[0] != '\0') {
      h->file_name = name;
      h->has_name = true;
    }
  } catch (...) {
    delete h;
    if (fp != stdout) std::fclose(fp);
    return vak::VK_OUT_OF_CLMEM;
  }
  const int major = version != nullptr ? version[0] : 0;
  const int minor = version != nullptr ? version[1] : 0;
  const int level = version != nullptr ? version[2] : 0;
  if (major != 2 || minor != 1) {
    delete h;  // the file stays the caller's
    return vak::VK_INVALID_PARAM_VALUE;
  }
  h->file = fp;
  xdrstdio_create(&h->xdr, fp, XDR_DECODE);
  h->xdr_made = true;
  // The header bytes are rebuilt from the arguments, not read: version 2, 1, 3 with variant 0
  // gives V A K X 2 1 3 0. Decoding starts wherever fp stands at this moment.
  std::memcpy(h->header, "VAKX", 4);
  h->header[4] = static_cast<unsigned char>(major);
  h->header[5] = static_cast<unsigned char>(minor);
  h->header[6] = static_cast<unsigned char>(level);
  h->header[7] = static_cast<unsigned char>(variant);
  *out = h;
  return 0;
}

int VKX21_read_header(vakx21file* h) {
  if (h == nullptr) return vak::VK_INVALID_POINTER;
  if (!h->xdr_made || h->xdr.x_op != XDR_DECODE) return vak::VK_FAILURE;
  if (!xdr_vakx21_dataset(&h->xdr, &h->dataset)) return vak::VK_FAILURE;
  if (!xdr_vakx21_layer(&h->xdr, &h->layer)) return vak::VK_FAILURE;
  if (h->columns != nullptr) return vak::VK_FAILURE;  // read once
  return read_columns(h);
}

int VKX21_alloc_values(VAKX21_COLUMN_LIST* list) {
  if (list == nullptr) return vak::VK_INVALID_POINTER;
  for (int32_t i = 0; i < list->count; ++i) {
    VAKX21_COLUMN& c = list->columns[i];
    // Buffers already bound are kept, so a repeated call only fills the gaps.
    if (c.value != nullptr) continue;
    size_t bytes = 0;
    switch (c.type) {
      case VKX21_SMALLINT:
        bytes = sizeof(int16_t);
        break;
      case VKX21_INTEGER:
        bytes = sizeof(int32_t);
        break;
      case VKX21_FLOAT:
        bytes = sizeof(float);
        break;
      case VKX21_DOUBLE:
        bytes = sizeof(double);
        break;
      case VKX21_STRING:
        bytes = static_cast<size_t>(c.width) + 1;  // the terminator at the width
        break;
      case VKX21_BLOB:
        bytes = sizeof(BLOB_DATA);
        break;
      case VKX21_DATE:
        bytes = sizeof(VK_DATE);
        break;
      default:
        std::fprintf(VKX21_messages(), "Invalid VAK Data Type (%d)\n", c.type);
        // Continues the column loop, not the switch: the value stays null, and the values filter
        // later reports and skips such a column.
        continue;
    }
    try {
      // Zero filling matters for blobs, whose BLOB_DATA must start with size 0 and no data before
      // segments are appended.
      list->owned_values[static_cast<size_t>(i)].assign(bytes, 0);
    } catch (...) {
      return vak::VK_OUT_OF_CLMEM;
    }
    c.value = list->owned_values[static_cast<size_t>(i)].data();
  }
  return 0;
}

// Releases blob contents and unbinds the values. The buffers themselves are not freed here; for a
// list from VKX21_alloc_values they stay in owned_values.
int VKX21_free_values(int32_t count, VAKX21_COLUMN* columns) {
  if (columns == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) {
    VAKX21_COLUMN& c = columns[i];
    if (c.type < VKX21_SMALLINT || c.type > VKX21_DATE) {
      std::fprintf(VKX21_messages(), "Invalid VAK Data Type (%d)\n", c.type);
      continue;
    }
    if (c.type == VKX21_BLOB && c.value != nullptr) VKX_blob_free(static_cast<BLOB_DATA*>(c.value));
    c.value = nullptr;
  }
  return 0;
}

int VKX21_alloc_buffers(vakx21file* h) {
  if (h == nullptr) return vak::VK_INVALID_POINTER;
  if (h->columns != nullptr)
    if (const int rc = VKX21_alloc_values(h->columns); rc != 0) return rc;
  COMP_FEATURE21& f = h->feature;
  // Needs the layer block, so the header must have been read before.
  f.has_z = (h->layer.entity_flags & v21::kEntityZ) != 0;
  // The capacity is a limit: the arrays grow to the features really read.
  const int64_t capacity = 2 * static_cast<int64_t>(h->dataset.max_points < 0 ? 0 : h->dataset.max_points);
  f.capacity = static_cast<int32_t>(capacity > INT32_MAX ? INT32_MAX : capacity);
  f.buffer_capacity = static_cast<int64_t>(f.capacity) * (f.has_z ? v21::kPointBytesZ : v21::kPointBytes);
  h->current = &f;
  return 0;
}

int VKX21_read_failure(const vakx21file* h, std::string* text) {
  if (text != nullptr) text->clear();
  if (h == nullptr || h->file == nullptr || !std::ferror(h->file)) return 0;
  if (text != nullptr) {
    const std::string name =
        h->has_name && !h->file_name.empty() ? "\"" + h->file_name + "\"" : "standard input";
    *text = "Read error in " + name + ": " + std::strerror(h->read_errno != 0 ? h->read_errno : EIO);
  }
  return vak::VK_FILE_IO_ERROR;
}

std::string VKX21_damaged_text(const vakx21file* h, int status, int record) {
  // Other statuses, such as lack of memory, say nothing about the file and give an empty text.
  // Records count from 1; 0 or less means the header.
  if (h == nullptr || (status != vak::VK_INVALID_EXPORT_FILE && status != vak::VK_FAILURE)) return {};
  const std::string name =
      h->has_name && !h->file_name.empty() ? "\"" + h->file_name + "\"" : "standard input";
  if (record <= 0)
    return "The header of " + name +
           " is cut short or damaged (its bytes do not decode as an export file's header).";
  return "Record " + std::to_string(record) + " of " + name +
         " is cut short or damaged (its bytes do not decode as the file's columns and shape).";
}

int VKX21_read_feature(vakx21file* h, COMP_FEATURE21** out) {
  if (out != nullptr) *out = nullptr;
  if (h == nullptr || h->current == nullptr || !h->xdr_made || h->xdr.x_op != XDR_DECODE)
    return vak::VK_FAILURE;
  // The clean end of the file is the only end; anything cut short after a
  // feature has begun is a damaged file.
  errno = 0;
  // One byte is taken to see whether another feature begins, then pushed back for the decoder,
  // which reads through the same FILE. Without this, a clean end and a feature cut short would
  // look alike.
  const int c = std::getc(h->file);
  if (c == EOF) {
    if (std::ferror(h->file)) return noted_failure(h);
    return vak::VK_FAILURE;
  }
  std::ungetc(c, h->file);
  COMP_FEATURE21& f = h->feature;
  int status = 0;
  if (!xdr_vakx21_feature(&h->xdr, &f, &status)) {
    if (std::ferror(h->file)) return noted_failure(h);
    // Never VK_FAILURE for a feature that has begun, since callers take that code as the end of
    // the file.
    return status != 0 ? status : vak::VK_INVALID_EXPORT_FILE;
  }
  if (const int rc = uncompress(&f); rc != 0) return rc;
  f.layer_number = h->layer.layer_number;
  grow_extent(h, f);
  if (h->linked_shape != nullptr)
    if (const int rc = copy_to_linked(h); rc != 0) return rc;
  // Points into the handle, so the next read overwrites it.
  if (out != nullptr) *out = &f;
  return 0;
}

FILE* VKX21_take_input(vakxfile* h) {
  if (VK_vakxfile_check(h) != 0) return nullptr;
  FILE* fp = h->input;
  // The volume may hold the same stream; both references are cleared so that the caller becomes
  // its only owner.
  if (h->volume != nullptr && h->volume->file == fp) h->volume->file = nullptr;
  h->input = nullptr;
  return fp;
}

int VKX21_close(vakx21file* h) {
  if (h == nullptr) return vak::VK_INVALID_POINTER;
  // Comes before fclose, because destroying a stdio XDR stream flushes its FILE, which must still
  // be open.
  if (h->xdr_made) xdr_destroy(&h->xdr);
  if (h->file != nullptr && !standard_stream(h->file)) std::fclose(h->file);
  int rc = 0;
  if (VAKX21_COLUMN_LIST* list = h->columns; list != nullptr) {
    // Only the buffers this list owns: after VKX21_to_vakxfile the values
    // are the export-file handle's.
    for (int32_t i = 0; i < list->count; ++i) {
      if (list->owned_values[static_cast<size_t>(i)].empty()) continue;
      if (const int s = VKX21_free_values(1, &list->columns[i]); s != 0 && rc == 0) rc = s;
    }
    delete list;
  }
  delete h;
  return rc;
}
