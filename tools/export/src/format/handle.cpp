// The export-file handle: creation, validity, release, setters and getters.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "export/raster_stats.h"
#include "export/vakxfile.h"
#include "export/xdrbuf.h"
#include "svrsys/buffer.h"
#include "svrsys/status.h"

namespace {

// VK_vakxfile_check compares all four bytes, terminator included, to recognise a live handle.
constexpr char kLive[4] = {'V', 'k', 'X', '\0'};
constexpr char kFreed[4] = {'x', 'E', 'r', '\0'};

// One value shared by all handles. VK_vakxfile_set_output replaces it on each successful call, so
// the latest stream set through any handle wins; null means stderr.
FILE* default_output = nullptr;

// Copies a text into a field of `width` bytes; false when it does not fit.
bool put_text(char* field, size_t width, const char* text) {
  // The terminator needs a byte too, so a 32-byte field takes at most 31 characters. A text that
  // does not fit leaves the field unchanged.
  const size_t n = std::strlen(text);
  if (n >= width) return false;
  std::memcpy(field, text, n + 1);
  return true;
}

void free_feature(COMPRESSED_FEATURE* f) {
  if (f == nullptr) return;
  VKS_comp_feature_free(f);
  FgCoordRefFree(f->shape.coordref);
  f->shape.coordref = nullptr;
  // The record goes back through free, so it must come from malloc or its kin, unlike the handle,
  // which uses new and delete.
  std::free(f);
}

}  // namespace

FILE* VKX_default_output() { return default_output != nullptr ? default_output : stderr; }
void VKX_set_default_output(FILE* fp) { default_output = fp; }

int VK_vakxfile_create(vakxfile** out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  // The nothrow form turns a failed allocation into a status code. The caller's pointer was set to
  // null before this, and stays null on any failure.
  auto* h = new (std::nothrow) vakxfile{};
  if (h == nullptr) return vak::VK_OUT_OF_CLMEM;
  if (const int rc = VK_vakxfile_init(h); rc != 0) {
    delete h;
    return rc;
  }
  *out = h;
  return 0;
}

// The whole handle is overwritten and nothing it points to is released. It is therefore meant for
// a handle that owns nothing yet, as in VK_vakxfile_create.
int VK_vakxfile_init(vakxfile* h) {
  if (h == nullptr) return vak::VK_INVALID_POINTER;
  *h = vakxfile{};
  std::memcpy(h->tag, kLive, sizeof kLive);
  h->header.volume_type = vak::xfile::kVolumeSingle;
  h->rowid_type = 3;
  h->rowid_type_requested = 3;
  // Zero could be taken for a real position, so the positions start at -1.
  h->rowid_position = -1;
  h->shape_file_position = -1;
  h->shape_target_position = -1;
  h->raster_file_position = -1;
  h->raster_target_position = -1;
  h->total_tiles = -1;
  h->state_id = -1;
  h->new_state_id = -1;
  h->dbms_id = -1;
  h->messages = stderr;
  return 0;
}

// Returns 0 for a valid handle, so callers test for a nonzero result. The null test has to come
// before the tag is read.
int VK_vakxfile_check(const vakxfile* h) {
  return h != nullptr && std::memcmp(h->tag, kLive, sizeof kLive) == 0 ? 0 : vak::VK_INVALID_POINTER;
}

void VK_vakxfile_free(vakxfile* h) {
  if (VK_vakxfile_check(h) != 0) return;
  // The callback runs first, while the tag is still live and all members exist, so it can still
  // call functions that check the handle.
  if (h->release_attached != nullptr) h->release_attached(h);
  std::memcpy(h->tag, kFreed, sizeof kFreed);
  if (h->volume != nullptr) VKXVOL_free(h->volume);
  VKX_free_values(h, 1);
  free_feature(h->feature);
  // The layer may share the handle's coordinate reference. The shared pointer is cleared here so
  // that the reference is freed once, further down.
  if (h->layer.coordref == h->coordref) h->layer.coordref = nullptr;
  FgCoordRefFree(h->layer.coordref);
  if (h->rastercolumn != nullptr && h->rastercolumn->coordref == h->coordref) {
    if (h->owns_rastercolumn) h->rastercolumn->coordref = nullptr;
  }
  // Ownership implies that rastercolumn is not null, which is why it is used here without a test.
  // A raster column that is not owned is left to its caller.
  if (h->owns_rastercolumn) {
    FgCoordRefFree(h->rastercolumn->coordref);
    delete h->rastercolumn;
  }
  FgCoordRefFree(h->coordref);
  delete h->rasterattr;
  VKX_rasterband_list_free(h->bands, h->band_capacity);
  if (h->tile_block != nullptr) VKS_buffer_free(h->tile_block, h->tile_block_size);
  delete h->registration;
  // One free per array is enough, because VKX_alloc_name_array puts the pointers and the texts in
  // a single block.
  std::free(h->key_names);
  std::free(h->key_qualified);
  delete h;
}

