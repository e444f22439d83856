/*
 * Makes and measures small JPEGs in memory with libjpeg, so the tests need no picture files.
 * MakeJpeg feeds computed RGB rows to a compressor, and JpegSize reads only the header of such
 * bytes.
 */
#pragma once

// JPEG pictures for the tests: a gradient of a given size, and the size of
// one read back.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace lumaread::bridge::testing_jpeg {

inline std::string MakeJpeg(int width, int height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // A null buffer and zero size make libjpeg allocate the output with malloc, which is why it is
  // freed by hand below.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < width; ++x) {
      row[x * 3] = static_cast<unsigned char>(x * 255 / width);
      // next_scanline moves on only when a row is written, so it is the current row here: row 360
      // of 720 gives green 127.
      row[x * 3 + 1] = static_cast<unsigned char>(c.next_scanline * 255 / c.image_height);
      row[x * 3 + 2] = 128;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The buffer pointer and size are final only after jpeg_finish_compress.
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

// {width, height} from the header; {0, 0} when it is not a JPEG.
inline std::pair<int, int> JpegSize(const std::string& bytes) {
  // The length test comes first because the bytes are indexed next; FF D8 is the JPEG start
  // marker.
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8) {
    return {0, 0};
  }
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d, TRUE);
  std::pair<int, int> size{static_cast<int>(d.image_width), static_cast<int>(d.image_height)};
  jpeg_destroy_decompress(&d);
  return size;
}

}  // namespace lumaread::bridge::testing_jpeg
