#pragma once
// The bulletin file. A regular file (or one not there yet) is written to a new file beside it and
// renamed over it only once it is complete, keeping its permission bits (and its owner and group
// where the run may set them), so a failed run leaves the last good bulletin as it was. A chain
// of symbolic links is followed to its end: the file there, or the name where none is yet, is the
// bulletin, and the links stay. A link is followed only when it belongs to the run's user, to
// root or to the owner of its directory: a link that another user planted is refused, wherever
// it stands on the way. Where no file can be made beside it, or the file has more than one
// name (a rename would leave the others on the old bulletin), it is written in place: its old bytes
// are kept, and it is cut only once the new bytes are all ready, to be put back should the write
// fail. A device or a FIFO is written in place as it comes. The bulletin is never a file the run
// has open to read, nor "$$temp" of the current directory.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/dos_text.h"

namespace quon {

// The names of the temporary files the run has made and must remove on any way out, a signal
// included, and the old bytes of a file being written in place, to be put back. remove_all()
// only unlinks names prepared beforehand and writes bytes kept beforehand, so a signal handler
// may call it.
class TemporaryFiles {
 public:
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kLongest = 4096;

  // Notes path; false when it is too long or every slot is taken (the caller then makes none).
  static bool add(std::string_view path);
  // The file was renamed into place or removed: forget it.
  static void forget(std::string_view path);
  // The file open at fd is being written in place; its old bytes are data[0, size), which
  // must stay alive until forget_restore().
  static void keep_for_restore(int fd, const char* data, std::size_t size);
  static void forget_restore();
  // Puts the old bytes back (the file is cut to them); async-signal-safe.
  static void restore_now();
  // Puts old bytes back and unlinks every file still noted; async-signal-safe.
  static void remove_all();
};

namespace detail {
// Removes the temporary files that killed runs left in directory ("" or ending in "/").
void remove_stale_temporaries(const std::string& directory);
// A new temporary file in directory ("" or ending in "/"), its name in name; -1 when none can be
// made.
int create_temporary_in(const std::string& directory, std::string& name);
}  // namespace detail

// A file the run reads, known by what is open (its device and inode), whatever its name.
struct OpenInput {
  dev_t device = 0;
  ino_t inode = 0;
  std::string what;  // as a refusal names it: "the download log"
};
// The identity of the file open at fd; false when fd tells none.
bool add_open_input(std::vector<OpenInput>& inputs, int fd, std::string what);
// The input that the file at path (not followed if a link) is; nullptr when none.
const OpenInput* input_at(const std::vector<OpenInput>& inputs, const std::string& path);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // What create() makes: the file, or nothing (a dry run: the same links followed, refusals and
  // opens of the file there, which writes nothing; a directory must take a new file; writes
  // then go nowhere and commit() puts nothing in place).
  enum class Make { file, nothing };
  // False when the file cannot be created or opened for writing (error() says why), or when it
  // is one of inputs or "$$temp" (refusal() says which).
  bool create(const std::string& path, const std::vector<OpenInput>& inputs,
              Make make = Make::file);
  // Why a regular file is written in place; empty when it is not.
  const std::string& in_place_reason() const { return in_place_reason_; }
  void write(std::string_view text);
  // Closes the file and puts it in place; false when any write, the close or the rename failed
  // (the new file is then removed, or the old bytes put back).
  bool commit();
  int error() const { return error_; }
  const std::string& refusal() const { return refusal_; }
  // Why the file did not open, where the system's error does not say it; empty otherwise.
  const std::string& reason() const { return reason_; }
  // A link on the way that was not followed (refusal() says whose it is); empty when none.
  const std::string& refused_link() const { return refused_path_; }

 private:
  bool refuse(const std::string& what);
  bool refuse_first_pass();
  bool open_in_place(int fd, bool existed, const char* reason);
  bool commit_in_place();
  void discard();

  std::string target_;     // the file the bulletin becomes
  std::string temp_path_;  // empty when written in place
  const std::vector<OpenInput>* inputs_ = nullptr;
  DosWriter writer_;
  int error_ = 0;
  std::string refusal_;
  std::string refused_path_;
  std::string reason_;
  std::string in_place_reason_;
  bool dry_ = false;               // made nothing: writes go nowhere
  bool created_in_place_ = false;  // a file that did not exist, made in place
  int kept_fd_ = -1;               // a file written in place over old bytes
  std::string old_;                // its old bytes
  std::string pending_;            // its new bytes, written at commit
};

}  // namespace quon
