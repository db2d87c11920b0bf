// Row records, out-of-band rows and direct blobs.
#include "protocol/row_records.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "protocol/channel_records.h"
#include "protocol/compressed_feature.h"
#include "svrsys/status.h"

namespace {

// Allocates the per-column buffers of a row, sends and reads a row's indicators, extra longs and
// plain values over a channel, and moves blobs in segments. The value_buffers array owns the
// memory, while values holds the places that rows are written from and read into, which may be the
// caller's own. Blob and raster columns are skipped by the row transfer; when a blob column has a
// value the writer returns VK_ROW_BLOBS_FOLLOW, and the blob functions move one blob per call. A
// row is allocated before it is read with use_buffers, and freed while its columns still describe
// its buffers.
constexpr size_t kDateSize = 36;
constexpr size_t kRasterAttrSize = 160;

// A negative column_count counts as no columns, so loops over the result do not wrap round to a
// huge size_t.
size_t columns_of(const ROW_POINTERS& row) {
  return row.column_count > 0 ? static_cast<size_t>(row.column_count) : 0;
}

// Bytes of a column's value buffer; 0 for a type outside 1 to 9.
size_t value_buffer_size(const COLUMN_DEF& c) {
  switch (c.type) {
    case VK_SMALLINT:
      return sizeof(int16_t);
    case VK_INTEGER:
      return sizeof(int32_t);
    case VK_FLOAT:
      return sizeof(float);
    case VK_DOUBLE:
      return sizeof(double);
    case VK_STRING:
      // One byte more than the declared size, for the terminator: size 10 gives 11 bytes, and a
      // zero or negative size gives 1.
      return static_cast<size_t>(c.size > 0 ? c.size : 0) + 1;
    case VK_BLOB:
      return sizeof(BLOB_DATA);
    case VK_DATE_TYPE:
      // The larger of the two, so the buffer can hold the struct even if it outgrows the fixed
      // size.
      return std::max(kDateSize, sizeof(VK_DATE));
    case VK_SHAPE:
      return sizeof(COMPRESSED_FEATURE);
    case VK_RASTER:
      return std::max(kRasterAttrSize, sizeof(RASTERATTR));
    default:
      return 0;
  }
}

// Bytes a string column's place holds (its value buffer's size).
size_t string_room(const COLUMN_DEF& c) { return static_cast<size_t>(c.size > 0 ? c.size : 0) + 1; }

// A text buffer allocated by the value starts with this many bytes.
constexpr size_t kFirstTextRoom = 256;

int allocate(ROW_POINTERS* row, int32_t blob_size, bool texts_by_value);

// A text column's buffer grown to the bytes of the value about to be read
// into it; the value's place.
struct TextPlace {
  // Borrowed for the length of one string read; the row must outlive the read call.
  ROW_POINTERS* row;
  int32_t column;
  // Callback for CH_read_string_sized: context is the TextPlace, and a null return tells the
  // reader that no room could be had.
  static char* make(void* context, size_t bytes) {
    auto* p = static_cast<TextPlace*>(context);
    if (VKS_row_text_room(p->row, p->column, bytes) != 0) return nullptr;
    // Growing may move the buffer, so the address is fetched again afterwards, and values is
    // pointed at it even if it pointed elsewhere.
    return static_cast<char*>(p->row->values[p->column] = p->row->value_buffers[p->column]);
  }
};

}  // namespace

// The column types decide what nested memory is released, so columns and column_count must still
// match the allocation when this runs. The three arrays are set to null at the end, which lets a
// second call find nothing to free.
void VKS_free_row_pointers(ROW_POINTERS* row) {
  if (row == nullptr) return;
  if (row->value_buffers != nullptr) {
    for (size_t i = 0; i < columns_of(*row); ++i) {
      void* buf = row->value_buffers[i];
      // Without column definitions the nested shape and blob memory cannot be recognised, so just
      // the outer buffer is released.
      if (buf == nullptr || row->columns == nullptr) {
        std::free(buf);
        continue;
      }
      if (row->columns[i].type == VK_SHAPE) VKS_comp_feature_free(static_cast<COMPRESSED_FEATURE*>(buf));
      // The blob's bytes are a separate allocation and must come from the malloc family; they go
      // before the struct that points to them.
      if (row->columns[i].type == VK_BLOB) std::free(static_cast<BLOB_DATA*>(buf)->data);
      std::free(buf);
    }
  }
  std::free(row->value_buffers);
  // Releases the array of places, not what they point to: a place is either a buffer freed above
  // or memory of the caller.
  std::free(row->values);
  std::free(row->indicators);
  row->value_buffers = nullptr;
  row->values = nullptr;
  row->indicators = nullptr;
}

