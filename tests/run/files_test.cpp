// A run in a directory that others share: links planted where the run writes, a second run at
// the same time, limits, signals and protected files. A run either writes a complete bulletin or
// leaves the old one byte for byte, and never leaves a temporary file of it behind.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "bulletin/bulletin.h"
#include "support.h"

namespace quon {
namespace {

using test::read_file;
using test::run_quon;
using test::TempDir;
using test::write_file;

using test::Board;

// The names in a directory that a bulletin's temporary file would have.
std::vector<std::string> temporary_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The prefix is wider than the full form of a temporary name, so near misses such as one
    // ending in ".tmp.old" are found too. Subdirectories are not searched: a caller passes the
    // directory that holds the bulletin.
    if (name.starts_with(".quon")) found.push_back(name);
  }
  return found;
}

std::string big_art(int lines) {
  std::string art = "CODER\r\n";
  // A line has 46 bytes and the digits of its number. 3000 lines come to about 149,000 bytes, more
  // than twice the 65,536 that the tests with a file size limit allow.
  for (int i = 0; i < lines; ++i)
    art += "%% 111111111111 $$ 222222222222 art of line " + std::to_string(i) + "\r\n";
  return art;
}

TEST(Files, FirstPassFileIsNeverWrittenThroughALink) {
  Board b;
  b.flag = "Y";
  b.files("CODER %% 111111111111\r\n");
  write_file(b.dir / "victim.txt", "precious\n");
  // A first pass that opened this name for writing would follow the link and overwrite victim.txt.
  std::filesystem::create_symlink("victim.txt", b.dir / "$$temp");
  test::RunResult r = b.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(b.dir / "victim.txt"), "precious\n");
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "RoVaN 03 A.ZIP       \r\n");

  // This works because the first run has taken the old link away; create_symlink throws when the
  // name exists. Here a careless open would create the link's target instead of overwriting one.
  std::filesystem::create_symlink("created.txt", b.dir / "$$temp");  // dangling
  r = b.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(test::exists(b.dir / "created.txt"));
  EXPECT_FALSE(std::filesystem::is_symlink(b.dir / "$$temp"));
}

TEST(Files, TheFinishRemovesOnlyAFileNamedTemp) {
  Board b;
  b.files("CODER\r\n");
  std::filesystem::create_directory(b.dir / "$$temp");
  const test::RunResult r = b.run();
  ASSERT_EQ(r.status, 0) << r.err;
  // A directory under that name is neither removed nor a reason for the run to fail.
  EXPECT_TRUE(std::filesystem::is_directory(b.dir / "$$temp"));
}

TEST(Files, TwoRunsAtOnceBothWriteTheWholeBulletin) {
  Board b;
  b.flag = "Y";
  // About 7.6 MB of template, so that each run lasts long enough for the two below to overlap.
  b.files(big_art(150000));
  ASSERT_EQ(b.run().status, 0);
  const std::string whole = read_file(b.dir / "OUT.BBS");
  for (int attempt = 0; attempt < 3; ++attempt) {
    test::Child first(b.dir.path(), {});
    // Both children are started before either is waited for; finishing the first here would leave
    // nothing to overlap.
    test::Child second(b.dir.path(), {});
    const test::RunResult a = first.finish();
    const test::RunResult c = second.finish();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(read_file(b.dir / "OUT.BBS"), whole);
  }
  EXPECT_TRUE(temporary_files(b.dir.path()).empty());
}

TEST(Files, ARunGivesUpWhenTheDirectoryStaysBusy) {
  Board b;
  b.files("CODER\r\n");
  write_file(b.dir / "OUT.BBS", "old\r\n");
  const int held = open(b.dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  // A flock lock belongs to the open file description, so it also holds off a run in this same
  // process that opens the directory for itself.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const test::RunResult r =
      test::run_in_process(b.dir.path(), local_today(), 1, std::chrono::milliseconds(100));
  close(held);
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("quon: waiting for another run in this directory\n"), std::string::npos);
  // The run gives up after the 100 ms passed to it and before it touches the bulletin.
  EXPECT_TRUE(r.err.ends_with("Another run is busy in this directory, exiting...")) << r.err;
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "old\r\n");
}

