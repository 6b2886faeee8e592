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

// One file of the log, open.
struct LogFile {
  std::string path;
  DosReader reader;
  std::unique_ptr<GzipSource> gzip;  // a path that ends in .gz: what it holds
  // The bytes as the scan reads them.
  ByteSource& source() { return gzip ? *gzip : reader.source(); }
  // Why a read of a .gz file failed, where its data broke; empty otherwise.
  std::string damage() const { return gzip ? gzip->damage() : std::string(); }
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
  ListFacts name_facts;  // the lists' lines, for a report
  ListFacts file_facts;
  NameList names;
  FileList files;
  SettingsBlock settings;

 private:
  DirectoryLock lock_;
};

}  // namespace quon
