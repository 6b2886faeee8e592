#pragma once
// Test support: a temporary directory, whole-file reads and writes, and a run of the real
// binary in a directory with its output captured.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run/run.h"
#include "text/dates.h"
#include "text/dos_text.h"
#include "text/plain_block.h"

namespace quon::test {

// Every vector width this processor runs, the plain walk first: a test holds each to the others.
inline std::vector<detail::Vectors> vector_widths() {
  std::vector<detail::Vectors> all = {detail::Vectors::none};
  if (detail::widest_vectors() != detail::Vectors::none) all.push_back(detail::Vectors::sse2);
  if (detail::widest_vectors() == detail::Vectors::avx2) all.push_back(detail::Vectors::avx2);
  return all;
}

// Where the tests make their directories: the system's temporary directory when every user can
// reach it (a run that drops to another user must see its board), else /tmp when every user can
// reach that.
inline bool reachable_by_all(const std::filesystem::path& path) {
  std::filesystem::path at = std::filesystem::absolute(path);
  for (;;) {
    struct stat st {};
    if (stat(at.c_str(), &st) != 0 || (S_ISDIR(st.st_mode) && !(st.st_mode & S_IXOTH)))
      return false;
    if (at == at.root_path()) return true;
    at = at.parent_path();
  }
}
inline std::filesystem::path test_temp_root() {
  const std::filesystem::path system = std::filesystem::temp_directory_path();
  if (!reachable_by_all(system) && reachable_by_all("/tmp")) return "/tmp";
  return system;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (test_temp_root() / "quon-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

// A text held in memory, read through the DOS line reader in blocks of the given size.
class MemoryText {
 public:
  explicit MemoryText(std::string bytes, std::size_t block = LineReader::kBlock)
      : bytes_(std::move(bytes)), source_(bytes_), lines(source_, 0, -1, block) {}

 private:
  std::string bytes_;
  MemorySource source_;

 public:
  LineReader lines;
};

// Every line of a text, with its line end, through the DOS line reader.
inline std::vector<std::string> dos_lines(std::string bytes,
                                          std::size_t block = LineReader::kBlock) {
  MemoryText text(std::move(bytes), block);
  std::vector<std::string> lines;
  std::string line;
  while (text.lines.read_line(line)) lines.push_back(line);
  return lines;
}

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> args;
  long file_size_limit = -1;      // RLIMIT_FSIZE for the child, SIGXFSZ at its default
  long address_space_limit = -1;  // RLIMIT_AS for the child
  long process_limit = -1;        // RLIMIT_NPROC for the child (root passes it: see as_nobody)
  long open_files_limit = -1;     // RLIMIT_NOFILE for the child, soft and hard
  long cpu_seconds_limit = -1;    // RLIMIT_CPU for the child: past it the run is killed
  bool as_nobody = false;         // when run as root, the child runs as nobody
  // When run as root, the child runs as a user that no process has (a limit on that user's
  // processes, RLIMIT_NPROC, then counts the run's alone).
  bool as_unused_user = false;
  std::string stdout_path;  // standard output goes there instead of being captured
  int stderr_fd = -1;       // standard error goes there instead of being captured
  std::vector<std::pair<std::string, std::string>> env;  // set in the child's environment
};

// The user that permission tests run as: nobody when the tests run as root (who passes every
// permission check), else the user running them.
inline uid_t test_uid() {
  return geteuid() == 0 ? 65534 : geteuid();
}
inline gid_t test_gid() {
  return geteuid() == 0 ? 65534 : getegid();
}
// A user id that no process of the machine has and no account names, for a run whose limits
// count that user's processes.
inline uid_t unused_uid() {
  std::vector<uid_t> used;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator("/proc", error)) {
    struct stat st {};
    if (stat(e.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) used.push_back(st.st_uid);
  }
  for (uid_t uid = 61000;; ++uid) {
    if (std::find(used.begin(), used.end(), uid) == used.end() && getpwuid(uid) == nullptr)
      return uid;
  }
}
// Gives a file to the user of the permission tests.
inline void give_to_test_user(const std::string& path) {
  if (geteuid() == 0 && chown(path.c_str(), test_uid(), test_gid()) != 0) std::perror("chown");
}

// The binary as a run that drops to nobody can start it: the build's own where every user can
// reach it, else a copy in a directory of the tests' own that every user may search (a build
// tree in a private home is closed to nobody). Empty, with the reason in why, when no such place
// can be made.
inline std::string binary_for_all(std::string* why = nullptr) {
  struct Copy {
    std::string path, reason;
    std::filesystem::path dir;
    Copy() {
      if (reachable_by_all(QUON_BINARY)) {
        path = QUON_BINARY;
        return;
      }
      const std::filesystem::path root = test_temp_root();
      if (!reachable_by_all(root)) {
        reason = "no directory that every user can reach for a copy of the binary (" +
                 root.string() + " is closed; set TMPDIR to one that is open to all)";
        return;
      }
      std::string pattern = (root / "quon-bin-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) {
        reason = "mkdtemp " + pattern + ": " + std::strerror(errno);
        return;
      }
      dir = pattern;
      std::error_code error;
      std::filesystem::copy_file(QUON_BINARY, dir / "quon", error);
      if (error || chmod(dir.c_str(), 0755) != 0 || chmod((dir / "quon").c_str(), 0755) != 0) {
        reason = "could not copy the binary to " + dir.string() + ": " + error.message();
        return;
      }
      path = (dir / "quon").string();
    }
    ~Copy() {
      std::error_code ignored;
      if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
  };
  static const Copy copy;
  if (why) *why = copy.reason;
  return copy.path;
}

// Why a test cannot run the binary as another user here, or empty when it can: as root the run
// drops to nobody, who must reach the binary and the board's directory.
inline std::string other_user_blocker(const std::string& board_dir) {
  if (geteuid() != 0) return "";
  std::string why;
  if (binary_for_all(&why).empty()) return why;
  if (!reachable_by_all(std::filesystem::path(board_dir).parent_path()))
    return "user nobody cannot reach " + board_dir +
           " (set TMPDIR to a directory that every user can search)";
  return "";
}
// Skips the rest of a test that runs as another user where that user could not start the run.
#define QUON_SKIP_UNLESS_OTHER_USER_CAN_RUN(board_dir)                              \
  if (const std::string quon_blocker = ::quon::test::other_user_blocker(board_dir); \
      !quon_blocker.empty())                                                        \
  GTEST_SKIP() << "the part run as nobody is skipped: " << quon_blocker

// A writer of the FIFO at path, held by the test: a run opens the FIFO without waiting, and with a
// writer there it waits for the bytes that the test sends (Child::write_all) until the test
// closes this end. The end does not block.
inline int hold_fifo_writer(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
  return fd;
}

// Status of a child that could not start the binary: no status the run can end with.
inline constexpr int kNotStarted = -2;
// How long a test waits for a run, or for a run to reach a point, before it gives up on it:
// far more than any run of the tests takes under a sanitizer on two busy cores.
inline constexpr std::chrono::seconds kRunDeadline{120};

// A started run of the quon binary; finish() waits for it.
class Child {
 public:
  Child(const std::string& dir, const RunOptions& options) {
    out_path_ = capture_ / "out";
    err_path_ = capture_ / "err";
    binary_ = (options.as_nobody || options.as_unused_user) && geteuid() == 0 ? binary_for_all()
                                                                              : QUON_BINARY;
    if (options.as_unused_user) unused_uid_ = unused_uid();
    if (binary_.empty()) {
      ADD_FAILURE() << "no binary that nobody can run: use QUON_SKIP_UNLESS_OTHER_USER_CAN_RUN";
      return;
    }
    // The child tells through this pipe why it could not start the run; exec closes it.
    if (pipe2(start_error_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2: " << std::strerror(errno);
      return;
    }
    // A busy machine may refuse a fork for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
      pid_ = fork();
      if (pid_ >= 0 || errno != EAGAIN) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ == 0) start(dir, options);
    close(start_error_[1]);
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      finish();
    }
    if (start_error_[0] >= 0) close(start_error_[0]);
  }
  pid_t pid() const { return pid_; }
  // Sends sig to the run (never to a pid that is not a child of ours).
  void signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
  }
  // Whether the run goes on: it has neither ended nor stopped (it is not reaped here).
  bool running() const {
    if (pid_ <= 0) return false;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0)
      return false;
    return info.si_pid == 0;
  }
  // Waits until ready() holds, checking between polls that the run goes on; a failure that says
  // what was waited for when the run ended or stopped first, or the deadline passed.
  template <typename Ready>
  bool wait_until(const std::string& what, Ready ready,
                  std::chrono::steady_clock::duration deadline = kRunDeadline) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (ready()) return true;
      if (!running()) {
        ADD_FAILURE() << "the run ended or stopped while the test waited for " << what;
        return false;
      }
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the run did not reach " << what << " in "
                      << std::chrono::duration_cast<std::chrono::seconds>(deadline).count() << " s";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Whether the run holds the file at path open, as the system lists its descriptors.
  bool has_open(const std::string& path) const {
    struct stat want {};
    struct stat binary {};
    struct stat running {};
    if (pid_ <= 0 || stat(path.c_str(), &want) != 0 || stat(binary_.c_str(), &binary) != 0)
      return false;
    // Before the exec the child still holds the test's own descriptors.
    const std::string proc = "/proc/" + std::to_string(pid_);
    if (stat((proc + "/exe").c_str(), &running) != 0 || running.st_ino != binary.st_ino ||
        running.st_dev != binary.st_dev)
      return false;
    const std::string fds = proc + "/fd";
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(fds, error)) {
      struct stat st {};
      if (stat(e.path().c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino)
        return true;
    }
    return false;
  }
  // Waits until the run has opened the file at path; a failure when it ends first.
  bool wait_for_open(const std::string& path) const {
    return wait_until("its open of " + path, [&] { return has_open(path); });
  }
  // Writes all of bytes to a FIFO end that does not block, as fast as the run reads them.
  bool write_all(int fd, std::string_view bytes) const {
    ::signal(SIGPIPE, SIG_IGN);  // a run that ended reads as EPIPE
    std::size_t done = 0;
    const bool written = wait_until("its read of the FIFO", [&] {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ADD_FAILURE() << "write to the FIFO: " << std::strerror(errno);
        return true;
      }
      return done == bytes.size();
    });
    return written && done == bytes.size();
  }
  // The result; peak_kib receives the peak resident memory when given. A run that never started
  // reads as status -1, a child that could not start the binary as kNotStarted (with a failure
  // that says why), and a run that neither ends nor stops by the deadline is killed and fails.
  RunResult finish(long* peak_kib = nullptr) {
    RunResult result;
    if (pid_ <= 0) return result;
    const auto until = std::chrono::steady_clock::now() + kRunDeadline;
    int status = 0;
    rusage usage{};
    for (bool killed = false;;) {
      const pid_t got = wait4(pid_, &status, WNOHANG | WUNTRACED, &usage);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        ADD_FAILURE() << "wait4: " << std::strerror(errno);
        pid_ = -1;
        return result;
      }
      if (got == pid_ && !WIFSTOPPED(status)) break;
      if (!killed && (got == pid_ || std::chrono::steady_clock::now() > until)) {
        ADD_FAILURE() << (got == pid_ ? "the run stopped (signal " +
                                            std::to_string(WSTOPSIG(status)) + "): killed"
                                      : "the run did not end in " +
                                            std::to_string(kRunDeadline.count()) + " s: killed");
        kill(pid_, SIGKILL);
        killed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pid_ = -1;
    if (peak_kib) *peak_kib = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    std::string start_error;
    char buf[512];
    for (ssize_t n; (n = read(start_error_[0], buf, sizeof buf)) > 0;)
      start_error.append(buf, static_cast<std::size_t>(n));
    if (!start_error.empty()) {
      ADD_FAILURE() << "the test's child did not start the run: " << start_error;
      result.status = kNotStarted;
    }
    return result;
  }

 private:
  // In the child: says why on the pipe (and on the captured standard error) and ends.
  [[noreturn]] void cannot_start(const std::string& what) const {
    const std::string text = what + ": " + std::strerror(errno) + "\n";
    if (write(start_error_[1], text.data(), text.size()) < 0) {
    }
    if (write(STDERR_FILENO, text.data(), text.size()) < 0) {
    }
    _exit(127);
  }
  [[noreturn]] void start(const std::string& dir, const RunOptions& options) {
    const int out = options.stdout_path.empty()
                        ? open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                        : open(options.stdout_path.c_str(), O_WRONLY);
    const int err = options.stderr_fd >= 0
                        ? options.stderr_fd
                        : open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const int fd : {in, out, err}) {
      if (fd > 2) close(fd);
    }
    // The run inherits no descriptor of the test's but the three: a descriptor of ctest's own
    // log, say, is no file of the board (a test that writes to /proc/self/fd/N would write it).
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != start_error_[1]) (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (chdir(dir.c_str()) != 0) cannot_start("chdir " + dir);
    if (options.file_size_limit >= 0) {
      ::signal(SIGXFSZ, SIG_DFL);
      const rlim_t limit = static_cast<rlim_t>(options.file_size_limit);
      const rlimit rl{limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (options.address_space_limit >= 0) {
      const rlim_t limit = static_cast<rlim_t>(options.address_space_limit);
      const rlimit rl{limit, limit};
      setrlimit(RLIMIT_AS, &rl);
    }
    if (options.cpu_seconds_limit >= 0) {
      const rlim_t limit = static_cast<rlim_t>(options.cpu_seconds_limit);
      const rlimit rl{limit, limit};
      setrlimit(RLIMIT_CPU, &rl);
    }
    if (options.open_files_limit >= 0) {
      const rlim_t limit = static_cast<rlim_t>(options.open_files_limit);
      const rlimit rl{limit, limit};
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    if (options.process_limit >= 0) {
      const rlim_t limit = static_cast<rlim_t>(options.process_limit);
      const rlimit rl{limit, limit};
      setrlimit(RLIMIT_NPROC, &rl);
    }
    if (options.as_nobody && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(test_gid()) != 0 || setuid(test_uid()) != 0)
        cannot_start("become user nobody");
      if (chdir(dir.c_str()) != 0) cannot_start("chdir " + dir + " as user nobody");
    }
    if (options.as_unused_user && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(unused_uid_) != 0 || setuid(unused_uid_) != 0)
        cannot_start("become user " + std::to_string(unused_uid_));
      if (chdir(dir.c_str()) != 0) cannot_start("chdir " + dir + " as an unused user");
    }
    for (const int stop :
         {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE})
      ::signal(stop, SIG_DFL);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(binary_.c_str())};
    for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(binary_.c_str(), argv.data());
    cannot_start("exec " + binary_ + (options.as_nobody ? " as user nobody" : ""));
  }

  TempDir capture_;
  std::string out_path_;
  std::string err_path_;
  std::string binary_;
  int start_error_[2] = {-1, -1};
  pid_t pid_ = -1;
  uid_t unused_uid_ = 0;
};

