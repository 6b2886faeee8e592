// The bulletin's other forms: UTF-8 by a table of its own here, plain text in ASCII only, a page
// with its characters escaped.
#include "bulletin/forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp437.h"

namespace quon {
namespace {

using test::decoded;

TEST(Forms, Utf8IsEveryByteByTheTable) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(utf8_form(all), decoded(all));
  const std::string art = "\x1b[1;34m\xc9\xcd\xbb\r\n\xba\x01\xba\r\n\xc8\xcd\xbc\x1b[0m\r\n";
  EXPECT_EQ(utf8_form(art), "\x1b[1;34m╔═╗\r\n║☺║\r\n╚═╝\x1b[0m\r\n");
}

TEST(Forms, TextIsPrintableAsciiOnly) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != '\r' && b != '\n' && b != '\x1b' && b != '\x1a' && b != '\t')
      all.push_back(static_cast<char>(b));
  }
  const std::string text = text_form(Screen::draw(all));
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    EXPECT_TRUE((b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n') << int(b);
  }
  // Box drawing, shades and accents by their look; blanks at the ends of rows cut.
  EXPECT_EQ(text_form(Screen::draw("\xc9\xcd\xbb  \r\n\xb3\xdb\xb2\xb1\xb0\xb3\r\n\x82t\x82\r\n")),
            "+=+\r\n|#%:.|\r\nete\r\n");
}

TEST(Forms, APageOfItsOwn) {
  const std::string page = html_form(Screen::draw("\x1b[1;31m<A&B>\x1b[0m \xdb"), "top <&>");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n")) << page;
  EXPECT_NE(page.find("<title>top &lt;&amp;&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"f9 b0\">&lt;A&amp;B&gt;</span> █"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("http"), std::string::npos);
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// A row's end: the text form cuts its trailing blanks, the no-break blank (FF) among them; the
// page keeps trailing blanks that have a background colour, which it shows.
TEST(Forms, TheEndsOfRows) {
  EXPECT_EQ(text_form(Screen::draw("AB \xff\xff \xff")), "AB\r\n");
  const std::string page = html_form(Screen::draw("AB\x1b[44m   \x1b[0m"), "t");
  EXPECT_NE(page.find("AB<span class=\"f7 b4\">   </span>"), std::string::npos) << page;
}

// What may reach a terminal of the UTF-8 form: the sequences the screen draws, nothing else.
TEST(Forms, TheTerminalFormKeepsWhatTheScreenDraws) {
  const struct {
    std::string bytes, kept;
  } cases[] = {
      {"\x1b[1;33mA\x1b[0m", "\x1b[1;33mA\x1b[0m"},
      {"\x1b[2;5HA\x1b[3A\x1b[2C\x1b[s\x1b[u\x1b[K\x1b[2J",
       "\x1b[2;5HA\x1b[3A\x1b[2C\x1b[s\x1b[u\x1b[K\x1b[2J"},
      {"A\x1b]0;title\x07"
       "B",
       "AB"},
      {"A\x1b]52;c;Y2xpcA==\x1b\\B", "AB"},
      {"A\x1bPq#0\x1b\\B", "AB"},
      {"A\x1b[6nB\x1b[?25lC\x1b[>cD", "ABCD"},
      {"A\x1b(BB\x1b"
       "7C",
       "ABC"},
      {"A\x1b]0;never ended", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_form(c.bytes), c.kept) << c.bytes;
}

}  // namespace
}  // namespace quon