// An editor saves QUON.CFG by writing a new file and renaming it over the old: a second run
// started then still waits for the first, which holds the directory.
TEST(Files, TheLockHoldsWhenTheSettingsAreReplacedByRename) {
  Board b;
  b.files("");
  std::filesystem::remove(b.dir / "art.ans");
  ASSERT_EQ(mkfifo((b.dir / "art.ans").c_str(), 0600), 0);
  // With a writer held open, the first run can open the pipe but gets no end of file; it stays in
  // the middle of its work, holding its lock, until the test closes this descriptor.
  const int art = test::hold_fifo_writer(b.dir / "art.ans");
  ASSERT_GE(art, 0);
  test::Child first(b.dir.path(), {});
  // The first run opens the template after it has taken its lock.
  ASSERT_TRUE(first.wait_for_open(b.dir / "art.ans"));
  // The rename puts another file behind the name QUON.CFG, so a lock on the settings file would
  // not stop the second run. The new settings name a template that does not exist: a second run
  // that got past the lock would fail with another message.
  write_file(b.dir / "QUON.NEW", "dl.log\r\nOUT.BBS\r\nother.ans\r\n30-D\r\n7-D\r\nN\r\n");
  std::filesystem::rename(b.dir / "QUON.NEW", b.dir / "QUON.CFG");
  const test::RunResult second =
      test::run_in_process(b.dir.path(), local_today(), 1, std::chrono::milliseconds(100));
  EXPECT_TRUE(first.write_all(art, "CODER\r\n"));
  // Closing the last writer gives the first run its end of file, without which finish() would wait
  // for ever.
  close(art);
  const test::RunResult done = first.finish();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(second.status, 255);
  EXPECT_NE(second.err.find("quon: waiting for another run in this directory\n"), std::string::npos)
      << second.err;
  // The first run goes on with the template it had open, not with the one the new settings name.
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "RoVaN\r\n");
}

TEST(Files, ALongBulletinNameKeepsTheOldBulletinOnAFailedWrite) {
  for (const std::string flag : {"Y", "N"}) {
    Board b;
    b.flag = flag;
    // 250 bytes, close to the 255 that common Linux file systems allow in a name. A temporary name
    // made by adding more than five bytes to this one could not be created.
    b.output = std::string(246, 'O') + ".BBS";
    b.files(big_art(3000));
    write_file(b.dir / b.output, "old bulletin\r\n");
    test::RunOptions options;
    options.file_size_limit = 64 * 1024;
    const test::RunResult r = b.run(options);
    EXPECT_EQ(r.status, 255) << flag;
    // With two columns the first pass can reach the size limit before the bulletin does, so either
    // name may be in the message.
    EXPECT_TRUE(r.err.ends_with("Could not write " + b.output + ", exiting...") ||
                r.err.ends_with("Could not write $$temp, exiting..."))
        << r.err;
    EXPECT_EQ(read_file(b.dir / b.output), "old bulletin\r\n");
    EXPECT_TRUE(temporary_files(b.dir.path()).empty());
  }
}

// A settings value ends at its first zero byte: the bulletin is BULL.ANS, and a failed write
// leaves the old one as it was.
TEST(Files, ABulletinNameEndsAtAZeroByte) {
  Board b;
  // The length has to be given: built from the literal alone, the string would end before the zero
  // byte. The 10 bytes are BULL.ANS, the zero and the slash.
  b.output = std::string("BULL.ANS\0/", 10);
  b.files(big_art(3000));
  write_file(b.dir / "BULL.ANS", "old bulletin\r\n");
  test::RunOptions options;
  options.file_size_limit = 64 * 1024;
  const test::RunResult r = b.run(options);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.ends_with("Could not write BULL.ANS, exiting...")) << r.err;
  EXPECT_EQ(read_file(b.dir / "BULL.ANS"), "old bulletin\r\n");
  EXPECT_TRUE(temporary_files(b.dir.path()).empty());
  // Without the limit the same settings succeed, which shows that the failure above came from the
  // size and not from the name.
  options.file_size_limit = -1;
  EXPECT_EQ(b.run(options).status, 0);
  EXPECT_TRUE(read_file(b.dir / "BULL.ANS").starts_with("RoVaN\r\n"));
}

