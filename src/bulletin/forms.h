#pragma once
// The bulletin's other forms, made from its bytes: UTF-8 (the same bytes, each code page 437
// character as its Unicode character, the controls kept), plain text (the screen the bytes draw,
// in ASCII), and a web page (that screen in its colours).

#include <string>
#include <string_view>

#include "bulletin/screen.h"

namespace quon {

// LF, CR and ESC stay as they are: the line ends and the escape sequences a terminal needs.
std::string utf8_form(std::string_view bulletin);
// The UTF-8 form as it may reach a terminal: the sequences the screen draws (colours and
// attributes, cursor moves, erases) kept, every other one (a window title or a clipboard write
// of OSC, DCS, a query, a mode) left out whole.
std::string terminal_form(std::string_view utf8);
// The screen's rows in ASCII look-alikes, trailing blanks cut, each ended by CR LF.
std::string text_form(const Screen& screen);
// A page of its own: no script, nothing fetched; the screen as a <pre> of spans coloured from
// the VGA palette, and title (UTF-8 text) as its title.
std::string html_form(const Screen& screen, std::string_view title);

}  // namespace quon
