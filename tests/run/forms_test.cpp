// The bulletin's other forms, end to end: written with the bulletin as one change, refused where
// they would replace a file the run needs, and every old file kept when one of them fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "cp437.h"
#include "support.h"

namespace quon {
namespace {

using test::Board;
using test::read_file;
using test::run_quon;
using test::write_file;

const std::string kOld = "the last good one\r\n";

std::vector<std::string> args(std::initializer_list<std::string> list) {
  return {list};
}

using test::temporaries;

// The example boards' art (box drawing, shades, colours, SAUCE after its 1A): the UTF-8 form is
// the bulletin by the tests' own table, the text form ASCII with the names where the bulletin
// has them, the page a page.
TEST(OtherForms, WrittenBesideTheBulletin) {
  for (const char* example : {"standard", "extended"}) {
    Board b(std::string(example) == "standard" ? "Y" : "N");
    const std::string dir = std::string(QUON_SOURCE_DIR) + "/example/" + example;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() == ".ANS") b.art(read_file(e.path().string()));
    }
    b.log(test::Downloads{{0, "A.ZIP"}, {0, "A.ZIP"}, {1, "BIGGER-NAME.ZIP"}, {2, "c.txt"}});
    b.settings();
    const test::RunResult r = run_quon(
        b.dir.path(), args({"--utf8", "top.utf8", "--text=top.txt", "--html", "top.html"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bulletin = b.bulletin();
    EXPECT_EQ(read_file(b.dir / "top.utf8"), test::decoded(bulletin)) << example;
    const std::string text = read_file(b.dir / "top.txt");
    for (const char c : text) {
      const unsigned char u = static_cast<unsigned char>(c);
      ASSERT_TRUE((u >= 0x20 && u < 0x7F) || c == '\r' || c == '\n') << int(u);
    }
    EXPECT_NE(text.find("02 A.ZIP"), std::string::npos) << text;
    EXPECT_NE(text.find("01 BIGGER-NAME~"), std::string::npos) << text;
    EXPECT_EQ(text.find("\r\n"), text.find('\n') - 1);
    const std::string page = read_file(b.dir / "top.html");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 100);
    EXPECT_NE(page.find("A.ZIP"), std::string::npos);
    EXPECT_TRUE(temporaries(b.dir.path()).empty());
    // The same run without them writes the same bulletin.
    ASSERT_EQ(b.run().status, 0);
    EXPECT_EQ(b.bulletin(), bulletin);
  }
}

// Art that places its lines with the cursor: the text form shows each name where the screen has
// it, not where its bytes stand.
TEST(OtherForms, TheTextIsTheScreenNotTheBytes) {
  Board b("Y");
  b.files("CODER\x1b[5;10H%% 111111111111\x1b[3;1H$$ 222222222222\x1b[6;1H\r\n");
  ASSERT_EQ(run_quon(b.dir.path(), args({"--text", "top.txt"})).status, 0);
  EXPECT_EQ(read_file(b.dir / "top.txt"), "RoVaN\r\n\r\n03 A.ZIP\r\n\r\n         03 A.ZIP\r\n");
}

// A form may not replace the bulletin, another form, a file the run reads or "$$temp": the run
// ends before anything is written, with the cause.
TEST(OtherForms, NamesThatWouldReplaceAFileTheRunNeeds) {
  const struct {
    std::vector<std::string> args;
    std::string cause;
    std::string message;
  } cases[] = {
      {{"--utf8", "OUT.BBS"},
       "'OUT.BBS': the UTF-8 form would replace the bulletin",
       "Could not write OUT.BBS, exiting..."},
      {{"--text", "./OUT.BBS"},
       "'./OUT.BBS': the text form would replace the bulletin",
       "Could not write ./OUT.BBS, exiting..."},
      {{"--text", "a.txt", "--html", "a.txt"},
       "'a.txt': the web page would replace the text form",
       "Could not write a.txt, exiting..."},
      {{"--html", "dl.log"},
       "'dl.log': the web page would replace the download log",
       "Could not write dl.log, exiting..."},
      {{"--utf8", "art.ans"},
       "'art.ans': the UTF-8 form would replace the template",
       "Could not write art.ans, exiting..."},
      {{"--utf8", "$$temp"},
       "'$$temp': the UTF-8 form would replace \"$$temp\"",
       "Could not write $$temp, exiting..."},
      {{"--utf8", "link"},
       "'link': the UTF-8 form would replace the bulletin",
       "Could not write link, exiting..."},
  };
  for (const std::string flag : {"Y", "N"}) {
    for (const auto& c : cases) {
      Board b(flag);
      b.files("CODER %% 111111111111\r\n");
      write_file(b.dir / "OUT.BBS", kOld);
      std::filesystem::create_symlink("OUT.BBS", b.dir / "link");
      const std::string log = read_file(b.dir / "dl.log");
      const test::RunResult r = run_quon(b.dir.path(), c.args);
      EXPECT_EQ(r.status, 255) << c.cause;
      EXPECT_TRUE(r.err.ends_with("quon: " + c.cause + "\n" + c.message)) << r.err;
      EXPECT_EQ(read_file(b.dir / "OUT.BBS"), kOld);
      EXPECT_EQ(read_file(b.dir / "dl.log"), log);
      EXPECT_FALSE(test::exists(b.dir / "a.txt"));
      EXPECT_FALSE(test::exists(b.dir / "$$temp"));
    }
  }
}

// A form that cannot be written (a size limit, a directory that is not there, a directory the
// run's user may not write) fails the run with its own message, and the bulletin and every other
// form keep their old bytes.
TEST(OtherForms, AFailureKeepsEveryOldFile) {
  for (const std::string flag : {"Y", "N"}) {
    Board b(flag);
    std::string art = "CODER\r\n";
    for (int i = 0; i < 400; ++i) art += "%% 111111111111 $$ 222222222222 \xdb\xb2\xb1\r\n";
    b.files(art);
    for (const char* name : {"OUT.BBS", "top.utf8", "top.txt", "top.html"})
      write_file(b.dir / name, kOld);
    const auto all_old = [&] {
      for (const char* name : {"OUT.BBS", "top.utf8", "top.txt", "top.html"})
        EXPECT_EQ(read_file(b.dir / name), kOld) << name;
      EXPECT_TRUE(temporaries(b.dir.path()).empty());
    };
    // The page is the largest: a limit that the others fit under stops it.
    test::RunOptions options;
    options.args = {"--utf8", "top.utf8", "--text", "top.txt", "--html", "top.html"};
    options.file_size_limit = 40 * 1024;
    test::RunResult r = run_quon(b.dir.path(), options);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_TRUE(r.err.ends_with("Could not write top.html, exiting...")) << r.err;
    all_old();
    options.file_size_limit = -1;
    options.args = {"--utf8", "top.utf8", "--text", "no/such/dir/top.txt"};
    r = run_quon(b.dir.path(), options);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.ends_with("Could not find no/such/dir/top.txt, exiting...")) << r.err;
    all_old();
    // And with all of them writable, all of them change.
    options.args = {"--utf8", "top.utf8", "--text", "top.txt", "--html", "top.html"};
    ASSERT_EQ(run_quon(b.dir.path(), options).status, 0);
    for (const char* name : {"OUT.BBS", "top.utf8", "top.txt", "top.html"})
      EXPECT_NE(read_file(b.dir / name), kOld) << name;
  }
  Board b("Y");
  b.files("CODER %% 111111111111\r\n");
  QUON_SKIP_UNLESS_OTHER_USER_CAN_RUN(b.dir.path());
  std::filesystem::create_directory(b.dir / "ro");
  write_file(b.dir / "ro/top.txt", kOld);
  test::give_to_test_user(b.dir.path());
  write_file(b.dir / "OUT.BBS", kOld);
  test::give_to_test_user(b.dir / "OUT.BBS");
  // Neither a new file beside it nor its own bytes may be written.
  chmod((b.dir / "ro/top.txt").c_str(), 0444);
  chmod((b.dir / "ro").c_str(), 0555);
  test::RunOptions options;
  options.as_nobody = true;
  options.args = {"--text", "ro/top.txt"};
  const test::RunResult r = run_quon(b.dir.path(), options);
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_TRUE(r.err.ends_with("Could not find ro/top.txt, exiting...")) << r.err;
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), kOld);
  EXPECT_EQ(read_file(b.dir / "ro/top.txt"), kOld);
  chmod((b.dir / "ro").c_str(), 0755);
}

