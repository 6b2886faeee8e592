#include "bulletin/forms.h"

#include "text/code_page.h"

namespace quon {
namespace {

// The 16 colours of a VGA text screen: 0-7, then their bright forms.
constexpr const char* kPalette[16] = {
    "#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa",
    "#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff",
};

// Quotes pass through unchanged, so the result suits element text but not attribute values.
void append_escaped(std::string& out, char32_t c) {
  if (c == '&') {
    out += "&amp;";
  } else if (c == '<') {
    out += "&lt;";
  } else if (c == '>') {
    out += "&gt;";
  } else {
    append_utf8(out, c);
  }
}

// The last column of a row that shows anything but a blank on black.
std::size_t row_end(const Screen& screen, std::size_t row, bool colours) {
  // Scans from the right and returns a count, 0 for an empty row. With "Hi" followed by blue
  // blanks up to column 9, the result is 2 without colours and 10 with them.
  std::size_t end = Screen::kColumns;
  while (end > 0) {
    const Cell& c = screen.at(row, end - 1);
    const bool blank = c.ch == ' ' || c.ch == 0 || c.ch == 0xFF;
    if (!blank || (colours && c.bg != 0)) break;
    --end;
  }
  return end;
}

}  // namespace

std::string utf8_form(std::string_view bulletin) {
  std::string out;
  // A first guess at the size: box-drawing characters take three bytes each in UTF-8, and the
  // string grows if needed.
  out.reserve(bulletin.size() * 2);
  for (const char c : bulletin) {
    if (c == '\n' || c == '\r' || c == '\x1b') {
      out.push_back(c);
    } else {
      append_cp437_utf8(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

namespace {

// The end of the string sequence (OSC, DCS, APC, PM, SOS) whose ESC is at i: after its BEL or its
// ST (ESC \); the end of the bytes where none comes.
std::size_t string_end(std::string_view bytes, std::size_t i) {
  for (std::size_t k = i + 2; k < bytes.size(); ++k) {
    if (bytes[k] == '\a') return k + 1;
    if (bytes[k] == '\x1b') return k + 1 < bytes.size() && bytes[k + 1] == '\\' ? k + 2 : k;
  }
  return bytes.size();
}

// The end of the control sequence (CSI) whose ESC is at i, and whether the screen draws it.
std::size_t csi_end(std::string_view bytes, std::size_t i, bool& drawn) {
  constexpr std::string_view kDrawn = "mABCDHfsuKJ";
  bool plain = true;  // parameters of digits and ';' alone: no private marker, no intermediate
  for (std::size_t k = i + 2; k < bytes.size(); ++k) {
    const unsigned char b = static_cast<unsigned char>(bytes[k]);
    if (b >= 0x40 && b <= 0x7E) {
      drawn = plain && kDrawn.find(static_cast<char>(b)) != std::string_view::npos;
      return k + 1;
    }
    if (b < 0x20 || b > 0x3F) {
      if (b >= 0x20 && b <= 0x2F) {
        plain = false;
        continue;
      }
      drawn = false;  // broken off: left out up to there
      return k;
    }
    if (!((b >= '0' && b <= '9') || b == ';')) plain = false;
  }
  drawn = false;
  return bytes.size();
}

}  // namespace

std::string terminal_form(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    if (utf8[i] != '\x1b') {
      out.push_back(utf8[i++]);
      continue;
    }
    const char kind = i + 1 < utf8.size() ? utf8[i + 1] : '\0';
    if (kind == '[') {
      bool drawn = false;
      const std::size_t end = csi_end(utf8, i, drawn);
      if (drawn) out.append(utf8.substr(i, end - i));
      i = end;
    } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
      i = string_end(utf8, i);
    } else {
      // ESC, its intermediate bytes (20-2F) and one final byte (a character set, a reset): left
      // out; before a byte of no sequence, the ESC alone.
      std::size_t k = i + 1;
      while (k < utf8.size() && utf8[k] >= 0x20 && utf8[k] <= 0x2F) ++k;
      i = k < utf8.size() && utf8[k] >= 0x30 && utf8[k] <= 0x7E ? k + 1 : i + 1;
    }
  }
  return out;
}

std::string text_form(const Screen& screen) {
  std::string out;
  for (std::size_t row = 0; row < screen.rows(); ++row) {
    const std::size_t end = row_end(screen, row, false);
    for (std::size_t column = 0; column < end; ++column)
      out.push_back(ascii_like(screen.at(row, column).ch));
    out += "\r\n";
  }
  return out;
}

std::string html_form(const Screen& screen, std::string_view title) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  for (const char c : title) {
    // The title is UTF-8 already: its bytes pass, but for the three HTML gives a meaning.
    if (c == '&' || c == '<' || c == '>')
      append_escaped(out, static_cast<unsigned char>(c));
    else
      out.push_back(c);
  }
  out +=
      "</title>\n<style>\n"
      "body { margin: 0; padding: 1em; background: #202020; }\n"
      "pre { display: inline-block; margin: 0; padding: 0; background: #000000;"
      " color: #aaaaaa; font-family: \"DejaVu Sans Mono\", \"Liberation Mono\", monospace;"
      " font-size: 16px; line-height: 1; }\n"
      "@keyframes k { 50% { color: transparent; } }\n"
      ".k { animation: k 1s step-end infinite; }\n";
  for (int k = 0; k < 16; ++k)
    out += ".f" + std::to_string(k) + " { color: " + kPalette[k] + "; }\n";
  for (int k = 0; k < 8; ++k)
    out += ".b" + std::to_string(k) + " { background: " + kPalette[k] + "; }\n";
  out += "</style>\n</head>\n<body>\n<pre>";
  const Cell plain;
  for (std::size_t row = 0; row < screen.rows(); ++row) {
    // Every row is 80 columns wide, so that the screen keeps its width on the page.
    const std::size_t end = row_end(screen, row, true);
    std::size_t column = 0;
    while (column < Screen::kColumns) {
      const Cell& first = column < end ? screen.at(row, column) : plain;
      std::size_t stop = column + 1;
      while (stop < Screen::kColumns &&
             (stop < end ? screen.at(row, stop) : plain).same_look(first))
        ++stop;
      const int fg = first.fg + (first.bold ? 8 : 0);
      const bool span = !first.same_look(plain);
      if (span) {
        out += "<span class=\"f" + std::to_string(fg) + " b" + std::to_string(first.bg) +
               (first.blink ? " k" : "") + "\">";
      }
      for (std::size_t k = column; k < stop; ++k) {
        const unsigned char ch = k < end ? screen.at(row, k).ch : ' ';
        append_escaped(out, ch == 0xFF ? U' ' : cp437_char(ch));
      }
      if (span) out += "</span>";
      column = stop;
    }
    out += "\n";
  }
  out += "</pre>\n</body>\n</html>\n";
  return out;
}

}  // namespace quon
