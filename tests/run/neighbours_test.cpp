// A board directory that another user may write in: links that user plants, FIFOs in place of
// the files the run reads or writes, bytes that the two passes must carry through "$$temp", a
// template that may change between two reads, and paths that would steer a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "support.h"

namespace quon {
namespace {

using test::Board;
using test::read_file;
using test::write_file;

constexpr uid_t kOther = 65534;  // nobody: the other user of the machine

// A link that the other user planted at link, pointing at target.
void plant_link(const std::string& target, const std::string& link, uid_t owner = kOther) {
  std::filesystem::create_symlink(target, link);
  ASSERT_EQ(lchown(link.c_str(), owner, owner), 0) << std::strerror(errno);
}

#define QUON_SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a link that belongs to another user"

// In a directory that every user may write (sticky, as /tmp), a link of another user is never
// followed: not to a file of root's elsewhere, not into a directory that only root may enter
// (where a dangling link would make a file), not to a device, and not as a directory on the way.
// The run fails with a cause line naming the link and its owner, and nothing is written.
TEST(Neighbours, ALinkOfAnotherUserIsNotFollowed) {
  QUON_SKIP_UNLESS_ROOT();
  const test::TempDir elsewhere;
  write_file(elsewhere / "secret", "root's own\n");
  chmod((elsewhere / "secret").c_str(), 0600);
  std::filesystem::create_directory(elsewhere / "closed");
  chmod((elsewhere / "closed").c_str(), 0700);
  std::filesystem::create_directory(elsewhere / "dir");
  const struct {
    std::string output, link, target;
  } cases[] = {
      {"BULL.ANS", "BULL.ANS", elsewhere / "secret"},
      {"BULL.ANS", "BULL.ANS", elsewhere / "closed/made"},
      {"BULL.ANS", "BULL.ANS", "/dev/null"},
      {"out/BULL.ANS", "out", elsewhere / "dir"},
  };
  for (const std::string flag : {"N", "Y"}) {
    for (const auto& c : cases) {
      Board b(flag, c.output);
      chmod(b.dir.path().c_str(), 01777);
      b.files("CODER %% 111111111111\r\n");
      plant_link(c.target, b.dir / c.link);
      const test::RunResult r = b.run();
      EXPECT_EQ(r.status, 255) << c.target;
      EXPECT_TRUE(r.err.ends_with("quon: '" + c.link +
                                  "': a link of user nobody, who is neither this run's user nor "
                                  "the owner of its directory: not followed\n"
                                  "Could not find " +
                                  c.output + ", exiting..."))
          << r.err;
      EXPECT_EQ(read_file(elsewhere / "secret"), "root's own\n");
      EXPECT_FALSE(test::exists(elsewhere / "closed/made"));
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere / "dir"));
      EXPECT_TRUE(std::filesystem::is_symlink(b.dir / c.link));
    }
  }
}

// The links a run may follow: its own user's, root's, and those of the directory's owner.
TEST(Neighbours, LinksOfTheRunTheOwnerOrRootAreFollowed) {
  QUON_SKIP_UNLESS_ROOT();
  for (const bool directory_of_link_owner : {false, true}) {
    Board b("N", "BULL.ANS");
    b.files("CODER %% 111111111111\r\n");
    std::filesystem::create_directory(b.dir / "real");
    if (directory_of_link_owner) {
      ASSERT_EQ(chown(b.dir.path().c_str(), kOther, kOther), 0);
      plant_link("real/TOP.BBS", b.dir / "BULL.ANS");
    } else {
      std::filesystem::create_symlink("real/TOP.BBS", b.dir / "BULL.ANS");
    }
    const test::RunResult r = b.run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(b.dir / "real/TOP.BBS"), "RoVaN 03 A.ZIP       \r\n");
    EXPECT_TRUE(std::filesystem::is_symlink(b.dir / "BULL.ANS"));
  }
}