// Runs the quon binary with dir as its current directory.
inline RunResult run_quon(const std::string& dir, const RunOptions& options = {}) {
  Child child(dir, options);
  return child.finish();
}
// The same, with these arguments.
inline RunResult run_quon(const std::string& dir, std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return run_quon(dir, options);
}

// The run itself, in this process, with dir as the current directory and the day given: its
// failure is caught and reported as main() reports it.
class CapturedConsole final : public Console {
 public:
  void out(std::string_view text) override { out_.append(text); }
  void err(std::string_view text) override { err_.append(text); }
  std::string out_;
  std::string err_;
};

inline RunResult run_in_process(const std::string& dir, std::function<CivilDate()> today,
                                unsigned threads = 1,
                                std::chrono::milliseconds lock_wait = std::chrono::minutes(10)) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  CapturedConsole console;
  RunWorld world{console, std::move(today), threads, lock_wait};
  RunResult result;
  result.status = run_reported(world);
  std::filesystem::current_path(before);
  result.out = console.out_;
  result.err = console.err_;
  return result;
}

inline RunResult run_in_process(const std::string& dir, CivilDate today, unsigned threads = 1,
                                std::chrono::milliseconds lock_wait = std::chrono::minutes(10)) {
  return run_in_process(
      dir, [today] { return today; }, threads, lock_wait);
}

