/*
 * Checks how the raw text of an exclusion list becomes entries, how the status lines count them,
 * and which entry is reported as leaving a file name out. The two helpers load a text held in
 * memory and hand back plain strings, so a case compares a whole list at once. Names are kept as
 * written, blanks included, while a file entry is cut at its first blank and put in upper case.
 */
#include <gtest/gtest.h>

#include "exclude/exclude.h"
#include "support.h"

namespace quon {
namespace {

std::vector<std::string> names_of(const std::string& raw) {
  test::MemoryText file(raw);
  return load_name_list(file.lines).entries;
}

std::vector<std::string> files_of(const std::string& raw) {
  test::MemoryText file(raw);
  std::vector<std::string> out;
  for (const FileEntry& e : load_file_list(file.lines).entries) out.push_back(e.text);
  return out;
}

using Entries = std::vector<std::string>;

TEST(NameListFile, Lines) {
  EXPECT_EQ(names_of("ALPHA\r\nBETA\r\nGAMMA\r\n"), (Entries{"ALPHA", "BETA", "GAMMA"}));
  EXPECT_EQ(names_of("ALPHA\r\nBETA\r\nGAMMA"), (Entries{"ALPHA", "BETA", "GAMMA"}));
  // A blank line ends the list, so DELTA after it is not read; a line of spaces alone, as in the
  // next case, does the same.
  EXPECT_EQ(names_of("ALPHA\r\nBETA\r\nGAMMA\r\n\r\nDELTA\r\n"),
            (Entries{"ALPHA", "BETA", "GAMMA"}));
  EXPECT_EQ(names_of("ALPHA\r\n   \r\nDELTA\r\n"), (Entries{"ALPHA"}));
  EXPECT_EQ(names_of("  LEAD\r\nJOHN DOE\r\nJOHN\tDOE\r\n"),
            (Entries{"  LEAD", "JOHN DOE", "JOHN\tDOE"}));
  EXPECT_EQ(names_of(""), Entries{});
  EXPECT_EQ(names_of("\r\nSECOND\r\n"), (Entries{"", "SECOND"}));  // a blank first line counts
  const std::string long_name(100, 'N');
  EXPECT_EQ(names_of(long_name + "\r\nNEXT\r\n"), (Entries{long_name, "NEXT"}));
}

TEST(NameListFile, NoCapOnTheNumberOfEntries) {
  std::string raw;
  for (int i = 0; i < 60; ++i) raw += "USER" + std::to_string(i) + "\r\n";
  EXPECT_EQ(names_of(raw).size(), 60u);
}

TEST(FileListFile, Lines) {
  EXPECT_EQ(files_of("A.ZIP x\r\nB.ZIP y\r\n"), (Entries{"A.ZIP", "B.ZIP"}));
  EXPECT_EQ(files_of("ABCDEFGH.ZIP\r\nNEXT.ZIP\r\n"), (Entries{"ABCDEFGH.ZIP", "NEXT.ZIP"}));
  // In a file list a leading blank already makes the line blank: " B.ZIP" ends the list, and C.ZIP
  // is lost with it.
  EXPECT_EQ(files_of("A.ZIP\r\n B.ZIP\r\nC.ZIP\r\n"), (Entries{"A.ZIP"}));
  EXPECT_EQ(files_of(" A.ZIP\r\nB.ZIP\r\n"), (Entries{"", "B.ZIP"}));  // first line: never blank
  EXPECT_EQ(files_of("a*.zip\r\n"), (Entries{"A*.ZIP"}));
  EXPECT_EQ(files_of(""), Entries{});
}

TEST(ListStatus, Lines) {
  // A list that was never loaded is OFF, which differs from a loaded list without entries: that
  // one is ON with a count of 0.
  NameList names;
  FileList files;
  EXPECT_EQ(name_list_status(names), "Names Exclusion OFF\n");
  EXPECT_EQ(file_list_status(files), "Files Exclusion OFF\n");
  EXPECT_EQ(name_list_status(make_name_list({"A", "B", "C"})),
            "Names Exclusion ON, 3 Name(s) excluded\n");
  EXPECT_EQ(file_list_status(make_file_list({})), "Files Exclusion ON, 0 File(s) excluded\n");
  // Every line counts, also one user named twice in two cases.
  test::MemoryText twice("SysOp\r\nSYSOP\r\n");
  EXPECT_EQ(name_list_status(load_name_list(twice.lines)),
            "Names Exclusion ON, 2 Name(s) excluded\n");
}

// The entry a person is told leaves a name out is the first in the list's order that does; an
// exact entry that differs only in case is named as such.
TEST(FileListAsked, TheEntryThatLeavesANameOut) {
  // Order matters here: B.GIF is reported as entry 1, the pattern before it, and not as its own
  // exact entry 2. "A.ZIP X" fails the exact entry 0 as a whole name, but the patterns see it cut
  // at the blank, so entry 4 takes it.
  const FileList list = make_file_list({"A.ZIP", "*.GIF", "B.GIF", "README.TXT", "*.Z*", "x.zip"});
  const struct {
    const char* name;
    std::optional<std::size_t> leaving;
    std::vector<std::size_t> cases;
  } cases[] = {
      {"A.ZIP", 0, {}},   {"B.GIF", 1, {}}, {"C.ZOO", 4, {}},   {"readme.txt", {}, {3}},
      {"a.zip", {}, {0}}, {"X.ZIP", 4, {}}, {"A.ZIP X", 4, {}}, {"NOTES.TXT", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_leaving_out(c.name, list), c.leaving) << c.name;
    EXPECT_EQ(entries_but_for_case(c.name, list), c.cases) << c.name;
  }
  EXPECT_EQ(entry_leaving_out("A.ZIP", FileList{}), std::nullopt);
}

}  // namespace
}  // namespace quon
