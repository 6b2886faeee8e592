#pragma once
// Test support: a temporary directory, whole-file reads and writes, and a run of the real
// binary in a directory with its output captured.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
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

namespace quon::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quon-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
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
  bool as_nobody = false;         // when run as root, the child runs as nobody
  std::string stdout_path;        // standard output goes there instead of being captured
};

// The user that permission tests run as: nobody when the tests run as root (who passes every
// permission check), else the user running them.
inline uid_t test_uid() {
  return geteuid() == 0 ? 65534 : geteuid();
}
inline gid_t test_gid() {
  return geteuid() == 0 ? 65534 : getegid();
}
// Gives a file to the user of the permission tests.
inline void give_to_test_user(const std::string& path) {
  if (geteuid() == 0 && chown(path.c_str(), test_uid(), test_gid()) != 0) std::perror("chown");
}

// A started run of the quon binary; finish() waits for it.
class Child {
 public:
  Child(const std::string& dir, const RunOptions& options) {
    out_path_ = capture_ / "out";
    err_path_ = capture_ / "err";
    // A busy machine may refuse a fork for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
      pid_ = fork();
      if (pid_ >= 0 || errno != EAGAIN) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ == 0) start(dir, options);
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
  pid_t pid() const { return pid_; }
  // Sends sig to the run (never to a pid that is not a child of ours).
  void signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
  }
  // The result; usage_kib receives the peak resident memory when given. A run that never
  // started reads as status -1.
  RunResult finish(long* peak_kib = nullptr) {
    RunResult result;
    if (pid_ <= 0) return result;
    int status = 0;
    rusage usage{};
    while (wait4(pid_, &status, 0, &usage) < 0) {
      if (errno != EINTR) {
        ADD_FAILURE() << "wait4: " << std::strerror(errno);
        return result;
      }
    }
    pid_ = -1;
    if (peak_kib) *peak_kib = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    return result;
  }

 private:
  [[noreturn]] void start(const std::string& dir, const RunOptions& options) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int out = options.stdout_path.empty()
                        ? open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                        : open(options.stdout_path.c_str(), O_WRONLY);
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const int fd : {in, out, err}) {
      if (fd > 2) close(fd);
    }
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
    if (options.as_nobody && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(test_gid()) != 0 || setuid(test_uid()) != 0)
        _exit(126);
    }
    for (const int stop :
         {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF})
      ::signal(stop, SIG_DFL);
    std::vector<char*> argv{const_cast<char*>(QUON_BINARY)};
    for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(QUON_BINARY, argv.data());
    _exit(127);
  }

  TempDir capture_;
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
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