TEST(Files, ABulletinInADirectoryThatCannotBeWrittenIsPutBack) {
  Board b;
  QUON_SKIP_UNLESS_OTHER_USER_CAN_RUN(b.dir.path());
  b.output = "out/OUT.BBS";
  b.files(big_art(3000));
  chmod(b.dir.path().c_str(), 0755);
  std::filesystem::create_directory(b.dir / "out");
  write_file(b.dir / "out/OUT.BBS", "old bulletin\r\n");
  test::give_to_test_user(b.dir / "out/OUT.BBS");
  // The other user owns the bulletin but cannot create a file beside it, so the run has to write
  // into the old file itself.
  chmod((b.dir / "out").c_str(), 0555);
  test::RunOptions options;
  options.as_nobody = true;
  options.file_size_limit = 64 * 1024;
  const test::RunResult failed = b.run(options);
  EXPECT_EQ(failed.status, 255);
  EXPECT_NE(failed.err.find("quon: out/OUT.BBS: written in place (no temporary file could be made "
                            "beside it)\n"),
            std::string::npos)
      << failed.err;
  EXPECT_TRUE(failed.err.ends_with("Could not write out/OUT.BBS, exiting...")) << failed.err;
  // The limit is met after part of the new text has gone into the file, so the old bytes have to
  // be put back, not merely left alone.
  EXPECT_EQ(read_file(b.dir / "out/OUT.BBS"), "old bulletin\r\n");

  options.file_size_limit = -1;
  const test::RunResult ok = b.run(options);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(read_file(b.dir / "out/OUT.BBS").starts_with("RoVaN\r\n03 A.ZIP"));
  // Files cannot be deleted from a directory without write permission, so the mode is restored
  // before the board is cleared away.
  chmod((b.dir / "out").c_str(), 0755);
}

TEST(Files, AFileSizeLimitIsAFailedWrite) {
  for (const std::string flag : {"Y", "N"}) {
    Board b;
    b.flag = flag;
    b.files(big_art(3000));
    test::RunOptions options;
    // Left at its default, the signal would kill the process at the limit. The status 255 and the
    // message show that the run sees a failed write instead.
    options.file_size_limit = 64 * 1024;  // SIGXFSZ at its default
    const test::RunResult r = b.run(options);
    EXPECT_EQ(r.status, 255) << flag;
    EXPECT_TRUE(r.err.ends_with("Could not write OUT.BBS, exiting...") ||
                (flag == "Y" && r.err.ends_with("Could not write $$temp, exiting...")))
        << r.err;
    EXPECT_FALSE(test::exists(b.dir / "OUT.BBS"));
    EXPECT_TRUE(temporary_files(b.dir.path()).empty());
  }
}

