#pragma once
// Code page 437 by a table of the tests' own, apart from the program's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quon::test {

// Code page 437 as a screen shows it, 16 characters a line, written out apart from the code.
inline const char* const kCp437[16] = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼", "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",  " !\"#$%&'()*+,-./", "0123456789:;<=>?",
    "@ABCDEFGHIJKLMNO", "PQRSTUVWXYZ[\\]^_", "`abcdefghijklmno",  "pqrstuvwxyz{|}~⌂",
    "ÇüéâäàåçêëèïîìÄÅ", "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",  "áíóúñÑªº¿⌐¬½¼¡«»",  "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧", "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",  "αßΓπΣσµτΦΘΩδ∞φε∩",  "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0",
};

// The characters of a line of the table, one UTF-8 sequence each.
inline std::vector<std::string> characters(const char* line) {
  std::vector<std::string> out;
  for (const char* p = line; *p != 0;) {
    const unsigned char b = static_cast<unsigned char>(*p);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    out.emplace_back(p, static_cast<std::size_t>(n));
    p += n;
  }
  return out;
}

// The bytes of a code page 437 text in UTF-8, LF, CR and ESC kept.
inline std::string decoded(const std::string& bytes) {
  std::vector<std::string> table;
  for (const char* line : kCp437) {
    for (std::string& c : characters(line)) table.push_back(std::move(c));
  }
  EXPECT_EQ(table.size(), 256u);
  std::string out;
  for (const char c : bytes) {
    if (c == '\r' || c == '\n' || c == '\x1b')
      out.push_back(c);
    else
      out += table[static_cast<unsigned char>(c)];
  }
  return out;
}

}  // namespace quon::test