// A link relative to its own directory is followed from there, and a bulletin with two names,
// written in place, is cut to its new length (no tail of the old bulletin is left).
TEST(Neighbours, RelativeLinksAndBulletinsWrittenInPlace) {
  Board b("N", "links/OUT.BBS");
  b.files("CODER %% 111111111111\r\n");
  std::filesystem::create_directory(b.dir / "links");
  std::filesystem::create_symlink("TOP.BBS", b.dir / "links/OUT.BBS");
  write_file(b.dir / "TOP.BBS", "not this one\r\n");
  ASSERT_EQ(b.run().status, 0);
  EXPECT_EQ(read_file(b.dir / "links/TOP.BBS"), "RoVaN 03 A.ZIP       \r\n");
  EXPECT_EQ(read_file(b.dir / "TOP.BBS"), "not this one\r\n");

  Board twice("N", "OUT.BBS");
  twice.files("CODER %% 111111111111\r\n");
  write_file(twice.dir / "OUT.BBS", std::string(5000, 'o') + "\r\n");
  std::filesystem::create_hard_link(twice.dir / "OUT.BBS", twice.dir / "SECOND.BBS");
  const test::RunResult r = twice.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(twice.dir / "SECOND.BBS"), "RoVaN 03 A.ZIP       \r\n");
}

// The sweep of temporary files that killed runs left removes only the run's own user's; it looks
// in the bulletin's own directory.
TEST(Neighbours, TheSweepLeavesOtherUsersFilesAlone) {
  QUON_SKIP_UNLESS_ROOT();
  Board b("N", "out/OUT.BBS");
  b.files("CODER\r\n");
  std::filesystem::create_directory(b.dir / "out");
  const auto old = [&b](const std::string& name, uid_t owner) {
    write_file(b.dir / name, "left\r\n");
    ASSERT_EQ(chown((b.dir / name).c_str(), owner, owner), 0);
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, (b.dir / name).c_str(), times, 0);
  };
  old("out/.quon-0123456789ab.tmp", 0);
  old("out/.quon-00000000abcd.tmp", kOther);
  old(".quon-0123456789ab.tmp", 0);  // not the bulletin's directory
  const test::RunResult r = b.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(test::exists(b.dir / "out/.quon-0123456789ab.tmp"));
  EXPECT_TRUE(test::exists(b.dir / "out/.quon-00000000abcd.tmp"));
  EXPECT_TRUE(test::exists(b.dir / ".quon-0123456789ab.tmp"));
}

// Two boards whose bulletins share a directory: a run's temporary file is locked from the moment
// it is made, so the other board's run never sweeps it away, however old it looks.
TEST(Neighbours, ALiveRunsTemporaryFileIsNeverSwept) {
  const test::TempDir shared;
  Board slow("N", shared / "SLOW.BBS");
  slow.files("");
  std::filesystem::remove(slow.dir / "art.ans");
  ASSERT_EQ(mkfifo((slow.dir / "art.ans").c_str(), 0644), 0);
  const int art = test::hold_fifo_writer(slow.dir / "art.ans");
  ASSERT_GE(art, 0);
  test::Child child(slow.dir.path(), {});
  ASSERT_TRUE(child.wait_until("its temporary file", [&] {
    for (const auto& e : std::filesystem::directory_iterator(shared.path()))
      if (e.path().filename().string().starts_with(".quon-")) return true;
    return false;
  }));
  for (const auto& e : std::filesystem::directory_iterator(shared.path())) {
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, e.path().c_str(), times, 0);
  }
  Board other("N", shared / "OTHER.BBS");
  other.files("CODER\r\n");
  EXPECT_EQ(other.run().status, 0);
  EXPECT_TRUE(child.write_all(art, "CODER\r\n"));
  close(art);
  const test::RunResult r = child.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(shared / "SLOW.BBS"), "RoVaN\r\n");
}

