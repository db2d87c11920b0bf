// The volume stream: opening, checking and rolling volumes on the read side,
// cutting the stream into volumes on the write side.
#include "export/volume.h"

#include <rpc/xdr.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "export/vakxfile.h"
#include "svrsys/status.h"

namespace xf = vak::xfile;

namespace {

// "%s.%3.3d": the name of volume n of the base name.
std::string volume_name(const std::string& base, int n) {
  // Numbers are padded to three digits: volume 0 gives ".000" and volume 12 gives ".012". Sixteen
  // bytes hold the dot, the longest int and the terminator.
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%3.3d", n);
  return base + suffix;
}

// The name the current volume opens under; empty when it would be too long.
std::string current_name(const VKXVOL* v) {
  std::string name = v->multi ? volume_name(v->base, v->volume) : v->base;
  if (name.size() > static_cast<size_t>(xf::kMaxNameLength)) return {};
  return name;
}

// The 4 bytes of an XDR int32, through a memory XDR stream.
int decode_number(const unsigned char bytes[4], int32_t* value) {
  char block[4];
  // xdrmem_create takes a writable char pointer, so the const bytes are copied into a local block
  // first.
  std::memcpy(block, bytes, 4);
  XDR x;
  xdrmem_create(&x, block, sizeof block, XDR_DECODE);
  const bool ok = xdr_int32_t(&x, value) != 0;
  xdr_destroy(&x);
  return ok ? 0 : -1;
}

// The reverse of decode_number. The block starts zeroed, so the output bytes are defined even when
// the encoding fails.
int encode_number(int32_t value, unsigned char bytes[4]) {
  char block[4] = {};
  XDR x;
  xdrmem_create(&x, block, sizeof block, XDR_ENCODE);
  const bool ok = xdr_int32_t(&x, &value) != 0;
  xdr_destroy(&x);
  std::memcpy(bytes, block, 4);
  return ok ? 0 : -1;
}

// The version code of the version bytes, or -156. `first` tells whether the
// header is that of volume 0 (2.1.1 files have only one volume).
int version_code(int major, int minor, int level, int variant, bool first) {
  // The code starts as the negative error status, so a combination that no branch below accepts
  // falls through as a rejection.
  int code = vak::VK_INVALID_EXPORT_FILE;
  if (major < 8) {
    if (major == 3 && minor == 0 && level >= 0 && level <= 2)
      code = xf::kVersion300 + level;
    else if (major == 2 && first && minor == 1 && level == 1)
      code = xf::kVersion211;
  } else {
    // Version 8.1.2 becomes 8 * 100 + 1 * 10 + 2 = 812. From major 8 on, only the final and
    // development variants are accepted.
    const int sum = major * 100 + minor * 10 + level;
    if ((sum == xf::kVersion810 || sum == xf::kVersion812) &&
        (variant == xf::kVariantFinal || variant == xf::kVariantDevelopment))
      code = sum;
  }
  if (code < 0) return code;
  // For the 2.x and 3.x forms this is the only check of the variant byte. It relies on the exact
  // text that VK_vakxfile_variant_name returns for an unknown code.
  if (std::strcmp(VK_vakxfile_variant_name(variant), "Invalid_variant_code") == 0)
    return vak::VK_INVALID_EXPORT_FILE;
  return code;
}

// Repeats fread until n bytes are there, since one call may deliver fewer. A result below n means
// the end of the file or an error, so callers compare the count with what they asked for.
size_t read_exact(FILE* f, void* into, size_t n) {
  size_t got = 0;
  auto* p = static_cast<unsigned char*>(into);
  while (got < n) {
    const size_t r = std::fread(p + got, 1, n - got, f);
    if (r == 0) {
      if (std::ferror(f) && errno == EINTR) {
        // The error flag stays set until it is cleared. Without this, a later fread that returns 0
        // would be judged by the old interruption.
        std::clearerr(f);
        continue;
      }
      break;
    }
    got += r;
  }
  return got;
}

// Reads and checks the header of the volume just opened.
int read_header(VKXVOL* v) {
  unsigned char head[xf::kShortHeaderSize];
  const size_t got = read_exact(v->file, head, sizeof head);
  // The count includes the header bytes, so v->read is an offset from the start of the volume
  // file, the same measure VKXVOL_setpos stores there.
  v->read = static_cast<int64_t>(got);
  if (got < sizeof head) return vak::VK_INVALID_EXPORT_FILE;
  VKX_HEADER h{};
  std::memcpy(h.magic, head, 4);
  h.major = static_cast<int8_t>(head[4]);
  h.minor = static_cast<int8_t>(head[5]);
  h.level = static_cast<int8_t>(head[6]);
  h.variant = static_cast<int8_t>(head[7]);
  h.volume_type = xf::kVolumeSingle;
  // Headers before major 8 carry no volume type, so volume 0 of such a file switches multi off and
  // the end of that file is the end of the data.
  if (h.major < 8 && v->volume == 0) v->multi = false;
  const int code = version_code(h.major, h.minor, h.level, h.variant, v->volume == 0);
  if (code < 0) return code;
  h.version_code = code;
  // The older forms end after the short header. Reading further here would swallow the first bytes
  // of the body.
  if (code < xf::kVersion810) {
    v->header = h;
    return 0;
  }
  unsigned char rest[xf::kLongHeaderSize - xf::kShortHeaderSize];
  const size_t more = read_exact(v->file, rest, sizeof rest);
  v->read += static_cast<int64_t>(more);
  if (more < sizeof rest) return vak::VK_INVALID_EXPORT_FILE;
  h.volume_type = static_cast<char>(rest[0]);
  std::memcpy(h.properties, rest + 1, sizeof h.properties);
  if (decode_number(rest + 8, &h.volume_number) != 0) return vak::VK_FAILURE;
  // A numbered volume must be the one expected next. If volume 2 is being opened and its header
  // says 3, the result is VK_INVALID_VOLUME, which open_volume_noting words differently from a bad
  // header.
  if (h.volume_number != 0) {
    if (h.volume_number != v->volume || !v->multi || h.volume_type != xf::kVolumeFollowing)
      return vak::VK_INVALID_VOLUME;
  } else {
    // Number 0 belongs to the first volume alone, and its type decides whether the stream goes on
    // into further files.
    if (v->volume != 0 || (h.volume_type != xf::kVolumeSingle && h.volume_type != xf::kVolumeFirst))
      return vak::VK_INVALID_EXPORT_FILE;
    // Standard input carries one volume whatever its header says.
    v->multi = h.volume_type == xf::kVolumeFirst && !v->standard;
  }
  // The header is stored only after the checks have passed, so a rejected volume leaves the header
  // of the one before in place.
  v->header = h;
  return 0;
}

// Builds the header from v->header in the layout read_header expects. For 8.x the volume type and
// number come from the stream's state and overwrite what the caller set; older forms get only the
// short header.
int write_header(VKXVOL* v) {
  VKX_HEADER& h = v->header;
  unsigned char bytes[xf::kLongHeaderSize] = {};
  std::memcpy(bytes, h.magic, 4);
  bytes[4] = static_cast<unsigned char>(h.major);
  bytes[5] = static_cast<unsigned char>(h.minor);
  bytes[6] = static_cast<unsigned char>(h.level);
  bytes[7] = static_cast<unsigned char>(h.variant);
  size_t n = xf::kShortHeaderSize;
  if (h.version_code >= xf::kVersion810) {
    h.volume_type = v->multi ? (v->volume == 0 ? xf::kVolumeFirst : xf::kVolumeFollowing) : xf::kVolumeSingle;
    bytes[8] = static_cast<unsigned char>(h.volume_type);
    std::memcpy(bytes + 9, h.properties, sizeof h.properties);
    if (encode_number(v->volume, bytes + 16) != 0) return vak::VK_FAILURE;
    h.volume_number = v->volume;
    n = xf::kLongHeaderSize;
  }
  if (std::fwrite(bytes, 1, n, v->file) != n) return vak::VK_FAILURE;
  // The header counts towards the volume size, so S_VKXVOL_write has that much less room for the
  // body.
  v->written = static_cast<int64_t>(n);
  return 0;
}

// Adds the counters of the volume to the totals and resets them. It returns at once when no file
// is open, so a second call adds nothing twice. In write mode the final volume and offset are
// kept, because v->written is zeroed here.
void close_volume(VKXVOL* v) {
  if (v->file == nullptr) return;
  if (v->mode == VKXVOL_WRITE) {
    v->last_volume = v->volume;
    v->last_offset = v->written;
  }
  // The standard streams belong to the process, so they are flushed and left open.
  if (v->standard)
    std::fflush(v->file);
  else
    std::fclose(v->file);
  v->file = nullptr;
  v->total_read += v->read;
  v->total_written += v->written;
  v->read = 0;
  v->written = 0;
}

// Opens the current volume for reading, or the next one of a multi-volume
// stream when one is open, and checks its header.
int open_volume(VKXVOL* v) {
  if (v->mode == VKXVOL_WRITE) return vak::VK_INVALID_PARAM_VALUE;
  // An open file means the caller wants the next volume. A single-volume stream has none, so it
  // returns 0 and keeps its file; callers that need to tell the end of the data test v->multi
  // beforehand.
  const bool had_one = v->file != nullptr;
  if (had_one) {
    if (!v->multi) return 0;
    close_volume(v);
    ++v->volume;
  }
  if (v->volume < 0) return vak::VK_INVALID_PARAM_VALUE;
  std::string name;
  if (v->standard) {
    v->file = stdin;
  } else {
    name = current_name(v);
    if (name.empty()) return vak::VK_INVALID_PARAM_VALUE;
    v->file = std::fopen(name.c_str(), v->open_mode);
    if (v->file == nullptr) {
      // Failing to open a following volume can simply be how the set ends, so only a failure with
      // no volume open before it prints a message.
      if (!had_one) std::fprintf(v->messages, "Unable to open file %s\n", name.c_str());
      return vak::VK_FAILURE;
    }
  }
  if (v->mode == VKXVOL_READ_WRITE && v->volume == 0) v->total_written = 0;
  if (v->volume == 0) v->total_read = 0;
  v->read = 0;
  return read_header(v);
}

// Creates the current volume for writing, or the next one when one is open
// on a multi-volume stream, and writes its header.
int create_volume(VKXVOL* v) {
  // The counterpart of open_volume for writing: it closes a full volume, moves to the next number
  // and writes a header. A single-volume stream with an open file is left as it is.
  if (v->mode == VKXVOL_READ) return vak::VK_INVALID_PARAM_VALUE;
  if (v->file != nullptr) {
    if (!v->multi) return 0;
    close_volume(v);
    ++v->volume;
  }
  if (v->volume < 0) return vak::VK_INVALID_PARAM_VALUE;
  std::string name = "stdout";
  if (v->standard) {
    v->file = stdout;
  } else {
    name = current_name(v);
    if (name.empty()) return vak::VK_INVALID_PARAM_VALUE;
    v->file = std::fopen(name.c_str(), v->open_mode);
    if (v->file == nullptr) {
      std::fprintf(v->messages, "Unable to open file %s\n", name.c_str());
      return vak::VK_FAILURE;
    }
  }
  // From here on VKXVOL_set_header refuses changes and VKXVOL_free no longer creates a volume. It
  // is set before the header is written, so a failed header write is not tried again on release.
  v->created = true;
  if (v->volume == 0) v->total_written = 0;
  v->written = 0;
  if (const int rc = write_header(v); rc != 0) return rc;
  if (v->verbose && v->multi) std::fprintf(v->messages, "Create volume: \"%s\"\n", name.c_str());
  return 0;
}

// How messages name the current volume: "standard input", or its file.
std::string shown_name(const VKXVOL* v) {
  // Unlike current_name, this does not blank a name that is too long, so a message can still show
  // it.
  if (v->standard) return "standard input";
  const std::string name = v->multi ? volume_name(v->base, v->volume) : v->base;
  return "\"" + name + "\"";
}

// Keeps the first failure and ignores later ones, so the reported cause is the original one. Once
// it is set, S_VKXVOL_read refuses further reads.
void note_failure(VKXVOL* v, int status, std::string text) {
  if (v->failure != 0) return;
  v->failure = status;
  v->failure_text = std::move(text);
}

// open_volume on the read path, with the failure noted: a volume that
// cannot be opened by its name, or whose header does not fit.
int open_volume_noting(VKXVOL* v) {
  // Cleared so that a failure before fopen, such as a name that is too long, does not report an
  // older system error.
  errno = 0;
  const int rc = open_volume(v);
  if (rc == 0) return 0;
  // open_volume leaves v->file null when the file could not be opened, and set when the file
  // opened but its header was refused. That is how the two kinds of failure are told apart here.
  if (v->file == nullptr) {
    const int e = errno;
    // A following volume that does not exist ends the set: the end of the
    // data when the bytes stop between two records, a missing volume when
    // a record needed them (the reader tells which).
    if (e == ENOENT && v->volume > 0) {
      // This goes into missing_text and not into failure, so VKXVOL_read_failure still returns 0
      // and the caller decides whether the missing volume matters.
      v->missing_text = "Volume " + shown_name(v) + " is missing: the data stops inside a record";
      return rc;
    }
    note_failure(v, vak::VK_EXTFILE_NOT_FOUND,
                 "Volume " + shown_name(v) + " cannot be opened" +
                     (e != 0 ? ": " + std::string(std::strerror(e)) : ""));
  } else {
    note_failure(v, rc,
                 "Volume " + shown_name(v) +
                     (rc == vak::VK_INVALID_VOLUME
                          ? " does not follow the volume before it (its header's number or type)"
                          : " has no valid volume header"));
  }
  return rc;
}

}  // namespace