// Every signal that stops a run and can be caught leaves no temporary file and the old bulletin
// as it was, whether it is replaced by rename or written in place (a directory the run may not
// write in).
TEST(Files, ASignalLeavesNoTemporaryFile) {
  const int stops[] = {SIGTERM, SIGINT,  SIGHUP,    SIGUSR1, SIGUSR2,
                       SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
  // Replacing by rename comes first, so those cases are tested even where the second user is not
  // available and the rest is skipped.
  for (const bool in_place : {false, true}) {
    if (in_place) {
      const test::TempDir probe;
      QUON_SKIP_UNLESS_OTHER_USER_CAN_RUN(probe.path());
    }
    for (const int stop : stops) {
      Board b;
      b.output = "out/OUT.BBS";
      b.files("");
      std::filesystem::remove(b.dir / "art.ans");
      // The mode lets the other user read the pipe when the run is made as that user.
      ASSERT_EQ(mkfifo((b.dir / "art.ans").c_str(), 0644), 0);
      std::filesystem::create_directory(b.dir / "out");
      write_file(b.dir / "out/OUT.BBS", "old bulletin\r\n");
      test::give_to_test_user(b.dir / "out/OUT.BBS");
      if (in_place) {
        chmod(b.dir.path().c_str(), 0755);
        chmod((b.dir / "out").c_str(), 0555);
      }
      test::RunOptions options;
      options.as_nobody = in_place;
      const int art = test::hold_fifo_writer(b.dir / "art.ans");
      ASSERT_GE(art, 0);
      test::Child child(b.dir.path(), options);
      // The template comes slowly: the run has made its bulletin and waits for more. The write
      // ends once the run has read most of it, whatever the pipe holds.
      ASSERT_TRUE(child.wait_for_open(b.dir / "art.ans"));
      const long pipe_size = fcntl(art, F_GETPIPE_SZ);
      std::string part;
      // Doubles the lines until the text is at least four times the larger of the pipe's size and
      // 64 KiB. With a pipe of 64 KiB the goal is 262,144 bytes: 2000 lines give 98,897, 4000 give
      // 198,897 and 8000 give 398,897, where it stops. write_all can then return only after the
      // run has read at least three quarters.
      for (int lines = 2000; static_cast<long>(part.size()) < 4 * std::max(pipe_size, 65536L);
           lines *= 2)
        part = big_art(lines);
      ASSERT_TRUE(child.write_all(art, part));
      if (!in_place) {
        // Without this wait the signal could come before there is a temporary file, and the test
        // would show nothing about its removal.
        ASSERT_TRUE(child.wait_until("its temporary file in out/",
                                     [&] { return !temporary_files(b.dir / "out").empty(); }));
      }
      child.signal(stop);
      const test::RunResult r = child.finish();
      // The writer is closed after the child has ended; closed earlier, the template would end and
      // the run could finish before the signal took effect.
      close(art);
      chmod((b.dir / "out").c_str(), 0755);
      // The shell's convention for a death by signal: SIGTERM, 15 on Linux, gives 143.
      EXPECT_EQ(r.status, 128 + stop) << stop << r.err;
      EXPECT_EQ(r.err.find("written in place") != std::string::npos, in_place) << r.err;
      EXPECT_TRUE(temporary_files(b.dir / "out").empty()) << stop;
      EXPECT_EQ(read_file(b.dir / "out/OUT.BBS"), "old bulletin\r\n") << stop << " " << in_place;
    }
  }
}

TEST(Files, AWriteProtectedBulletinIsLeftAlone) {
  Board b;
  QUON_SKIP_UNLESS_OTHER_USER_CAN_RUN(b.dir.path());
  b.files("CODER\r\n");
  write_file(b.dir / "OUT.BBS", "protected\r\n");
  test::give_to_test_user(b.dir / "OUT.BBS");
  // The directory belongs to the other user as well, so a rename over the bulletin would succeed.
  // Only a look at the file's own mode can make the run refuse.
  test::give_to_test_user(b.dir.path());
  chmod((b.dir / "OUT.BBS").c_str(), 0444);
  test::RunOptions options;
  options.as_nobody = true;
  const test::RunResult r = b.run(options);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(
      r.err.ends_with("quon: 'OUT.BBS': Permission denied\n"
                      "Could not find OUT.BBS, exiting..."))
      << r.err;
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "protected\r\n");
  struct stat st {};
  stat((b.dir / "OUT.BBS").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST(Files, AReplacedBulletinKeepsItsOwnerWhereTheRunMaySetIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  Board b;
  b.files("CODER\r\n");
  write_file(b.dir / "OUT.BBS", "old\r\n");
  // The new bulletin is another file, created by root; owner, group and mode have to be carried
  // over to it, or these three checks would see root's defaults.
  ASSERT_EQ(chown((b.dir / "OUT.BBS").c_str(), 1234, 4321), 0);
  chmod((b.dir / "OUT.BBS").c_str(), 0640);
  ASSERT_EQ(b.run().status, 0);
  struct stat st {};
  stat((b.dir / "OUT.BBS").c_str(), &st);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Files, ALinkedBulletinIsReplacedAtItsTarget) {
  Board b;
  b.files(big_art(3000));
  std::filesystem::create_directory(b.dir / "real");
  write_file(b.dir / "real/TOP.BBS", "old bulletin\r\n");
  std::filesystem::create_symlink("real/TOP.BBS", b.dir / "OUT.BBS");
  test::RunOptions options;
  options.file_size_limit = 64 * 1024;
  const test::RunResult failed = b.run(options);
  EXPECT_EQ(failed.status, 255);
  EXPECT_EQ(read_file(b.dir / "real/TOP.BBS"), "old bulletin\r\n");
  // The search is in real/, since a temporary file for a linked bulletin belongs beside the target
  // that it is to replace.
  EXPECT_TRUE(temporary_files(b.dir / "real").empty());

  b.files("CODER %% 111111111111\r\n");
  const test::RunResult ok = b.run();
  ASSERT_EQ(ok.status, 0) << ok.err;
  // A rename onto OUT.BBS itself would have put a plain file where the link was and left
  // real/TOP.BBS old.
  EXPECT_TRUE(std::filesystem::is_symlink(b.dir / "OUT.BBS"));
  EXPECT_EQ(read_file(b.dir / "real/TOP.BBS"), "RoVaN 03 A.ZIP       \r\n");
}

TEST(Files, AFirstPassFileSwappedBetweenThePassesIsNotRead) {
  Board b;
  b.files("CODER %% 111111111111 $$ 222222222222\r\n");
  write_file(b.dir / "secret", "the sysop's secret\r\n");
  // The console hears "Writting..." between the passes: the moment to plant a link.
  class Swapper final : public Console {
   public:
    explicit Swapper(std::string dir) : dir_(std::move(dir)) {}
    void out(std::string_view text) override {
      // The console is called from inside the run, so the swap happens at exactly this step and
      // needs no second process or timing.
      if (text == "Writting...\n") {
        std::filesystem::remove(dir_ + "/$$temp");
        std::filesystem::create_symlink("secret", dir_ + "/$$temp");
      }
    }
    void err(std::string_view) override {}

   private:
    std::string dir_;
  } console(b.dir.path());
  const std::filesystem::path before = std::filesystem::current_path();
  // The names given to the call and "$$temp" are relative, so the process has to stand in the
  // board's directory for the call.
  std::filesystem::current_path(b.dir.path());
  EntryTable table{{"A.ZIP", 3, 2}};
  const DateLimits limits{"20240101", "20240601", "20240101"};
  write_standard_bulletin({"art.ans", "OUT.BBS", limits, {}}, table, console);
  std::filesystem::current_path(before);
  // The counts 3 and 2 of the table show in the two columns, so the second pass had the first
  // pass's text although its name led to the secret by then.
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "RoVaN 03 A.ZIP        02 A.ZIP       \r\n");
}

TEST(Files, TheBulletinMayNotReplaceAFileTheRunReads) {
  // Names such as "./art.ans" are there because comparing the text of the settings would miss
  // them: the check has to go by the file. "$$temp" is refused as a bulletin in both layouts, also
  // with four columns.
  const struct {
    std::string flag, log, output, art, note, message;
  } cases[] = {
      {"N", "DL.LOG", "DL.LOG", "art.ans",
       "quon: 'DL.LOG': the bulletin would replace the download log\n",
       "Could not write DL.LOG, exiting..."},
      {"Y", "DL.LOG", "./art.ans", "art.ans",
       "quon: './art.ans': the bulletin would replace the template\n",
       "Could not write ./art.ans, exiting..."},
      {"N", "DL.LOG", "QUON.CFG", "art.ans",
       "quon: 'QUON.CFG': the bulletin would replace the settings\n",
       "Could not write QUON.CFG, exiting..."},
      {"N", "DL.LOG", "NAME.LST", "art.ans",
       "quon: 'NAME.LST': the bulletin would replace a list\n",
       "Could not write NAME.LST, exiting..."},
      {"N", "DL.LOG", "FILE.LST", "art.ans",
       "quon: 'FILE.LST': the bulletin would replace a list\n",
       "Could not write FILE.LST, exiting..."},
      {"Y", "$$temp", "OUT.BBS", "art.ans",
       "quon: '$$temp': the first pass would replace the download log\n",
       "Could not write $$temp, exiting..."},
      {"Y", "DL.LOG", "$$temp", "art.ans",
       "quon: '$$temp': the bulletin would replace \"$$temp\"\n",
       "Could not write $$temp, exiting..."},
      {"N", "DL.LOG", "./$$temp", "art.ans",
       "quon: './$$temp': the bulletin would replace \"$$temp\"\n",
       "Could not write ./$$temp, exiting..."},
  };
  for (const auto& c : cases) {
    Board b;
    b.flag = c.flag;
    b.log_path = c.log;
    b.output = c.output;
    b.files("CODER %% 111111111111\r\n");
    // The log goes under the name of the case, which in one of them is "$$temp" itself, the file
    // the first pass would overwrite.
    write_file(b.dir / c.log, "(D),AL," + test::log_date(0) + ",1,A.ZIP\r\n");
    write_file(b.dir / "NAME.LST", "SYSOP\r\n");
    write_file(b.dir / "FILE.LST", "B.ZIP\r\n");
    // The settings differ from case to case, so their bytes are kept here for the comparison after
    // the run.
    const std::string cfg = read_file(b.dir / "QUON.CFG");
    const std::string log = read_file(b.dir / c.log);
    const std::string art = read_file(b.dir / "art.ans");
    const test::RunResult r = b.run();
    EXPECT_EQ(r.status, 255) << c.output;
    EXPECT_TRUE(r.err.ends_with(c.note + c.message)) << r.err;
    EXPECT_EQ(read_file(b.dir / "QUON.CFG"), cfg);
    EXPECT_EQ(read_file(b.dir / c.log), log);
    EXPECT_EQ(read_file(b.dir / "art.ans"), art);
    EXPECT_EQ(read_file(b.dir / "NAME.LST"), "SYSOP\r\n");
    EXPECT_EQ(read_file(b.dir / "FILE.LST"), "B.ZIP\r\n");
  }
}

// What the bulletin's name leads to once the inputs are open is what counts: a link to "$$temp"
// (absent when the run starts), or a name of /proc that leads to an open input.
TEST(Files, TheBulletinIsComparedWithWhatIsOpen) {
  for (const std::string flag : {"Y", "N"}) {
    Board b;
    b.flag = flag;
    b.output = "BULL.ANS";
    b.files("CODER %% 111111111111\r\n");
    // The target does not exist yet, so a comparison of files made at the start would find nothing
    // in common; "$$temp" has to be refused all the same.
    std::filesystem::create_symlink("$$temp", b.dir / "BULL.ANS");
    const test::RunResult r = b.run();
    EXPECT_EQ(r.status, 255) << flag;
    EXPECT_TRUE(
        r.err.ends_with("quon: 'BULL.ANS': the bulletin would replace \"$$temp\"\n"
                        "Could not write BULL.ANS, exiting..."))
        << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(b.dir / "BULL.ANS"));
  }
  // Each descriptor the run may hold; whatever it is at the time, no input is written.
  bool refused_template = false;
  bool refused_log = false;
  for (int fd = 3; fd < 12; ++fd) {
    for (const std::string flag : {"Y", "N"}) {
      Board b;
      b.flag = flag;
      // /proc/self is the process that opens it, so the name stands for one of the run's own
      // descriptors. Numbers 0 to 2 are left out as the standard streams.
      b.output = "/proc/self/fd/" + std::to_string(fd);
      b.files("CODER %% 111111111111\r\n");
      const std::string cfg = read_file(b.dir / "QUON.CFG");
      const test::RunResult r = b.run();
      EXPECT_EQ(read_file(b.dir / "art.ans"), "CODER %% 111111111111\r\n") << b.output;
      EXPECT_EQ(read_file(b.dir / "dl.log"), "(D),AL," + test::log_date(0) +
                                                 ",1,A.ZIP\r\n"
                                                 "(D),AL," +
                                                 test::log_date(0) +
                                                 ",1,A.ZIP\r\n"
                                                 "(D),AL," +
                                                 test::log_date(0) + ",1,A.ZIP\r\n");
      EXPECT_EQ(read_file(b.dir / "QUON.CFG"), cfg);
      // Which number an input gets is not fixed, and a number may not be open at all, so no status
      // is checked here. Over all the numbers and both layouts each refusal must come up at least
      // once.
      refused_template |= r.err.find("would replace the template") != std::string::npos;
      refused_log |= r.err.find("would replace the download log") != std::string::npos;
    }
  }
  EXPECT_TRUE(refused_template);
  EXPECT_TRUE(refused_log);
}

