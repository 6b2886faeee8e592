/*
 * Checks the bulletins of the two layouts byte for byte, with their progress lines, their failures
 * and the files they leave behind. LayoutCall runs one layout in process on a table given by hand,
 * which suits tests of ranking and filling. Board goes through a whole run, from a log and
 * settings to an exit status, for tests of messages, leftover files and permission bits. There the
 * flag Y picks the standard layout and N the extended one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bulletin/bulletin.h"
#include "support.h"
#include "tally/tally.h"

namespace quon {
namespace {

using test::read_file;
using test::run_quon;
using test::TempDir;
using test::write_file;

const std::string kF9 = "\xf9";
// As wide as a two-digit count, so a place without an entry keeps the art aligned.
const std::string kCountFill = "\xf9\xf9";
// Eight bytes, a dot and three more: the twelve columns a shown name takes.
const std::string kNameFill = "\xf9\xf9\xf9\xf9\xf9\xf9\xf9\xf9.\xf9\xf9\xf9";

using test::Board;
using test::Downloads;

// A run of the board with QUON.CFG written from its fields first.
test::RunResult run_with_settings(const Board& b) {
  b.settings();
  return b.run();
}

// One list element is one download, so n equal elements give the file a count of n. The
// parentheses pick the vector's count-and-value constructor.
Downloads repeat(int n, int days_ago, const std::string& file) {
  return Downloads(static_cast<std::size_t>(n), {days_ago, file});
}

// Appends the lists in argument order by a fold over the comma operator.
template <typename... Parts>
Downloads join(Parts... parts) {
  Downloads all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

// A layout alone, in process, on the table a scan would give: the template and the bulletin in
// a fresh directory, which the test enters for the call (the first pass is "$$temp" of the
// current directory).
struct LayoutCall {
  TempDir dir;
  DateLimits limits{"20240101", "20240601", "20240101"};
  test::CapturedConsole console;
  std::string failure;  // the message the layout ended the run with; empty when it did not

  // Returns whether the layout finished without a Failure. failure is not cleared here, so one
  // LayoutCall serves one write.
  bool write(Layout layout, EntryTable table, const std::string& art) {
    write_file(dir / "art.ans", art);
    // The job names its files relative to the current directory, which belongs to the whole
    // process. It is put back after a Failure too, since the catch below ends the throw before the
    // restoring line.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const BulletinJob job{"art.ans", "topdl.ans", limits, {}};
    try {
      if (layout == Layout::standard)
        write_standard_bulletin(job, table, console);
      else
        write_extended_bulletin(job, table, console);
    } catch (const Failure& f) {
      failure = f.message;
    }
    std::filesystem::current_path(before);
    return failure.empty();
  }
  std::string bulletin() const { return read_file(dir / "topdl.ans"); }
};

// The month ranks C 150, A 5, B 3, while the week ranks B 3, A 1 and leaves C at 0. So the third
// row has a filler in column two only, and the fourth, past the last entry, has fillers in both.
// C's +99 takes the space before its count token. The 9C tokens stay, as this layout fills two
// columns, and nothing from the 1A on is copied.
TEST(StandardLayout, TwoRankingsInTwoPasses) {
  LayoutCall call;
  // A: 5 in the month, 1 in the week; B: 3, all in the week; C: 150 in the month.
  ASSERT_TRUE(call.write(Layout::standard, {{"A.ZIP", 5, 1}, {"B.ZIP", 3, 3}, {"C.ZIP", 150, 0}},
                         "\x1b[1;33mTop by CODER\r\n"
                         " %% 111111111111 | $$ 222222222222\r\n"
                         " %% 111111111111 | $$ 222222222222\r\n"
                         " %% 111111111111 | $$ 222222222222\r\n"
                         " %% 111111111111 | $$ 222222222222\r\n"
                         "\x9c\x9c 333333333333\r\n"
                         "\x1a"
                         "SAUCE00 record after the end mark\r\n"))
      << call.failure;
  EXPECT_EQ(call.bulletin(),
            "\x1b[1;33mTop by RoVaN\r\n"
            "+99 C.ZIP        | 03 B.ZIP       \r\n"
            " 05 A.ZIP        | 01 A.ZIP       \r\n"
            " 03 B.ZIP        | " +
                kCountFill + " " + kNameFill +
                "\r\n"
                " " +
                kCountFill + " " + kNameFill + " | " + kCountFill + " " + kNameFill +
                "\r\n"
                "\x9c\x9c 333333333333\r\n");
  // The texts are compared exactly: the first pass ends its line with two dots, the second with
  // three.
  EXPECT_EQ(call.console.out_,
            "Creating topdl.ans...\n"
            "Sorting Column one...\n"
            "Writting..\n"
            "Sorting Column two...\n"
            "Writting...\n");
}

// The whole run around the layout: its last progress lines, and no first pass left behind.
TEST(StandardLayout, ARunEndsWithTheFirstPassRemoved) {
  Board b("Y", "topdl.ans");
  // A's two downloads are 20 days old and B's one is from today, so A leads column one with 02 and
  // B leads column two with 01. The single template line shows only the leaders.
  b.log(join(repeat(2, 20, "A.ZIP"), repeat(1, 0, "B.ZIP")));
  b.art("CODER %% 111111111111 $$ 222222222222\r\n");
  const test::RunResult r = run_with_settings(b);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(b.bulletin(), "RoVaN 02 A.ZIP        01 B.ZIP       \r\n");
  // The 8 skips "Wait...\n" itself, leaving what the run printed after it.
  EXPECT_EQ(r.out.substr(r.out.find("Wait...\n") + 8),
            "Creating topdl.ans...\n"
            "Sorting Column one...\n"
            "Writting..\n"
            "Sorting Column two...\n"
            "Writting...\n"
            "Everything went ok...\n");
  EXPECT_FALSE(test::exists(b.dir / "$$temp"));
}

// With both limits the same, one ranking serves both columns: B 5 then A 2 on either side, and no
// progress lines of a second sort. The template's bare LF comes out as CR LF.
TEST(StandardLayout, EqualLimitsKeepTheFirstRanking) {
  LayoutCall call;
  call.limits.limit2 = call.limits.limit1;
  ASSERT_TRUE(
      call.write(Layout::standard, {{"A.ZIP", 2, 2}, {"B.ZIP", 5, 5}},
                 "CODER\n%% 111111111111 $$ 222222222222\n%% 111111111111 $$ 222222222222\n"))
      << call.failure;
  EXPECT_EQ(call.bulletin(),
            "RoVaN\r\n05 B.ZIP        05 B.ZIP       \r\n02 A.ZIP        02 A.ZIP       \r\n");
  EXPECT_EQ(call.console.out_, "Creating topdl.ans...\nSorting Column one...\nWritting..\n");
}

// The second sort has to be stable and to start from the order the first one left. Sorting the
// table as given would keep C, B, A in column two.
TEST(StandardLayout, TiesInColumnTwoKeepTheOrderOfColumnOne) {
  LayoutCall call;
  // All three have one download this week; the month ranks A, B, C, the table has them C, B, A.
  ASSERT_TRUE(call.write(Layout::standard, {{"C.ZIP", 1, 1}, {"B.ZIP", 3, 1}, {"A.ZIP", 5, 1}},
                         "CODER\r\n%% 111111111111 $$ 222222222222\r\n"
                         "%% 111111111111 $$ 222222222222\r\n"
                         "%% 111111111111 $$ 222222222222\r\n"))
      << call.failure;
  EXPECT_EQ(call.bulletin(),
            "RoVaN\r\n05 A.ZIP        01 A.ZIP       \r\n03 B.ZIP        01 B.ZIP       \r\n"
            "01 C.ZIP        01 C.ZIP       \r\n");
}

// In the standard layout a template without CODER ends the run with status 255. Column one is
// already filled in the first pass by then, and that file stays behind.
TEST(StandardLayout, MissingCreditLeavesNoBulletin) {
  Board b("Y", "topdl.ans");
  b.log(repeat(1, 0, "A.ZIP"));
  b.art("%% 111111111111\r\n");
  const test::RunResult r = run_with_settings(b);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.ends_with("hey..please..put the string CODER in yur ansi\n"));
  EXPECT_FALSE(test::exists(b.dir / "topdl.ans"));
  EXPECT_EQ(read_file(b.dir / "$$temp"), "01 A.ZIP       \r\n");
  EXPECT_EQ(r.out.find("Everything went ok"), std::string::npos);

  // The next run's finish removes the temporary file, in either layout.
  for (const std::string flag : {"N", "Y"}) {
    // Planted anew in each round, because the round before removed it.
    write_file(b.dir / "$$temp", "left by a failed run\r\n");
    b.flag = flag;
    b.art("CODER %% 111111111111\r\n");
    const test::RunResult next = run_with_settings(b);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(test::exists(b.dir / "$$temp")) << flag;
  }
}

TEST(StandardLayout, TemporaryFileThatCannotBeCreated) {
  Board b("Y", "topdl.ans");
  b.log(repeat(1, 0, "A.ZIP"));
  b.art("CODER\r\n");
  // A directory of that name makes opening the file for writing fail, whatever rights the user
  // running the test has.
  std::filesystem::create_directory(b.dir / "$$temp");
  const test::RunResult r = run_with_settings(b);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.ends_with("Could not find $$temp, exiting...")) << r.err;
  EXPECT_FALSE(test::exists(b.dir / "topdl.ans"));
}

TEST(ExtendedLayout, FourColumnsOfFifteen) {
  LayoutCall call;
  EntryTable table;
  // The counts fall from 100 to 51, so entry i of the table is also number i of the ranking,
  // counted from 0.
  for (int i = 0; i < 50; ++i)
    table.push_back({"F" + std::to_string(i) + ".ZIP", static_cast<std::uint64_t>(100 - i), 0});
  std::string art = "CODER\r\n";
  // Sixteen rows, one more than a column's fifteen places, to show what happens past the
  // fifteenth.
  for (int k = 0; k < 16; ++k)
    art += "%% 111111111111 $$ 222222222222 \x9c\x9c 333333333333 \x15\x15 444444444444\r\n";
  ASSERT_TRUE(call.write(Layout::extended, table, art)) << call.failure;
  // The first line is the credit, so lines[r] is art row r. Its columns show the entries r - 1, r
  // + 14, r + 29 and r + 44: for r = 5 these are F4, F19, F34 and F49.
  const std::vector<std::string> lines = test::dos_lines(call.bulletin());
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "RoVaN\n");
  // 100 and 99 are "+99", which needs a space before the count token: at the line start the
  // token stays.
  EXPECT_EQ(lines[1], "%% F0.ZIP       85 F15.ZIP      70 F30.ZIP      55 F45.ZIP     \n");
  EXPECT_EQ(lines[2], "%% F1.ZIP       84 F16.ZIP      69 F31.ZIP      54 F46.ZIP     \n");
  EXPECT_EQ(lines[5], "96 F4.ZIP       81 F19.ZIP      66 F34.ZIP      51 F49.ZIP     \n");
  // The fourth column would need entry 50 here, but the table ends at 49, so the filler stands in.
  EXPECT_EQ(lines[6], "95 F5.ZIP       80 F20.ZIP      65 F35.ZIP      " + kCountFill + " " +
                          kNameFill + "\n");
  // The sixteenth line runs on into the next column's places.
  EXPECT_EQ(lines[16], "85 F15.ZIP      70 F30.ZIP      55 F45.ZIP      " + kCountFill + " " +
                           kNameFill + "\n");
  EXPECT_EQ(call.console.out_, "Creating topdl.ans...\nSorting Infos...\nWritting..\n");
}

// The text that ends a standard run goes to the console here, and the bulletin is still written.
// The empty table gives fillers, which replace a count token at the line start as well, unlike
// +99.
TEST(ExtendedLayout, MissingCreditIsOnlyAWarning) {
  LayoutCall call;
  ASSERT_TRUE(call.write(Layout::extended, {}, "%% 111111111111\n")) << call.failure;
  EXPECT_TRUE(call.console.err_.ends_with("hey..please..put the string CODER in yur ansi\n"));
  EXPECT_EQ(call.bulletin(), kCountFill + " " + kNameFill + "\r\n");
}

TEST(Layouts, LongLinesZeroBytesAndLfOnlyTemplates) {
  LayoutCall call;
  // Far longer than any line of normal art. The zero byte further on is built with an explicit
  // length, since a plain literal would end there; both passes must carry it through.
  const std::string pad(5000, '\xdb');
  ASSERT_TRUE(call.write(
      Layout::standard, {{"A.ZIP", 3, 3}},
      "CODER\n" + pad + " %% 111111111111" + std::string("\0", 1) + " $$ 222222222222\n"))
      << call.failure;
  EXPECT_EQ(call.bulletin(),
            "RoVaN\r\n" + pad + " 03 A.ZIP       " + std::string("\0", 1) + " 03 A.ZIP       \r\n");
}

TEST(Layouts, FileFailures) {
  for (const std::string flag : {"Y", "N"}) {
    Board b("Y", "topdl.ans");
    b.flag = flag;
    b.log("");
    test::RunResult r = run_with_settings(b);  // no template
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.ends_with("Could not find art.ans, exiting...")) << r.err;
    // The standard layout announces the bulletin before it finds the template missing; the
    // extended one fails without that line.
    EXPECT_EQ(r.out.find("Creating") != std::string::npos, flag == "Y");

    b.art("CODER\n");
    // The template now exists, so the run gets as far as the output, whose directory does not.
    b.output = "no/such/dir/out.ans";
    r = run_with_settings(b);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.ends_with("Could not find no/such/dir/out.ans, exiting...")) << r.err;

    // /dev/full can be opened but refuses writes for lack of space, so this reaches the write
    // failure rather than the open failure.
    b.output = "/dev/full";
    r = run_with_settings(b);
    EXPECT_EQ(r.status, 255) << flag;
    EXPECT_TRUE(r.err.ends_with("Could not write /dev/full, exiting...")) << r.err;
    EXPECT_EQ(r.out.find("Everything went ok"), std::string::npos);
  }
}

TEST(Layouts, ANewBulletinMayBeReadByOthers) {
  for (const std::string flag : {"Y", "N"}) {
    Board b("Y", "topdl.ans");
    b.flag = flag;
    b.log(repeat(1, 0, "A.ZIP"));
    b.art("CODER\n");
    // The run inherits this process's mask, which is put back before an assertion can leave the
    // test. The mask 027 takes group write and all rights of others from 0666, leaving 0640.
    const mode_t old = umask(027);
    const test::RunResult r = run_with_settings(b);
    umask(old);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((b.dir / "topdl.ans").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << flag;  // 0666 less the umask
  }
}

TEST(Layouts, AFailedRunLeavesTheLastBulletin) {
  for (const std::string flag : {"Y", "N"}) {
    Board b("Y", "topdl.ans");
    b.flag = flag;
    b.log(repeat(2, 0, "A.ZIP"));
    std::string art = "CODER\n";
    // Each row comes to 42 bytes with its CR LF, so 2000 rows make 84000, over twice the limit set
    // below.
    for (int i = 0; i < 2000; ++i) art += "%% 111111111111 $$ 222222222222 some art\n";
    b.art(art);
    write_file(b.dir / "topdl.ans", "the last good bulletin\r\n");
    chmod((b.dir / "topdl.ans").c_str(), 0640);
    b.settings();
    test::RunOptions options;
    options.file_size_limit = 40000;  // the bulletin would be larger
    const test::RunResult failed = run_quon(b.dir.path(), options);
    EXPECT_EQ(failed.status, 255) << flag;
    // Which file reaches the limit first depends on the layout, so either name is accepted.
    EXPECT_TRUE(failed.err.ends_with("Could not write topdl.ans, exiting...") ||
                failed.err.ends_with("Could not write $$temp, exiting..."))
        << failed.err;
    // The old bulletin must be whole, not cut short or partly overwritten, and no file with .quon
    // in its name may remain beside it.
    EXPECT_EQ(b.bulletin(), "the last good bulletin\r\n");
    for (const auto& e : std::filesystem::directory_iterator(b.dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".quon"), std::string::npos) << e.path();

    // The same board without the limit: the bulletin is replaced, yet keeps the mode set above.
    const test::RunResult ok = run_quon(b.dir.path());
    ASSERT_EQ(ok.status, 0);
    EXPECT_TRUE(b.bulletin().starts_with("RoVaN\r\n02 A.ZIP"));
    struct stat st {};
    stat((b.dir / "topdl.ans").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's permission bits
  }
}

}  // namespace
}  // namespace quon