// The default text is also a marker: version_code compares against it to reject unknown variants,
// so both places must change together.
const char* VK_vakxfile_variant_name(int code) {
  switch (code) {
    case xf::kVariantDevelopment:
      return "Development";
    case xf::kVariantInHouse:
      return "In_House";
    case xf::kVariantSpatialIndexOrder:
      return "Spatial_Index_Order";
    case xf::kVariantExchange:
      return "Exchange";
    case xf::kVariantFinal:
      return "Final";
    default:
      return "Invalid_variant_code";
  }
}

// The read callback given to XDRBUF_create. It returns the number of bytes read, 0 at the end of a
// single volume, or -1 on failure or when no further volume opens. A request of -1 bytes means
// close the current volume.
int S_VKXVOL_read(void* user, void* buffer, int n) {
  auto* v = static_cast<VKXVOL*>(user);
  if (v == nullptr || v->mode == VKXVOL_WRITE) return -1;
  if (n == -1) {
    close_volume(v);
    return 0;
  }
  if (n <= 0 || buffer == nullptr) return -1;
  if (v->failure != 0) return -1;
  // Opening also consumes the header, so the callback hands out body bytes only.
  if (v->file == nullptr && open_volume_noting(v) != 0) return -1;
  for (;;) {
    errno = 0;
    // Fewer than n bytes may come back, and one call never joins bytes from two volumes.
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(n), v->file);
    if (got > 0) {
      v->read += static_cast<int64_t>(got);
      return static_cast<int>(got);
    }
    if (std::ferror(v->file)) {
      const int e = errno;
      std::clearerr(v->file);
      if (e == EINTR) continue;
      // A read error is never the end of the data.
      note_failure(v, vak::VK_FILE_IO_ERROR,
                   "Read error in " + shown_name(v) + " after byte " + std::to_string(v->read) + ": " +
                       std::strerror(e != 0 ? e : EIO));
      return -1;
    }
    // The end of this volume: the end of the data, or the next volume.
    if (!v->multi || v->standard) return 0;
    // On success the loop goes round and reads from the new volume. A missing following volume
    // also gives -1, with missing_text set.
    if (open_volume_noting(v) != 0) return -1;
  }
}