// A link that leads nowhere yet (a sysop's first run after making it) makes its target as a new
// bulletin is made: a failed write leaves nothing there, and the link stays.
TEST(Files, ADanglingLinkMakesItsTargetAsANewBulletin) {
  Board b;
  b.files(big_art(3000));
  std::filesystem::create_directory(b.dir / "real");
  std::filesystem::create_symlink("real/TOP.BBS", b.dir / "OUT.BBS");
  test::RunOptions options;
  options.file_size_limit = 64 * 1024;
  const test::RunResult failed = b.run(options);
  EXPECT_EQ(failed.status, 255);
  // The failed write must not leave an empty or partial target that the link would then lead to.
  EXPECT_FALSE(test::exists(b.dir / "real/TOP.BBS"));
  EXPECT_TRUE(temporary_files(b.dir / "real").empty());
  EXPECT_TRUE(std::filesystem::is_symlink(b.dir / "OUT.BBS"));

  b.files("CODER %% 111111111111\r\n");
  const test::RunResult ok = b.run();
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(std::filesystem::is_symlink(b.dir / "OUT.BBS"));
  EXPECT_EQ(read_file(b.dir / "real/TOP.BBS"), "RoVaN 03 A.ZIP       \r\n");
  // The target is missing but its directory can be written in, so the run has no cause to fall
  // back to writing in place.
  EXPECT_EQ(ok.err.find("written in place"), std::string::npos) << ok.err;
}

