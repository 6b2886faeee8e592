// The web page in a real browser: headless Chromium loads the page of the example bulletin from
// its file, and its text and its picture are what the bulletin shows. Without a Chromium (on
// PATH, or named by QUON_CHROMIUM) the test says how to have one, and skips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if QUON_HAVE_ZLIB
#include "png.h"
#endif
#include "support.h"

namespace quon {
namespace {

using test::Board;
using test::read_file;

std::string find_chromium() {
  if (const char* named = std::getenv("QUON_CHROMIUM"); named != nullptr && *named != 0)
    return named;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t from = 0; from <= dirs.size();) {
    const std::size_t colon = std::min(dirs.find(':', from), dirs.size());
    const std::string dir = dirs.substr(from, colon - from);
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    from = colon + 1;
  }
  return {};
}

// Runs argv with its standard output in out, and kills it after two minutes; its status.
int run_browser(const std::vector<std::string>& argv, const std::string& out,
                const std::string& home) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    if (fd < 0 || null < 0) _exit(126);
    dup2(null, 0);
    dup2(fd, 1);
    dup2(null, 2);
    setenv("HOME", home.c_str(), 1);
    setpgid(0, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Chromium on a page file: its DOM as it was loaded, or a screenshot.
struct Browser {
  std::string binary;
  std::string home;
  std::vector<std::string> argv(const std::string& profile) const {
    std::vector<std::string> a = {binary,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--hide-scrollbars",
                                  "--user-data-dir=" + profile};
    // As root it will not start without this; an ordinary user keeps the sandbox.
    if (geteuid() == 0) a.push_back("--no-sandbox");
    return a;
  }
  std::string dom(const std::string& page, const std::string& work) const {
    std::vector<std::string> a = argv(work + "/profile-dom");
    a.push_back("--dump-dom");
    a.push_back("file://" + page);
    EXPECT_EQ(run_browser(a, work + "/dom.html", home), 0);
    return read_file(work + "/dom.html");
  }
#if QUON_HAVE_ZLIB
  test::Picture shot(const std::string& page, const std::string& work, const char* name) const {
    const std::string png = work + "/" + name;
    std::vector<std::string> a = argv(work + "/profile-" + name);
    a.push_back("--window-size=1200,900");
    a.push_back("--screenshot=" + png);
    a.push_back("file://" + page);
    EXPECT_EQ(run_browser(a, work + "/shot.out", home), 0);
    return test::read_png(read_file(png));
  }
#endif
};

// The text of a page's <pre>: its tags taken out, its entities back to their characters.
std::string text_of(const std::string& dom) {
  const std::size_t from = dom.find("<pre>");
  const std::size_t to = dom.find("</pre>");
  if (from == std::string::npos || to == std::string::npos) return {};
  std::string text;
  bool in_tag = false;
  for (std::size_t k = from + 5; k < to; ++k) {
    const char c = dom[k];
    if (c == '<') in_tag = true;
    if (!in_tag) text.push_back(c);
    if (c == '>') in_tag = false;
  }
  for (const auto& [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
      text.replace(at, std::string_view(entity).size(), c);
  }
  return text;
}

#if QUON_HAVE_ZLIB
// The width of what the page draws over its body's grey: the screen, glyphs and background.
std::uint32_t drawn_width(const test::Picture& p) {
  std::uint32_t widest = 0;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    std::uint32_t first = p.width, last = 0;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      if (p.at(x, y) != 0x202020) {
        first = std::min(first, x);
        last = x;
      }
    }
    if (first < p.width) widest = std::max(widest, last - first + 1);
  }
  return widest;
}
#endif

TEST(Page, AChromiumShowsTheBulletin) {
  const std::string chromium = find_chromium();
  if (chromium.empty())
    GTEST_SKIP() << "no Chromium on PATH (apt-get install chromium, or name one in "
                    "QUON_CHROMIUM): the page is not tried in a browser";
  Board b("Y");
  b.art(read_file(std::string(QUON_SOURCE_DIR) + "/example/standard/TOPDL.ANS"));
  b.log(test::Downloads{{0, "A.ZIP"}, {0, "A.ZIP"}, {1, "BIGGER-NAME.ZIP"}, {20, "C.TXT"}});
  b.settings();
  test::RunOptions options;
  options.args = {"--html", "page.html"};
  ASSERT_EQ(b.run(options).status, 0);
  const std::string work = b.dir.path();
  const Browser browser{chromium, work};

  // The text holds the ranked names and counts where the bulletin has them.
  const std::string text = text_of(browser.dom(work + "/page.html", work));
  ASSERT_FALSE(text.empty()) << "Chromium gave no page";
  EXPECT_NE(text.find(" 1.  02 A.ZIP"), std::string::npos) << text;
  EXPECT_NE(text.find(" 2.  01 BIGGER-NAME~"), std::string::npos) << text;
  EXPECT_NE(text.find(" 3.  01 C.TXT"), std::string::npos) << text;
  EXPECT_NE(text.find("T O P   D O W N L O A D S"), std::string::npos) << text;
  EXPECT_NE(text.find("╔═══"), std::string::npos);

#if QUON_HAVE_ZLIB
  // The screen is 80 columns of the page's font: a page of the same style whose one line is 40
  // characters gives the width of 40 (a glyph's edge adds a pixel, whatever the line's length).
  const std::string page = read_file(work + "/page.html");
  const std::size_t pre = page.find("<pre>") + 5;
  test::write_file(work + "/ruler.html",
                   page.substr(0, pre) + std::string(40, 'X') + "\n</pre>\n</body>\n</html>\n");
  const test::Picture ruler = browser.shot(work + "/ruler.html", work, "ruler.png");
  const test::Picture shot = browser.shot(work + "/page.html", work, "page.png");
  ASSERT_GT(ruler.width, 0u);
  ASSERT_GT(shot.width, 0u);
  const double forty = drawn_width(ruler);
  ASSERT_GT(forty, 40 * 4.0);
  EXPECT_NEAR(drawn_width(shot), 2 * forty, 2.0);
#else
  GTEST_SKIP() << "the screenshot is read with zlib: apt-get install zlib1g-dev, then build again";
#endif
}

}  // namespace
}  // namespace quon