// Returns the noted status, or 0 when there is none. The text is emptied in that case, so an old
// message does not linger with the caller.
int VKXVOL_read_failure(const VKXVOL* v, std::string* text) {
  if (v == nullptr) return 0;
  if (text != nullptr) *text = v->failure != 0 ? v->failure_text : std::string();
  return v->failure;
}

int VKXVOL_missing_volume(const VKXVOL* v, std::string* text) {
  if (v == nullptr || v->missing_text.empty()) return 0;
  if (text != nullptr) *text = v->missing_text;
  return vak::VK_EXTFILE_NOT_FOUND;
}

// The write callback: spreads n bytes over as many volumes as they need and returns n, or -1 on
// failure. With a volume size of 100 and a header of 20, a request for 200 bytes goes out as 80,
// 80 and 40.
int S_VKXVOL_write(void* user, const void* bytes, int n) {
  auto* v = static_cast<VKXVOL*>(user);
  if (v == nullptr || v->mode == VKXVOL_READ) return -1;
  if (n == -1) {
    close_volume(v);
    return 0;
  }
  if (n < 0 || (n > 0 && bytes == nullptr)) return -1;
  const auto* p = static_cast<const unsigned char*>(bytes);
  int64_t left = n;
  while (left > 0) {
    // Fullness is tested only while bytes are left to write, so data that exactly fills a volume
    // does not start an empty one after it.
    const bool full = v->multi && v->written >= v->volume_size;
    if (v->file == nullptr || full) {
      if (create_volume(v) != 0) return -1;
      // A volume that its header fills leaves no room for the body.
      if (v->multi && v->written >= v->volume_size) {
        std::fprintf(v->messages, "Volume size %lld leaves no room behind the header\n",
                     static_cast<long long>(v->volume_size));
        return -1;
      }
    }
    // A single volume has no limit, so the room is simply everything that is left.
    const int64_t room = v->multi ? v->volume_size - v->written : left;
    const size_t chunk = static_cast<size_t>(left < room ? left : room);
    const size_t put = std::fwrite(p, 1, chunk, v->file);
    if (put == 0) {
      if (std::ferror(v->file) && errno == EINTR) {
        std::clearerr(v->file);
        continue;
      }
      return -1;
    }
    // fwrite may take only part of the chunk. Advancing by what was really written lets the loop
    // carry on with the rest.
    v->written += static_cast<int64_t>(put);
    p += put;
    left -= static_cast<int64_t>(put);
  }
  return n;
}