// A bulletin with a second name (a hard link) is written in place, so that every name shows the
// new bulletin, and a failed write puts the old bytes back under every name.
TEST(Files, ABulletinWithTwoNamesIsWrittenInPlace) {
  Board b;
  b.files(big_art(3000));
  write_file(b.dir / "OUT.BBS", "old bulletin\r\n");
  std::filesystem::create_hard_link(b.dir / "OUT.BBS", b.dir / "OTHER.BBS");
  test::RunOptions options;
  options.file_size_limit = 64 * 1024;
  const test::RunResult failed = b.run(options);
  EXPECT_EQ(failed.status, 255);
  EXPECT_NE(failed.err.find("quon: OUT.BBS: written in place (it has more than one name)\n"),
            std::string::npos)
      << failed.err;
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "old bulletin\r\n");
  // Both names are one file. Had the run renamed a new file over OUT.BBS, this name would have
  // kept the old text even after the good run below.
  EXPECT_EQ(read_file(b.dir / "OTHER.BBS"), "old bulletin\r\n");

  b.files("CODER %% 111111111111\r\n");
  const test::RunResult ok = b.run();
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "RoVaN 03 A.ZIP       \r\n");
  EXPECT_EQ(read_file(b.dir / "OTHER.BBS"), "RoVaN 03 A.ZIP       \r\n");
}

