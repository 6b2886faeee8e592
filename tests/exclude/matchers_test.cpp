/*
 * Checks the matching of names and files against the exclusion lists, first by tables of cases and
 * then by comparing two ways to the same verdict. The tables fix the odd corners of the pattern
 * rules, such as which dot pieces count and when a trailing blank is dropped. The last file test
 * builds random lists and candidates and holds the program's answer against a plain walk over the
 * entries in order. Both the verdict and the length of the name to tally must agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "exclude/exclude.h"

namespace quon {
namespace {

TEST(NameListed, WholeNamesWithoutRegardToCase) {
  // Case is ignored but blanks count: a doubled or a trailing blank makes another name, and "JOHN"
  // alone does not match "John Doe".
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

// An entry in lower case still matches FILE.ZIP, but a candidate in lower case matches no
// upper-case entry: only the entry's side is folded. The tallied name shows whether the candidate
// was cut at its blank, which happens once a pattern has been reached, whether or not that pattern
// matches.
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
    // The verdict gives a length, not a text, so the tallied name is a prefix of the candidate:
    // "FILE ZIP.ZIP" with length 4 is counted as "FILE".
    EXPECT_EQ(c.candidate.substr(0, verdict.tallied_length), c.tallied)
        << testing::PrintToString(c.entries) << " / '" << c.candidate << "'";
  }
}

// The list's entries taken one after the other, as the rules read: the reference for the index.
FileVerdict excluded_in_order(std::string_view candidate, const FileList& list) {
  // The candidate is cut at most once, at the first pattern met, and stays cut for the entries
  // after it. So "FILE.ZIP " is excluded by {"*.ARJ", "FILE.ZIP"}, where the pattern cuts it
  // first, but not by {"FILE.ZIP", "*.ARJ"}, where the exact entry still sees the blank.
  bool cut = false;
  std::string_view base;
  std::string_view ext;
  for (const FileEntry& entry : list.entries) {
    if (!entry.pattern) {
      if (entry.text == candidate) return {true, candidate.size()};
      continue;
    }
    if (!cut) {
      // Without a blank, find gives npos and the minimum with the size keeps the whole candidate.
      candidate = candidate.substr(0, std::min(candidate.find(' '), candidate.size()));
      // A name without a dot is all base with an empty extension; the split below replaces this
      // only where there is a dot.
      base = candidate;
      ext = {};
      if (candidate.find('.') != std::string_view::npos) {
        std::vector<std::string_view> pieces;
        // Takes the first two pieces that are not empty, skipping leading and doubled dots.
        // "A.B.ZIP" gives base A and extension B, so "*.ZIP" misses it and "*.B" hits; ".ZIP"
        // gives base ZIP and no extension.
        for (std::size_t start = 0; start < candidate.size() && pieces.size() < 2;) {
          const std::size_t dot = std::min(candidate.find('.', start), candidate.size());
          if (dot > start) pieces.push_back(candidate.substr(start, dot - start));
          // At the last piece this steps past the end, which the loop's condition catches before
          // another search.
          start = dot + 1;
        }
        base = pieces.size() > 0 ? pieces[0] : std::string_view();
        ext = pieces.size() > 1 ? pieces[1] : std::string_view();
      }
      cut = true;
    }
    // Both parts must match. The base is compared as a prefix only if the entry has its star right
    // before the dot, otherwise as a suffix: "AB*.ZIP" takes ABC.ZIP, while "ABC*" without a dot
    // takes XABC.ZIP and not ABCDEF.ZIP. The extension is the mirror image, a suffix where the
    // star follows the dot.
    if (part_matches(entry.base, base, entry.star_dot ? PartMode::prefix : PartMode::suffix) &&
        part_matches(entry.ext, ext, entry.dot_star ? PartMode::suffix : PartMode::prefix))
      return {true, candidate.size()};
  }
  return {false, candidate.size()};
}

TEST(FileExcluded, TheIndexAgreesWithTheEntriesInOrder) {
  // The fixed seed gives the same lists on each run, so a failure can be repeated.
  std::mt19937 random(1996);
  // The pieces are few and overlap, which makes matches frequent; the blank among them brings the
  // cut and its place in the order into play.
  const std::string_view pieces[] = {"A", "AB", "*", ".", "ZIP", "Z", "*.", ".*", " ", "B", "X"};
  const auto text = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += pieces[random() % std::size(pieces)];
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> entries;
    for (int i = 0, n = 1 + static_cast<int>(random() % 6); i < n; ++i)
      entries.push_back(text(1 + static_cast<int>(random() % 4)));
    const FileList list = make_file_list(entries);
    for (int probe = 0; probe < 40; ++probe) {
      // Zero pieces are possible, so the empty candidate is probed too.
      const std::string candidate = text(static_cast<int>(random() % 5));
      const FileVerdict want = excluded_in_order(candidate, list);
      const FileVerdict got = file_excluded(candidate, list);
      EXPECT_EQ(got.excluded, want.excluded)
          << testing::PrintToString(entries) << " / '" << candidate << "'";
      // Compared even where nothing is excluded, since a pattern that did not match may still have
      // shortened the name.
      EXPECT_EQ(got.tallied_length, want.tallied_length)
          << testing::PrintToString(entries) << " / '" << candidate << "'";
    }
  }
}

// An empty part matches whatever it meets, and a part without a star must equal the whole text. A
// star in the middle is no wildcard: "Z*P" does not match "ZIP".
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