// Builds the stream and its buffer. On success the caller owns *out and releases it with
// VKXVOL_free; on failure everything made here is released and *out stays null if it was given.
int VKXVOL_create(VKXVOL** out, const char* name, int volume_size, int mode, int buffer_size,
                  vakxfile* owner) {
  if (out == nullptr || owner == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  if (name == nullptr) return vak::VK_INVALID_POINTER;
  if (name[0] == '\0' || mode < VKXVOL_READ || mode > VKXVOL_READ_WRITE) return vak::VK_INVALID_PARAM_VALUE;
  // Room for the volume suffix within the name limit.
  if (std::strlen(name) + 4 > static_cast<size_t>(xf::kMaxNameLength)) return vak::VK_INVALID_PARAM_VALUE;
  auto* v = new (std::nothrow) VKXVOL{};
  if (v == nullptr) return vak::VK_OUT_OF_CLMEM;
  v->owner = owner;
  v->messages = owner->messages != nullptr ? owner->messages : stderr;
  v->verbose = owner->verbose;
  v->base = name;
  v->standard = v->base == "-";
  // No volume size, or the name "-", means one volume. When reading, the header of volume 0 can
  // still turn multi on.
  if (volume_size <= 0 || v->standard) {
    v->volume_size = 0;
    v->multi = false;
  } else {
    // Rounded up to a multiple of 4, the XDR unit: 1001 becomes 1004 and 1000 stays. The sum is
    // done in 64 bits so a size near the int limit does not overflow.
    v->volume_size = (static_cast<int64_t>(volume_size) + 3) / 4 * 4;
    v->multi = true;
  }
  v->mode = mode;
  v->open_mode = mode == VKXVOL_READ ? "rb" : mode == VKXVOL_WRITE ? "wb+" : "rb+";
  v->header.volume_type = xf::kVolumeSingle;
  const int size = buffer_size < 0 ? -buffer_size : buffer_size;
  if (const int rc = XDRBUF_create(&v->xdr, buffer_size, mode == VKXVOL_READ ? 1 : 0, v, S_VKXVOL_read,
                                   S_VKXVOL_write, size);
      rc != 0) {
    std::fprintf(v->messages, "Unable to create XDRBUF. rc %d\n", rc);
    delete v;
    return vak::VK_FAILURE;
  }
  // Reading opens volume 0 now, so a bad file is reported here. Writing waits for the first bytes,
  // which leaves time for VKXVOL_set_header.
  if (mode == VKXVOL_READ) {
    if (const int rc = open_volume(v); rc != 0) {
      if (v->file != nullptr && !v->standard) std::fclose(v->file);
      v->file = nullptr;
      XDRBUF_destroy(v->xdr);
      delete v;
      return rc;
    }
  }
  // This follows the open because the header may have just turned multi on. A file opened as
  // "a.000" gets the base "a", so its next volume is "a.001" and not "a.000.001".
  if (v->multi && v->base.size() >= 4 && v->base.compare(v->base.size() - 4, 4, ".000") == 0)
    v->base.resize(v->base.size() - 4);
  *out = v;
  return 0;
}

int VKXVOL_check(const VKXVOL* v) { return v != nullptr && v->xdr != nullptr ? 0 : vak::VK_INVALID_POINTER; }

int VKXVOL_set_header(VKXVOL* v, const VKX_HEADER* header) {
  if (VKXVOL_check(v) != 0 || header == nullptr) return vak::VK_INVALID_POINTER;
  if (v->mode == VKXVOL_READ || v->created) return vak::VK_INVALID_PARAM_VALUE;
  // The code is worked out from the version bytes and replaces whatever version_code the caller
  // filled in.
  const int code = version_code(header->major, header->minor, header->level, header->variant, true);
  if (code < 0) return vak::VK_INVALID_PARAM_VALUE;
  v->header = *header;
  v->header.version_code = code;
  v->header.volume_number = 0;
  return 0;
}

int VKXVOL_getpos(VKXVOL* v, int* volume, int* offset) {
  if (VKXVOL_check(v) != 0 || volume == nullptr || offset == nullptr) return vak::VK_INVALID_POINTER;
  *volume = 0;
  *offset = 0;
  if (v->mode == VKXVOL_READ_WRITE) {
    std::fprintf(v->messages, "VKXVOL_getpos: not supported \n");
    return vak::VK_FAILURE;
  }
  if (v->mode == VKXVOL_WRITE) {
    // Flushing can itself roll over to a new volume, so the volume and offset are taken only
    // afterwards.
    if (const int rc = XDRBUF_flush(v->xdr); rc != 0) return rc;
    *volume = v->volume;
    *offset = v->file != nullptr ? static_cast<int>(std::ftell(v->file)) : 0;
  }
  return 0;
}

// Moves to an offset counted from the start of a volume file, header included. Only the current
// volume or an earlier one can be chosen, and a write-only stream is refused.
int VKXVOL_setpos(VKXVOL* v, int volume, int offset) {
  if (VKXVOL_check(v) != 0) return vak::VK_INVALID_POINTER;
  // -296, "This operation is not allowed": a standard stream is not repositioned.
  if (v->standard) return vak::VK_RASTERBAND_STATS_MISMATCH;
  if (v->mode == VKXVOL_WRITE || offset < 0) return vak::VK_FAILURE;
  // Buffered input belongs to the old position and is dropped. In read-write mode the buffer is
  // flushed instead, and this must happen before the file moves.
  if (v->mode == VKXVOL_READ)
    XDRBUF_trash(v->xdr);
  else if (const int rc = XDRBUF_flush(v->xdr); rc != 0)
    return rc;
  if (!v->multi && volume != 0) {
    std::fprintf(v->messages, "VKXVOL_setpos: file doesn't exist (id %d)\n", volume);
    return vak::VK_FAILURE;
  }
  if (v->multi) {
    if (volume > v->volume) {
      std::fprintf(v->messages, "VKXVOL_setpos: file doesn't exist (id %d)\n", volume);
      return vak::VK_FAILURE;
    }
    if (volume != v->volume) {
      close_volume(v);
      v->volume = volume;
    }
  }
  if (v->file == nullptr) {
    // Opening reads the header and sets the counters, so the seek and the new count have to come
    // after it.
    if (const int rc = open_volume(v); rc != 0) return rc;
  }
  if (std::fseek(v->file, offset, SEEK_SET) != 0) return vak::VK_FAILURE;
  if (v->mode == VKXVOL_READ)
    v->read = offset;
  else
    v->written = offset;
  return 0;
}

int VKXVOL_free(VKXVOL* v) {
  if (VKXVOL_check(v) != 0) return vak::VK_INVALID_POINTER;
  // The buffer is destroyed while the file is still open, so any bytes it passes to the write
  // callback have somewhere to go.
  int rc = XDRBUF_destroy(v->xdr);
  v->xdr = nullptr;
  // A writing stream that never received a byte still gets its first volume, holding just the
  // header.
  if (rc == 0 && v->mode != VKXVOL_READ && !v->created) rc = create_volume(v);
  close_volume(v);
  // The stream is gone even when rc reports an error, so the caller must not use or free it again.
  delete v;
  return rc;
}

XDR* VKXVOL_xdr(VKXVOL* v) { return v != nullptr && v->xdr != nullptr ? XDRBUF_xdr(v->xdr) : nullptr; }

int VKXVOL_is_decode(const VKXVOL* v) { return v != nullptr && v->xdr != nullptr && v->xdr->decode ? 1 : 0; }