// Text columns get their full width at once, so a caller may fill them without asking for room
// first.
int VKS_allocate_row_pointers(ROW_POINTERS* row, int32_t blob_size) {
  return allocate(row, blob_size, false);
}

// Text columns start with at most kFirstTextRoom bytes; VKS_row_text_room must grow them before a
// longer value is stored.
int VKS_allocate_row_pointers_by_value(ROW_POINTERS* row, int32_t blob_size) {
  return allocate(row, blob_size, true);
}

// Bytes usable in the column's own buffer, or 0 when there is none. The allocator may hand out
// more than was asked for, so the result is capped at the width: a column of size 10 never reports
// more than 11.
size_t VKS_row_text_capacity(const ROW_POINTERS* row, int32_t column) {
  if (row == nullptr || row->value_buffers == nullptr || row->columns == nullptr || column < 0 ||
      column >= row->column_count || row->value_buffers[column] == nullptr)
    return 0;
  return std::min(malloc_usable_size(row->value_buffers[column]), string_room(row->columns[column]));
}

// Makes the column's buffer hold at least the given bytes, terminator included. A refused or
// failed request leaves the old buffer in place and owned by the row.
int VKS_row_text_room(ROW_POINTERS* row, int32_t column, size_t bytes) {
  if (row == nullptr || row->value_buffers == nullptr || row->values == nullptr || row->columns == nullptr ||
      column < 0 || column >= row->column_count || row->columns[column].type != VK_STRING)
    return vak::VK_INVALID_PARAM_VALUE;
  const size_t width = string_room(row->columns[column]);
  if (bytes > width) return vak::VK_INVALID_PARAM_VALUE;
  void* old = row->value_buffers[column];
  if (old != nullptr && malloc_usable_size(old) >= bytes) return 0;
  // Doubling, so that a column of growing values is moved a few times only.
  const size_t size = std::min(width, std::max(bytes, 2 * (old != nullptr ? malloc_usable_size(old) : 0)));
  // With a width of 4001, 264 usable bytes and 300 needed, the new size is min(4001, max(300,
  // 528)) = 528. Added bytes are not zeroed, unlike those of the first allocation.
  void* grown = std::realloc(old, size);
  if (grown == nullptr) return vak::VK_NO_MEMORY;
  row->value_buffers[column] = grown;
  // The place follows the buffer if it pointed there; a place the caller bound to other memory is
  // left alone.
  if (row->values[column] == old) row->values[column] = grown;
  return 0;
}

// Brings text columns allocated by value to full width, for code that writes up to the width
// without asking. It stops at the first failure, and columns already grown stay so.
int VKS_row_texts_whole(ROW_POINTERS* row) {
  if (row == nullptr || row->columns == nullptr || row->value_buffers == nullptr) return 0;
  for (int32_t i = 0; i < row->column_count; ++i) {
    if (row->columns[i].type != VK_STRING) continue;
    if (const int rc = VKS_row_text_room(row, i, string_room(row->columns[i])); rc != 0) return rc;
  }
  return 0;
}