// Each file of a run made a FIFO that no program holds: the run never waits in open(). An input
// reads as an empty file; a bulletin that no program reads fails with a cause line.
TEST(Neighbours, AFifoWithNoOneAtTheOtherEndEndsTheRunAtOnce) {
  const struct {
    std::string fifo;
    int status;
    std::string ending;
  } cases[] = {
      {"NAME.LST", 0, "\n"},
      {"FILE.LST", 0, "\n"},
      {"QUON.CFG", 255,
       "quon: '': line 1 of QUON.CFG is empty: it names no log\n"
       "Could not find download.txt, exiting..."},
      {"dl.log", 0, "\n"},
      {"art.ans", 0, "hey..please..put the string CODER in yur ansi\n"},
      {"OUT.BBS", 255,
       "quon: 'OUT.BBS': a FIFO that no program reads\nCould not find OUT.BBS, exiting..."},
  };
  for (const auto& c : cases) {
    Board b;
    b.files("CODER %% 111111111111\r\n");
    std::filesystem::remove(b.dir / c.fifo);
    ASSERT_EQ(mkfifo((b.dir / c.fifo).c_str(), 0644), 0);
    const test::RunResult r = b.run();
    EXPECT_EQ(r.status, c.status) << c.fifo << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with(c.ending)) << c.fifo << "\n" << r.err;
  }
}

// A FIFO whose writer is there but silent: the run gives up on it after a bound, with a cause
// line that says so, and the old bulletin stays.
TEST(Neighbours, ASilentFifoIsAFailedRead) {
  Board b;
  b.files("CODER %% 111111111111\r\n");
  write_file(b.dir / "OUT.BBS", "old\r\n");
  std::filesystem::remove(b.dir / "art.ans");
  ASSERT_EQ(mkfifo((b.dir / "art.ans").c_str(), 0644), 0);
  const int held = test::hold_fifo_writer(b.dir / "art.ans");
  const test::RunResult r = b.run();
  close(held);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.ends_with("quon: 'art.ans': a FIFO whose other end sent or took nothing for " +
                              std::to_string(kQuietFifoSeconds) +
                              " seconds\nCould not read art.ans, exiting..."))
      << r.err;
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "old\r\n");
}

// The second pass of the two-column layout reads back exactly what the first wrote: a 1A (from a
// log's CR 1A, or a template's), a CR of a name and a template line's CR LF all reach the
// bulletin, as they do in the four-column layout.
TEST(Neighbours, TheFirstPassComesBackByteForByte) {
  const std::string art =
      "CODER\r\n"
      "%% 111111111111 $$ 222222222222\r\n"
      "%% 111111111111 $$ 222222222222\r\n"
      "a CR 1A \r\x1a here\r\n"
      "a CR CR LF \r\r\n"
      "the end\r\n";
  Board two("Y");
  two.art(art);
  two.log("(D),AL," + test::log_date(0) +
          ",1,A\r\x1a"
          "B.ZIP\r\n" +
          "(D),AL," + test::log_date(0) + ",1,C\r\rD.ZIP\r\n(D),AL," + test::log_date(0) +
          ",1,C\r\rD.ZIP\r\n");
  two.settings();
  const test::RunResult r = two.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(two.bulletin(),
            "RoVaN\r\n"
            "02 C\rD.ZIP      02 C\rD.ZIP     \r\n"
            "01 A\x1a"
            "B.ZIP      01 A\x1a"
            "B.ZIP     \r\n"
            "a CR 1A \x1a here\r\n"
            "a CR CR LF \r\r\n"
            "the end\r\n");
}

// With --strict the template is read once: its warnings and the bulletin come from the same
// bytes. A FIFO template with one writer gives one copy; the bulletin is made of it.
TEST(Neighbours, StrictReadsTheTemplateOnce) {
  for (const std::string flag : {"N", "Y"}) {
    Board b(flag);
    b.files("");
    std::filesystem::remove(b.dir / "art.ans");
    ASSERT_EQ(mkfifo((b.dir / "art.ans").c_str(), 0644), 0);
    const int art = test::hold_fifo_writer(b.dir / "art.ans");
    ASSERT_GE(art, 0);
    test::RunOptions options;
    options.args = {"--strict"};
    test::Child child(b.dir.path(), options);
    ASSERT_TRUE(child.wait_for_open(b.dir / "art.ans"));
    EXPECT_TRUE(child.write_all(art, "CODER %% 111111111111\r\n"));
    close(art);
    const test::RunResult r = child.finish();
    EXPECT_EQ(r.status, 0) << flag << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_TRUE(b.bulletin().starts_with("RoVaN 03 A.ZIP")) << b.bulletin();
  }
}

