/*
 * Turns the bytes of a PNG into plain RGB pixels in memory. The reader walks the chunks, gathers
 * the compressed data, inflates it in one go and then undoes the row filters from top to bottom,
 * since a row may depend on the one above. A file it can't read comes back as a picture of width
 * 0, because the size is filled in only at the end.
 */
#pragma once
// A PNG as Chromium writes its screenshots (8 bits a channel, RGB or RGBA, not interlaced),
// read into pixels for a test that measures what a page drew.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace quon::test {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, row after row
  // Gives the pixel as 0xRRGGBB. No range is checked, so x and y must lie inside the picture.
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t k = (std::size_t{y} * width + x) * 3;
    return std::uint32_t{rgb[k]} << 16 | std::uint32_t{rgb[k + 1]} << 8 | rgb[k + 2];
  }
};

// PNG numbers are big-endian. The casts to unsigned char keep a byte above 7F from spreading its
// sign over the higher bits.
inline std::uint32_t be32(const std::string& s, std::size_t at) {
  return std::uint32_t{static_cast<unsigned char>(s[at])} << 24 |
         std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16 |
         std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8 |
         std::uint32_t{static_cast<unsigned char>(s[at + 3])};
}

// The picture of a PNG file's bytes; empty (width 0) where it is not one this reads.
inline Picture read_png(const std::string& file) {
  Picture p;
  // 33 bytes are the 8 of the signature and a whole IHDR chunk: length 4, type 4, data 13,
  // checksum 4.
  if (file.size() < 33 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return p;
  std::string data;
  unsigned channels = 0;
  std::uint32_t width = 0, height = 0;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::uint32_t length = be32(file, at);
    const std::string type = file.substr(at + 4, 4);
    if (at + 12 + length > file.size()) return p;
    if (type == "IHDR") {
      width = be32(file, at + 8);
      height = be32(file, at + 12);
      const int depth = file[at + 16], colour = file[at + 17], interlace = file[at + 20];
      if (depth != 8 || interlace != 0 || (colour != 2 && colour != 6)) return p;
      channels = colour == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      // The compressed stream may be split over several IDAT chunks at arbitrary places, so they
      // are joined before inflating.
      data.append(file, at + 8, length);
    }
    at += 12 + length;
  }
  if (channels == 0) return p;
  const std::size_t stride = std::size_t{width} * channels;
  // Each row is preceded by one byte that names its filter.
  std::vector<std::uint8_t> raw((stride + 1) * height);
  uLongf size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                 static_cast<uLong>(data.size())) != Z_OK ||
      size != raw.size())
    return p;
  // Each row's filter undone against the row above.
  std::vector<std::uint8_t> pixels(stride * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &pixels[y * stride];
    const std::uint8_t* up = y > 0 ? &pixels[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // The neighbours are bytes, not pixels: a is the same channel one pixel to the left, b the
      // one above, c the one above left. Outside the picture they count as 0.
      const int a = x >= channels ? out[x - channels] : 0;
      const int b = up != nullptr ? up[x] : 0;
      const int c = up != nullptr && x >= channels ? up[x - channels] : 0;
      int v = in[x];
      if (filter == 1) v += a;
      if (filter == 2) v += b;
      if (filter == 3) v += (a + b) / 2;
      if (filter == 4) {
        // The Paeth filter picks the neighbour nearest to a + b - c, ties going to a, then b. With
        // a=10, b=20, c=12 the distances are 8, 2 and 6, so b is added.
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      // The sum is taken modulo 256, as the filters are defined.
      out[x] = static_cast<std::uint8_t>(v);
    }
  }
  p.width = width;
  p.height = height;
  p.rgb.reserve(std::size_t{width} * height * 3);
  // Steps by whole pixels and copies three bytes, so alpha is dropped.
  for (std::size_t k = 0; k < pixels.size(); k += channels) {
    p.rgb.push_back(pixels[k]);
    p.rgb.push_back(pixels[k + 1]);
    p.rgb.push_back(pixels[k + 2]);
  }
  return p;
}

}  // namespace quon::test
