// The bulletin and its other forms put in place as one change, end to end: every old file back
// when any step fails, a neighbour's hard link or directory at a name, the signals of a change,
// the syncs, and a check that asks what the run would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace quon {
namespace {

using test::Board;
using test::read_file;
using test::run_quon;
using test::write_file;

const std::string kOld = "the last good one\r\n";
const char* const kNames[] = {"OUT.BBS", "top.utf8", "top.txt", "top.html"};

using test::temporaries;

std::string art_of(int lines) {
  std::string art = "CODER\r\n";
  for (int i = 0; i < lines; ++i)
    art += "%% 111111111111 $$ 222222222222 \xdb\xb2 row " + std::to_string(i) + "\r\n";
  return art;
}

void expect_all_old(const Board& b, const std::vector<std::string>& names) {
  for (const std::string& name : names) EXPECT_EQ(read_file(b.dir / name), kOld) << name;
  EXPECT_TRUE(temporaries(b.dir.path()).empty());
}

// Files with a second name are written in place: where one of them cannot take its new bytes (a
// file-size limit the others fit under), every one of them, and every new file, is old again.
TEST(Outputs, AFailedWriteInPlaceTakesBackTheWholeChange) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> files;
  } cases[] = {
      {{"--html", "top.html"}, {"OUT.BBS", "top.html"}},
      {{"--utf8", "top.utf8", "--html", "top.html"}, {"top.utf8", "top.html"}},
      {{"--text", "top.txt", "--html", "top.html"}, {"OUT.BBS", "top.txt", "top.html"}},
  };
  for (const std::string flag : {"Y", "N"}) {
    for (const auto& c : cases) {
      Board b(flag);
      b.files(art_of(400));
      for (const char* name : kNames) write_file(b.dir / name, kOld);
      for (const std::string& name : c.files)
        std::filesystem::create_hard_link(b.dir / name, b.dir / (name + ".other"));
      test::RunOptions options;
      options.args = c.args;
      options.file_size_limit = 40 * 1024;  // the page alone is larger
      const test::RunResult r = run_quon(b.dir.path(), options);
      EXPECT_EQ(r.status, 255) << r.err;
      EXPECT_TRUE(r.err.ends_with("Could not write top.html, exiting...")) << r.err;
      expect_all_old(b, {"OUT.BBS", "top.utf8", "top.txt", "top.html"});
      for (const std::string& name : c.files) EXPECT_EQ(read_file(b.dir / (name + ".other")), kOld);
    }
  }
}

