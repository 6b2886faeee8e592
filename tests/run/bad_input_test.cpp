#include <gtest/gtest.h>

#include <random>

#include "support.h"

namespace quon {
namespace {

using test::read_file;
using test::run_quon;
using test::TempDir;
using test::write_file;

// The same seed gives the same bytes. With an alphabet the bytes are drawn from it; without one
// they take all 256 values, zero and line ends included.
std::string random_bytes(std::size_t n, unsigned seed, std::string_view alphabet = {}) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) {
    const unsigned r = static_cast<unsigned>(rng());
    c = alphabet.empty() ? static_cast<char>(r & 0xff) : alphabet[r % alphabet.size()];
  }
  return out;
}

// A run either succeeds or ends with one of the program's messages and status 255.
void expect_clear_outcome(const test::RunResult& r) {
  const bool ok = r.status == 0 && r.out.ends_with("Everything went ok...\n");
  // A failure must not also claim success, so the closing line of a good run has to be absent from
  // the output.
  const bool failed = r.status == 255 && r.out.find("Everything went ok") == std::string::npos &&
                      (r.err.ends_with(", exiting...") ||
                       r.err.ends_with("hey..please..put the string CODER in yur ansi\n"));
  EXPECT_TRUE(ok || failed) << "status " << r.status << "\nout: " << r.out << "\nerr: " << r.err;
}

using test::Board;

// Five of the six settings lines; each test adds the last one, Y or N.
const std::string kCfg = "dl.log\r\nout.ans\r\nart.ans\r\n30-D\r\n7-D\r\n";

// A file whose read fails (here at its first byte: /proc/self/mem opens, and reads at offset 0
// fail) is not a file that ended: the run stops with the read message and the bulletin stays.
TEST(BadInput, AReadThatFailsIsNotTheEnd) {
  const std::string line = "(D),AL," + test::log_date(0) + ",1,A.ZIP\r\n";
  const struct {
    std::string cfg, link, message;
  } cases[] = {
      {"/proc/self/mem\r\nout.ans\r\nart.ans\r\n30-D\r\n7-D\r\nN\r\n", "",
       "Could not read /proc/self/mem, exiting..."},
      {"dl.log\r\nout.ans\r\n/proc/self/mem\r\n30-D\r\n7-D\r\nN\r\n", "",
       "Could not read /proc/self/mem, exiting..."},
      {"dl.log\r\nout.ans\r\n/proc/self/mem\r\n30-D\r\n7-D\r\nY\r\n", "",
       "Could not read /proc/self/mem, exiting..."},
      {"", "QUON.CFG", "Could not read quon.cfg, exiting..."},
      {kCfg + "N\r\n", "NAME.LST", "Could not read NAME.LST, exiting..."},
      {kCfg + "N\r\n", "FILE.LST", "Could not read FILE.LST, exiting..."},
  };
  for (const auto& c : cases) {
    Board b;
    b.files(c.cfg, line, "CODER %% 111111111111 $$ 222222222222\r\n");
    if (!c.link.empty()) {
      // A symlink can't be made over an existing name, so the plain file goes first.
      std::filesystem::remove(b.dir / c.link);
      std::filesystem::create_symlink("/proc/self/mem", b.dir / c.link);
    }
    // The old text shows afterwards whether the failed run touched the bulletin.
    write_file(b.dir / "out.ans", "old\r\n");
    const test::RunResult r = run_quon(b.dir.path());
    EXPECT_EQ(r.status, 255) << c.message;
    EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
    EXPECT_EQ(read_file(b.dir / "out.ans"), "old\r\n") << c.message;
  }
}

TEST(BadInput, RandomLogs) {
  for (const std::string flag : {"Y", "N"}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      Board b;
      // Raw random bytes, and random lines that begin with "(" and hold many commas.
      std::string lines;
      // The alphabet holds no line feed, so each text stays one line; carriage returns and the
      // bytes 1A and 9C fall inside it.
      for (int i = 0; i < 2000; ++i)
        lines +=
            "(" +
            random_bytes(40, seed * 1000 + static_cast<unsigned>(i), "(U),,,,ab 12-\r\x1a\x9c") +
            "\n";
      // The first seed gives one MiB of raw bytes, the other two the lines built above.
      b.files(kCfg + flag + "\r\n", seed == 1 ? random_bytes(1 << 20, seed) : lines,
              "CODER %% 111111111111 $$ 222222222222\r\n");
      const test::RunResult r = run_quon(b.dir.path());
      // Stricter than the check after it: rubbish in the log is no reason to fail.
      EXPECT_EQ(r.status, 0) << r.err;
      expect_clear_outcome(r);
    }
  }
}