// On a terminal the paths in messages show the bytes that would steer it as \xNN, on standard
// error and on standard output alike; elsewhere they stay as they are.
// What a run sends to a pseudo-terminal, and its status.
std::pair<std::string, int> on_a_terminal(const std::string& dir, std::vector<std::string> args) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {"", -1};
  test::RunOptions options;
  options.args = std::move(args);
  options.stderr_fd = slave;
  options.stdout_path = ttyname(slave);
  test::Child child(dir, options);
  close(slave);
  std::string seen;
  char buf[4096];
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  child.wait_until("its end", [&] {
    for (ssize_t got; (got = read(master, buf, sizeof buf)) > 0;)
      seen.append(buf, static_cast<std::size_t>(got));
    return !child.running();
  });
  const test::RunResult r = child.finish();
  for (ssize_t got; (got = read(master, buf, sizeof buf)) > 0;)
    seen.append(buf, static_cast<std::size_t>(got));
  close(master);
  return {seen, r.status};
}

TEST(Neighbours, EscapesInPathsAreShownEscapedOnATerminal) {
  Board b;
  b.art_path = "art\x1b[2J\x07\x9b.ans";
  b.log(test::Downloads{{0, "A.ZIP"}});
  b.settings();
  const std::string shown = "art\\x1B[2J\\x07\\x9B.ans";
  const auto [seen, status] = on_a_terminal(b.dir.path(), {});
  if (status == -1) GTEST_SKIP() << "no pseudo-terminal";
  const test::RunResult r{status, "", ""};
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(seen.find("Could not find " + shown + ", exiting..."), std::string::npos) << seen;
  EXPECT_EQ(seen.find('\x1b'), std::string::npos) << seen;
  EXPECT_EQ(seen.find('\x07'), std::string::npos) << seen;
  const test::RunResult plain = b.run();
  EXPECT_TRUE(plain.err.ends_with("Could not find " + b.art_path + ", exiting...")) << plain.err;
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// The preview draws on a terminal: the art's colours and box drawing reach it as they are (the
// box in UTF-8), while a name's ESC is a '?' and a window title, a clipboard write or a query of
// the art never reaches it. A name that holds an ESC is warned of with its line, and shown with
// the stand-in in every form.
TEST(Neighbours, APreviewDrawsAndNoLogDrivesATerminal) {
  Board b("N");
  b.art(
      "\x1b]0;title\x07\x1b]52;c;Y2xpcA==\x1b\\\x1b[6n\x1b[?25l"
      "CODER \x1b[1;33m\xc9\xcd\xbb\x1b[0m %% 111111111111\r\n%% 111111111111\r\n");
  b.log("(D),AL," + test::log_date(0) + ",1,A.ZIP\r\n(D),AL," + test::log_date(0) +
        ",1,X\x1b]0;pwn\x07.ZIP\r\n(D),AL," + test::log_date(0) + ",1,A.ZIP\r\n");
  b.settings();
  const auto [seen, status] = on_a_terminal(b.dir.path(), {"--preview"});
  if (status == -1) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(status, 0) << seen;
  EXPECT_NE(seen.find("RoVaN \x1b[1;33m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\x1b[0m 02 A.ZIP"),
            std::string::npos)
      << seen;
  for (const char* gone : {"\x1b]", "\x1b[6n", "\x1b[?25l", "\x07"})
    EXPECT_EQ(seen.find(gone), std::string::npos) << gone;

  // The name's ESC in the bulletin and each form.
  const test::RunResult r = test::run_quon(
      b.dir.path(),
      std::vector<std::string>{"--utf8", "u.txt", "--text", "t.txt", "--html", "p.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("quon: warning: the bulletin shows 1 file name holding an ESC byte, the "
                       "first 'dl.log' line 2 ('X?]0;pwn\\x07.ZIP'): each ESC of a name is "
                       "shown as '?'"),
            std::string::npos)
      << r.err;
  // The art's own sequences pass in the bulletin; the log's ESC does not.
  EXPECT_EQ(b.bulletin().find("X\x1b"), std::string::npos);
  for (const char* form : {"OUT.BBS", "u.txt", "t.txt", "p.html"}) {
    const std::string bytes = read_file(b.dir / form);
    EXPECT_NE(bytes.find("X?]0;pwn"), std::string::npos) << form;
  }
}

}  // namespace
}  // namespace quon
