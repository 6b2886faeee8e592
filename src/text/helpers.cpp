/*
 * Small text helpers: cutting, counting, upper-casing, and a UTF-8 check fed piece by piece. The
 * check keeps its verdict in the Utf8Seen object across calls to add(), and once the text is
 * ill-formed further pieces are ignored.
 */
#include "text/text.h"

namespace quon {

std::string& truncate_at(std::string& text, char ch) {
  const std::size_t at = text.find(ch);
  if (at != std::string::npos) text.resize(at);
  return text;
}

// The result points into the caller's characters, so it lives no longer than they do.
std::string_view truncate_at(std::string_view text, char ch) {
  const std::size_t at = text.find(ch);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

std::size_t count_char(std::string_view text, char ch) {
  std::size_t n = 0;
  for (const char c : text) n += (c == ch);
  return n;
}

std::string render_decimal(std::int64_t value) {
  // Zero and negative values come out as empty text, not as "0" or "-5".
  if (value <= 0) return {};
  return std::to_string(value);
}

std::string& upcase_in_place(std::string& text) {
  upcase_in_place(text.data(), text.size());
  return text;
}

void upcase_in_place(char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) text[i] = upcase(text[i]);
}

void Utf8Seen::add(std::string_view piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const auto* const end = p + piece.size();
  while (p < end && well_formed) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    beyond_ascii = true;
    // The lead byte gives the length and the range of the second byte.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would be
      // a surrogate.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // F0 below 90 is overlong again, and F4 above 8F lies past U+10FFFF.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      well_formed = false;
      break;
    }
    // The length test comes first, so p[1] is not read past the end. A character cut between two
    // pieces counts as ill-formed, so pieces must end on whole characters.
    if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
      well_formed = false;
      break;
    }
    for (std::size_t k = 2; k < length; ++k) {
      if (p[k] < 0x80 || p[k] > 0xBF) well_formed = false;
    }
    p += length;
  }
}

bool has_blank_edge(std::string_view text) {
  return !text.empty() && (text.front() == ' ' || text.back() == ' ');
}

}  // namespace quon