namespace {

int allocate(ROW_POINTERS* row, int32_t blob_size, bool texts_by_value) {
  if (row == nullptr) return vak::VK_INVALID_POINTER;
  // Releases an earlier allocation, so the three array pointers must be null or come from such an
  // allocation; uninitialised ones would be freed.
  VKS_free_row_pointers(row);
  if (row->column_count < 0 || (row->column_count > 0 && row->columns == nullptr))
    return vak::VK_INVALID_PARAM_VALUE;
  const size_t n = columns_of(*row);
  // Types are checked before anything is allocated, so an unknown one needs no clean-up.
  for (size_t i = 0; i < n; ++i)
    if (value_buffer_size(row->columns[i]) == 0) return vak::VK_INVALID_COLUMN_TYPE;
  // A row without columns still gets one slot, because calloc of zero items may return null and
  // would look like a lack of memory.
  const size_t slots = n ? n : 1;
  row->indicators = static_cast<int16_t*>(std::calloc(slots, sizeof(int16_t)));
  row->values = static_cast<void**>(std::calloc(slots, sizeof(void*)));
  row->value_buffers = static_cast<void**>(std::calloc(slots, sizeof(void*)));
  if (row->indicators == nullptr || row->values == nullptr || row->value_buffers == nullptr) {
    VKS_free_row_pointers(row);
    return vak::VK_NO_MEMORY;
  }
  for (size_t i = 0; i < n; ++i) {
    size_t size = value_buffer_size(row->columns[i]);
    // A column of size 1000 starts with 256 bytes instead of 1001; one of size 20 keeps its 21.
    if (texts_by_value && row->columns[i].type == VK_STRING) size = std::min(size, kFirstTextRoom);
    // Zeroed memory matters here: the pointers inside blob and shape structs start null, so
    // freeing a half-built row does not follow garbage.
    void* buf = std::calloc(1, size);
    row->value_buffers[i] = buf;
    row->values[i] = buf;
    if (buf == nullptr) {
      VKS_free_row_pointers(row);
      return vak::VK_NO_MEMORY;
    }
    if (row->columns[i].type == VK_BLOB && blob_size > 0) {
      auto* blob = static_cast<BLOB_DATA*>(buf);
      blob->data = static_cast<char*>(std::calloc(static_cast<size_t>(blob_size), 1));
      if (blob->data == nullptr) {
        VKS_free_row_pointers(row);
        return vak::VK_NO_MEMORY;
      }
      // Records the room allocated, which VKS_read_direct_blob takes as the limit when keep_memory
      // is set.
      blob->size = blob_size;
    }
  }
  return 0;
}

}  // namespace

// Sends the indicators with their count, then the extras, then the present values in column order,
// the order in which VKS_read_out_of_band_row takes them. A network failure can leave part of the
// row sent.
int VKS_write_out_of_band_row(CHANL_IO* ch, ROW_POINTERS* row) {
  if (ch == nullptr || row == nullptr || row->column_count < 0 ||
      (row->column_count > 0 &&
       (row->columns == nullptr || row->indicators == nullptr || row->values == nullptr)) ||
      (row->extra_count > 0 && row->extras == nullptr))
    return vak::VK_INVALID_PARAM_VALUE;
  // Check every present column first, so that a bad row sends nothing.
  for (size_t i = 0; i < columns_of(*row); ++i) {
    const int32_t type = row->columns[i].type;
    if (type < VK_SMALLINT || type > VK_RASTER) return vak::VK_INVALID_COLUMN_TYPE;
    // Blob and raster places may be null, since the loop below does not dereference them.
    if (row->indicators[i] == VK_IND_VALUE && type != VK_BLOB && type != VK_RASTER &&
        row->values[i] == nullptr)
      return vak::VK_INVALID_PARAM_VALUE;
  }
  if (CH_write_short_array(ch, row->column_count, row->indicators) != 0) return vak::VK_NET_FAILURE;
  // The number of extras is not sent, so both ends must have agreed on extra_count beforehand.
  for (int16_t e = 0; e < row->extra_count; ++e)
    if (CH_write_long(ch, row->extras[e]) != 0) return vak::VK_NET_FAILURE;
  bool blobs = false;
  for (size_t i = 0; i < columns_of(*row); ++i) {
    if (row->indicators[i] != VK_IND_VALUE) continue;
    const void* v = row->values[i];
    int rc = 0;
    switch (row->columns[i].type) {
      case VK_SMALLINT:
        rc = CH_write_short(ch, *static_cast<const int16_t*>(v));
        break;
      case VK_INTEGER:
        rc = CH_write_long(ch, *static_cast<const int32_t*>(v));
        break;
      case VK_FLOAT:
        rc = CH_write_float(ch, *static_cast<const float*>(v));
        break;
      case VK_DOUBLE:
        rc = CH_write_lfloat(ch, *static_cast<const double*>(v));
        break;
      case VK_STRING:
        rc = CH_write_string(ch, static_cast<const char*>(v));
        break;
      case VK_DATE_TYPE:
        rc = CH_write_date(ch, static_cast<const VK_DATE*>(v));
        break;
      case VK_SHAPE:
        rc = CH_write_compressed_feature(ch, static_cast<const COMPRESSED_FEATURE*>(v));
        break;
      case VK_BLOB:
        blobs = true;
        break;
      default:
        break;  // a raster column travels by its own requests
    }
    if (rc != 0) return vak::VK_NET_FAILURE;
  }
  if (CH_flush(ch) != 0) return vak::VK_NET_FAILURE;
  // Not a failure, although it differs from 0: the row has gone out and the caller still has to
  // send its blobs.
  return blobs ? vak::VK_ROW_BLOBS_FOLLOW : 0;
}