// A neighbour who watches the directory puts a directory at the page's name while the run is in
// the change (here: while it waits on a FIFO form's reader): the page's rename finds the
// directory, and the bulletin and the UTF-8 form, renamed before it, are put back.
TEST(Outputs, ADirectoryAtAFormsNameUnderTheRenameTakesBackTheChange) {
  for (const bool page_was_there : {true, false}) {
    Board b("Y");
    b.files(art_of(3000));  // a text form larger than a FIFO holds
    for (const char* name : {"OUT.BBS", "top.utf8"}) write_file(b.dir / name, kOld);
    if (page_was_there) write_file(b.dir / "top.html", kOld);
    ASSERT_EQ(mkfifo((b.dir / "screen").c_str(), 0644), 0);
    const int reader = open((b.dir / "screen").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    test::RunOptions options;
    options.args = {"--utf8", "top.utf8", "--text", "screen", "--html", "top.html"};
    test::Child child(b.dir.path(), options);
    ASSERT_TRUE(child.wait_until("the text form's first bytes", [&] {
      pollfd p{reader, POLLIN, 0};
      return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
    }));
    std::filesystem::remove(b.dir / "top.html");
    std::filesystem::create_directory(b.dir / "top.html");
    char buf[4096];
    for (;;) {
      pollfd p{reader, POLLIN, 1000};
      if (poll(&p, 1, 1000) < 0) break;
      const ssize_t n = read(reader, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    }
    close(reader);
    const test::RunResult r = child.finish();
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_TRUE(r.err.ends_with("Could not write top.html, exiting...")) << r.err;
    expect_all_old(b, {"OUT.BBS", "top.utf8"});
    EXPECT_TRUE(std::filesystem::is_directory(b.dir / "top.html"));
  }
}

// In a directory that other users may write, a file with a second name may be a neighbour's hard
// link to a file of the run's user: it is replaced by rename, and the file behind the other name
// keeps its bytes, with a warning. In the sysop's own directory it is written in place.
TEST(Outputs, AHardLinkInASharedDirectoryIsReplacedNotWrittenThrough) {
  const test::TempDir elsewhere;
  const std::string secret = elsewhere / "secret";
  for (const char* name : {"OUT.BBS", "top.html"}) {
    Board b;
    b.files("CODER %% 111111111111\r\n");
    chmod(b.dir.path().c_str(), 01777);
    write_file(secret, "root's own\n");
    chmod(secret.c_str(), 0600);
    std::filesystem::remove(b.dir / name);
    std::filesystem::create_hard_link(secret, b.dir / name);
    const test::RunResult r = run_quon(b.dir.path(), {"--html", "top.html"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(secret), "root's own\n") << name;
    EXPECT_NE(read_file(b.dir / name), "root's own\n") << name;
    EXPECT_NE(r.err.find("quon: warning: '" + std::string(name) +
                         "' has more than one name in a directory that other users can write: "
                         "it is replaced, and its other names keep the old bytes\n"),
              std::string::npos)
        << r.err;
    std::filesystem::remove(b.dir / name);
  }
}

// The same link made by another user, as the kernel allows it where fs.protected_hardlinks is 0.
TEST(Outputs, ANeighboursHardLinkToARootFileIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can let another user link to root's file";
  const char* const setting = "/proc/sys/fs/protected_hardlinks";
  const std::string before = read_file(setting);
  Board b;
  b.files("CODER %% 111111111111\r\n");
  QUON_SKIP_UNLESS_OTHER_USER_CAN_RUN(b.dir.path());
  chmod(b.dir.path().c_str(), 01777);
  const test::TempDir elsewhere;
  chmod(elsewhere.path().c_str(), 0755);
  write_file(elsewhere / "secret", "root's own\n");
  chmod((elsewhere / "secret").c_str(), 0600);
  write_file(setting, "0\n");
  if (read_file(setting) != "0\n") GTEST_SKIP() << "fs.protected_hardlinks cannot be set here";
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(test::test_gid()) != 0 || setuid(test::test_uid()) != 0) _exit(2);
    _exit(link((elsewhere / "secret").c_str(), (b.dir / "top.html").c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  write_file(setting, before);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the link was not made";
  const test::RunResult r = run_quon(b.dir.path(), {"--html", "top.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(elsewhere / "secret"), "root's own\n");
  EXPECT_NE(read_file(b.dir / "top.html").find("<html"), std::string::npos);
}

// A stop signal at any moment of a run leaves every file old or every file new, never a mix:
// the signals wait while the files are put in place.
TEST(Outputs, ASignalLeavesEveryFileOldOrEveryFileNew) {
  Board b("Y");
  b.files(art_of(20000));
  const std::vector<std::string> args = {"--utf8",  "top.utf8", "--text",
                                         "top.txt", "--html",   "top.html"};
  const auto old_files = [&] {
    for (const char* name : kNames) write_file(b.dir / name, kOld);
  };
  old_files();
  // Two written in place, two renamed.
  std::filesystem::create_hard_link(b.dir / "OUT.BBS", b.dir / "OUT.other");
  std::filesystem::create_hard_link(b.dir / "top.txt", b.dir / "txt.other");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_quon(b.dir.path(), args).status, 0);
  const auto whole = std::chrono::steady_clock::now() - started;
  std::vector<std::string> fresh;
  for (const char* name : kNames) fresh.push_back(read_file(b.dir / name));
  int mixed = 0;
  for (int k = 0; k < 40; ++k) {
    old_files();
    test::RunOptions options;
    options.args = args;
    test::Child child(b.dir.path(), options);
    std::this_thread::sleep_for(whole * k / 40 + whole / 2);
    child.signal(k % 2 ? SIGTERM : SIGHUP);
    child.finish();
    int now_new = 0;
    for (std::size_t n = 0; n < fresh.size(); ++n) {
      const std::string bytes = read_file(b.dir / kNames[n]);
      EXPECT_TRUE(bytes == kOld || bytes == fresh[n]) << kNames[n];
      now_new += bytes == fresh[n];
    }
    mixed += now_new != 0 && now_new != 4;
    EXPECT_TRUE(temporaries(b.dir.path()).empty());
  }
  EXPECT_EQ(mixed, 0);
}

// The bytes before the names: each new file is synced before its rename, each file written in
// place is synced, and renamed only after them; the directory is synced after the renames.
TEST(Outputs, EveryFileIsSyncedBeforeItsNameAndTheDirectoryAfter) {
  Board b("N");
  b.files("CODER %% 111111111111\r\n");
  for (const char* name : kNames) write_file(b.dir / name, kOld);
  std::filesystem::create_hard_link(b.dir / "top.txt", b.dir / "txt.other");
  const test::TempDir logs;
  test::RunOptions options;
  options.args = {"--utf8", "top.utf8", "--text", "top.txt"};
  options.env = {{"LD_PRELOAD", QUON_CALL_LOG},
                 {"QUON_CALL_LOG", logs / "calls"},
                 {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
  const test::RunResult r = run_quon(b.dir.path(), options);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> calls;
  std::istringstream in(read_file(logs / "calls"));
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  const std::string dir = std::filesystem::canonical(b.dir.path()).string();
  const auto first = [&](const std::string& prefix) {
    for (std::size_t k = 0; k < calls.size(); ++k) {
      if (calls[k].starts_with(prefix)) return static_cast<long>(k);
    }
    return -1L;
  };
  const auto last = [&](const std::string& prefix) {
    for (std::size_t k = calls.size(); k-- > 0;) {
      if (calls[k].starts_with(prefix)) return static_cast<long>(k);
    }
    return -1L;
  };
  const long renames = first("renameat2 ");
  ASSERT_GE(renames, 0) << read_file(logs / "calls");
  // Two new files synced under their temporary names before the first rename.
  int synced_new = 0;
  for (long k = 0; k < renames; ++k)
    synced_new += calls[static_cast<std::size_t>(k)].starts_with("fsync " + dir + "/.quon-");
  EXPECT_EQ(synced_new, 2) << read_file(logs / "calls");
  EXPECT_LT(last("fsync " + dir + "/top.txt"), renames);
  EXPECT_LT(last("ftruncate " + dir + "/top.txt"), renames);
  EXPECT_GE(first("fsync " + dir + "/top.txt"), 0);
  EXPECT_GT(last("fsync " + dir), last("renameat2 "));
  EXPECT_EQ(calls[static_cast<std::size_t>(last("fsync "))], "fsync " + dir);
}

// Names a form may not take: one the board reads, there or not (the next run would read the
// form), and one file under two spellings.
TEST(Outputs, AFormMayNotTakeANameTheBoardReadsNorOneFileTwice) {
  const struct {
    std::vector<std::string> args;
    std::string cause;
  } cases[] = {
      {{"--text", "NAME.LST"},
       "'NAME.LST': the text form would replace 'NAME.LST', which the next run reads"},
      {{"--html", "./file.lst"},
       "'./file.lst': the web page would replace 'file.lst', which the next run reads"},
      {{"--utf8", "quon.cfg"},
       "'quon.cfg': the UTF-8 form would replace 'quon.cfg', which the next run reads"},
      {{"--text", "OUT.TXT", "--html", "./OUT.TXT"},
       "'./OUT.TXT': the web page would replace the text form"},
  };
  for (const auto& c : cases) {
    Board b;
    b.files("CODER %% 111111111111\r\n");
    const auto before = test::listing(b.dir.path());
    for (const bool check : {false, true}) {
      std::vector<std::string> args = c.args;
      if (check) args.insert(args.begin(), "--check");
      const test::RunResult r = run_quon(b.dir.path(), args);
      EXPECT_EQ(r.status, 255) << r.err;
      EXPECT_NE(r.err.find("quon: " + c.cause + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(test::listing(b.dir.path()), before);
    }
  }
}

// What the run refuses, a check refuses too, writing nothing: a form that is a directory, a FIFO
// that no program reads, a new file in a directory where none can be made.
TEST(Outputs, ACheckRefusesWhatTheRunRefuses) {
  Board b;
  b.files("CODER %% 111111111111\r\n");
  std::filesystem::create_directory(b.dir / "adir");
  ASSERT_EQ(mkfifo((b.dir / "fifo").c_str(), 0644), 0);
  const struct {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{"--html", "adir"}, "quon: 'adir': Is a directory\nCould not find adir, exiting..."},
      {{"--text", "fifo"},
       "quon: 'fifo': a FIFO that no program reads\nCould not find fifo, exiting..."},
  };
  for (const auto& c : cases) {
    for (const bool check : {false, true}) {
      std::vector<std::string> args = c.args;
      if (check) args.insert(args.begin(), "--check");
      const test::RunResult r = run_quon(b.dir.path(), args);
      EXPECT_EQ(r.status, 255) << check << r.err;
      EXPECT_TRUE(r.err.ends_with(c.tail)) << check << r.err;
    }
  }
  QUON_SKIP_UNLESS_OTHER_USER_CAN_RUN(b.dir.path());
  std::filesystem::create_directory(b.dir / "closed");
  test::give_to_test_user(b.dir.path());
  chmod((b.dir / "closed").c_str(), 0555);
  for (const bool check : {false, true}) {
    test::RunOptions options;
    options.as_nobody = true;
    options.args = {"--text", "closed/top.txt"};
    if (check) options.args.insert(options.args.begin(), "--check");
    const test::RunResult r = run_quon(b.dir.path(), options);
    EXPECT_EQ(r.status, 255) << check << r.err;
    EXPECT_TRUE(r.err.ends_with(
        "quon: 'closed/top.txt': Permission denied\nCould not find closed/top.txt, exiting..."))
        << check << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(b.dir / "closed"));
}

}  // namespace
}  // namespace quon