// A log date field MM-DD-YYYY for the day `days_ago` days before today.
inline std::string log_date(int days_ago) {
  const CivilDate today = local_today();
  const CivilDate day = civil_from_days(days_from_civil(today) - days_ago);
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", day.month, day.day, day.year);
  return text;
}

// The key of the day `days_ago` days before today.
inline std::string date_key(int days_ago) {
  const CivilDate day = civil_from_days(days_from_civil(local_today()) - days_ago);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", day.year, day.month, day.day);
  return text;
}

// The names in a directory, sorted.
inline std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The temporary files a run makes beside its outputs (".quon-*.tmp") in a directory.
inline std::vector<std::string> temporaries(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".quon")) found.push_back(e.path().string());
  }
  return found;
}

// (days ago, file) for each download of a log.
using Downloads = std::vector<std::pair<int, std::string>>;

// A board in a directory of its own: QUON.CFG from its six fields, the log "dl.log" and the
// template "art.ans" as a test writes them, and runs of the real binary there.
struct Board {
  explicit Board(std::string flag_line = "N", std::string output_line = "OUT.BBS")
      : output(std::move(output_line)), flag(std::move(flag_line)) {}

  TempDir dir;
  std::string log_path = "dl.log";
  std::string output;
  std::string art_path = "art.ans";
  std::string limit1 = "30-D";
  std::string limit2 = "7-D";
  std::string flag;

