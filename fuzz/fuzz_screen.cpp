// Any bytes drawn on the ANSI screen, and the forms made of it: every cell read or written lies
// inside the grid (ASan holds that), the rows stay within their bound, and each form is what it
// promises (plain text: printable ASCII, CR and LF only).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bulletin/forms.h"
#include "bulletin/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const quon::Screen screen = quon::Screen::draw(bytes);
  if (screen.rows() > quon::Screen::kMostRows) std::abort();
  for (const char c : quon::text_form(screen)) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (!((b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n')) std::abort();
  }
  (void)quon::html_form(screen, bytes.substr(0, 16));
  (void)quon::utf8_form(bytes);
  return 0;
}