// With use_buffers the values land in the row's own buffers and text buffers grow as needed;
// otherwise they go to the places in values, which the caller must have made large enough.
int VKS_read_out_of_band_row(CHANL_IO* ch, ROW_POINTERS* row, int use_buffers) {
  if (ch == nullptr || row == nullptr || row->column_count < 0 ||
      (row->column_count > 0 &&
       (row->columns == nullptr || row->indicators == nullptr || row->values == nullptr)) ||
      (row->extra_count > 0 && row->extras == nullptr) ||
      (use_buffers && row->column_count > 0 && !row->value_buffers))
    return vak::VK_INVALID_PARAM_VALUE;
  const size_t n = columns_of(*row);
  for (size_t i = 0; i < n; ++i) {
    const int32_t type = row->columns[i].type;
    if (type < VK_SMALLINT || type > VK_RASTER) return vak::VK_INVALID_COLUMN_TYPE;
  }
  // Both ends describe the same columns: the count sent must be ours.
  int16_t count = 0;
  if (CH_read_short_array(ch, &count, row->indicators, n) != 0 || count != row->column_count)
    return vak::VK_NET_FAILURE;
  for (int16_t e = 0; e < row->extra_count; ++e)
    if (CH_read_long(ch, &row->extras[e]) != 0) return vak::VK_NET_FAILURE;
  // A shape refused for its size or a count its bytes cannot hold was read
  // past, the channel in step: the rest of the row is read all the same and
  // the refusal returned.
  int refused = 0;
  for (size_t i = 0; i < n; ++i) {
    if (row->indicators[i] != VK_IND_VALUE) continue;
    const COLUMN_DEF& c = row->columns[i];
    // Nothing was sent for these in the row itself; the caller finds present blobs by their
    // indicators and reads them afterwards.
    if (c.type == VK_BLOB || c.type == VK_RASTER) continue;
    // Undoes any earlier binding of this place. Columns without a value are skipped above and keep
    // their old place.
    if (use_buffers) row->values[i] = row->value_buffers[i];
    void* v = row->values[i];
    if (v == nullptr) return vak::VK_INVALID_PARAM_VALUE;
    int rc = 0;
    switch (c.type) {
      case VK_SMALLINT:
        rc = CH_read_short(ch, static_cast<int16_t*>(v));
        break;
      case VK_INTEGER:
        rc = CH_read_long(ch, static_cast<int32_t*>(v));
        break;
      case VK_FLOAT:
        rc = CH_read_float(ch, static_cast<float*>(v));
        break;
      case VK_DOUBLE:
        rc = CH_read_lfloat(ch, static_cast<double*>(v));
        break;
      case VK_STRING:
        // The length comes before the value: a buffer allocated by the
        // value grows to it (never to the column's width) before it is read.
        if (use_buffers) {
          TextPlace place{row, static_cast<int32_t>(i)};
          rc = CH_read_string_sized(ch, string_room(c), &TextPlace::make, &place);
          // Passed on as it is, so that the caller can tell a lack of memory from a network
          // failure.
          if (rc == vak::VK_NO_MEMORY) return rc;
        } else {
          rc = CH_read_string(ch, static_cast<char*>(v), string_room(c));
        }
        break;
      case VK_DATE_TYPE:
        rc = CH_read_date(ch, static_cast<VK_DATE*>(v));
        break;
      case VK_SHAPE:
        rc = CH_read_compressed_feature(ch, static_cast<COMPRESSED_FEATURE*>(v));
        if (rc == vak::VK_SHAPE_INTEGRITY_ERROR || rc == vak::VK_OUT_OF_SVMEM) {
          // The first refusal is the one returned, even if later shapes are refused too.
          if (refused == 0) refused = rc;
          rc = 0;
        }
        break;
      default:
        break;
    }
    if (rc != 0) return vak::VK_NET_FAILURE;
  }
  return refused;
}

