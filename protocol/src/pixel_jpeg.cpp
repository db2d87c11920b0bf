// JPEG objects over libjpeg, entirely in memory.
//
// libjpeg reports a fatal error by calling error_exit, which by default ends
// the process. Every object here installs an error manager that jumps back
// to the operation that called the library; the operation aborts the
// library's current image and returns -1, and the object stays usable.
// The functions that hold a setjmp point keep only trivially destructible
// locals, so the jump skips no destructor.
//
// The memory source hands libjpeg the whole input at once: reaching its end
// is an error (corrupt or truncated data), never a suspension. The memory
// destination refuses more output when the area is full, likewise an error.
#include "protocol/pixel_compress.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "svrsys/debug.h"
#include "svrsys/status.h"

namespace {

constexpr int32_t kCompressor = 0;
constexpr int32_t kDecompressor = 1;
constexpr int32_t kMaxJpegSide = 65500;

struct ReturningError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void error_exit_returning(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ReturningError*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  VKS_print_debug(stderr, "JPEG error: %s\n", text);
  std::longjmp(err->jump, 1);
}

void output_message_debug(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  VKS_print_debug(stderr, "JPEG: %s\n", text);
}

// Destination: a fixed memory area.
void dest_init(j_compress_ptr) {}
boolean dest_empty(j_compress_ptr cinfo) {
  VKS_print_debug(stderr, "mem_empty_output_buffer: full\n");
  ERREXIT(cinfo, JERR_BUFFER_SIZE);
  return FALSE;
}
void dest_term(j_compress_ptr) {}

// Source: the whole input; running out of it is an error.
void src_init(j_decompress_ptr) {}
boolean src_fill(j_decompress_ptr cinfo) {
  ERREXIT(cinfo, JERR_INPUT_EOF);
  return FALSE;
}
void src_skip(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  if (static_cast<size_t>(count) > src->bytes_in_buffer) ERREXIT(cinfo, JERR_INPUT_EOF);
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}
void src_term(j_decompress_ptr) {}

}  // namespace

struct VKS_JPEG {
  int32_t kind;
  ReturningError err;
  jpeg_compress_struct comp;
  jpeg_decompress_struct decomp;
  jpeg_destination_mgr dest;
  jpeg_source_mgr src;
};

namespace {

int make_object(VKS_JPEG** out, int32_t kind) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  auto* j = static_cast<VKS_JPEG*>(std::calloc(1, sizeof(VKS_JPEG)));
  if (j == nullptr) return vak::VK_NO_MEMORY;
  j->kind = kind;
  jpeg_std_error(&j->err.pub);
  j->err.pub.error_exit = error_exit_returning;
  j->err.pub.output_message = output_message_debug;
  if (setjmp(j->err.jump) != 0) {
    std::free(j);
    return vak::VK_NO_MEMORY;
  }
  if (kind == kCompressor) {
    j->comp.err = &j->err.pub;
    jpeg_create_compress(&j->comp);
    j->dest.init_destination = dest_init;
    j->dest.empty_output_buffer = dest_empty;
    j->dest.term_destination = dest_term;
    j->comp.dest = &j->dest;
  } else {
    j->decomp.err = &j->err.pub;
    jpeg_create_decompress(&j->decomp);
    j->src.init_source = src_init;
    j->src.fill_input_buffer = src_fill;
    j->src.skip_input_data = src_skip;
    j->src.resync_to_restart = jpeg_resync_to_restart;
    j->src.term_source = src_term;
    j->decomp.src = &j->src;
  }
  *out = j;
  return 0;
}

}  // namespace

int VKS_jpeg_compress_init(VKS_JPEG** jpeg) { return make_object(jpeg, kCompressor); }
int VKS_jpeg_decompress_init(VKS_JPEG** jpeg) { return make_object(jpeg, kDecompressor); }

