#pragma once
// The files of the board directory: the fixed names in any case, and the directory's lock.

#include <string>

#include "text/dos_text.h"
#include "vocabulary/vocabulary.h"

namespace quon {

struct RunWorld;

// The fixed names QUON.CFG, NAME.LST and FILE.LST have no case on a DOS board: when name does not
// exist as it is written, the one file here whose name differs from it only in case stands for it
// (with a note). More than one such file ends the run with message; none gives name itself.
std::string fixed_name(const std::string& name, Console& console, const char* message);

// The lock a run holds on its directory from the settings on: a second run in the same directory
// waits for the first (with a note) at most world.lock_wait. It is the directory's own lock, so it
// holds whatever happens to the settings file's name (an editor that saves by rename); where the
// directory cannot be opened, the open settings file is locked instead.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  // The note of a wait goes to console.
  void take(const DosReader& settings_file, RunWorld& world, Console& console);

 private:
  int directory_ = -1;
};

}  // namespace quon
