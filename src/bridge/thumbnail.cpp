/*
 * Shrinks a JPEG by decoding it at n/8 scale and encoding the rows again, and works out widths and
 * file names for the results. ScaleJpeg checks its input and hands it to Scale, where every
 * failure after setup, from libjpeg or from Scale itself, jumps to one cleanup point and becomes
 * nullopt.
 */
#include "bridge/thumbnail.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <jpeglib.h>

#include <fmt/format.h>

namespace lumaread::bridge {

namespace {

// Must stay ascending: ThumbnailWidth takes the first entry that is large enough.
constexpr int kWidths[] = {160, 240, 320, 480, 640, 960};

// mgr must stay the first member, since OnJpegError casts libjpeg's pointer to it back to the
// whole struct.
struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return; the default one would end the process.
[[noreturn]] void OnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}
void QuietMessage(j_common_ptr) {}

// Everything longjmp may come back to lives on the heap: automatic variables
// changed after setjmp would be indeterminate there. Nothing with a
// destructor sits between setjmp and longjmp.
struct ScaleState {
  jpeg_decompress_struct dec;
  jpeg_compress_struct enc;
  ErrorJump err;
  // Set once the matching create call has returned, so Release knows what to destroy.
  bool dec_made;
  bool enc_made;
  unsigned char* packed;
  unsigned long packed_size;
  JSAMPLE* row;
};

// Frees the block holding both codecs last; st is dangling afterwards.
void Release(ScaleState* st) {
  if (st->enc_made) jpeg_destroy_compress(&st->enc);
  if (st->dec_made) jpeg_destroy_decompress(&st->dec);
  std::free(st->row);
  std::free(st->packed);
  std::free(st);
}

bool Scale(const unsigned char* in, size_t in_size, int width, std::vector<unsigned char>& out) {
  // Zeroed memory gives false flags and null pointers, which Release relies on after an early
  // failure.
  auto* st = static_cast<ScaleState*>(std::calloc(1, sizeof(ScaleState)));
  if (st == nullptr) return false;
  jpeg_decompress_struct& dec = st->dec;
  jpeg_compress_struct& enc = st->enc;
  dec.err = jpeg_std_error(&st->err.mgr);
  st->err.mgr.error_exit = OnJpegError;
  st->err.mgr.output_message = QuietMessage;
  // Has to precede the first libjpeg call that can fail, because the jump needs a target.
  if (setjmp(st->err.jump) != 0) {
    Release(st);
    return false;
  }
  jpeg_create_decompress(&dec);
  st->dec_made = true;
  jpeg_mem_src(&dec, in, static_cast<unsigned long>(in_size));
  jpeg_read_header(&dec, TRUE);
  // libjpeg does not convert these to the RGB asked for below.
  if (dec.jpeg_color_space == JCS_CMYK || dec.jpeg_color_space == JCS_YCCK) std::longjmp(st->err.jump, 1);
  // Rounds up as libjpeg does: 1280 wide for 330 gives 160, 320, then 480, so num is 3. For 1200
  // even 7/8 gives only 1120, and num reaches 8.
  unsigned num = 1;
  while (num < 8 && (static_cast<long>(dec.image_width) * num + 7) / 8 < width) ++num;
  if (num >= 8) std::longjmp(st->err.jump, 1);  // no smaller picture to make
  dec.scale_num = num;
  dec.scale_denom = 8;
  dec.out_color_space = JCS_RGB;
  jpeg_start_decompress(&dec);

  // One error manager for both codecs sends encoder errors to the same setjmp.
  enc.err = dec.err;
  jpeg_create_compress(&enc);
  st->enc_made = true;
  jpeg_mem_dest(&enc, &st->packed, &st->packed_size);
  // The output size is known only after jpeg_start_decompress.
  enc.image_width = dec.output_width;
  enc.image_height = dec.output_height;
  enc.input_components = 3;
  enc.in_color_space = JCS_RGB;
  jpeg_set_defaults(&enc);
  jpeg_set_quality(&enc, 85, TRUE);
  jpeg_start_compress(&enc, TRUE);
  st->row = static_cast<JSAMPLE*>(std::malloc(static_cast<size_t>(dec.output_width) * 3));
  if (st->row == nullptr) std::longjmp(st->err.jump, 1);
  while (dec.output_scanline < dec.output_height) {
    JSAMPROW rows[1] = {st->row};
    jpeg_read_scanlines(&dec, rows, 1);
    jpeg_write_scanlines(&enc, rows, 1);
  }
  jpeg_finish_compress(&enc);
  jpeg_finish_decompress(&dec);
  out.assign(st->packed, st->packed + st->packed_size);
  Release(st);
  return true;
}

}  // namespace

int ThumbnailWidth(int requested) {
  for (int w : kWidths) {
    if (requested <= w) return w;
  }
  return kWidths[std::size(kWidths) - 1];
}

std::string ThumbnailPath(std::string_view cover_path, int width) {
  std::filesystem::path p(cover_path);
  return (p.parent_path() / fmt::format("{}.w{}.jpg", p.stem().string(), width)).string();
}

std::optional<std::string> ScaleJpeg(std::string_view jpeg, int width) {
  if (width <= 0 || jpeg.size() < 4) return std::nullopt;
  // Owned here, outside the function that longjmp returns into, so its destructor still runs on
  // failure.
  std::vector<unsigned char> out;
  if (!Scale(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), width, out)) return std::nullopt;
  return std::string(out.begin(), out.end());
}

}  // namespace lumaread::bridge