int VKS_jpeg_end(VKS_JPEG* jpeg) {
  if (jpeg == nullptr) return vak::VK_INVALID_POINTER;
  if (jpeg->kind == kCompressor)
    jpeg_destroy_compress(&jpeg->comp);
  else
    jpeg_destroy_decompress(&jpeg->decomp);
  std::free(jpeg);
  return 0;
}

int VKS_jpeg_compress(VKS_JPEG* jpeg, unsigned char* out, int32_t* out_len, const unsigned char* pixels,
                      int32_t pixel_len, int32_t width, int32_t height, int32_t quality) {
  if (jpeg == nullptr || out == nullptr || out_len == nullptr || pixels == nullptr)
    return vak::VK_INVALID_POINTER;
  if (jpeg->kind != kCompressor || quality < 0 || quality > 100) return vak::VK_INVALID_PARAM_VALUE;
  if (width < 1 || height < 1 || width > kMaxJpegSide || height > kMaxJpegSide || *out_len < 0)
    return vak::VK_INVALID_PARAM_VALUE;
  // The image is read from the pixel part only.
  if (static_cast<int64_t>(width) * height > pixel_len) return vak::VK_FAILURE;

  j_compress_ptr c = &jpeg->comp;
  if (setjmp(jpeg->err.jump) != 0) {
    jpeg_abort_compress(c);
    return vak::VK_FAILURE;
  }
  jpeg->dest.next_output_byte = out;
  jpeg->dest.free_in_buffer = static_cast<size_t>(*out_len);
  c->image_width = static_cast<JDIMENSION>(width);
  c->image_height = static_cast<JDIMENSION>(height);
  c->input_components = 1;
  c->in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(c);
  if (quality > 0) jpeg_set_quality(c, quality, TRUE);
  jpeg_start_compress(c, TRUE);
  while (c->next_scanline < c->image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(pixels + static_cast<size_t>(c->next_scanline) * static_cast<size_t>(width));
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  *out_len = *out_len - static_cast<int32_t>(jpeg->dest.free_in_buffer);
  return 0;
}

int VKS_jpeg_decompress(VKS_JPEG* jpeg, unsigned char* out, int32_t* out_len, const unsigned char* in,
                        int32_t in_len) {
  if (jpeg == nullptr || out == nullptr || out_len == nullptr || in == nullptr)
    return vak::VK_INVALID_POINTER;
  if (jpeg->kind != kDecompressor) return vak::VK_INVALID_PARAM_VALUE;
  if (in_len <= 0 || *out_len < 0) return vak::VK_FAILURE;

  j_decompress_ptr d = &jpeg->decomp;
  const size_t capacity = static_cast<size_t>(*out_len);
  if (setjmp(jpeg->err.jump) != 0) {
    jpeg_abort_decompress(d);
    return vak::VK_FAILURE;
  }
  jpeg->src.next_input_byte = in;
  jpeg->src.bytes_in_buffer = static_cast<size_t>(in_len);
  jpeg_read_header(d, TRUE);
  // Judge the announced size before the library allocates for it.
  if (static_cast<uint64_t>(d->image_width) * d->image_height > capacity) {
    VKS_print_debug(stderr, "VKS_jpeg_decompress: image %ux%u larger than the output.\n", d->image_width,
                    d->image_height);
    jpeg_abort_decompress(d);
    return vak::VK_FAILURE;
  }
  d->out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(d);
  const size_t row_bytes = static_cast<size_t>(d->output_width) * d->output_components;
  if (d->output_components != 1 || row_bytes * d->output_height > capacity) {
    jpeg_abort_decompress(d);
    return vak::VK_FAILURE;
  }
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = out + static_cast<size_t>(d->output_scanline) * row_bytes;
    jpeg_read_scanlines(d, &row, 1);
  }
  jpeg_finish_decompress(d);
  *out_len = static_cast<int32_t>(row_bytes * d->output_height);
  return 0;
}