// A run killed with SIGKILL leaves its temporary file; the next run beside that bulletin removes
// it, but never a file of another name, a young one, or one whose lock a live run holds.
TEST(Files, StaleTemporaryFilesAreRemoved) {
  Board b;
  b.files("CODER\r\n");
  const auto old = [&b](const std::string& name) {
    write_file(b.dir / name, "left\r\n");
    // Sets the modification time one hour back and leaves the access time as it is, so the file
    // counts as old without any waiting.
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, (b.dir / name).c_str(), times, 0);
  };
  old(".quon-0123456789ab.tmp");  // left by a killed run
  old(".quon-aaaaaaaaaaaa.tmp");  // a live run writes it
  // This and the next two are near misses of the temporary name: capital letters, something after
  // ".tmp", and no leading dot. All are old enough, so it is the name alone that saves them.
  old(".quon-0123456789AB.tmp");
  old(".quon-0123456789ab.tmp.old");
  old("quon-0123456789ab.tmp");
  write_file(b.dir / ".quon-bbbbbbbbbbbb.tmp", "just made\r\n");
  const int live = open((b.dir / ".quon-aaaaaaaaaaaa.tmp").c_str(), O_RDONLY);
  // The lock lasts until close(live) after the run; it stands for a run still writing this file,
  // although its time is an hour old.
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  const test::RunResult r = b.run();
  close(live);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> left = temporary_files(b.dir.path());
  // A directory is listed in no fixed order. In the sorted list "AB" comes before "ab", as
  // capitals have the lower byte values.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".quon-0123456789AB.tmp", ".quon-0123456789ab.tmp.old",
                                            ".quon-aaaaaaaaaaaa.tmp", ".quon-bbbbbbbbbbbb.tmp"}));
  // Looked for by itself because temporary_files finds just the names that begin with ".quon".
  EXPECT_TRUE(test::exists(b.dir / "quon-0123456789ab.tmp"));
}

