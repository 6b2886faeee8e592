/*
 * Turns the raw text of a settings file into a SettingsBlock and compares its six fields, filled
 * from the lines in order, with what each case wants. The same block then goes to
 * is_standard_layout, and at the end to layout_line, so one reading feeds every check. Nothing
 * here runs the program.
 */
#include <gtest/gtest.h>

#include "run/run.h"
#include "support.h"

namespace quon {
namespace {

SettingsBlock settings_of(const std::string& raw) {
  test::MemoryText file(raw);
  return read_settings(file.lines);
}

TEST(Settings, Files) {
  const std::string path30 = "C:\\BBS\\LOGFILES\\DAILY\\DL96.TXT";
  const std::string path35 = "C:\\BBS\\LOGFILES\\DAILY\\DOWNLOAD9.TXT";
  // An edit to a path could change its length unnoticed, so both are asserted first: 30 and 35
  // characters must come back whole.
  ASSERT_EQ(path30.size(), 30u);
  ASSERT_EQ(path35.size(), 35u);
  const std::string rest =
      "C:\\BBS\\TEXT\\TOPDL.ANS\r\nC:\\BBS\\ART\\TOPDL.TPL\r\n30-D\r\n7-D\r\nY\r\n";
  const struct {
    std::string raw;
    SettingsBlock want;
    bool standard;
  } cases[] = {
      {"C:\\BBS\\LOGS\\DOWNLOAD.TXT\r\n" + rest,
       {"C:\\BBS\\LOGS\\DOWNLOAD.TXT", "C:\\BBS\\TEXT\\TOPDL.ANS", "C:\\BBS\\ART\\TOPDL.TPL",
        "30-D", "7-D", "Y"},
       true},
      {path30 + "\r\n" + rest,
       {path30, "C:\\BBS\\TEXT\\TOPDL.ANS", "C:\\BBS\\ART\\TOPDL.TPL", "30-D", "7-D", "Y"},
       true},
      {path35 + "\r\n" + rest,
       {path35, "C:\\BBS\\TEXT\\TOPDL.ANS", "C:\\BBS\\ART\\TOPDL.TPL", "30-D", "7-D", "Y"},
       true},
      {"LOG\r\nOUT\r\n", {"LOG", "OUT", "", "", "", ""}, false},
      {"L\nO\nT\n1\n2\nyes\n", {"L", "O", "T", "1", "2", "y"}, true},
      {"L\nO\nT\n1\n2\nno\n", {"L", "O", "T", "1", "2", "n"}, false},
      {"L\nO\nT\n1\n2\n Y\n", {"L", "O", "T", "1", "2", " "}, false},
      {"L\nO\nT\n1\n2\n\n", {"L", "O", "T", "1", "2", ""}, false},
      {"L \nO\nT\n123456789\n\nY", {"L ", "O", "T", "123456789", "", "Y"}, true},  // spaces stay
      {"", {}, false},
  };
  // The flag keeps one character: "yes" gives "y" and is standard, while " Y" gives a blank and is
  // not. A file of two lines fills two fields and leaves four empty.
  for (const auto& c : cases) {
    const SettingsBlock got = settings_of(c.raw);
    EXPECT_EQ(got.log_path, c.want.log_path) << c.raw;
    EXPECT_EQ(got.output_path, c.want.output_path) << c.raw;
    EXPECT_EQ(got.template_path, c.want.template_path) << c.raw;
    EXPECT_EQ(got.limit1_spec, c.want.limit1_spec) << c.raw;
    EXPECT_EQ(got.limit2_spec, c.want.limit2_spec) << c.raw;
    EXPECT_EQ(got.layout_flag, c.want.layout_flag) << c.raw;
    EXPECT_EQ(is_standard_layout(got), c.standard) << c.raw;
  }
  EXPECT_EQ(layout_line(settings_of("\n\n\n\n\nY")), "Standard bullet selected (2 cols)...\n");
  EXPECT_EQ(layout_line(settings_of("")), "Extended bullet selected (4 cols)...\n");
}

}  // namespace
}  // namespace quon