  // QUON.CFG from the fields.
  void settings() const {
    write_file(dir / "QUON.CFG", log_path + "\r\n" + output + "\r\n" + art_path + "\r\n" + limit1 +
                                     "\r\n" + limit2 + "\r\n" + flag + "\r\n");
  }
  void log(const std::string& text) const { write_file(dir / "dl.log", text); }
  void log(const Downloads& downloads) const {
    std::string text;
    for (const auto& [days_ago, file] : downloads)
      text += "(D),AL," + log_date(days_ago) + ",1," + file + "\r\n";
    log(text);
  }
  void art(const std::string& text) const { write_file(dir / "art.ans", text); }
  // The three files of a board: `downloads` downloads of A.ZIP today, the template, QUON.CFG.
  void files(const std::string& art_text, int downloads = 3) const {
    log(Downloads(static_cast<std::size_t>(downloads), {0, "A.ZIP"}));
    art(art_text);
    settings();
  }
  // The three files as they are given.
  void files(const std::string& cfg, const std::string& log_text,
             const std::string& art_text) const {
    write_file(dir / "QUON.CFG", cfg);
    log(log_text);
    art(art_text);
  }
  // A run of the board's files as they stand.
  RunResult run(const RunOptions& options = {}) const { return run_quon(dir.path(), options); }
  std::string bulletin() const { return read_file(dir / output); }
};

}  // namespace quon::test
