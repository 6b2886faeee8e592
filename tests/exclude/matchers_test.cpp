#include <gtest/gtest.h>

#include "exclude/exclude.h"

namespace quon {
namespace {

TEST(NameListed, WholeNamesWithoutRegardToCase) {
  const NameList list = make_name_list({"John Doe", "SYSOP", "C"});
  EXPECT_TRUE(name_listed("john doe", list));
  EXPECT_TRUE(name_listed("Sysop", list));
  EXPECT_TRUE(name_listed("C", list));
  EXPECT_FALSE(name_listed("JOHN  DOE", list));
  EXPECT_FALSE(name_listed("JOHN DOE ", list));
  EXPECT_FALSE(name_listed("JOHN", list));
  EXPECT_FALSE(name_listed("john doe", make_name_list({})));
  const NameList accents =
      make_name_list({"\x81"
                      "ber"});  // bytes above 7F have no case
  EXPECT_TRUE(
      name_listed("\x81"
                  "BER",
                  accents));
  EXPECT_FALSE(
      name_listed("\x9a"
                  "BER",
                  accents));
  EXPECT_TRUE(name_listed(std::string(500, 'a'), make_name_list({std::string(500, 'A')})));
}

TEST(FileExcluded, ExactNamesAndPatterns) {
  const struct {
    std::vector<std::string> entries;
    std::string candidate;
    bool excluded;
    std::string tallied;  // the name the tally counts
  } cases[] = {
      {{"FILE.ZIP"}, "FILE.ZIP", true, "FILE.ZIP"},
      {{"file.zip"}, "FILE.ZIP", true, "FILE.ZIP"},
      {{"FILE.ZIP"}, "file.zip", false, "file.zip"},
      {{"FILE.ZIP"}, "FILE.ZIP ", false, "FILE.ZIP "},
      {{"?.ZIP"}, "A.ZIP", false, "A.ZIP"},
      {{"*.*"}, "README", true, "README"},
      {{"*.*"}, "", true, ""},
      {{"*.ZIP"}, "FILE.ZIP", true, "FILE.ZIP"},
      {{"*.ZIP"}, "FILE.ARJ", false, "FILE.ARJ"},
      {{"*.ZIP"}, "FILE", false, "FILE"},
      {{"*.ZIP"}, "file.zip", false, "file.zip"},
      {{"FILE.*"}, "FILE", true, "FILE"},
      {{"FILE.*"}, "FILES.ZIP", false, "FILES.ZIP"},
      {{"AB*.ZIP"}, "ABC.ZIP", true, "ABC.ZIP"},
      {{"AB*.ZIP"}, "AB.ZIP", true, "AB.ZIP"},
      {{"AB*.ZIP"}, "XAB.ZIP", false, "XAB.ZIP"},
      {{"*AB.ZIP"}, "XXAB.ZIP", true, "XXAB.ZIP"},
      {{"*AB.ZIP"}, "ABX.ZIP", false, "ABX.ZIP"},
      {{"A*B.ZIP"}, "XAB.ZIP", true, "XAB.ZIP"},
      {{"A*B.ZIP"}, "AXB.ZIP", false, "AXB.ZIP"},
      {{"**.ZIP"}, "A.ZIP", false, "A.ZIP"},
      {{"*A*.ZIP"}, "BAB.ZIP", false, "BAB.ZIP"},
      {{"*.Z*"}, "F.ZIP", true, "F.ZIP"},
      {{"*.Z*"}, "F.AZ", false, "F.AZ"},
      {{"*.*IP"}, "F.ZIP", true, "F.ZIP"},
      {{"*.*IP"}, "F.IP", true, "F.IP"},
      {{"*.*IP"}, "F.IPX", false, "F.IPX"},
      {{"*.Z*P"}, "F.ZIP", false, "F.ZIP"},
      {{"F*.*"}, "FOO", true, "FOO"},
      {{"*A.B*"}, "XA.BY", true, "XA.BY"},
      {{"A*.*B"}, "AX.YB", true, "AX.YB"},
      {{"*.ZIP"}, "FILE.ZIP  ", true, "FILE.ZIP"},
      {{"*.ZIP"}, "FILE ZIP.ZIP", false, "FILE"},
      {{"*.B"}, "A.B.ZIP", true, "A.B.ZIP"},
      {{"*.ZIP"}, "A.B.ZIP", false, "A.B.ZIP"},
      {{"*..ZIP"}, "X.ZIP", true, "X.ZIP"},
      {{"*AB.C*"}, "XAB.CD", true, "XAB.CD"},
      {{"*AB.C*.D"}, "XAB.CD", false, "XAB.CD"},
      {{"*.ARJ", "FILE.ZIP"}, "FILE.ZIP ", true, "FILE.ZIP"},
      {{"FILE.ZIP", "*.ARJ"}, "FILE.ZIP ", false, "FILE.ZIP"},
      // Parts longer than 8.3 are compared in full.
      {{"LONGFILENAME.*"}, "LONGFILENAME.TAR", true, "LONGFILENAME.TAR"},
      {{"*.GZIP"}, "A.GZIP", true, "A.GZIP"},
      {{"*.GZIP"}, "A.GZIPX", false, "A.GZIPX"},
      {{"VERYLONGNAME.TXT"}, "VERYLONGNAME.TXT", true, "VERYLONGNAME.TXT"},
      // Fewer than two pieces: the missing part is empty and matches any file part.
      {{"ABC*"}, "XABC.ZIP", true, "XABC.ZIP"},  // no "*.": the base is matched as a suffix
      {{"ABC*"}, "ABCDEF.ZIP", false, "ABCDEF.ZIP"},
      {{"*"}, "ANY.THING", true, "ANY.THING"},
      {{"AB*."}, "ABX", true, "ABX"},
      {{"*.ZIP"}, ".ZIP", false, ".ZIP"},  // its only piece is the base
      {{"FILE.*"}, "FILE.", true, "FILE."},
      {{}, "ANY", false, "ANY"},
  };
  for (const auto& c : cases) {
    const FileList list = make_file_list(c.entries);
    const FileVerdict verdict = file_excluded(c.candidate, list);
    EXPECT_EQ(verdict.excluded, c.excluded)
        << testing::PrintToString(c.entries) << " / '" << c.candidate << "'";
    EXPECT_EQ(c.candidate.substr(0, verdict.tallied_length), c.tallied)
        << testing::PrintToString(c.entries) << " / '" << c.candidate << "'";
  }
}

TEST(PartMatches, EachKindOfPart) {
  EXPECT_TRUE(part_matches("", "X", PartMode::prefix));
  EXPECT_TRUE(part_matches("*", "", PartMode::suffix));
  EXPECT_TRUE(part_matches("AB*", "ABC", PartMode::prefix));
  EXPECT_FALSE(part_matches("AB*", "XABC", PartMode::prefix));
  EXPECT_TRUE(part_matches("*AB", "XAB", PartMode::suffix));
  EXPECT_TRUE(part_matches("ZIP", "ZIP", PartMode::prefix));
  EXPECT_FALSE(part_matches("ZIP", "ZIPX", PartMode::prefix));
  EXPECT_FALSE(part_matches("Z*P", "ZIP", PartMode::prefix));
}

}  // namespace
}  // namespace quon
