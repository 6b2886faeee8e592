// The options of a run, and the warnings of a board that cannot mean what it says: each mistake
// draws its warning and changes nothing else, and --strict keeps the last bulletin over it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace quon {
namespace {

using test::Board;
using test::read_file;
using test::run_quon;
using test::write_file;

const std::string kArt = "CODER %% 111111111111 $$ 222222222222\r\n";
const std::string kOld = "the last good bulletin\r\n";

// The names in a directory that are left by a run: temporary files and the first pass.
bool leftovers(const Board& b) {
  for (const auto& e : std::filesystem::directory_iterator(b.dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".quon") || name == "$$temp") return true;
  }
  return false;
}

TEST(Options, QuietPrintsNoBannerAndNoProgress) {
  Board b("Y");
  b.files(kArt);
  const test::RunResult plain = b.run();
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string bulletin = b.bulletin();
  for (const std::string quiet : {"-q", "--quiet"}) {
    write_file(b.dir / "OUT.BBS", kOld);
    const test::RunResult r = run_quon(b.dir.path(), std::vector<std::string>{quiet});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(b.bulletin(), bulletin);
  }
  // Warnings still go out.
  b.limit1 = "30-X";
  b.settings();
  const test::RunResult warned = run_quon(b.dir.path(), std::vector<std::string>{"-q"});
  EXPECT_EQ(warned.out, "");
  EXPECT_TRUE(warned.err.starts_with("quon: warning: date limit 1 '30-X'")) << warned.err;
}

