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

}  // namespace quon
