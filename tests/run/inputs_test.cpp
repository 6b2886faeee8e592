// Every file a run reads goes through one door, end to end: another user's links refused, the
// rotated set listed as the directory holds still, checked file by file, read once per file,
// opened a batch at a time.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gzip.h"
#include "run/board.h"
#include "support.h"

namespace quon {
namespace {

using test::Board;
using test::read_file;
using test::run_quon;
using test::write_file;

constexpr uid_t kOther = 65534;  // nobody

const std::vector<std::string> kRotated = {"--rotated"};

std::string line_of(const std::string& file, int days_ago = 0) {
  return "(D),AL," + test::log_date(days_ago) + ",1," + file + "\r\n";
}

// Another user's link in place of each file the run reads, to a file of root's that only root
// may read: the settings, the template and the log end the run with the link's cause line; a
// list is off with a warning that names the link; a rotated file is passed over with a warning.
// Nothing of root's file reaches the bulletin.
TEST(Inputs, AnotherUsersLinkToAnyInputIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a link that belongs to another user";
  const test::TempDir elsewhere;
  const std::string secret = elsewhere / "secret";
  write_file(secret, "(D),AL," + test::log_date(0) + ",1,SECRET.ZIP\r\nSECRET\r\n");
  chmod(secret.c_str(), 0600);
  const std::string refused =
      "a link of user nobody, who is neither this run's user nor the owner of its directory: not "
      "followed";
  const struct {
    std::string name;
    std::string err;  // what standard error holds
    bool fails;
  } cases[] = {
      {"QUON.CFG", "quon: 'QUON.CFG': " + refused + "\nCould not find quon.cfg, exiting...", true},
      {"art.ans", "quon: 'art.ans': " + refused + "\nCould not find art.ans, exiting...", true},
      {"dl.log", "quon: 'dl.log': " + refused + "\nCould not find download.txt, exiting...", true},
      {"NAME.LST", "quon: warning: 'NAME.LST': " + refused + "; names exclusion is off\n", false},
      {"FILE.LST", "quon: warning: 'FILE.LST': " + refused + "; files exclusion is off\n", false},
      {"dl.log.1",
       "quon: warning: 'dl.log.1' is reached through 'dl.log.1', " + refused +
           ": it is not read as a rotated file of the log\n",
       false},
  };
  for (const auto& c : cases) {
    Board b;
    chmod(b.dir.path().c_str(), 01777);
    b.files("CODER %% 111111111111\r\n");
    const std::string settings = read_file(b.dir / "QUON.CFG");
    std::filesystem::remove(b.dir / c.name);
    std::filesystem::create_symlink(secret, b.dir / c.name);
    ASSERT_EQ(lchown((b.dir / c.name).c_str(), kOther, kOther), 0);
    if (c.name == "QUON.CFG") write_file(b.dir / "real.cfg", settings);
    const test::RunResult r = run_quon(b.dir.path(), kRotated);
    if (c.fails) {
      EXPECT_EQ(r.status, 255) << c.name;
      EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << c.name << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_EQ(b.bulletin().find("SECRET"), std::string::npos) << b.bulletin();
    }
  }
}

// What stands among the rotated names but is no rotated file of the log is passed over with a
// warning, and the board's bulletin is made of the others: a directory, a socket, a FIFO
// (which may never end), another user's file; a file reached by two names is read once.
TEST(Inputs, RotatedNamesThatAreNoRotatedFile) {
  Board b;
  b.files("CODER %% 111111111111\r\n");
  b.log(line_of("A.ZIP"));
  write_file(b.dir / "dl.log.1", line_of("B.ZIP") + line_of("B.ZIP"));
  ASSERT_EQ(run_quon(b.dir.path(), kRotated).status, 0);
  const std::string bulletin = b.bulletin();
  EXPECT_EQ(bulletin, "RoVaN 02 B.ZIP       \r\n");

  std::filesystem::create_directory(b.dir / "dl.log.2");
  ASSERT_EQ(mkfifo((b.dir / "dl.log.3").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = b.dir / "dl.log.4";
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_hard_link(b.dir / "dl.log.1", b.dir / "dl.log.5");
  std::filesystem::create_symlink("dl.log.1", b.dir / "dl.log-20240101");
  std::filesystem::create_hard_link(b.dir / "dl.log", b.dir / "dl.log.6");
  std::vector<std::string> expected = {
      "quon: warning: 'dl.log.2' is a directory: it is not read as a rotated file of the log\n",
      "quon: warning: 'dl.log.3' is no regular file: it is not read as a rotated file of the log\n",
      "quon: warning: 'dl.log.4' is no regular file: it is not read as a rotated file of the log\n",
      "quon: warning: 'dl.log.1' is the same file as 'dl.log-20240101', which is read once: it "
      "is not read as a rotated file of the log\n",
      "quon: warning: 'dl.log.6' is the log itself under another name, which is read once: it is "
      "not read as a rotated file of the log\n",
  };
  if (geteuid() == 0) {
    write_file(b.dir / "dl.log.7", line_of("NEIGHBOUR.ZIP"));
    ASSERT_EQ(chown((b.dir / "dl.log.7").c_str(), kOther, kOther), 0);
    expected.push_back(
        "quon: warning: 'dl.log.7' belongs to user nobody, not to the log's owner: "
        "it is not read as a rotated file of the log\n");
  }
  const test::RunResult r = run_quon(b.dir.path(), kRotated);
  close(sock);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(b.bulletin(), bulletin);
  for (const std::string& warning : expected)
    EXPECT_NE(r.err.find(warning), std::string::npos) << warning << "\n" << r.err;
}

// logrotate's chain of renames at work while the set is listed (many older dated files widen
// the time a listing takes, and the rotated files are more than are opened at once): a run reads
// each rotated file once, or fails saying why, and never loses one without a word.
TEST(Inputs, ARotationWhileTheSetIsListedLosesNoFile) {
  Board b;
  b.files("CODER %% 111111111111\r\n");
  b.log("");
  constexpr int kFiles = 12;
  for (int d = 0; d < 3000; ++d)
    write_file(b.dir / ("dl.log-1990" + std::to_string(10000 + d)), "");
  const auto name = [&](int n) { return b.dir / ("dl.log." + std::to_string(n)); };
  const auto started = std::chrono::steady_clock::now();
  for (int n = 1; n <= kFiles; ++n) write_file(name(n), line_of("R.ZIP"));
  ASSERT_EQ(run_quon(b.dir.path(), kRotated).status, 0);
  const auto whole = std::chrono::steady_clock::now() - started;
  int read_whole = 0;
  for (int k = 0; k < 20; ++k) {
    for (int n = 1; n <= kFiles + 1; ++n) std::filesystem::remove(name(n));
    for (int n = 1; n <= kFiles; ++n) write_file(name(n), line_of("R.ZIP"));
    std::filesystem::remove(b.dir / "OUT.BBS");
    test::RunOptions options;
    options.args = kRotated;
    test::Child child(b.dir.path(), options);
    std::this_thread::sleep_for(whole * k / 20);
    for (int n = kFiles; n >= 1; --n) std::filesystem::rename(name(n), name(n + 1));
    const test::RunResult r = child.finish();
    if (r.status == 0) {
      EXPECT_EQ(b.bulletin(), "RoVaN 12 R.ZIP       \r\n") << r.err;
      ++read_whole;
    } else {
      // A file renamed while it is read has changed (its change time), and is read again.
      EXPECT_TRUE(r.err.ends_with("quon: 'dl.log': its rotated files changed while they were "
                                  "listed, 5 times in a row\nCould not find download.txt, "
                                  "exiting...") ||
                  r.err.find("': the log was changed while it was read\nCould not read dl.log.") !=
                      std::string::npos)
          << r.err;
    }
  }
  std::printf("%d of 20 runs read every rotated file; the others failed saying why\n", read_whole);
}

// Thousands of rotated files open a batch at a time: 5,000 of them under cron's usual limit of
// 1,024 descriptors, and 5,000 compressed ones in little memory, give the bulletin of their
// lines.
TEST(Inputs, ThousandsOfRotatedFiles) {
  for (const bool compressed : {false, true}) {
    Board b;
    Board one;
    for (const Board* board : {&b, &one}) board->files("CODER %% 111111111111 $$ 222222222222\r\n");
    std::string all;
    for (int n = 5000; n >= 1; --n) {
      const std::string text = line_of("F" + std::to_string(n % 7) + ".ZIP", n % 40);
      write_file(b.dir / ("dl.log." + std::to_string(n) + (compressed ? ".gz" : "")),
                 compressed ? test::gzipped(text) : text);
      all += text;
    }
    b.log(line_of("A.ZIP"));
    one.log(all + line_of("A.ZIP"));
    ASSERT_EQ(one.run().status, 0);
    test::RunOptions options;
    options.args = kRotated;
    options.open_files_limit = 1024;
#if !defined(__SANITIZE_ADDRESS__)
    options.address_space_limit = 200L << 20;
#endif
    test::Child child(b.dir.path(), options);
    long peak_kib = 0;
    const test::RunResult r = child.finish(&peak_kib);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(b.bulletin(), one.bulletin()) << compressed;
    std::printf("5,000 %s rotated files: peak %ld KiB\n", compressed ? "compressed" : "plain",
                peak_kib);
  }
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// A rotated file closed after the listing and opened again for its batch: under its own name,
// under another rotated name where a rotation renamed it since, and where it went, a failure that
// says so; another file at its name is never read for it.
TEST(Inputs, ARotatedFileOpenedAgainIsTheFileListed) {
  const test::TempDir dir;
  const std::string log = dir / "dl.log";
  write_file(log, "");
  write_file(dir / "dl.log.1", line_of("R.ZIP"));
  LogFile file;
  file.path = dir / "dl.log.1";
  file.log_path = log;
  file.rotated = true;
  ASSERT_TRUE(file.reader.open(file.path));
  file.opened();
  file.close();
  file.open();
  EXPECT_EQ(file.path, dir / "dl.log.1");
  file.close();
  // Renamed by a rotation, another file put at its name.
  std::filesystem::rename(dir / "dl.log.1", dir / "dl.log.2");
  write_file(dir / "dl.log.1", line_of("NEW.ZIP"));
  file.open();
  EXPECT_EQ(file.path, dir / "dl.log.2");
  std::string line;
  ASSERT_TRUE(file.reader.lines().read_line(line));
  EXPECT_EQ(line, line_of("R.ZIP").substr(0, line_of("R.ZIP").size() - 2) + "\n");
  file.close();
  // Gone.
  std::filesystem::remove(dir / "dl.log.2");
  try {
    file.open();
    ADD_FAILURE() << "a file that went was opened";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.reason, "it went while the log was read");
    EXPECT_EQ(failure.message, "Could not read " + dir / "dl.log.2" + ", exiting...");
  }
}

}  // namespace
}  // namespace quon