// The handle borrows rc: the caller must keep it alive while the handle uses it, and release it
// afterwards. A different raster column that the handle owned is deleted first; if rc is the owned
// one itself, ownership passes to the caller.
int VK_vakxfile_set_rastercolumn(vakxfile* h, RASTERCOLUMN* rc) {
  if (const int s = VK_vakxfile_check(h); s != 0) return s;
  if (rc == nullptr) return vak::VK_INVALID_POINTER;
  if (h->owns_rastercolumn && h->rastercolumn != rc) {
    if (h->rastercolumn->coordref == h->coordref) h->rastercolumn->coordref = nullptr;
    FgCoordRefFree(h->rastercolumn->coordref);
    delete h->rastercolumn;
  }
  h->rastercolumn = rc;
  h->owns_rastercolumn = 0;
  h->has_raster = 1;
  // The handle keeps its own copy of the raster column's reference, unless
  // its layer's reference is the handle's.
  const bool layer_owns = h->has_layer && h->layer.coordref == h->coordref && h->coordref != nullptr;
  if (!layer_owns && rc->coordref != nullptr) {
    // An existing reference is reused as the target of the copy. If this step or the next fails,
    // rc is already attached to the handle.
    if (h->coordref == nullptr && FgCoordRefCreate(&h->coordref) != 0) return vak::VK_OUT_OF_CLMEM;
    if (FgCoordRefDuplicate(rc->coordref, h->coordref) != 0) return vak::VK_OUT_OF_CLMEM;
  }
  return 0;
}

int VK_vakxfile_set_verbose(vakxfile* h, int on) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  h->verbose = on;
  return 0;
}

int VK_vakxfile_set_version_name(vakxfile* h, const char* name) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (name == nullptr) return vak::VK_INVALID_POINTER;
  if (name[0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  // The length is tested before the first copy, so a name that is too long leaves both fields as
  // they were.
  if (std::strlen(name) >= sizeof h->version_name) return vak::VK_INVALID_PARAM_VALUE;
  put_text(h->version_name, sizeof h->version_name, name);
  put_text(h->version_full_name, sizeof h->version_full_name, name);
  return 0;
}

int VK_vakxfile_set_user(vakxfile* h, const char* user) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (user == nullptr) return vak::VK_INVALID_POINTER;
  if (user[0] == '\0' || !put_text(h->user, sizeof h->user, user)) return vak::VK_INVALID_PARAM_VALUE;
  return 0;
}

int VK_vakxfile_set_output(vakxfile* h, FILE* fp) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (fp == nullptr) return vak::VK_INVALID_POINTER;
  h->messages = fp;
  // The stream set for one handle also becomes the default for all code that asks
  // VKX_default_output. An open volume keeps its own pointer, which is updated next.
  VKX_set_default_output(fp);
  if (h->volume != nullptr) h->volume->messages = fp;
  return 0;
}

int VK_vakxfile_get_output(const vakxfile* h, FILE** fp) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (fp == nullptr || h->messages == nullptr) return vak::VK_INVALID_POINTER;
  *fp = h->messages;
  return 0;
}

std::string VK_vakxfile_refusal(const vakxfile* h, int code) {
  // The stored text is returned only if it was recorded with the same code, so a message left by a
  // different error is not shown for this one.
  if (h == nullptr || code == 0 || h->error_code != code) return {};
  return h->error_text;
}

// The old texts are cleared before the new ones are copied, so neither argument may point into the
// handle's own error fields. Longer texts are cut to fit.
int VK_vakxfile_set_error(vakxfile* h, int code, int detail, const char* text, const char* text2) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  h->error_code = code;
  h->error_detail = detail;
  h->error_text[0] = '\0';
  h->error_text2[0] = '\0';
  if (text != nullptr) std::snprintf(h->error_text, sizeof h->error_text, "%s", text);
  if (text2 != nullptr) std::snprintf(h->error_text2, sizeof h->error_text2, "%s", text2);
  // The flag follows detail, not code: VKXVOL_column_defs reports a bad column with detail 0,
  // which leaves the flag at 0.
  h->error_flag = detail != 0 ? 1 : 0;
  return 0;
}

int VK_vakxfile_get_error(const vakxfile* h, int* code, int* detail, char* text, char* text2) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (code != nullptr) *code = h->error_code;
  if (detail != nullptr) *detail = h->error_detail;
  // The whole field is copied, not just the text up to its terminator, so the caller's buffers
  // must be as large as the handle's fields.
  if (text != nullptr) std::memcpy(text, h->error_text, sizeof h->error_text);
  if (text2 != nullptr) std::memcpy(text2, h->error_text2, sizeof h->error_text2);
  return 0;
}

int VK_vakxfile_has_layer(const vakxfile* h) {
  if (VK_vakxfile_check(h) != 0 || !h->has_layer) return 0;
  // The has_layer mark alone is not enough; a layer counts only once both its table and its
  // spatial column are named.
  return h->layer.table_name[0] != '\0' && h->layer.spatial_column[0] != '\0' ? 1 : 0;
}

