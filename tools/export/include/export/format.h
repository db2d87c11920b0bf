// The export-file format: version codes, variants, section
// tags and the volume header, shared by the volume stream, the codecs and
// the handle.
//
// An export file is one XDR byte stream (big-endian, 4-byte units) cut into
// volumes; every volume starts with its own header:
//
//   offset size  field
//   0      4     magic "VAKX" (carried, never checked)
//   4      1     major (signed byte: 2, 3 or 8)
//   5      1     minor
//   6      1     level
//   7      1     variant
//   8      1     volume type 'S', 'M' or 'V'            (8.x only)
//   9      7     property bytes (10 bit 0: spatial-index order; 11: row id
//                types in the column list)               (8.x only)
//   16     4     volume number, XDR int32               (8.x only)
//
// 2.x and 3.x headers are the first 8 bytes; 8.x headers are 20 bytes.
#pragma once

#include <cstdint>

namespace vak::xfile {

// The format's status codes are the system's, by their names
// (svrsys/status_codes.def): VK_INVALID_EXPORT_FILE (-156), VK_EXTFILE_NOT_FOUND
// (-280), VK_INVALID_VOLUME (-315), VK_EXPORT_UNSUPPORTED (-328), and -296
// (VK_RASTERBAND_STATS_MISMATCH, "This operation is not allowed") for bands
// that differ and for repositioning a standard stream.

// Version codes the reader accepts.
inline constexpr int kVersion300 = 300;
inline constexpr int kVersion301 = 301;
inline constexpr int kVersion302 = 302;
inline constexpr int kVersion211 = 211;
inline constexpr int kVersion810 = 810;
inline constexpr int kVersion812 = 812;

// Variants.
inline constexpr int kVariantDevelopment = 1;
inline constexpr int kVariantInHouse = 2;
inline constexpr int kVariantSpatialIndexOrder = 3;
inline constexpr int kVariantExchange = 4;
inline constexpr int kVariantFinal = 10;

// Volume types of an 8.x header.
inline constexpr char kVolumeSingle = 'S';
inline constexpr char kVolumeFirst = 'M';
inline constexpr char kVolumeFollowing = 'V';

inline constexpr int kShortHeaderSize = 8;
inline constexpr int kLongHeaderSize = 20;

// Section tags of an 8.x file.
inline constexpr int32_t kTagColumns = 1;
inline constexpr int32_t kTagUnsupported2 = 2;
inline constexpr int32_t kTagUnsupported4 = 4;
inline constexpr int32_t kTagCoordRef = 16;
inline constexpr int32_t kTagLayer = 256;
inline constexpr int32_t kTagUnsupported512 = 512;
inline constexpr int32_t kTagRasterColumn = 4096;
inline constexpr int32_t kTagUnsupported8192 = 8192;
inline constexpr int32_t kTagEnd = 65536;
inline constexpr int32_t kTagMask = 0x13317;  // the OR of every known tag

// Limits of a record: more columns than this, or a STRING read wider than
// this, is refused as an invalid file.
inline constexpr int kMaxRecordColumns = 4096;
inline constexpr int kMaxStringWidth = 4095;
// The widest STRING column a file may declare (the widest this server
// stores), and the most bytes the value buffers of one record may take
// together (BLOB and shape buffers, which grow with the values read, not
// counted). A column list beyond either is refused (-156) before any value
// buffer is allocated.
inline constexpr int32_t kMaxDeclaredString = 32767;
inline constexpr int64_t kMaxRecordBytes = 4LL * 1024 * 1024;
// The largest tile (and the largest tile buffer) a raster may announce.
inline constexpr int64_t kMaxTileBytes = 256LL * 1024 * 1024;
// Names (with a volume suffix) longer than this are refused (-66).
inline constexpr int kMaxNameLength = 511;

}  // namespace vak::xfile

// The volume header as it was read (or will be written).
struct VKX_HEADER {
  char magic[4];          // "VAKX"
  int8_t major;           //
  int8_t minor;           //
  int8_t level;           //
  int8_t variant;         //
  char volume_type;       // 'S', 'M', 'V' (8.x); 'S' otherwise
  uint8_t properties[7];  // header bytes 9 to 15
  int32_t volume_number;  // 8.x; 0 otherwise
  int32_t version_code;   // 300..302, 211, 810, 812
};

// The header byte of property index i is header byte 9 + i.
inline constexpr int VKX_PROPERTY_SPATIAL_ORDER = 1;  // header byte 10, bit 0
inline constexpr int VKX_PROPERTY_ROWID_TYPES = 2;    // header byte 11
