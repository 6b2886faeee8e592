#pragma once
// The board loaded: the fixed files found and open, the directory's lock taken, the lists and
// the settings read (their warnings given), and the log open. What the scan and the bulletin
// need of it stays open for the rest of the run.

#include <memory>
#include <string>
#include <vector>

#include "exclude/exclude.h"
#include "run/board_files.h"
#include "run/check_report.h"
#include "run/run_console.h"
#include "run/settings.h"
#include "text/dos_text.h"
#include "text/gzip_source.h"

namespace quon {

struct RunWorld;

// One file of the log. The log of QUON.CFG is open from the board's loading on; a rotated file
// is opened when the scan or the check reaches it (a board may keep thousands of them) and closed
// after, and it must then be the file that was listed under its name.
class LogFile {
 public:
  std::string path;
  bool rotated = false;
  std::string log_path;  // of a rotated file: the log it belongs to
  DosReader reader;
  // The file as it was opened when the set was listed.
  dev_t device = 0;
  ino_t inode = 0;

  // Opens a rotated file again where it is closed: the file that was listed, under its name or,
  // renamed by a rotation since, under another of the log's rotated names; the run ends where it
  // went.
  void open();
  // Closes a rotated file (the log stays open).
  void close();
  // The bytes as the scan reads them: a path that ends in .gz, what it holds.
  ByteSource& source() { return gzip_ ? *gzip_ : reader.source(); }
  bool compressed() const { return gzip_ != nullptr; }
  // Why a read of a .gz file failed, where its data broke; empty otherwise.
  std::string damage() const { return gzip_ ? gzip_->damage() : std::string(); }
  // Takes what reader opened as the file.
  void opened();

 private:
  std::unique_ptr<GzipSource> gzip_;
};

class Board {
 public:
  // Loads the board of the current directory; a file that does not open or read ends the run.
  Board(RunWorld& world, RunConsole& console);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  std::string name_path;
  std::string file_path;
  std::string settings_path;
  DosReader name_list_file;
  DosReader file_list_file;
  DosReader settings_file;
  // The log: with --rotated its rotated files before it, oldest first; the log of QUON.CFG last.
  std::vector<std::unique_ptr<LogFile>> logs;
  // At most this many rotated files are open at once.
  static constexpr std::size_t kOpenAtOnce = 64;
  ListFacts name_facts;  // the lists' lines, for a report
  ListFacts file_facts;
  NameList names;
  FileList files;
  SettingsBlock settings;

 private:
  DirectoryLock lock_;
};

}  // namespace quon
