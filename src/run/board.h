#pragma once
// The board loaded: the fixed files found and open, the directory's lock taken, the lists and
// the settings read (their warnings given), and the log open. What the scan and the bulletin
// need of it stays open for the rest of the run.

#include <memory>
#include <string>

#include "exclude/exclude.h"
#include "run/board_files.h"
#include "run/check_report.h"
#include "run/run_console.h"
#include "run/settings.h"
#include "text/dos_text.h"
#include "text/gzip_source.h"

namespace quon {

struct RunWorld;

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
  DosReader log;
  ListFacts name_facts;  // the lists' lines, for a report
  ListFacts file_facts;
  NameList names;
  FileList files;
  SettingsBlock settings;

  // The log's bytes as the scan reads them: the file's own, or what a .gz file holds.
  ByteSource& log_source() { return gzip_ ? *gzip_ : log.source(); }
  bool log_compressed() const { return gzip_ != nullptr; }
  // Why a read of a .gz log failed, where its data broke; empty otherwise.
  std::string log_damage() const { return gzip_ ? gzip_->damage() : std::string(); }

 private:
  DirectoryLock lock_;
  std::unique_ptr<GzipSource> gzip_;
};

}  // namespace quon