// The notes of a run (a settings file found in another case, a bulletin written in place) are
// not printed under --quiet; its failure is, ending in a line end, so that two nightly runs that
// append to one log leave one message a line.
TEST(Options, QuietPrintsNoNoteAndEndsItsLastLine) {
  Board b("Y");
  b.files(kArt);
  std::filesystem::rename(b.dir / "QUON.CFG", b.dir / "quon.cfg");
  write_file(b.dir / "OUT.BBS", kOld);
  std::filesystem::create_hard_link(b.dir / "OUT.BBS", b.dir / "SECOND.BBS");
  const test::RunResult noted = b.run();
  EXPECT_NE(noted.err.find("quon: 'quon.cfg' is read for QUON.CFG\n"), std::string::npos);
  EXPECT_NE(noted.err.find("written in place (it has more than one name)\n"), std::string::npos);
  const test::RunResult quiet = run_quon(b.dir.path(), std::vector<std::string>{"-q"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  std::filesystem::remove(b.dir / "dl.log");
  EXPECT_TRUE(b.run().err.ends_with("Could not find download.txt, exiting..."));
  for (const std::string option : {"-q", "--strict"}) {
    const test::RunResult failed = run_quon(b.dir.path(), std::vector<std::string>{option});
    EXPECT_EQ(failed.status, 255);
    EXPECT_TRUE(failed.err.ends_with("Could not find download.txt, exiting...\n")) << failed.err;
  }
}

TEST(Options, DirectoryIsEnteredFirst) {
  Board b;
  b.files(kArt);
  const test::RunResult plain = b.run();
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string bulletin = b.bulletin();
  test::TempDir elsewhere;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-C", b.dir.path()},
                                               {"-C" + b.dir.path()},
                                               {"--directory=" + b.dir.path()},
                                               {"--directory", b.dir.path(), "-q"}}) {
    write_file(b.dir / "OUT.BBS", kOld);
    const test::RunResult r = run_quon(elsewhere.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(b.bulletin(), bulletin) << args[0];
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  const test::RunResult r =
      run_quon(elsewhere.path(), std::vector<std::string>{"-C", "no-such-board"});
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(
      r.err.ends_with("quon: 'no-such-board': No such file or directory\n"
                      "Could not enter no-such-board, exiting..."))
      << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// A mistake of the board, and the warning it draws.
struct Mistake {
  std::string what;
  std::function<void(Board&)> make;
  std::string warning;
};

std::vector<Mistake> mistakes() {
  const std::string today = "(D),AL," + test::log_date(0) + ",1,A.ZIP\r\n";
  return {
      {"a header line in the log",
       [=](Board& b) { b.log("Download log of My BBS\r\n" + today + today); },
       "quon: warning: 'dl.log' line 1 does not begin with \"(\": the scan ended there, 78 bytes "
       "before the end\n"},
      {"a log with no line that counts", [](Board& b) { b.log("(U),AL,01-01-2020,1,A.ZIP\r\n"); },
       "quon: warning: 'dl.log' has no line that counts: the bulletin lists no file\n"},
      {"a blank after the bulletin's name", [](Board& b) { b.output = "OUT.BBS "; },
       "quon: warning: 'QUON.CFG' line 2, the bulletin, 'OUT.BBS ' ends with a blank, which is "
       "part of the name\n"},
      {"a sixth line of a blank", [](Board& b) { b.flag = " Y"; },
       "quon: warning: 'QUON.CFG' line 6 begins with ' ', not Y, y, N or n: the bulletin has "
       "four columns\n"},
      {"a limit written as the log writes dates", [](Board& b) { b.limit1 = "12-01-2026"; },
       "quon: warning: date limit 1 '12-01-2026' is written as a date: write the date key "
       "20261201 (a span such as 30-D counts back from today)\n"},
      {"a limit written in ISO form", [](Board& b) { b.limit1 = "2026-12-01"; },
       "quon: warning: date limit 1 '2026-12-01' is written as a date: write the date key "
       "20261201 (a span such as 30-D counts back from today)\n"},
      {"a name list entry with a trailing blank",
       [](Board& b) { write_file(b.dir / "NAME.LST", "Guest\r\nSysop \r\n"); },
       "quon: warning: 'NAME.LST' line 2 'Sysop ' ends with a blank, which is part of the "
       "entry\n"},
      {"a file list saved with a byte-order mark",
       [](Board& b) { write_file(b.dir / "FILE.LST", "\xef\xbb\xbfREADME.TXT\r\n"); },
       "quon: warning: 'FILE.LST' begins with a byte-order mark (EF BB BF), which is part of its "
       "first entry\n"},
      {"a template saved as UTF-8",
       [](Board& b) { b.art("CODER \xe2\x95\x94\xe2\x95\x90 %% 111111111111\r\n"); },
       "quon: warning: 'art.ans' is UTF-8 text with characters beyond ASCII: a code page 437 "
       "terminal shows them wrong\n"},
  };
}

TEST(Warnings, EachMistakeIsNamedAndTheRunGoesOn) {
  for (const Mistake& m : mistakes()) {
    Board b;
    b.files(kArt);
    m.make(b);
    b.settings();
    const test::RunResult r = b.run();
    EXPECT_EQ(r.status, 0) << m.what << ": " << r.err;
    EXPECT_NE(r.err.find(m.warning), std::string::npos) << m.what << ":\n" << r.err;
    EXPECT_NE(r.out.find("Everything went ok...\n"), std::string::npos) << m.what;
  }
}

// The bytes left after the line that ended the scan, wherever it stands: in a log read in many
// ranges, long or short, at the end without a line end, before an end mark.
TEST(Warnings, TheBytesLeftAreCountedWhereverTheScanEnds) {
  std::string counted;
  for (int i = 0; i < 150000; ++i)
    counted += "(D),AL," + test::log_date(i % 40) + ",1,F" + std::to_string(i % 97) + ".ZIP" +
               (i % 3 ? "\r\n" : "\n");
  const std::string tail = "(D),AL," + test::log_date(0) + ",1,LATE.ZIP\r\n";
  const struct {
    std::string what, stop, after;
  } cases[] = {
      {"a short line", "Header\r\n", tail + tail},
      {"a megabyte of 00 bytes", std::string(1 << 20, '\0'), "\r\n" + tail},
      {"a last line without a line end", "trailer", ""},
      {"an empty line", "\r\n", tail},
      {"a line before an end mark", "Header\r\n", tail + "\x1a\r\n\r\n\r\n"},
  };
  for (const std::size_t at : {counted.size() / 3, counted.size() / 2, counted.size()}) {
    const std::size_t cut = counted.rfind('\n', at - 1) + 1;
    for (const auto& c : cases) {
      Board b;
      b.files(kArt);
      const std::string log = counted.substr(0, cut) + c.stop + c.after + counted.substr(cut);
      b.log(log);
      const test::RunResult r = b.run();
      const std::string want =
          "the scan ended there, " + std::to_string(log.size() - cut) + " bytes before the end\n";
      EXPECT_NE(r.err.find(want), std::string::npos) << c.what << " at " << cut << ":\n" << r.err;
    }
  }
}

// Two lines that do not begin with "(" in different ranges of a large log: the run ends at the
// first, with its warning, and succeeds (the second is never read as a change of the log).
TEST(Warnings, OfTwoStopLinesTheFirstEndsTheScan) {
  std::string counted;
  for (int i = 0; i < 300000; ++i)
    counted += "(D),AL," + test::log_date(i % 40) + ",1,F" + std::to_string(i % 97) + ".ZIP\r\n";
  const std::size_t first = counted.rfind('\n', counted.size() / 4) + 1;
  const std::size_t second = counted.rfind('\n', counted.size() * 3 / 4) + 1;
  const std::string log = counted.substr(0, first) + "Header\r\n" +
                          counted.substr(first, second - first) + "Trailer\r\n" +
                          counted.substr(second);
  Board b;
  b.files(kArt);
  b.log(log);
  const test::RunResult r = b.run();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t line = static_cast<std::size_t>(std::count(
                               log.begin(), log.begin() + static_cast<long>(first), '\n')) +
                           1;
  EXPECT_NE(r.err.find("quon: warning: 'dl.log' line " + std::to_string(line) +
                       " does not begin with \"(\": the scan ended there, " +
                       std::to_string(log.size() - first) + " bytes before the end\n"),
            std::string::npos)
      << r.err;
}

// A QUON.CFG of five lines has no layout line: four columns, and a word of it.
TEST(Warnings, SettingsOfFewerThanSixLines) {
  Board b;
  b.files(kArt);
  write_file(b.dir / "QUON.CFG", "dl.log\r\nOUT.BBS\r\nart.ans\r\n30-D\r\n7-D\r\n");
  const test::RunResult r = b.run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("quon: warning: 'QUON.CFG' has 5 lines, not six: with no sixth line the "
                       "bulletin has four columns\n"),
            std::string::npos)
      << r.err;
}

// Code page 437 art (box drawing, shades, blocks) is not UTF-8 text, though some of its byte
// pairs are UTF-8 sequences; the example templates draw no warning either.
TEST(Warnings, RealArtDrawsNone) {
  Board b("Y");
  b.files(
      "\xc9\xcd\xcd\xbb CODER\r\n\xba %% 111111111111 $$ 222222222222 \xba\r\n"
      "\xc8\xcd\xcd\xbc \xb0\xb1\xb2\xdb \xc3\xa9\r\n");
  const test::RunResult r = b.run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  for (const char* example : {"standard", "extended"}) {
    const std::string dir = std::string(QUON_SOURCE_DIR) + "/example/" + example;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".ans" && e.path().extension() != ".ANS") continue;
      b.art(read_file(e.path().string()));
      const test::RunResult ex = b.run();
      EXPECT_EQ(ex.err.find("UTF-8"), std::string::npos) << e.path() << ex.err;
    }
  }
}

