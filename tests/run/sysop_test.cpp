// What a sysop meets in the first hour: help and version, a cause line before every message
// that names a file, warnings for settings that cannot be meant, and names in either case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.h"

namespace quon {
namespace {

using test::read_file;
using test::run_quon;
using test::TempDir;
using test::write_file;

// What a place shows when no file ranks for it. It is 15 bytes wide like the token it replaces:
// two for the count, a blank, then twelve for the name, eight and three around a dot, just as "%%
// 111111111111" is 2 + 1 + 12.
const std::string kFill = "\xf9\xf9 \xf9\xf9\xf9\xf9\xf9\xf9\xf9\xf9.\xf9\xf9\xf9";

using test::Board;
using test::listing;

// One place only, so the whole bulletin is one line. Every expected bulletin below begins with
// RoVaN where the template has CODER, whether or not a place is filled.
const std::string kArt = "CODER %% 111111111111\r\n";

// The board's three files written afresh from its fields (one download of A.ZIP today), then
// a run.
test::RunResult run_board(const Board& b, const std::string& art = kArt,
                          const test::RunOptions& options = {}) {
  // Anything a test put in the log, the template or the settings is replaced here. A test that
  // needs its own bytes in one of them writes them after this call and starts the run itself;
  // files outside the three, such as NAME.LST, may be written before.
  b.files(art, 1);
  return b.run(options);
}

// Three outcomes are kept apart by status: 0 for a text that was shown, 2 for a command line that
// is refused, 255 for a text that could not be written.
TEST(Sysop, HelpAndVersionTouchNoFile) {
  Board b;
  // A run that works comes first, so the board is complete: if an option below started a run by
  // mistake, nothing would stop it from replacing the bulletin.
  ASSERT_EQ(run_board(b).status, 0);
  // A marker that no run would write. While it is still there, no bulletin has been put in place.
  write_file(b.dir / "OUT.BBS", "kept\r\n");
  const std::vector<std::string> before = listing(b.dir.path());
  for (const std::string arg : {"--help", "-h", "--version", "-V"}) {
    // The extra word shows that the option decides alone, whatever follows it.
    const test::RunResult r = run_quon(b.dir.path(), std::vector<std::string>{arg, "x"});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.err, "") << arg;
    if (arg == "--version" || arg == "-V") {
      EXPECT_EQ(r.out, "quon 1.0.0\n");
    } else {
      EXPECT_TRUE(r.out.starts_with("Usage: quon [OPTION]...\n")) << r.out;
      for (const char* option : {"--check", "--dry-run", "--directory=DIR", "--quiet", "--strict",
                                 "--version", "man quon"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
  }
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "kept\r\n");
  EXPECT_EQ(listing(b.dir.path()), before);
  // A text that cannot be written is a failure.
  for (const std::string arg : {"--help", "--version"}) {
    test::RunOptions full;
    full.args = {arg};
    // Each write to /dev/full fails with ENOSPC, and with buffered output that may show only at
    // the flush, so the status has to take the flush into account.
    full.stdout_path = "/dev/full";
    EXPECT_EQ(run_quon(b.dir.path(), full).status, 255) << arg;
  }
  // An option it does not know touches nothing; a plain word is ignored, the run is the usual one.
  for (const std::string arg : {"--helpme", "-x", "--checks", "--quiet=yes", "-qz"}) {
    // The plain word comes first, so it must not end the search for options. "--quiet=yes" gives a
    // value to an option that takes none, and "-qz" joins a known letter to an unknown one: the
    // message names the whole argument, not the letter.
    const test::RunResult r = run_quon(b.dir.path(), std::vector<std::string>{"7", arg});
    EXPECT_EQ(r.status, 2) << arg;
    EXPECT_EQ(r.out, "") << arg;
    EXPECT_EQ(r.err,
              "quon: unrecognized option '" + arg + "'\nTry 'quon --help' for more information.\n");
  }
  // Here the option is known but its directory is missing. Only the closing hint is compared, not
  // the line before it.
  const test::RunResult missing = run_quon(b.dir.path(), std::vector<std::string>{"-C"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(missing.err.ends_with("Try 'quon --help' for more information.\n")) << missing.err;
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "kept\r\n");
  EXPECT_EQ(listing(b.dir.path()), before);
  // The counterpart of the checks above: with the plain word alone the marker does go, so its
  // survival until now meant that no run took place.
  const test::RunResult r = run_quon(b.dir.path(), std::vector<std::string>{"7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "RoVaN 01 A.ZIP       \r\n");
}

// In each block the cause names the file as the settings spell it, and the message comes last with
// no line end after it, which ends_with holds to the byte. For the log the message says
// download.txt whatever the log is called.
TEST(Sysop, ACauseLineComesBeforeTheMessage) {
  {
    Board b;
    // The settings then name 'dl.log ' while the file on disk is dl.log. The quotes in the cause
    // line are what makes the blank visible.
    b.log_path = "dl.log ";  // a trailing blank
    const test::RunResult r = run_board(b);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(
        r.err.ends_with("\nquon: 'dl.log ': No such file or directory\n"
                        "Could not find download.txt, exiting..."))
        << r.err;
  }
  {
    Board b;
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the d of dl.log would be read as part of \xbf.
    b.log_path =
        "\xef\xbb\xbf"
        "dl.log";  // a byte-order mark
    const test::RunResult r = run_board(b);
    // Bytes that a terminal would not show are written as \xEF and so on, so the mark can be seen
    // in the cause line.
    EXPECT_TRUE(
        r.err.ends_with("\nquon: '\\xEF\\xBB\\xBFdl.log': No such file or directory\n"
                        "Could not find download.txt, exiting..."))
        << r.err;
  }
  {
    Board b;
    QUON_SKIP_UNLESS_OTHER_USER_CAN_RUN(b.dir.path());
    // The other user has to be able to enter the directory; otherwise the refusal would come from
    // there and not from the template.
    chmod(b.dir.path().c_str(), 0755);
    run_board(b);
    // The mode is taken away after the files are written, and the second run is started with
    // run_quon, which leaves them as they are. The run is made as another user because root reads
    // a file whatever its mode.
    chmod((b.dir / "art.ans").c_str(), 0);
    test::RunOptions options;
    options.as_nobody = true;
    const test::RunResult r = run_quon(b.dir.path(), options);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(
        r.err.ends_with("\nquon: 'art.ans': Permission denied\n"
                        "Could not find art.ans, exiting..."))
        << r.err;
  }
  {
    Board b;
    chmod(b.dir.path().c_str(), 0755);
    b.output = "out/OUT.BBS";
    std::filesystem::create_directory(b.dir / "out");
    // Readable and searchable but not writable: the directory is found, and the refusal comes only
    // when the bulletin has to be made in it.
    chmod((b.dir / "out").c_str(), 0555);
    test::RunOptions options;
    options.as_nobody = true;
    const test::RunResult r = run_board(b, kArt, options);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(
        r.err.ends_with("\nquon: 'out/OUT.BBS': Permission denied\n"
                        "Could not find out/OUT.BBS, exiting..."))
        << r.err;
    // Write permission is given back, since without it an ordinary user cannot remove entries from
    // a directory.
    chmod((b.dir / "out").c_str(), 0755);
  }
}

// An exclusion list is optional, so one that cannot be read costs a warning and the run still ends
// with 0, unlike the unreadable template above, which stops it.
TEST(Sysop, AListThatCannotBeReadIsWarnedOf) {
  Board b;
  QUON_SKIP_UNLESS_OTHER_USER_CAN_RUN(b.dir.path());
  // The run is made as the other user, who must be able to make the bulletin in this directory.
  test::give_to_test_user(b.dir.path());
  write_file(b.dir / "NAME.LST", "AL\r\n");
  chmod((b.dir / "NAME.LST").c_str(), 0);
  test::RunOptions options;
  options.as_nobody = true;
  const test::RunResult r = run_board(b, kArt, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("quon: warning: 'NAME.LST': Permission denied; names exclusion is off\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Names Exclusion OFF\n"), std::string::npos);
}

TEST(Sysop, WarningsForSettingsThatCannotBeMeant) {
  // Each case gives the settings, the template, the warning and the whole bulletin, because a
  // warning does not stop the run. For example '30D' counts nothing, so its place shows the fill,
  // while '30-X' counts 0 days and today's A.ZIP still ranks. The limit '30' is called after
  // today, so it is not compared as a number, by which it would come before any date key.
  const struct {
    std::string limit1, limit2, flag, art, warning, bulletin;
  } cases[] = {
      {"30D", "7-D", "N", "CODER %% 111111111111\r\n",
       "quon: warning: date limit 1 '30D' is neither a date key YYYYMMDD nor a span such as 30-D: "
       "it counts nothing\n",
       "RoVaN " + kFill + "\r\n"},
      {"30-D", "20991231", "Y", "CODER %% 111111111111 $$ 222222222222\r\n",
       "quon: warning: date limit 2 '20991231' is after today: it counts nothing\n",
       "RoVaN 01 A.ZIP        " + kFill + "\r\n"},
      {"30-X", "7-D", "N", "CODER %% 111111111111\r\n",
       "quon: warning: date limit 1 '30-X' has no unit D, W, M or Y: it counts as 0 days, today "
       "only\n",
       "RoVaN 01 A.ZIP       \r\n"},
      {"30-D", "7-D", "N", "CODER 111111111111\r\n",
       "quon: warning: 'art.ans' holds no count token (%%, $$, 9C 9C or 15 15): no place is "
       "filled\n",
       "RoVaN 111111111111\r\n"},
      {"30-D", "7-D", "Y", "CODER 111111111111 222222222222\r\n",
       "quon: warning: 'art.ans' holds no count token (%%, $$, 9C 9C or 15 15): no place is "
       "filled\n",
       "RoVaN 111111111111 222222222222\r\n"},
      {"30", "7-D", "N", "CODER %% 111111111111\r\n",
       "quon: warning: date limit 1 '30' is after today: it counts nothing (to count back 30 "
       "days from today, write 30-D)\n",
       "RoVaN " + kFill + "\r\n"},
      {"30-D", "7-D", "Y", "CODER %% 111111111111 \x9c\x9c 333333333333\r\n",
       "quon: warning: 'art.ans' holds count tokens of column 3 or 4 (9C 9C, 15 15), which the "
       "two-column layout (line 6 of QUON.CFG: Y) leaves as they are\n",
       "RoVaN 01 A.ZIP        \x9c\x9c 333333333333\r\n"},
      {"30-D", "7-D", "N", "CODER %% 111111111111 $$ 222222222222\r\n",
       "quon: warning: 'art.ans' holds column 2's tokens ($$) but none of columns 3 and 4, as a "
       "two-column template does: line 6 of QUON.CFG is not Y, so its places 16 to 30 show the "
       "four-column ranking\n",
       "RoVaN 01 A.ZIP        " + kFill + "\r\n"},
  };
  for (const auto& c : cases) {
    Board b;
    b.limit1 = c.limit1;
    b.limit2 = c.limit2;
    b.flag = c.flag;
    const test::RunResult r = run_board(b, c.art);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    EXPECT_EQ(read_file(b.dir / "OUT.BBS"), c.bulletin) << c.warning;
  }
  // The control: the board's own settings draw no warning, so those above come from what each case
  // changed.
  Board plain;
  EXPECT_EQ(run_board(plain).err.find("warning"), std::string::npos);
  plain.limit1 = test::date_key(0);  // today itself is not after today
  EXPECT_EQ(run_board(plain).err.find("warning"), std::string::npos);
}

// The lines after the blank line that ends a list are never read: a warning says how many. A
// FILE.LST line ends at its first blank, so a blank at its end is no mistake there; a line that
// begins with one ends the list, entry and all.
TEST(Sysop, ListsThatEndBeforeTheirLastLines) {
  Board b;
  write_file(b.dir / "NAME.LST", "BOB\r\n\r\nAL\r\nEVE\r\n");
  write_file(b.dir / "FILE.LST", "X.ZIP \r\nY.ZIP  old\r\n A.ZIP\r\nB.ZIP\r\n");
  const test::RunResult r = run_board(b);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("quon: warning: 'NAME.LST' line 2 is blank and ends the list: the 2 lines "
                       "after it are not read\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("quon: warning: 'FILE.LST' line 3 ' A.ZIP' begins with a blank, which ends "
                       "the list: it is not read, nor the 1 line after it\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("ends with a blank"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "RoVaN 01 A.ZIP       \r\n");
  // Blank lines with nothing but blank lines after them lose no entry, so they draw no warning.
  write_file(b.dir / "NAME.LST", "BOB\r\nEVE\r\n\r\n\r\n");
  std::filesystem::remove(b.dir / "FILE.LST");
  EXPECT_EQ(run_board(b).err.find("warning"), std::string::npos);
}

// The log's broken lines: each kind draws one warning naming the first such line, the lines are
// counted as the rules say (a broken date by its characters, empty fields skipped), and
// --strict keeps the last bulletin over each.
TEST(Sysop, WarningsForTheLogsBrokenLines) {
  const std::string good = "(D),AL," + test::log_date(0) + ",1,A.ZIP\r\n";
  const std::string year = test::date_key(0).substr(0, 4);
  // An empty bulletin means that it is not compared for that case. In the first case month 13 and
  // day 45 make the key YYYY1345, which is later than any real day of the year, so B.ZIP is
  // counted. In the case with an empty fifth field, that field is skipped and '100' moves up into
  // its place, so the bulletin ranks a file named 100.
  const struct {
    std::string line, warning, bulletin;
  } cases[] = {
      {"(D),AL,13-45-" + year + ",1,B.ZIP",
       "quon: warning: 'dl.log' has 1 line whose date is no day of the calendar, the first line "
       "2 ('13-45-" +
           year + "'): each is counted by the characters of its date as they stand",
       "RoVaN 01 A.ZIP       \r\n01 B.ZIP       \r\n"},
      {"(D),AL,12/20/" + year + ",1,B.ZIP",
       "whose date is no day of the calendar, the first line 2", ""},
      {"(D),AL,12-31-2999,1,B.ZIP",
       "has 1 line dated after today, the first line 2 ('12-31-2999'): they are counted in both "
       "windows (today is taken in the time zone ",
       "RoVaN 01 A.ZIP       \r\n01 B.ZIP       \r\n"},
      {"(D),AL," + year + "-12-20,1,B.ZIP",
       "has 1 line whose date is written YYYY-MM-DD, the first line 2 ('" + year +
           "-12-20'): the log's dates must be MM-DD-YYYY, and such a line counts nothing",
       "RoVaN 01 A.ZIP       \r\n" + kFill + "\r\n"},
      {"(D),John Doe," + test::log_date(0) + ",1,,100",
       "has 1 line with an empty field among their first five, the first line 2: empty fields "
       "are skipped, so there field 6 '100' stands in the file's place",
       "RoVaN 01 A.ZIP       \r\n01 100         \r\n"},
      {"(u),AL," + test::log_date(0) + ",1,B.ZIP",
       "has 1 line whose mark is in lower case, the first line 2 ('(u)'): only (U) marks an "
       "upload, and these lines count as downloads",
       "RoVaN 01 A.ZIP       \r\n01 B.ZIP       \r\n"},
      {"(D),AL," + test::log_date(0) + ",1, B.ZIP",
       "has 1 line whose file field begins or ends with a blank, the first line 2 (' B.ZIP'): "
       "the blank is part of the name",
       ""},
      {"(D),AL," + test::log_date(0) + ",1",
       "has 1 line with fewer than five fields, the first line 2 ('(D),AL," + test::log_date(0) +
           ",1'): such a line counts nothing",
       "RoVaN 01 A.ZIP       \r\n" + kFill + "\r\n"},
  };
  for (const auto& c : cases) {
    Board b;
    // Two places, so that the second shows whether the broken line was counted: a file's name if
    // it was, the fill if not. The log written here is replaced by the next call.
    b.files("CODER %% 111111111111\r\n%% 111111111111\r\n", 1);
    b.log(good + c.line + "\r\n");
    const test::RunResult r = b.run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.line << "\n" << r.err;
    if (!c.bulletin.empty()) {
      EXPECT_EQ(b.bulletin(), c.bulletin) << c.line;
    }
    const std::string bulletin = b.bulletin();
    const test::RunResult strict = run_quon(b.dir.path(), std::vector<std::string>{"--strict"});
    EXPECT_EQ(strict.status, 255) << c.line;
    EXPECT_TRUE(strict.err.ends_with("Stopped by a warning, exiting...\n")) << strict.err;
    EXPECT_EQ(b.bulletin(), bulletin);
    // The warning names only the first broken line of its kind; the check also lists such lines by
    // number on its standard output.
    const test::RunResult check = run_quon(b.dir.path(), std::vector<std::string>{"--check"});
    EXPECT_NE(check.out.find("    line 2: "), std::string::npos) << check.out;
  }
}

// Today is read once: a run whose clock passes midnight between its two limits works with the
// day it began with.
TEST(Sysop, TodayIsTheDayTheRunBegan) {
  Board b;
  b.flag = "Y";
  // This run, by the real clock, only puts the board's files in place; the log and the settings
  // are then replaced with ones that fit the clock given below.
  ASSERT_EQ(run_board(b, "CODER %% 111111111111 $$ 222222222222\r\n").status, 0);
  write_file(b.dir / "dl.log", "(D),AL,06-15-2024,1,A.ZIP\r\n");
  // One setting to a line: log, bulletin, template, the two limits, and the column flag. With 0-D
  // twice, both columns count only the day the run takes as today.
  write_file(b.dir / "QUON.CFG", "dl.log\r\nOUT.BBS\r\nart.ans\r\n0-D\r\n0-D\r\nY\r\n");
  int day = 15;
  // The clock moves on a day with each reading, the 15th and then the 16th. If the second limit
  // read it again, it would be 20240616, and the download of the 15th would be missing from column
  // 2.
  const test::RunResult r = test::run_in_process(b.dir.path(), [&day] {
    return CivilDate{2024, 6, day++};
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1st Column date limit: 20240615\n2sd Column date limit: 20240615\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "RoVaN 01 A.ZIP        01 A.ZIP       \r\n");
}

// The limits' warnings judge by the day the run began, and a four-column run says nothing of the
// second limit it does not use.
TEST(Sysop, LimitWarningsUseTheDayTheRunBegan) {
  Board b;
  b.limit1 = "20240616";  // the day after the run began
  b.limit2 = "30D";       // not used by four columns
  ASSERT_EQ(run_board(b).status, 0);
  int day = 15;
  // The first reading gives the 15th, so the limit of the 16th lies after today and is warned of.
  // With a second reading the limit would be today itself, and the warning would be lost.
  const test::RunResult r = test::run_in_process(b.dir.path(), [&day] {
    return CivilDate{2024, 6, day++};
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("quon: warning: date limit 1 '20240616' is after today: it counts nothing"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("date limit 2"), std::string::npos) << r.err;
}

TEST(Sysop, FixedNamesInAnyCase) {
  Board b;
  run_board(b);
  // Only the lower-case spelling is left, and the run takes it, with a note that says which file
  // was read for which name.
  std::filesystem::rename(b.dir / "QUON.CFG", b.dir / "quon.cfg");
  write_file(b.dir / "name.lst", "al\r\n");
  test::RunResult r = run_quon(b.dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("quon: 'quon.cfg' is read for QUON.CFG\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("quon: 'name.lst' is read for NAME.LST\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Names Exclusion ON, 1 Name(s) excluded\n"), std::string::npos);

  // Now two files differ from NAME.LST only in case. The run does not choose between them but
  // stops, even though a list that is simply absent would be no error.
  write_file(b.dir / "Name.Lst", "al\r\n");
  r = run_quon(b.dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("quon: 'NAME.LST': more than one file has this name in another case: "),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with("Could not find NAME.LST, exiting...")) << r.err;

  // With this ambiguity gone, the one made next for the settings file is the only cause the run
  // can report.
  std::filesystem::remove(b.dir / "Name.Lst");
  std::filesystem::copy_file(b.dir / "quon.cfg", b.dir / "Quon.Cfg");
  r = run_quon(b.dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.ends_with("Could not find quon.cfg, exiting...")) << r.err;
  EXPECT_NE(r.err.find("quon: 'QUON.CFG': more than one file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// The nightly line runs for years: a line dated YYYY-MM-DD long before the windows is warned of
// on every run but does not keep the old bulletin under --strict; one of this week does.
TEST(Sysop, StrictIsNotStoppedByOddLinesBeforeTheWindows) {
  // Puts the parts of the log's date in the other order: 06-15-2024 becomes 2024-06-15.
  const auto iso = [](int days_ago) {
    const std::string mdy = test::log_date(days_ago);  // MM-DD-YYYY
    return mdy.substr(6, 4) + "-" + mdy.substr(0, 2) + "-" + mdy.substr(3, 2);
  };
  const struct {
    int days_ago;
    bool stops;
  } cases[] = {{400, false}, {3, true}};
  for (const auto& c : cases) {
    Board b;
    b.files(kArt);
    b.log("(D),AL," + iso(c.days_ago) + ",1,ISO.ZIP\r\n(D),AL," + test::log_date(0) +
          ",1,A.ZIP\r\n");
    write_file(b.dir / "OUT.BBS", "kept\r\n");
    test::RunOptions options;
    options.args = {"--strict", "-q"};
    const test::RunResult r = b.run(options);
    // Left without its line end, because the case before the windows goes on with "; all of them
    // lie before the earliest limit".
    const std::string warning =
        "quon: warning: 'dl.log' has 1 line whose date is written "
        "YYYY-MM-DD, the first line 1 ('" +
        iso(c.days_ago) +
        "'): the log's dates must be MM-DD-YYYY, and such a line counts "
        "nothing";
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    if (c.stops) {
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(r.err.ends_with("Stopped by a warning, exiting...\n")) << r.err;
      EXPECT_EQ(b.bulletin(), "kept\r\n");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(warning + "; all of them lie before the earliest limit\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(b.bulletin(), "RoVaN 01 A.ZIP       \r\n");
    }
  }
}

// Two boards run from one cron line with their standard error in one log: every line quon adds
// (a warning, a note, a cause) names the board it is of; the messages stay as they are.
TEST(Sysop, LinesOfARunGivenABoardNameIt) {
  // The first board stops at a warning and the second at a missing log, so both kinds of added
  // line appear in the one log.
  Board one;
  Board two;
  one.files(kArt);
  two.files(kArt);
  one.log("(D),AL," + test::log_date(0) + ",1,A.ZIP\r\nstray\r\n");
  std::filesystem::remove(two.dir / "dl.log");
  const test::TempDir logs;
  const std::string log = logs / "cron.log";
  // The file is made here because the open below has no O_CREAT.
  write_file(log, "");
  for (const Board* b : {&one, &two}) {
    test::RunOptions options;
    // The program starts in the log directory, so only -C leads it to the board, and the path
    // given there is the one its lines carry.
    options.args = {"-q", "--strict", "-C", b->dir.path()};
    // With O_APPEND each write goes to the end of the file, so the second run's lines follow the
    // first's and do not overwrite them.
    options.stderr_fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    test::Child child(logs.path(), options);
    child.finish();
    close(options.stderr_fd);
  }
  const std::string err = read_file(log);
  EXPECT_NE(err.find("quon: " + one.dir.path() + ": warning: 'dl.log' line 2 does not begin with"),
            std::string::npos)
      << err;
  // The stop message carries no board name and ends its line, so the second board's cause begins
  // on a line of its own.
  EXPECT_NE(err.find("Stopped by a warning, exiting...\nquon: " + two.dir.path() +
                     ": 'dl.log': No such file or directory\nCould not find download.txt, "
                     "exiting..."),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace quon