int VK_vakxfile_has_rastercolumn(const vakxfile* h) {
  if (VK_vakxfile_check(h) != 0 || h->rastercolumn == nullptr) return 0;
  return h->rastercolumn->raster_column[0] != '\0' && h->rastercolumn->table_name[0] != '\0' ? 1 : 0;
}

// The old keys are dropped before the new arguments are checked, so a refused call leaves the
// handle without key columns. The count is set last and stays 0 if any step fails.
int VK_vakxfile_set_key_columns(vakxfile* h, int count, char** names) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  std::free(h->key_names);
  std::free(h->key_qualified);
  h->key_names = nullptr;
  h->key_qualified = nullptr;
  h->key_positions.clear();
  h->key_count = 0;
  if (count <= 0 || count > INT16_MAX) return vak::VK_INVALID_PARAM_VALUE;
  if (names == nullptr) return vak::VK_INVALID_POINTER;
  const auto n = static_cast<int16_t>(count);
  if (const int rc = VKX_alloc_name_array(n, VKX_KEY_NAME_WIDTH, &h->key_names); rc != 0) return rc;
  if (const int rc = VKX_alloc_name_array(n, VKX_KEY_QUALIFIED_WIDTH, &h->key_qualified); rc != 0) return rc;
  try {
    // Two positions are kept for each key, all unset at first: three keys make six entries of -1.
    h->key_positions.assign(2 * static_cast<size_t>(n), -1);
  } catch (...) {
    return vak::VK_OUT_OF_CLMEM;
  }
  for (int16_t i = 0; i < n; ++i) {
    if (names[i] == nullptr) return vak::VK_INVALID_POINTER;
    if (!put_text(h->key_names[i], VKX_KEY_NAME_WIDTH, names[i])) return vak::VK_INVALID_PARAM_VALUE;
  }
  h->key_count = n;
  return 0;
}

int VK_vakxfile_get_table_name(const vakxfile* h, char* out) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  // All bytes of the field are copied, so out must have room for the full width of table_name,
  // however short the name is.
  std::memcpy(out, h->table_name, sizeof h->table_name);
  return 0;
}

int VKX_has_rowid_type(vakxfile* h) {
  if (VK_vakxfile_check(h) != 0) return 0;
  const int code = h->header.version_code;
  // This is the same rule as in VKX_header_has_rowid_type, and the two must change together. Here
  // the answer is also stored in the handle.
  h->rowid_types =
      code >= 813 || (code == vak::xfile::kVersion812 && h->header.properties[VKX_PROPERTY_ROWID_TYPES] != 0)
          ? 1
          : 0;
  return h->rowid_types;
}

int VKX_alloc_name_array(int16_t count, int16_t width, char*** out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  // The previous array is released first, so *out must be null or a block from an earlier call,
  // never an uninitialised pointer.
  std::free(*out);
  *out = nullptr;
  if (count <= 0 || width <= 0) return vak::VK_INVALID_PARAM_VALUE;
  const size_t n = static_cast<size_t>(count);
  // The slot is a multiple of four and always larger than width: 30 gives 28 + 4 = 32, and 32
  // gives 36.
  const size_t slot = static_cast<size_t>(width) / 4 * 4 + 4;
  // Pointers come first and texts after them. With 8-byte pointers, two names of width 32 take 16
  // + 72 = 88 bytes. The zeroed memory makes each name an empty string.
  void* block = std::calloc(1, n * sizeof(char*) + n * slot);
  if (block == nullptr) return vak::VK_OUT_OF_CLMEM;
  auto** ptrs = static_cast<char**>(block);
  char* slots = static_cast<char*>(block) + n * sizeof(char*);
  for (size_t i = 0; i < n; ++i) ptrs[i] = slots + i * slot;
  *out = ptrs;
  return 0;
}

int VKX_column_pointers(int16_t count, COLUMN_DEF* defs, COLUMN_DEF** ptrs) {
  if (count <= 0) return vak::VK_INVALID_PARAM_VALUE;
  if (defs == nullptr || ptrs == nullptr) return vak::VK_INVALID_POINTER;
  // The pointers refer to the elements of defs itself, so they hold only as long as that array is
  // neither moved nor freed.
  for (int16_t i = 0; i < count; ++i) ptrs[i] = &defs[i];
  return 0;
}

int VKX_column_index(const char* name, int16_t count, const COLUMN_DEF* defs) {
  if (name == nullptr || name[0] == '\0' || count <= 0 || defs == nullptr) return -1;
  // Case is ignored and the first match wins. The comparison ends at the width of the field, so
  // the length test is needed to reject a longer name that merely agrees in its first bytes.
  for (int16_t i = 0; i < count; ++i)
    if (strncasecmp(defs[i].name, name, sizeof defs[i].name) == 0 && std::strlen(name) < sizeof defs[i].name)
      return i;
  return -1;
}

// Only the data is released; the record itself stays with the caller, emptied so that it no longer
// points to freed memory.
int VKX_blob_free(BLOB_DATA* b) {
  if (b == nullptr) return 0;
  XDRBUF_mem_free(b->data);
  b->data = nullptr;
  b->size = 0;
  return 0;
}
