#pragma once
// Test support: a temporary directory, whole-file reads and writes, and a run of the real
// binary in a directory with its output captured.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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
  long file_size_limit = -1;      // RLIMIT_FSIZE for the child, SIGXFSZ ignored
  long address_space_limit = -1;  // RLIMIT_AS for the child
};

// Runs the quon binary with dir as its current directory.
inline RunResult run_quon(const std::string& dir, const RunOptions& options = {}) {
  TempDir capture;
  const std::string out_path = capture / "out";
  const std::string err_path = capture / "err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (options.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlim_t limit = static_cast<rlim_t>(options.file_size_limit);
      const rlimit rl{limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (options.address_space_limit >= 0) {
      const rlim_t limit = static_cast<rlim_t>(options.address_space_limit);
      const rlimit rl{limit, limit};
      setrlimit(RLIMIT_AS, &rl);
    }
    std::vector<char*> argv{const_cast<char*>(QUON_BINARY)};
    for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(QUON_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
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

inline RunResult run_in_process(const std::string& dir, CivilDate today, unsigned threads = 1) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  CapturedConsole console;
  RunWorld world{console, [today] { return today; }, threads};
  RunResult result;
  try {
    result.status = run(world);
  } catch (const Failure& failure) {
    console.err(failure.message);
    result.status = 255;
  }
  std::filesystem::current_path(before);
  result.out = console.out_;
  result.err = console.err_;
  return result;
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

}  // namespace quon::test
