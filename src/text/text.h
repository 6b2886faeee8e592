#pragma once
// Text: the DOS text layer every file goes through (dos_text.h), the small text helpers the other
// folders share, and the date keys and limits (dates.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/dos_text.h"

namespace quon {

// Cuts text at the first ch (the text is unchanged when ch does not occur or is zero).
std::string& truncate_at(std::string& text, char ch);
std::string_view truncate_at(std::string_view text, char ch);
// How many bytes of text equal ch.
std::size_t count_char(std::string_view text, char ch);
// Decimal digits of value, no sign, no leading zeros; empty for 0 and below.
std::string render_decimal(std::int64_t value);
// a-z become A-Z; every other byte stays.
std::string& upcase_in_place(std::string& text);
void upcase_in_place(char* text, std::size_t n);
inline char upcase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// What a text's bytes say of its encoding, taken piece by piece (a sequence never spans two
// pieces that are whole lines): whether every piece so far is well-formed UTF-8 (no overlong
// form, no surrogate, nothing past U+10FFFF), and whether any held a byte beyond ASCII.
struct Utf8Seen {
  bool well_formed = true;
  bool beyond_ascii = false;
  void add(std::string_view piece);
  // Text that a code page 437 terminal would show wrong: UTF-8 with characters beyond ASCII.
  bool is_utf8_text() const { return well_formed && beyond_ascii; }
};

// Whether text begins or ends with a blank.
bool has_blank_edge(std::string_view text);
// The UTF-8 byte-order mark EF BB BF.
inline constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

}  // namespace quon
