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
      {"AB", '\0', "AB"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(&truncate_at(text, c.ch), &text);
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(truncate_at(std::string_view(c.text), c.ch), c.result);
  }
}

TEST(Helpers, StripAndCount) {
  EXPECT_EQ(strip_char("A*B*", '*'), "AB");
  EXPECT_EQ(strip_char("JOHN DOE", ' '), "JOHNDOE");
  EXPECT_EQ(strip_char("   ", ' '), "");
  EXPECT_EQ(strip_char(std::string(300, 'x'), ' '), std::string(300, 'x'));
  EXPECT_EQ(count_char("*A*", '*'), 2u);
  EXPECT_EQ(count_char("**.ZIP", '*'), 2u);
  EXPECT_EQ(count_char("", '*'), 0u);
}

TEST(Helpers, RenderDecimal) {
  const struct {
    std::int64_t value;
    std::string text;
  } cases[] = {{0, ""},    {-3, ""},     {7, "7"},       {9, "9"},         {10, "10"},
               {98, "98"}, {100, "100"}, {1996, "1996"}, {10000, "10000"}, {99999, "99999"}};
  for (const auto& c : cases) EXPECT_EQ(render_decimal(c.value), c.text) << c.value;
  EXPECT_EQ(render_decimal(42, 16), "42");  // the base changes nothing
}

TEST(Helpers, SubstringAndUpcase) {
  EXPECT_EQ(substring("12-25-1996", 6, 4), "1996");
  EXPECT_EQ(substring("12-25-1996", 0, 2), "12");
  EXPECT_EQ(substring("12-25-1996", 3, 2), "25");
  EXPECT_EQ(substring("ZIP", 1, 2), "IP");
  EXPECT_EQ(substring("ZIP", 0, 0), "");
  EXPECT_EQ(substring("ZIP", 2, 5), "P");  // kept inside the source
  std::string text = "John Doe file_1.zip \x81\xe9";
  upcase_in_place(text);
  EXPECT_EQ(text, "JOHN DOE FILE_1.ZIP \x81\xe9");
  EXPECT_EQ(upcase_in_place(text), "JOHN DOE FILE_1.ZIP \x81\xe9");
}

}  // namespace
}  // namespace quon
