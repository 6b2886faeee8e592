#include "text/text.h"

namespace quon {

std::string& truncate_at(std::string& text, char ch) {
  const std::size_t at = text.find(ch);
  if (at != std::string::npos) text.resize(at);
  return text;
}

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

}  // namespace quon
