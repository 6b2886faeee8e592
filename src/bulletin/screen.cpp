#include "bulletin/screen.h"

#include <algorithm>

namespace quon {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kEndMark = '\x1a';
// A control sequence longer than this is no sequence art sends: it is passed over there.
constexpr std::size_t kLongestSequence = 64;
constexpr std::size_t kMostParameters = 16;
constexpr unsigned kLargestParameter = 65535;

struct Pen {
  std::uint8_t fg = 7;
  std::uint8_t bg = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  Cell cell(unsigned char ch) const {
    Cell c;
    c.ch = ch;
    c.fg = reverse ? bg : fg;
    c.bg = reverse ? fg : bg;
    c.bold = bold;
    c.blink = blink;
    return c;
  }
};

// The parameters of a control sequence: numbers between ';', an empty one 0.
struct Parameters {
  unsigned value[kMostParameters] = {};
  std::size_t count = 0;
  unsigned first_or(unsigned fallback) const {
    return count == 0 || value[0] == 0 ? fallback : value[0];
  }
  unsigned at_or(std::size_t k, unsigned fallback) const {
    return k >= count || value[k] == 0 ? fallback : value[k];
  }
};

void set_graphics(const Parameters& p, Pen& pen) {
  if (p.count == 0) {
    pen = Pen{};
    return;
  }
  for (std::size_t k = 0; k < p.count; ++k) {
    const unsigned v = p.value[k];
    if (v == 0) {
      pen = Pen{};
    } else if (v == 1) {
      pen.bold = true;
    } else if (v == 5 || v == 6) {
      pen.blink = true;
    } else if (v == 7) {
      pen.reverse = true;
    } else if (v == 22) {
      pen.bold = false;
    } else if (v == 25) {
      pen.blink = false;
    } else if (v == 27) {
      pen.reverse = false;
    } else if (v >= 30 && v <= 37) {
      pen.fg = static_cast<std::uint8_t>(v - 30);
    } else if (v == 39) {
      pen.fg = 7;
    } else if (v >= 40 && v <= 47) {
      pen.bg = static_cast<std::uint8_t>(v - 40);
    } else if (v == 49) {
      pen.bg = 0;
    } else if (v >= 90 && v <= 97) {
      pen.fg = static_cast<std::uint8_t>(v - 90);
      pen.bold = true;
    } else if ((v == 38 || v == 48) && k + 1 < p.count) {
      // A colour of 256 (5;N) or of 16 million (2;R;G;B): its numbers are no codes.
      k += p.value[k + 1] == 5 ? 2 : p.value[k + 1] == 2 ? 4 : 0;
    }
    // Any other code (faint, underline, 256 colours) draws as the pen stands.
  }
}

class Painter {
 public:
  explicit Painter(std::vector<Cell>& cells) : cells_(cells) {}
  // Every row given the erases it has waiting.
  void finish() {
    for (std::size_t row = 0; row < cells_.size() / Screen::kColumns; ++row) settle(row);
  }

