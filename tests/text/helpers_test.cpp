/*
 * Runs the small text helpers over tables of edge cases: cutting at a character, counting one,
 * writing a number and changing to upper case.
 */
#include <gtest/gtest.h>

#include "text/text.h"

namespace quon {
namespace {

TEST(Helpers, TruncateAtCutsAtTheFirstOccurrenceOnly) {
  const struct {
    std::string text;
    char ch;
    std::string result;
  } cases[] = {
      {"FILE ZIP X", ' ', "FILE"}, {"*AB*", '*', ""},
      {"ABC", 'Z', "ABC"},         {"LOG.TXT\n", '\n', "LOG.TXT"},
      {"A B C", ' ', "A"},         {"", ' ', ""},
      {"AB", '\0', "AB"},          {std::string("BULL.ANS\0/", 10), '\0', "BULL.ANS"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The string form cuts in place and returns its own argument; the string_view form below must
    // agree with it.
    EXPECT_EQ(&truncate_at(text, c.ch), &text);
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(truncate_at(std::string_view(c.text), c.ch), c.result);
  }
}

TEST(Helpers, CountChar) {
  EXPECT_EQ(count_char("*A*", '*'), 2u);
  EXPECT_EQ(count_char("**.ZIP", '*'), 2u);
  EXPECT_EQ(count_char("", '*'), 0u);
}

TEST(Helpers, RenderDecimal) {
  // Zero and negative values give an empty text, not "0" or a sign.
  const struct {
    std::int64_t value;
    std::string text;
  } cases[] = {{0, ""},    {-3, ""},     {7, "7"},       {9, "9"},         {10, "10"},
               {98, "98"}, {100, "100"}, {1996, "1996"}, {10000, "10000"}, {99999, "99999"}};
  for (const auto& c : cases) EXPECT_EQ(render_decimal(c.value), c.text) << c.value;
}

TEST(Helpers, Upcase) {
  std::string text = "John Doe file_1.zip \x81\xe9";
  upcase_in_place(text);
  // Bytes above 7F stay as they are.
  EXPECT_EQ(text, "JOHN DOE FILE_1.ZIP \x81\xe9");
  EXPECT_EQ(upcase_in_place(text), "JOHN DOE FILE_1.ZIP \x81\xe9");
}

}  // namespace
}  // namespace quon