TEST(Files, ALogOfZeroBytesEndsAtOnce) {
  Board b;
  // This device never comes to an end of file, so the run returns only because the scan stops by
  // itself. No file is counted, and the one place shows the fillers.
  b.log_path = "/dev/zero";
  b.files("CODER %% 111111111111\r\n");
  const test::RunResult r = b.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"),
            "RoVaN \xf9\xf9 \xf9\xf9\xf9\xf9\xf9\xf9\xf9\xf9.\xf9\xf9\xf9\r\n");
}

TEST(Files, ALineOfHundredsOfMegabytesIsReadInBoundedMemory) {
  Board b;
  b.files("CODER %% 111111111111\r\n");
  {
    std::ofstream log(b.dir / "dl.log", std::ios::binary);
    // The "(" makes this a line the scan goes on from, not one that ends it. It has no comma, so
    // it holds too few fields to count.
    log << "(";
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 200; ++i) log << chunk;
    log << "\r\n";
    for (int i = 0; i < 3; ++i) log << "(D),AL," << test::log_date(0) << ",1,LATE.ZIP\r\n";
  }
  test::Child child(b.dir.path(), {});
  long peak_kib = 0;
  const test::RunResult r = child.finish(&peak_kib);
  ASSERT_EQ(r.status, 0) << r.err;
  // The three lines after the huge one are counted, so the scan found its end and went on
  // correctly from there.
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "RoVaN 03 LATE.ZIP    \r\n");
  EXPECT_LT(peak_kib, 100 * 1024);  // the line is 200 MiB
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// A file field of 256 MiB (a block of a crashed disk in the log) costs the run and a check a few
// MiB: the name is kept as its first 65536 bytes, its length and a digest of the rest, with a
// warning that names its line. Two such names that differ only past the bound stay two; the
// same name twice is one.
TEST(Files, AHugeNameIsKeptInBoundedMemory) {
  Board b("N");
  b.files("CODER %% 111111111111\r\n%% 111111111111\r\n%% 111111111111\r\n");
  {
    std::ofstream log(b.dir / "dl.log", std::ios::binary);
    const std::string chunk(1 << 20, 'N');
    for (const char last : {'A', 'A', 'B'}) {
      log << "(D),AL," << test::log_date(0) << ",1,";
      for (int i = 0; i < 256; ++i) log << chunk;
      log << last << "\r\n";
    }
    log << "(D),AL," << test::log_date(0) << ",1,SMALL.ZIP\r\n";
  }
  for (const bool check : {false, true}) {
    test::RunOptions options;
    if (check) options.args = {"--check"};
    test::Child child(b.dir.path(), options);
    long peak_kib = 0;
    const test::RunResult r = child.finish(&peak_kib);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(peak_kib, 100 * 1024) << check;  // each name is 256 MiB
    EXPECT_NE(r.err.find("quon: warning: 'dl.log' has 3 lines whose file field is longer than "
                         "65536 bytes, the first line 1 ('NNNNNNNNNNNNNNNNNNNNNNNN'...): each "
                         "such name is kept as its first 65536 bytes, its length and a digest "
                         "of the rest\n"),
              std::string::npos)
        << r.err;
    if (!check) {
      EXPECT_EQ(read_file(b.dir / "OUT.BBS"),
                "RoVaN 02 NNNNNNNNNNN~\r\n01 NNNNNNNNNNN~\r\n01 SMALL.ZIP   \r\n");
    }
  }
}

}  // namespace
}  // namespace quon