  void draw(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == kEndMark) return;
      if (c == kEscape) {
        i = sequence(bytes, i);
        continue;
      }
      if (!control(c)) put(static_cast<unsigned char>(c));
    }
  }

  // CR, LF and TAB move the cursor; false for any other byte.
  bool control(char c) {
    if (c == '\r') {
      column_ = 0;
    } else if (c == '\n') {
      column_ = 0;
      down(1);
    } else if (c == '\t') {
      if (column_ >= Screen::kColumns) wrap();
      column_ = std::min<std::size_t>((column_ / 8 + 1) * 8, Screen::kColumns - 1);
    } else {
      return false;
    }
    return true;
  }

 private:
  // At column 80 the cursor waits there: the next character goes to the next line, a CR or an
  // LF does not make an empty one.
  void wrap() {
    column_ = 0;
    down(1);
  }
  void down(std::size_t n) { row_ = std::min(row_ + n, Screen::kMostRows - 1); }
  void put(unsigned char ch) {
    if (column_ >= Screen::kColumns) wrap();
    cell(row_, column_) = pen_.cell(ch);
    ++column_;
  }
  Cell& cell(std::size_t row, std::size_t column) {
    const std::size_t need = (row + 1) * Screen::kColumns;
    if (cells_.size() < need) {
      cells_.resize(need);
      settled_.resize(row + 1, 0);
    }
    settle(row);
    return cells_[row * Screen::kColumns + column];
  }

  // An erase of every row above the cursor (ESC[1J) is not made there and then, which would cost
  // the screen's rows for each one: it is noted, and a row takes the newest erase that covers
  // it when it is next drawn on, or at the end. The erases noted cover fewer rows the newer they
  // are: a newer one that covers as many takes the place of the older.
  struct Erase {
    std::size_t rows;  // it covers the rows [0, rows)
    Cell blank;
    std::uint64_t at;  // when, on the clock of erases
  };
  void erase_above(std::size_t rows) {
    while (!erases_.empty() && erases_.back().rows <= rows) erases_.pop_back();
    erases_.push_back({rows, pen_.cell(' '), ++clock_});
  }
  void settle(std::size_t row) {
    if (settled_[row] == clock_) return;
    const auto covering = std::partition_point(erases_.begin(), erases_.end(),
                                               [row](const Erase& e) { return e.rows > row; });
    if (covering != erases_.begin() && std::prev(covering)->at > settled_[row]) {
      const Cell blank = std::prev(covering)->blank;
      std::fill_n(cells_.begin() + static_cast<std::ptrdiff_t>(row * Screen::kColumns),
                  Screen::kColumns, blank);
    }
    settled_[row] = clock_;
  }
  // Rows from rows on are gone: no erase noted before covers them again.
  void forget_rows_from(std::size_t rows) {
    for (Erase& e : erases_) e.rows = std::min(e.rows, rows);
    while (!erases_.empty() && erases_.back().rows == 0) erases_.pop_back();
  }
  void erase(std::size_t row, std::size_t from, std::size_t to) {
    for (std::size_t col = from; col < to; ++col) cell(row, col) = pen_.cell(' ');
  }

  // ESC, any bytes of 20-2F and one of 30-7E (ESC ( B chooses a character set, ESC 7 saves the
  // cursor), the ESC at i: passed over. Before a control byte or one beyond ASCII the ESC alone
  // is. Returns the index of its last byte.
  static std::size_t escape_sequence(std::string_view bytes, std::size_t i) {
    std::size_t k = i + 1;
    while (k < bytes.size() && k < i + kLongestSequence &&
           static_cast<unsigned char>(bytes[k]) >= 0x20 &&
           static_cast<unsigned char>(bytes[k]) <= 0x2F)
      ++k;
    if (k >= bytes.size()) return bytes.size() - 1;
    const unsigned char last = static_cast<unsigned char>(bytes[k]);
    if (last >= 0x30 && last <= 0x7E) return k;
    return k - 1;
  }

  // The sequence that begins with the ESC at i; returns the index of its last byte.
  std::size_t sequence(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size()) return i;
    if (bytes[i + 1] != '[') return escape_sequence(bytes, i);
    Parameters p;
    bool number = false;
    bool private_marker = false;
    bool after_separator = false;  // an empty parameter before the final byte is 0
    for (std::size_t k = i + 2; k < bytes.size() && k < i + kLongestSequence; ++k) {
      const unsigned char b = static_cast<unsigned char>(bytes[k]);
      if (b < 0x20) {
        // A control inside a sequence is carried out and the sequence goes on, as ECMA-48 has
        // it: CR, LF and TAB move the cursor, the others do nothing there. An ESC begins a new
        // sequence, CAN cancels this one, and a 1A ends the text.
        if (b == 0x1B || b == 0x1A) return k - 1;
        if (b == 0x18) return k;
        control(static_cast<char>(b));
        continue;
      }
      const bool empty_last = after_separator;
      after_separator = b == ';';
      if (b >= '0' && b <= '9') {
        if (!number && p.count < kMostParameters) {
          p.value[p.count++] = 0;
        }
        number = true;
        unsigned& v = p.value[p.count - 1];
        v = std::min(v * 10 + (b - '0'), kLargestParameter);
      } else if (b == ';') {
        if (!number && p.count < kMostParameters) p.value[p.count++] = 0;
        number = false;
      } else if (b >= 0x3C && b <= 0x3F) {
        private_marker = true;
      } else if (b >= 0x20 && b <= 0x2F) {
        // intermediate bytes: a sequence art does not send
        private_marker = true;
      } else if (b >= 0x40 && b <= 0x7E) {
        if (empty_last && p.count < kMostParameters) p.value[p.count++] = 0;
        if (!private_marker) act(static_cast<char>(b), p);
        return k;
      } else {
        // A byte beyond ASCII breaks the sequence off: it is drawn.
        return k - 1;
      }
    }
    // Too long, or cut off by the end of the bytes: passed over up to there.
    return std::min(bytes.size(), i + kLongestSequence) - 1;
  }

  void act(char final, const Parameters& p) {
    const std::size_t column = std::min(column_, Screen::kColumns - 1);
    switch (final) {
      case 'm':
        set_graphics(p, pen_);
        break;
      case 'A':
        row_ -= std::min<std::size_t>(row_, p.first_or(1));
        column_ = column;
        break;
      case 'B':
        down(p.first_or(1));
        column_ = column;
        break;
      case 'C':
        column_ = std::min<std::size_t>(column + p.first_or(1), Screen::kColumns - 1);
        break;
      case 'D':
        column_ = column - std::min<std::size_t>(column, p.first_or(1));
        break;
      case 'H':
      case 'f':
        row_ = std::min<std::size_t>(p.at_or(0, 1) - 1, Screen::kMostRows - 1);
        column_ = std::min<std::size_t>(p.at_or(1, 1) - 1, Screen::kColumns - 1);
        break;
      case 's':
        saved_row_ = row_;
        saved_column_ = column_;
        break;
      case 'u':
        row_ = saved_row_;
        column_ = saved_column_;
        break;
      case 'K':
        erase_in_line(p.count == 0 ? 0 : p.value[0], column);
        break;
      case 'J':
        erase_in_screen(p.count == 0 ? 0 : p.value[0], column);
        break;
      default:
        break;  // a sequence art does not need: passed over
    }
  }

  // ESC[K: from the cursor to the line's end (0), from its start to the cursor (1), all of it (2).
  void erase_in_line(unsigned how, std::size_t column) {
    if (how == 0) erase(row_, column, Screen::kColumns);
    if (how == 1) erase(row_, 0, column + 1);
    if (how == 2) erase(row_, 0, Screen::kColumns);
  }

  // ESC[J: from the cursor to the screen's end (0), from its start to the cursor (1), all of it
  // (2).
  void erase_in_screen(unsigned how, std::size_t column) {
    if (how == 2) {
      // The screen cleared: what was drawn is gone, and the cursor goes home.
      cells_.clear();
      settled_.clear();
      erases_.clear();
      row_ = column_ = 0;
    } else if (how == 0) {
      erase(row_, column, Screen::kColumns);
      if (cells_.size() > (row_ + 1) * Screen::kColumns) {
        cells_.resize((row_ + 1) * Screen::kColumns);
        settled_.resize(row_ + 1);
      }
      forget_rows_from(row_ + 1);
    } else if (how == 1) {
      erase_above(row_);
      erase(row_, 0, column + 1);
    }
  }

  std::vector<Cell>& cells_;
  std::vector<std::uint64_t> settled_;  // of each row: the clock of erases when it was settled
  std::vector<Erase> erases_;           // oldest first
  std::uint64_t clock_ = 0;
  Pen pen_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;  // kColumns: past the last column, waiting to wrap
  std::size_t saved_row_ = 0;
  std::size_t saved_column_ = 0;
};

}  // namespace

Screen Screen::draw(std::string_view bytes) {
  Screen screen;
  Painter painter(screen.cells_);
  painter.draw(bytes);
  painter.finish();
  return screen;
}

}  // namespace quon