TEST(Strict, AWarningKeepsTheLastBulletin) {
  for (const Mistake& m : mistakes()) {
    for (const std::string flag : {"Y", "N"}) {
      Board b(flag);
      b.files(kArt);
      m.make(b);
      b.settings();
      write_file(b.dir / b.output, kOld);
      const test::RunResult r = run_quon(b.dir.path(), std::vector<std::string>{"--strict"});
      EXPECT_EQ(r.status, 255) << m.what;
      EXPECT_NE(r.err.find(m.warning), std::string::npos) << m.what << ":\n" << r.err;
      EXPECT_TRUE(r.err.ends_with("Stopped by a warning, exiting...\n")) << m.what << r.err;
      EXPECT_EQ(read_file(b.dir / b.output), kOld) << m.what;
      EXPECT_FALSE(leftovers(b)) << m.what;
    }
  }
}

TEST(Strict, WithoutAWarningTheBulletinIsThatOfAPlainRun) {
  for (const std::string flag : {"Y", "N"}) {
    Board b(flag);
    b.files(flag == "Y" ? kArt : kArt + "\x9c\x9c 333333333333\r\n");
    ASSERT_EQ(b.run().status, 0);
    const std::string bulletin = b.bulletin();
    write_file(b.dir / "OUT.BBS", kOld);
    const test::RunResult r =
        run_quon(b.dir.path(), std::vector<std::string>{"--strict", "-q", "node7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(b.bulletin(), bulletin);
  }
  // The four-column layout's warning of a template without the credit token stops it too.
  Board b;
  b.files("%% 111111111111\r\n");
  write_file(b.dir / "OUT.BBS", kOld);
  const test::RunResult r = run_quon(b.dir.path(), std::vector<std::string>{"--strict"});
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(
      r.err.ends_with("hey..please..put the string CODER in yur ansi\n"
                      "Stopped by a warning, exiting...\n"))
      << r.err;
  EXPECT_EQ(b.bulletin(), kOld);
}

// Every failure names its cause on the line before its message.
TEST(Failures, EmptyPathsAndAMissingCreditHaveACauseLine) {
  const struct {
    std::string log, output, art, flag, cause, message;
  } cases[] = {
      {"", "OUT.BBS", "art.ans", "N", "quon: '': line 1 of QUON.CFG is empty: it names no log\n",
       "Could not find download.txt, exiting..."},
      {"dl.log", "", "art.ans", "N",
       "quon: '': line 2 of QUON.CFG is empty: it names no bulletin\n",
       "Could not find , exiting..."},
      {"dl.log", "OUT.BBS", "", "Y",
       "quon: '': line 3 of QUON.CFG is empty: it names no template\n",
       "Could not find , exiting..."},
  };
  for (const auto& c : cases) {
    Board b(c.flag);
    b.files(kArt);
    b.log_path = c.log;
    b.output = c.output;
    b.art_path = c.art;
    b.settings();
    const test::RunResult r = b.run();
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.ends_with(c.cause + c.message)) << r.err;
  }
  Board b("Y");
  b.files("%% 111111111111\r\n");
  const test::RunResult r = b.run();
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(
      r.err.ends_with("quon: 'art.ans': the template has no CODER\n"
                      "hey..please..put the string CODER in yur ansi\n"))
      << r.err;
}

// Standard error of a run in dir on a terminal (a pseudo-terminal's other end), as it reads.
std::string stderr_on_a_terminal(const std::string& dir) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return "no terminal";
  test::RunOptions options;
  options.stderr_fd = slave;
  test::Child child(dir, options);
  close(slave);
  child.finish();
  std::string text;
  char buf[4096];
  const int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  for (ssize_t got; (got = read(master, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(got));
  close(master);
  return text;
}

// On a terminal a line end follows the last message; elsewhere the bytes stay as they are.
TEST(Options, ATerminalGetsALineEndAfterTheLastMessage) {
  test::TempDir dir;
  const std::string seen = stderr_on_a_terminal(dir.path());
  if (seen == "no terminal") GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_TRUE(seen.ends_with("Could not find quon.cfg, exiting...\r\n")) << seen;
  EXPECT_TRUE(run_quon(dir.path()).err.ends_with("Could not find quon.cfg, exiting..."));
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// --wide-counts in both layouts: a count past 99 in the blanks before its token; without it,
// +99; a count below 99 as ever.
TEST(Options, WideCounts) {
  for (const std::string flag : {"Y", "N"}) {
    Board b(flag);
    std::string log;
    for (int k = 0; k < 150; ++k) log += "(D),AL," + test::log_date(1) + ",1,BIG.ZIP\r\n";
    for (int k = 0; k < 7; ++k) log += "(D),AL," + test::log_date(1) + ",1,SMALL.ZIP\r\n";
    b.files("CODER\r\n  %% 111111111111\r\n  %% 111111111111\r\n", 0);
    b.log(log);
    ASSERT_EQ(run_quon(b.dir.path(), std::vector<std::string>{"--wide-counts"}).status, 0);
    EXPECT_EQ(b.bulletin(), "RoVaN\r\n 150 BIG.ZIP     \r\n  07 SMALL.ZIP   \r\n") << flag;
    ASSERT_EQ(run_quon(b.dir.path(), std::vector<std::string>{}).status, 0);
    EXPECT_EQ(b.bulletin(), "RoVaN\r\n +99 BIG.ZIP     \r\n  07 SMALL.ZIP   \r\n") << flag;
  }
}

}  // namespace
}  // namespace quon
