// The ANSI screen: each code art uses, drawn as a terminal draws it.
#include "bulletin/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace quon {
namespace {

// A row's characters up to its last one that is not a blank.
std::string row_text(const Screen& s, std::size_t row) {
  std::string out;
  if (row >= s.rows()) return out;
  for (std::size_t c = 0; c < Screen::kColumns; ++c)
    out.push_back(static_cast<char>(s.at(row, c).ch));
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

TEST(Screen, CharactersAndCursorMoves) {
  const std::string a80(80, 'a');
  const struct {
    std::string bytes;
    std::vector<std::string> rows;
  } cases[] = {
      {"AB", {"AB"}},
      {"A\r\nB", {"A", "B"}},
      {"A\nB", {"A", "B"}},             // LF starts a new line
      {"ABC\rX", {"XBC"}},              // CR goes back to the line's start
      {"\tX", {"        X"}},           // TAB to the next multiple of 8
      {a80 + "b", {a80, "b"}},          // wrap at column 80
      {a80 + "\r\nb", {a80, "b"}},      // a full line and CR LF: no empty line
      {"\x1b[3BX", {"", "", "", "X"}},  // down
      {"\x1b[BX", {"", "X"}},           // no number is 1
      {"\r\n\r\n\x1b[2AX", {"X"}},      // up
      {"\x1b[5AX", {"X"}},              // never above the first row
      // After the 80th character the cursor waits to wrap; a move up ends the wait there.
      {"\r\n" + a80 + "\x1b[AX", {std::string(79, ' ') + "X", a80}},
      {"AB\x1b[1DX", {"AX"}},                             // back
      {"\x1b[DX", {"X"}},                                 // never before the first column
      {"\x1b[5CX", {"     X"}},                           // forward
      {"\x1b[99CXY", {std::string(79, ' ') + "X", "Y"}},  // stops at the last column
      {"\x1b[3;10HX", {"", "", "         X"}},            // to row 3, column 10
      {"\x1b[2;2fX", {"", " X"}},                         // f as H
      {"AB\x1b[HX", {"XB"}},                              // home
      {"A\x1b[sBC\x1b[uX", {"AXC"}},                      // saved and restored
      {"ABCDE\x1b[3D\x1b[K", {"AB"}},                     // erased to the line's end
      {"ABCDE\x1b[3D\x1b[1K", {"   DE"}},                 // erased from its start
      {"ABCDE\x1b[2K", {""}},                             // the whole line
      {"ABC\r\nDEF\x1b[2JX", {"X"}},                      // the screen cleared, the cursor home
      {"\x1b[?25hX", {"X"}},                              // a sequence art does not need
      {"\x1b[1;2;3zX", {"X"}},
      {"\x1b(BX", {"X"}},  // a character set chosen
      {"\x1b"
       "7X",
       {"X"}},                   // ESC and one byte
      {"\x1b\x01X", {"\x01X"}},  // ESC before a byte of no sequence
      // A control inside a sequence is carried out and the sequence goes on; an ESC begins
      // another, CAN cancels it.
      {"\x1b[2\r\nBX", {"", "", "", "X"}},
      {"AB\x1b[\r2CX", {"ABX"}},
      {"\x1b[2\x07"
       "BX",
       {"", "", "X"}},
      {"\x1b[5\x1b[1BX", {"", "X"}},
      {"\x1b[5\x18"
       "BX",
       {"BX"}},
      {"A\x1a"
       "B",
       {"A"}},                                                     // 1A ends the text
      {"\x1b[", {}},                                               // cut off by the end
      {std::string("\x01\x03\x7f\xdb", 4), {"\x01\x03\x7f\xdb"}},  // glyphs are drawn
  };
  for (const auto& c : cases) {
    const Screen s = Screen::draw(c.bytes);
    ASSERT_EQ(s.rows(), c.rows.size()) << c.bytes;
    for (std::size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(row_text(s, r), c.rows[r]) << c.bytes;
  }
}

TEST(Screen, ColoursAndAttributes) {
  const struct {
    std::string bytes;
    int fg, bg;
    bool bold, blink;
  } cases[] = {
      {"X", 7, 0, false, false},
      {"\x1b[1;33mX", 3, 0, true, false},
      {"\x1b[31;42;1mX", 1, 2, true, false},
      {"\x1b[1;33m\x1b[0mX", 7, 0, false, false},
      {"\x1b[1;33m\x1b[mX", 7, 0, false, false},
      {"\x1b[5mX", 7, 0, false, true},
      {"\x1b[5;25mX", 7, 0, false, false},
      {"\x1b[1;22mX", 7, 0, false, false},
      {"\x1b[44mX", 7, 4, false, false},
      {"\x1b[32;44m\x1b[39;49mX", 7, 0, false, false},
      {"\x1b[31;44;7mX", 4, 1, false, false},  // reverse: the colours swapped
      {"\x1b[7;27mX", 7, 0, false, false},
      {"\x1b[94mX", 4, 0, true, false},         // a bright colour by its own code
      {"\x1b[38;5;200mX", 7, 0, false, false},  // 256 colours: drawn as the pen stands
      {"\x1b[41m\x1b[KX", 7, 1, false, false},
      {"\x1b[31;mX", 7, 0, false, false},  // an empty last parameter is 0
      {"\x1b[;31mX", 1, 0, false, false},
      {"\x1b[6mX", 7, 0, false, true},  // rapid blink blinks
  };
  for (const auto& c : cases) {
    const Screen s = Screen::draw(c.bytes);
    ASSERT_EQ(s.rows(), 1u) << c.bytes;
    const Cell& x = s.at(0, 0);
    EXPECT_EQ(x.ch, 'X') << c.bytes;
    EXPECT_EQ(x.fg, c.fg) << c.bytes;
    EXPECT_EQ(x.bg, c.bg) << c.bytes;
    EXPECT_EQ(x.bold, c.bold) << c.bytes;
    EXPECT_EQ(x.blink, c.blink) << c.bytes;
  }
  // Erasing takes the pen's background.
  const Screen s = Screen::draw("\x1b[44m\x1b[2K");
  EXPECT_EQ(s.at(0, 79).bg, 4);
}

// However far down the bytes send the cursor, the screen stops at its last row.
TEST(Screen, RowsAreBounded) {
  const Screen s = Screen::draw("\x1b[20000BX\x1b[99999;5HY\r\n\r\nZ");
  ASSERT_EQ(s.rows(), Screen::kMostRows);
  EXPECT_EQ(row_text(s, Screen::kMostRows - 1), "Z   Y");
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// Each row's background colours, row by row: what the erases left.
std::vector<std::string> backgrounds(const Screen& s) {
  std::vector<std::string> rows;
  for (std::size_t r = 0; r < s.rows(); ++r) {
    std::string row;
    for (std::size_t c = 0; c < 4; ++c) row.push_back(static_cast<char>('0' + s.at(r, c).bg));
    rows.push_back(row);
  }
  return rows;
}

// An erase of the rows above the cursor (ESC[1J), in the pen's background, as a terminal makes
// it: the newest erase that covers a row decides it, a row drawn after an erase keeps what is
// drawn, rows erased below (ESC[J) or cleared (ESC[2J) are not coloured again by an older erase.
TEST(Screen, ErasesAboveTheCursor) {
  const struct {
    std::string bytes;
    std::vector<std::string> rows;
  } cases[] = {
      {"\x1b[5;1H\x1b[44m\x1b[1J", {"4444", "4444", "4444", "4444", "4000"}},
      {"\x1b[4;1H\x1b[44m\x1b[1J\x1b[2;1H\x1b[41m\x1b[1J", {"1111", "1444", "4444", "4000"}},
      {"\x1b[3;1H\x1b[44m\x1b[1J\x1b[0m\x1b[2;2HX", {"4444", "4044", "4000"}},
      {"\x1b[4;1H\x1b[44m\x1b[1J\x1b[0m\x1b[2;1H\x1b[J\x1b[4;1HX",
       {"4444", "0000", "0000", "0000"}},
      {"\x1b[4;1H\x1b[44m\x1b[1J\x1b[0m\x1b[2J\x1b[3;1HX", {"0000", "0000", "0000"}},
      {"\x1b[3;1H\x1b[1J", {"0000", "0000", "0000"}},
  };
  for (const auto& c : cases) EXPECT_EQ(backgrounds(Screen::draw(c.bytes)), c.rows) << c.bytes;
}

// A million bytes of erases under a cursor sent to the last row cost what the bytes do, not
// the screen's rows for each erase: the screen comes out in one pass (a run of this under a CPU
// limit is the end-to-end form of this case).
TEST(Screen, ManyErasesAboveARowFarDown) {
  std::string bytes = "\x1b[44m\x1b[10000B";
  for (int k = 0; k < 100000; ++k) bytes += k % 2 ? "\x1b[1J" : "\x1b[41m\x1b[1J";
  const Screen s = Screen::draw(bytes);
  ASSERT_EQ(s.rows(), Screen::kMostRows);
  EXPECT_EQ(s.at(0, 0).bg, 1);
  EXPECT_EQ(s.at(Screen::kMostRows - 1, 0).bg, 1);
  EXPECT_EQ(s.at(Screen::kMostRows - 1, 1).bg, 0);
}

}  // namespace
}  // namespace quon