// A signal while the forms are written (the page goes to a FIFO whose reader takes nothing, so
// the run waits in that write) leaves no temporary file, and every old file as it was.
TEST(OtherForms, ASignalDuringTheWritesLeavesNoTemporaryFile) {
  Board b("Y", "out/OUT.BBS");
  std::string art = "CODER\r\n";
  for (int i = 0; i < 4000; ++i)
    art += "\x1b[1;3" + std::to_string(i % 8) + "m%% 111111111111 \x1b[0;4" +
           std::to_string(i % 8) + "m$$ 222222222222 \xdb\xb2 line " + std::to_string(i) + "\r\n";
  b.files(art);
  std::filesystem::create_directory(b.dir / "out");
  write_file(b.dir / "out/OUT.BBS", kOld);
  write_file(b.dir / "out/u.txt", kOld);
  ASSERT_EQ(mkfifo((b.dir / "page").c_str(), 0644), 0);
  const int reader = open((b.dir / "page").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  test::RunOptions options;
  options.args = {"--utf8", "out/u.txt", "--html", "page"};
  test::Child child(b.dir.path(), options);
  // The run has begun the page: its first bytes are in the FIFO, and the rest cannot follow.
  ASSERT_TRUE(child.wait_until("the page's first bytes", [&] {
    pollfd p{reader, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  }));
  ASSERT_EQ(temporaries(b.dir / "out").size(), 2u);  // the bulletin's and the UTF-8 form's
  child.signal(SIGTERM);
  const test::RunResult r = child.finish();
  close(reader);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_TRUE(temporaries(b.dir / "out").empty());
  EXPECT_EQ(read_file(b.dir / "out/OUT.BBS"), kOld);
  EXPECT_EQ(read_file(b.dir / "out/u.txt"), kOld);
}

// --preview writes nothing and shows the bulletin in UTF-8; --check says where each form would
// go and writes none; --strict keeps them all on a warning.
TEST(OtherForms, PreviewCheckAndStrict) {
  Board b("Y");
  b.files("CODER\r\n\xc9\xcd %% 111111111111 $$ 222222222222\r\n");
  test::RunResult r = run_quon(b.dir.path(), args({"--preview", "-q"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "RoVaN\r\n╔═ 03 A.ZIP        03 A.ZIP       \r\n");
  EXPECT_FALSE(test::exists(b.dir / "OUT.BBS"));
  r = run_quon(b.dir.path(), args({"--check", "--preview", "--utf8", "u.txt", "--html", "p.html"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("The bulletin in UTF-8 would be written to 'u.txt'\n"
                       "The bulletin in a web page would be written to 'p.html'\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(
      r.out.ends_with("\nThe bulletin as a caller sees it:\n"
                      "RoVaN\r\n╔═ 03 A.ZIP        03 A.ZIP       \r\n"))
      << r.out;
  EXPECT_FALSE(test::exists(b.dir / "u.txt"));
  EXPECT_FALSE(test::exists(b.dir / "p.html"));
  EXPECT_FALSE(test::exists(b.dir / "OUT.BBS"));
  b.limit2 = "30";  // a limit with no unit: a warning
  b.settings();
  write_file(b.dir / "u.txt", kOld);
  r = run_quon(b.dir.path(), args({"--strict", "--utf8", "u.txt", "--text", "t.txt"}));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(read_file(b.dir / "u.txt"), kOld);
  EXPECT_FALSE(test::exists(b.dir / "t.txt"));
  EXPECT_FALSE(test::exists(b.dir / "OUT.BBS"));
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// A template that sends the cursor to the last row and erases above it a hundred thousand times
// costs the other forms what its bytes do: under a limit of CPU time far above that, both forms
// are made (each erase made there and then cost the screen's 10,000 rows: about 150 s).
TEST(OtherForms, ErasesCostWhatTheirBytesDo) {
  Board b("N");
  std::string art = "CODER %% 111111111111\r\n\x1b[44m\x1b[10000B";
  for (int k = 0; k < 250000; ++k) art += "\x1b[1J";
  b.files(art);
  test::RunOptions options;
  options.args = {"--text", "top.txt", "--html", "top.html"};
  options.cpu_seconds_limit = 60;
  const test::RunResult r = run_quon(b.dir.path(), options);
  ASSERT_EQ(r.status, 0) << r.err;
  // Every row erased, the first line too: ten thousand blank rows.
  const std::string text = read_file(b.dir / "top.txt");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10000);
  EXPECT_EQ(text.find_first_not_of("\r\n"), std::string::npos);
  EXPECT_TRUE(test::exists(b.dir / "top.html"));
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// The page is titled by the bulletin's file name, not by its path nor by the page's own, or by
// --title, its text as given (UTF-8) but for what HTML would read.
TEST(OtherForms, ThePagesTitle) {
  Board b("N", "out/TOPDL.BBS");
  b.files("CODER %% 111111111111\r\n");
  std::filesystem::create_directory(b.dir / "out");
  ASSERT_EQ(run_quon(b.dir.path(), args({"--html", "web/top.html"})).status, 255);
  std::filesystem::create_directory(b.dir / "web");
  ASSERT_EQ(run_quon(b.dir.path(), args({"--html", "web/top.html"})).status, 0);
  EXPECT_NE(read_file(b.dir / "web/top.html").find("<title>TOPDL.BBS</title>"), std::string::npos);
  ASSERT_EQ(run_quon(b.dir.path(),
                     args({"--html", "web/top.html", "--title", "Top \xc2\xbb <Files> & more"}))
                .status,
            0);
  EXPECT_NE(read_file(b.dir / "web/top.html")
                .find("<title>Top \xc2\xbb &lt;Files&gt; &amp; more</title>"),
            std::string::npos);
  const test::RunResult r = run_quon(b.dir.path(), args({"--title"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "quon: option '--title' requires a title\nTry 'quon --help' for more information.\n");
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// A count of 99 or more whose token has no blank before it (an SGR sequence right before it):
// the token stays, and a warning names the place; --check says so at the place, --strict keeps
// the old bulletin. In both layouts, in each column.
TEST(OtherForms, ACountTokenWithNoRoomForPlus99IsWarnedOf) {
  for (const std::string flag : {"Y", "N"}) {
    Board b(flag);
    b.files("CODER \x1b[1;33m%% 111111111111 \x1b[1;31m$$ 222222222222\r\n", 150);
    const test::RunResult r = b.run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(b.bulletin().find("\x1b[1;33m%% A.ZIP"), std::string::npos) << b.bulletin();
    for (const std::string column : {"1", "2"}) {
      if (flag == "N" && column == "2") break;  // places 16-30: no file left for them
      const std::string token = column == "1" ? "%%" : "$$";
      EXPECT_NE(r.err.find("quon: warning: 'art.ans' place 1 of column " + column +
                           " shows a count of 150 as '" + token +
                           "': a count of 99 or more is written as +99 over the token and the "
                           "blank before it, and no blank stands before this token\n"),
                std::string::npos)
          << flag << column << r.err;
    }
    const test::RunResult check = run_quon(b.dir.path(), args({"--check"}));
    EXPECT_NE(check.out.find("'A.ZIP', 150: the count token stays, for want of a blank before it "
                             "where +99 would go\n"),
              std::string::npos)
        << check.out;
    write_file(b.dir / "OUT.BBS", kOld);
    EXPECT_EQ(run_quon(b.dir.path(), args({"--strict"})).status, 255);
    EXPECT_EQ(read_file(b.dir / "OUT.BBS"), kOld);
  }
}

}  // namespace
}  // namespace quon
