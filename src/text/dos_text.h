#pragma once
// DOS text, the one way every file is read and written: on reading a CR is dropped and the byte
// after it taken as it is, and the first other 1A ends the file (line_reader.h); on writing each
// LF goes out as CR LF.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "text/byte_source.h"
#include "text/line_reader.h"

namespace quon {

// A text file opened for reading through a LineReader.
class DosReader {
 public:
  DosReader() = default;
  ~DosReader();
  DosReader(const DosReader&) = delete;
  DosReader& operator=(const DosReader&) = delete;

  // Opens path for reading, the one way a run opens a file to read: the links on the way are
  // followed only where their owner may be trusted (links.h), and the end is opened without
  // following a link put there meanwhile, and without waiting (a FIFO). False when it does not
  // open or names a directory (error() says why), or a link on the way is not followed
  // (refused_link() and refusal() say which and why).
  bool open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  int error() const { return open_error_; }
  const std::string& refusal() const { return refusal_; }
  const std::string& refused_link() const { return refused_link_; }
  // What was opened, as it was when it opened.
  const struct stat& opened() const { return opened_; }
  // Ends the run for a file that did not open, with message: a refused link's cause, or the
  // system's error.
  [[noreturn]] void fail_to_open(const std::string& path, const std::string& message) const;
  LineReader& lines() { return *lines_; }
  // The open file's descriptor (-1 when none is open).
  int fd() const { return fd_; }
  // Its raw bytes, for a reader of its own (the log scan reads ranges of it at once).
  ByteSource& source() { return *source_; }
  void close();

 private:
  int fd_ = -1;
  int open_error_ = 0;
  std::string refusal_;
  std::string refused_link_;
  struct stat opened_ {};
  std::optional<FdSource> source_;
  std::optional<LineReader> lines_;
};

// A text file written with each LF sent as CR LF. Every failure is remembered; finish() reports
// whether everything written, flushed and closed made it.
class DosWriter {
 public:
  DosWriter() = default;
  ~DosWriter();
  DosWriter(const DosWriter&) = delete;
  DosWriter& operator=(const DosWriter&) = delete;

  // Writes over an open descriptor, which the writer then owns.
  void adopt(int fd);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void write(std::string_view text);
  // Bytes that are already what the file is to hold, sent as they are.
  void write_bytes(std::string_view bytes);
  // Writes out what is buffered; false (and error() set) when a write failed.
  bool flush();
  // Flushes and closes; true when every byte reached the file.
  bool finish();
  // Closes without caring about the outcome (the file is being thrown away).
  void abandon();
  int error() const { return error_; }  // errno of the first failure, else 0

 private:
  void fail(int error);

  int fd_ = -1;
  std::string buf_;
  bool failed_ = false;
  int error_ = 0;
};

// The DOS form of a text: each LF becomes CR LF.
std::string to_dos_text(std::string_view text);

}  // namespace quon
