// The volume stream: the volumes of an export file as one continuous XDR
// byte stream.
//
// Read mode opens base.000 (or the name as given, or standard input for "-"),
// checks its header and feeds the bytes behind it to an XDRBUF through the
// read callback. Only the real end of the last volume ends the data: a read
// error, or a following volume that is damaged, fails the read (-1) and is
// kept for VKXVOL_read_failure; a following volume that does not exist
// ends the data, kept for VKXVOL_missing_volume (a reader that stops
// inside a record names it). When a volume ends on a multi-volume stream the callback
// opens the next one (base.001, ...), checks its header and goes on, so a
// value may be split across two volumes. Rolling happens only inside the
// callback: once it reports the end (0) or a failure (-1) the XDRBUF stays
// failed, and the only way to reposition is VKXVOL_setpos (which trashes the
// buffered input).
//
// Write mode cuts the stream into volumes of `volume_size` bytes (header
// included; 0 for one volume), each with its own header; the caller sets the
// header's magic, version, variant and property bytes (VKXVOL_set_header)
// before the first byte is written.
//
// Invariants: the base name never exceeds 511 bytes with its ".nnn" suffix;
// standard input/output is never rolled, opened or closed; the multi-volume
// flag changes only while a volume-0 header is read; every message goes to
// the owner's message stream.
#pragma once

#include <rpc/xdr.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "export/format.h"
#include "export/xdrbuf.h"

struct vakxfile;

inline constexpr int VKXVOL_READ = 1;
inline constexpr int VKXVOL_WRITE = 2;
inline constexpr int VKXVOL_READ_WRITE = 3;

struct VKXVOL {
  std::string base;              // the name given; ".000" cut once multi-volume
  int volume = 0;                // current volume number
  FILE* file = nullptr;          // the open volume, or none
  int mode = VKXVOL_READ;        //
  const char* open_mode = "rb";  // "rb", "wb+", "rb+"
  bool standard = false;         // "-": standard input / output
  bool multi = false;            // volumes are numbered files
  bool created = false;          // write side: a volume was created
  VKX_HEADER header{};           //
  FILE* messages = stderr;       // the owner's message stream
  int verbose = 0;               // report each created volume
  int64_t volume_size = 0;       // bytes per volume, multiple of 4; 0 one volume
  int64_t written = 0;           // into the current volume, header included
  int64_t total_written = 0;     // into the earlier volumes
  int last_volume = 0;           // write side: where the last volume closed
  int64_t last_offset = 0;       //
  int64_t read = 0;              // from the current volume, header included
  int64_t total_read = 0;        // from the earlier volumes
  XDRBUF* xdr = nullptr;         // owned
  vakxfile* owner = nullptr;     //
  // Read side: why the data stopped short of the real end of the last
  // volume (0 while it has not): the status, and a line naming the volume
  // and what went wrong. Once set, every further read fails.
  int failure = 0;
  std::string failure_text;
  // Read side: the following volume that did not exist when the data ran
  // out of the last one (its line), or empty.
  std::string missing_text;
};

// A new stream: 0; -65 without out or owner; -66 for an empty name, a mode
// outside 1..3 or a name longer than 511 bytes; -13; -1 when the buffer
// cannot be made or the first volume not opened; the header's status in
// read mode (-156, -315, -1).
int VKXVOL_create(VKXVOL** out, const char* name, int volume_size, int mode, int buffer_size,
                  vakxfile* owner);
// 0; -65 without a stream or its buffer.
int VKXVOL_check(const VKXVOL* v);
// The write side's header (magic, version bytes, variant, property bytes;
// the version code is computed from the version bytes). 0; -65; -66 in read
// mode or once a volume exists.
int VKXVOL_set_header(VKXVOL* v, const VKX_HEADER* header);
// 0, with (0, 0) in read mode; the current volume and file position after a
// flush in write mode; -1 in read-write mode.
int VKXVOL_getpos(VKXVOL* v, int* volume, int* offset);
// Moves to the offset of a volume: 0; -65; -296 on a standard stream; -1 in
// write mode, for a volume beyond the current one, or when the seek fails.
int VKXVOL_setpos(VKXVOL* v, int volume, int offset);
// Destroys the buffer (flushing a writer; a writer that wrote nothing still
// leaves its header-only volume), closes the open volume unless standard,
// and frees the stream: 0; -65; the flush's status (the stream is freed).
int VKXVOL_free(VKXVOL* v);
// The XDR stream the codecs run on, or null.
XDR* VKXVOL_xdr(VKXVOL* v);
// 1 when the stream decodes.
int VKXVOL_is_decode(const VKXVOL* v);

// The read side's failure: 0 while the bytes read so far came in whole
// (the end of the last volume included); else -79 for a read error, -280
// for a following volume that exists but cannot be opened, or the status
// of its header (-156, -315), with its line in *text when text is given.
int VKXVOL_read_failure(const VKXVOL* v, std::string* text);
// The following volume that did not exist when the last one ran out: 0, or
// -280 with its line. The end of the data when that happened between two
// records; a missing volume when a record needed its bytes.
int VKXVOL_missing_volume(const VKXVOL* v, std::string* text);

// The callbacks handed to the XDRBUF (bytes moved, 0 at the end, -1).
int S_VKXVOL_read(void* v, void* buffer, int n);
int S_VKXVOL_write(void* v, const void* bytes, int n);

// The name of a variant code, never null ("Invalid_variant_code" for an
// unknown code).
const char* VK_vakxfile_variant_name(int code);
