#pragma once
// Code page 437, the bytes of ANSI art: each byte's character in Unicode, and an ASCII look-alike
// for a reader who has neither.

#include <cstdint>
#include <string>

namespace quon {

// The character byte b shows on a code page 437 screen: 01-1F and 7F as the glyphs art draws
// with (faces, suits, arrows), 00 as a blank.
char32_t cp437_char(unsigned char b);
// The same in UTF-8, appended to out.
void append_cp437_utf8(std::string& out, unsigned char b);
void append_utf8(std::string& out, char32_t c);
// A printable ASCII character that looks like what byte b shows: the byte itself from 20 to 7E;
// box drawing as - | = and +, the shades and blocks by their weight, accented letters as their
// base letter, other signs as the nearest ASCII sign; '?' for a glyph with none.
char ascii_like(unsigned char b);

}  // namespace quon