TEST(BadInput, ALineOfManyMegabytes) {
  Board b;
  // A single name of 20 MiB, far longer than the line that will show it.
  const std::string name(20 << 20, 'N');
  b.files(kCfg + "Y\r\n", "(D),AL," + test::log_date(0) + ",1," + name + "\r\n",
          "CODER\r\n %% 111111111111\r\n");
  const test::RunResult r = run_quon(b.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The field in the template is 12 characters wide, so the name is cut to 11 and a "~" marks the
  // cut.
  EXPECT_EQ(read_file(b.dir / "out.ans"), "RoVaN\r\n 01 NNNNNNNNNNN~\r\n");
}

TEST(BadInput, RandomTemplatesAndSettings) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    Board b;
    // Odd seeds use Y and even ones N, and seeds 3 and 4 end in the word CODER. Both outcomes are
    // accepted, as random bytes decide what else the template holds.
    b.files(kCfg + (seed % 2 ? "Y" : "N") + "\r\n", "(D),AL," + test::log_date(1) + ",1,A.ZIP\r\n",
            random_bytes(200000, seed) + (seed > 2 ? "CODER" : ""));
    expect_clear_outcome(run_quon(b.dir.path()));

    write_file(b.dir / "QUON.CFG", random_bytes(5000, seed + 10));
    const test::RunResult r = run_quon(b.dir.path());
    // Random settings must fail, while a random template may still pass.
    EXPECT_EQ(r.status, 255);
    expect_clear_outcome(r);
  }
}

TEST(BadInput, PathsThatNameDirectoriesOrCannotBeWritten) {
  Board b;
  std::filesystem::create_directory(b.dir / "sub");
  // A plain file used as a directory in plain/out.ans makes a path that can't be opened.
  write_file(b.dir / "plain", "x");
  const std::string log = "(D),AL," + test::log_date(0) + ",1,A.ZIP\r\n";
  const struct {
    std::string cfg;
    std::string message;
  } cases[] = {
      {"sub\r\nout.ans\r\nart.ans\r\n30-D\r\n7-D\r\nY\r\n",
       "Could not find download.txt, exiting..."},
      {"dl.log\r\nout.ans\r\nsub\r\n30-D\r\n7-D\r\nY\r\n", "Could not find sub, exiting..."},
      {"dl.log\r\nsub\r\nart.ans\r\n30-D\r\n7-D\r\nY\r\n", "Could not find sub, exiting..."},
      {"dl.log\r\nsub\r\nart.ans\r\n30-D\r\n7-D\r\nN\r\n", "Could not find sub, exiting..."},
      {"dl.log\r\nplain/out.ans\r\nart.ans\r\n30-D\r\n7-D\r\nY\r\n",
       "Could not find plain/out.ans, exiting..."},
      {"dl.log\r\n\r\nart.ans\r\n30-D\r\n7-D\r\nN\r\n", "Could not find , exiting..."},
  };
  // The message for the log names download.txt whatever path the settings give, while the other
  // messages repeat the path, even an empty one.
  for (const auto& c : cases) {
    b.files(c.cfg, log, "CODER\r\n");
    const test::RunResult r = run_quon(b.dir.path());
    EXPECT_EQ(r.status, 255) << c.cfg;
    EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
  }
}

TEST(BadInput, RunningOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  Board b;
  std::string log;
  const std::string date = test::log_date(0);
  // About twice the memory the limit leaves, on one core as on many.
  for (int i = 0; i < 600000; ++i)
    log += "(D),AL," + date + ",1," + std::string(120, 'N') + std::to_string(i) + "\r\n";
  b.files(kCfg + "Y\r\n", log, "CODER\r\n");
  test::RunOptions options;
  // 600000 names of at least 120 bytes are 72,000,000 bytes, more than the 67,108,864 of this
  // limit. The number at the end of each keeps them all different, so none can share an entry.
  options.address_space_limit = 64L << 20;
  const test::RunResult r = run_quon(b.dir.path(), options);
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Not enough memory, short of :"), std::string::npos) << r.err;
  // Running short must not leave a partial bulletin behind.
  EXPECT_FALSE(test::exists(b.dir / "out.ans"));
#endif
}

