#include <sched.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bulletin/output_file.h"
#include "run/run.h"

namespace {

// On a terminal a path from QUON.CFG or -C could hold bytes that the terminal obeys (ESC, BEL,
// 9B): there the messages show such bytes as the cause lines do, \xNN. Elsewhere (a log file,
// cron's mail) the bytes stay as they are.
std::string shown_on_terminal(std::string_view text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = std::min(text.find('\n', at), text.size());
    shown += quon::printable(text.substr(at, lf - at));
    if (lf < text.size()) shown += '\n';
    at = lf + 1;
  }
  return shown;
}

class StdConsole final : public quon::Console {
 public:
  void out(std::string_view text) override { put(text, stdout, out_terminal_); }
  void draw(std::string_view bytes) override { put(bytes, stdout, false); }
  void err(std::string_view text) override {
    std::fflush(stdout);
    put(text, stderr, err_terminal_);
    std::fflush(stderr);
    if (!text.empty()) line_open_ = text.back() != '\n';
  }
  // A message ends without a line end; on a terminal one follows it, so that the prompt does not
  // stand glued to it, and so it does when asked (a nightly run whose standard error is appended
  // to a log). Elsewhere the bytes stay as they are.
  void end_line(bool always) {
    if (line_open_ && (always || err_terminal_)) err("\n");
  }

 private:
  static void put(std::string_view text, std::FILE* stream, bool terminal) {
    if (terminal) {
      const std::string shown = shown_on_terminal(text);
      std::fwrite(shown.data(), 1, shown.size(), stream);
    } else {
      std::fwrite(text.data(), 1, text.size(), stream);
    }
  }
  bool out_terminal_ = isatty(STDOUT_FILENO) == 1;
  bool err_terminal_ = isatty(STDERR_FILENO) == 1;
  bool line_open_ = false;
};

// The processors this process may run on (taskset and cpusets included), all of them: the
// threads share one table, and on 15 cores each shape of log scanned faster with 15 threads
// than with 8 (20 M lines in date order 105 against 151 ms, 3 M names 949 against 1011 ms).
unsigned scan_threads() {
  cpu_set_t set;
  unsigned cores = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

// A run stopped by a signal leaves no temporary file and no bulletin half written in place, then
// dies of that signal as it would have.
void stop_on_signal(int signal) {
  quon::TemporaryFiles::remove_all();
  std::raise(signal);  // the default action, restored as the handler was entered
}

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = stop_on_signal;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  for (const int signal :
       {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF})
    sigaction(signal, &action, nullptr);
}

constexpr const char* kVersion = "quon 1.0.0\n";
constexpr const char* kUsage =
    "Usage: quon [OPTION]...\n"
    "\n"
    "Makes a top downloads bulletin for a BBS. Run it in the directory that holds its settings\n"
    "file QUON.CFG (and, if you want them, the exclusion lists NAME.LST and FILE.LST). QUON.CFG\n"
    "names the download log, the bulletin to write, the ANSI template, two date limits and the\n"
    "layout, one a line.\n"
    "\n"
    "  -n, --check, --dry-run [NAME]...\n"
    "                       the run up to the bulletin, writing nothing, then a report that\n"
    "                       explains the counts (and the lines of each NAME)\n"
    "  -C, --directory=DIR  run in DIR, as if started there\n"
    "      --utf8=FILE      write the bulletin in UTF-8 to FILE too, for SSH and telnet\n"
    "                       clients that show UTF-8 (escape sequences kept)\n"
    "      --text=FILE      write the screen the bulletin draws as plain ASCII to FILE too\n"
    "      --html=FILE      write the screen the bulletin draws as a web page to FILE too\n"
    "                       (the bulletin and these files are put in place together)\n"
    "      --title=TEXT     the web page's title (the bulletin's file name without it)\n"
    "      --wide-counts    show a count of 99 or more in the blanks before its token\n"
    "                       (as many as its digits need) instead of +99\n"
    "      --rotated        read the log's rotated files too (LOG.1, LOG.2.gz, LOG-20261201.gz),\n"
    "                       oldest first, then the log, as one log\n"
    "      --preview        the run up to the bulletin, writing nothing, then the bulletin\n"
    "                       in UTF-8 on standard output, as a caller's terminal draws it\n"
    "  -q, --quiet          print no banner, no progress lines and no notes (warnings and\n"
    "                       failures still go to standard error)\n"
    "      --strict         stop before the bulletin is written when the run would warn,\n"
    "                       keeping the last bulletin (for the nightly event); odd lines\n"
    "                       that all lie before the windows are warned of, not stopped for\n"
    "  -h, --help           print this help and exit\n"
    "  -V, --version        print the version and exit\n"
    "\n"
    "Options may come in any order; a word that is not an option is ignored, except after\n"
    "--check, where it is a file name.\n"
    "\n"
    "Exit status: 0 when the bulletin was written; 255, with the reason on standard error,\n"
    "when it was not (the last bulletin is then left as it was); 2 for an option it does not\n"
    "know, with nothing touched.\n"
    "\n"
    "See man quon for the whole story.\n";

// The help or the version on standard output; a text that cannot be written is a failure.
int print(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 255;
}

}  // namespace

// Everything comes from QUON.CFG in the current directory (or the one -C names); the options
// only say how the run speaks and when it stops.
int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const quon::Invocation invocation = quon::parse_arguments(args);
  switch (invocation.action) {
    case quon::Invocation::Action::help:
      return print(kUsage);
    case quon::Invocation::Action::version:
      return print(kVersion);
    case quon::Invocation::Action::usage_error:
      std::fputs(invocation.error.c_str(), stderr);
      return 2;
    case quon::Invocation::Action::run:
      break;
  }
    // A reader that went away, or a file-size limit, is a failed write, not a silent death.
#if defined(__GLIBC__)
  // The scan threads share one arena: an arena of its own reserves 64 MiB of address space for
  // each thread, which an address-space limit counts (15 threads failed where one thread
  // succeeded), and the scan allocates too seldom to gain from them.
  mallopt(M_ARENA_MAX, 1);
#endif
  // A board with many rotated files opens a batch of them at once, beside its other files.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  catch_stop_signals();
  StdConsole console;
  quon::RunWorld world{console, quon::local_today, scan_threads()};
  world.options = invocation;
  const int status = quon::run_reported(world);
  // --quiet and --strict are the nightly event's: its log gets one message a line.
  console.end_line(invocation.quiet || invocation.strict);
  return status;
}
