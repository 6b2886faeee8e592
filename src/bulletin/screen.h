#pragma once
// The ANSI screen: the bytes of a bulletin drawn as a terminal of 80 columns draws them, into a
// grid of cells, each a code page 437 character and its attributes. It interprets what ANSI art
// uses: SGR colours and attributes (ESC[...m), cursor movement (ESC[nA, B, C, D; ESC[r;cH and f;
// ESC[s and u), erasing (ESC[K, ESC[J), CR, LF (a new line), TAB, the wrap at column 80, and
// the 1A that ends a DOS text; any other sequence is passed over, the bytes after it drawn.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quon {

struct Cell {
  unsigned char ch = ' ';
  std::uint8_t fg = 7;  // 0-7: black, red, green, brown, blue, magenta, cyan, grey
  std::uint8_t bg = 0;
  bool bold = false;  // the foreground in its bright form
  bool blink = false;
  bool operator==(const Cell&) const = default;
  bool same_look(const Cell& o) const {
    return fg == o.fg && bg == o.bg && bold == o.bold && blink == o.blink;
  }
};

class Screen {
 public:
  static constexpr std::size_t kColumns = 80;
  // A cursor sent further down stays on the last of these rows: a screen never grows past it.
  static constexpr std::size_t kMostRows = 10000;

  // The rows that hold a character drawn or erased, the last one included.
  std::size_t rows() const { return cells_.size() / kColumns; }
  const Cell& at(std::size_t row, std::size_t column) const {
    return cells_[row * kColumns + column];
  }
  // Draws bytes on a blank screen.
  static Screen draw(std::string_view bytes);

 private:
  Cell& cell(std::size_t row, std::size_t column);
  std::vector<Cell> cells_;
};

}  // namespace quon