// Under an address-space limit that one thread scans within, a run on every core succeeds too,
// with the same bulletin: the threads take little address space of their own, and give all of
// it back before one thread scans again (their stacks included).
TEST(BadInput, ThreadsNeedLittleMoreMemoryThanOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  Board b;
  std::string log;
  const std::string date = test::log_date(0);
  // Each name comes twice, 150000 lines apart, so its count is right only if both halves of the
  // log are brought together.
  for (int i = 0; i < 300000; ++i)
    log += "(D),AL," + date + ",1," + std::string(120, 'N') + std::to_string(i % 150000) + "\r\n";
  b.files(kCfg + "Y\r\n", log, "CODER %% 111111111111 $$ 222222222222\r\n");
  const test::RunResult plain = run_quon(b.dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string bulletin = read_file(b.dir / "out.ans");
  // Removed so that the comparison below can't be met by the bulletin of the plain run.
  std::filesystem::remove(b.dir / "out.ans");
  test::RunOptions options;
  options.address_space_limit = 48L << 20;  // one thread needs about 40 MiB
  const test::RunResult limited = run_quon(b.dir.path(), options);
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(read_file(b.dir / "out.ans"), bulletin);
#endif
}

// Where no thread can be had, the run's own thread scans, with the bulletin of a plain run.
TEST(BadInput, WithNoThreadToBeHadTheMainThreadScans) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "LeakSanitizer needs a thread of its own at the end of the run";
#else
  Board b;
  QUON_SKIP_UNLESS_OTHER_USER_CAN_RUN(b.dir.path());
  chmod(b.dir.path().c_str(), 0777);
  std::string log;
  const std::string date = test::log_date(0);
  for (int i = 0; i < 200000; ++i)
    log += "(D),U" + std::to_string(i % 5000) + "," + date + ",1,F" + std::to_string(i % 97) +
           ".ZIP\r\n";
  b.files(kCfg + "Y\r\n", log, "CODER %% 111111111111 $$ 222222222222\r\n");
  const test::RunResult plain = run_quon(b.dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string bulletin = read_file(b.dir / "out.ans");
  std::filesystem::remove(b.dir / "out.ans");
  // The limit counts every process of the run's user: one of nobody's alive meanwhile takes
  // nothing from the run, whose user no other process has.
  const pid_t other = fork();
  if (other == 0) {
    if (geteuid() == 0 && (setgid(test::test_gid()) != 0 || setuid(test::test_uid()) != 0))
      _exit(1);
    pause();
    _exit(0);
  }
  for (struct stat st{};
       stat(("/proc/" + std::to_string(other)).c_str(), &st) == 0 && st.st_uid != test::test_uid();)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  test::RunOptions options;
  options.as_unused_user = true;  // root may start threads past the limit
  options.process_limit = 1;
  const test::RunResult limited = run_quon(b.dir.path(), options);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(read_file(b.dir / "out.ans"), bulletin);
#endif
}

TEST(BadInput, ASymlinkedBulletinIsWrittenInPlace) {
  Board b;
  b.files(kCfg + "N\r\n", "(D),AL," + test::log_date(0) + ",1,A.ZIP\r\n",
          "CODER %% 111111111111\r\n");
  write_file(b.dir / "real.ans", "old\r\n");
  // The target is relative and is resolved from the directory of the link.
  std::filesystem::create_symlink("real.ans", b.dir / "out.ans");
  const test::RunResult r = run_quon(b.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Putting a new file in place of out.ans would turn the link into a plain file and leave
  // real.ans with the old text.
  EXPECT_TRUE(std::filesystem::is_symlink(b.dir / "out.ans"));
  // A short name is padded to the 12 characters of its field: five for A.ZIP and seven blanks.
  EXPECT_EQ(read_file(b.dir / "real.ans"), "RoVaN 01 A.ZIP       \r\n");
}

}  // namespace
}  // namespace quon