int VKS_write_direct_blob(CHANL_IO* ch, const BLOB_DATA* blob) {
  if (ch == nullptr || blob == nullptr || blob->size < 0 || (blob->size > 0 && blob->data == nullptr))
    return vak::VK_INVALID_PARAM_VALUE;
  const char* p = blob->data;
  int32_t left = blob->size;
  // Strictly greater, so the final segment is sent below with its last flag: a blob of exactly two
  // segments sends one here and one there, and an empty blob sends a single segment of length 0.
  while (left > VK_BLOB_SEGMENT_SIZE) {
    if (CH_write_blob_seg(ch, p, VK_BLOB_SEGMENT_SIZE, 0) != 0) return vak::VK_NET_FAILURE;
    p += VK_BLOB_SEGMENT_SIZE;
    left -= VK_BLOB_SEGMENT_SIZE;
  }
  if (CH_write_blob_seg(ch, p, left, 1) != 0) return vak::VK_NET_FAILURE;
  // The blob end is empty on the native transports: flush, so that the blob
  // leaves whole and does not wait behind buffered bytes.
  if (CH_write_blob_end(ch, blob->size, 1) != 0 || CH_flush(ch) != 0) return vak::VK_NET_FAILURE;
  return 0;
}

namespace {

// Writes all n bytes to fd; false on a failure or a short write.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A result of 0 also ends the loop, which would otherwise spin without progress.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// Reads one blob into memory, into fd, or nowhere; discard wins over fd. Without keep_memory,
// blob->data must be null or a malloc-family block, since it is reallocated, and the caller owns
// it afterwards, on failure too.
int VKS_read_direct_blob(CHANL_IO* ch, int keep_memory, int discard, int fd, BLOB_DATA* blob) {
  if (ch == nullptr || blob == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  const bool to_memory = fd < 0 && !discard;
  // With keep_memory the caller's area of `size` bytes is all there is.
  size_t capacity = 0;
  if (keep_memory) {
    if (blob->size < 0 || (blob->size > 0 && blob->data == nullptr)) return vak::VK_INVALID_PARAM_VALUE;
    capacity = static_cast<size_t>(blob->size);
  } else if (!to_memory) {
    // One segment's area is reused for each read, so at the end data holds the last segment while
    // size holds the total.
    auto* area = static_cast<char*>(std::realloc(blob->data, VK_BLOB_SEGMENT_SIZE));
    if (area == nullptr) return vak::VK_NO_MEMORY;
    blob->data = area;
    capacity = VK_BLOB_SEGMENT_SIZE;
  }
  // From here size counts the bytes received; the caller's capacity had to be taken from it first.
  blob->size = 0;
  int result = 0;
  bool writing = true;
  for (int32_t last = 0; !last;) {
    const size_t used = static_cast<size_t>(blob->size);
    char* into = nullptr;
    size_t room = 0;
    if (to_memory) {
      if (!keep_memory) {
        // Keeps used plus one segment within int32_t, the type of blob->size.
        if (used > static_cast<size_t>(INT32_MAX - VK_BLOB_SEGMENT_SIZE)) return vak::VK_NET_FAILURE;
        // Room for one more full segment is made before each read, so the area can end up larger
        // than blob->size.
        auto* area = static_cast<char*>(std::realloc(blob->data, used + VK_BLOB_SEGMENT_SIZE));
        if (area == nullptr) return vak::VK_NO_MEMORY;
        blob->data = area;
        capacity = used + VK_BLOB_SEGMENT_SIZE;
      }
      into = blob->data + used;
      room = capacity - used;
    } else {
      into = blob->data;
      room = capacity;
    }
    int32_t len = 0;
    if (CH_read_blob_seg(ch, into, room, &len, &last) != 0) return vak::VK_NET_FAILURE;
    if (fd >= 0 && !discard && writing && len > 0 && !write_all(fd, into, static_cast<size_t>(len))) {
      result = vak::VK_FILE_IO_ERROR;
      writing = false;  // keep reading, so that the channel stays in step
    }
    // Compared by subtraction, since adding first could overflow.
    if (blob->size > INT32_MAX - len) return vak::VK_NET_FAILURE;
    // A blob past the instance's largest is refused before it can fill the
    // memory or the disk; the rest of it stays unread, so the channel is lost.
    if (ch->max_blob_size > 0 && blob->size + len > ch->max_blob_size) {
      // Earlier segments may already be in fd, and blob->size counts just those accepted before
      // this one.
      ch->broken = 1;
      return vak::VK_NET_FAILURE;
    }
    blob->size += len;
  }
  if (CH_read_blob_end(ch, blob->size, 1) != 0) return vak::VK_NET_FAILURE;
  // A file error is reported here, after the whole blob has been taken off the channel.
  return result;
}
