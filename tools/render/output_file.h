// The capture's output files: written under a temporary name in the
// target's own folder and renamed onto the target last, so that a file at
// the target's name is always either the old one or a finished new one.
//
// checkOutputTarget, before any work: the folder exists and takes files,
// and the target, if there, is a regular file (not a symbolic link, not a
// directory) that this process may replace (a sticky folder lets only the
// file's owner, the folder's owner or a privileged process replace it).
//
// OutputFile::open creates the temporary file exclusively and never through
// a link: an unnamed file in the folder (O_TMPFILE) where the filesystem
// has them, named only when it is finished; else a new name with a random
// part (".<target>.<pid>.<random>.part", the target's part cut so that the
// whole fits wherever the target's name fits), made with O_EXCL and
// O_NOFOLLOW. Its mode is what a new file gets (0666 less the umask).
// Writes go through the descriptor. `commit` names the file when it is
// unnamed, checks that the name is still this file and that the target is
// not a symbolic link, and renames it onto the target. When that last step
// fails the finished file is kept under its temporary name and the error
// says where. A file not committed is removed (by `discard` or the
// destructor).
//
// A second stop signal ends the program at once: removeTemporariesNow
// (async-signal-safe) removes the named temporary files of every OutputFile
// still open. Files of earlier runs that died (same user, same target, a
// process id no longer running) are removed when a file for the same target
// is opened; those of other users are never touched.
//
// Every call that can fail returns false with one line, naming the target,
// in `error`. An OutputFile is used by one thread at a time; several may be
// open at once on different threads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// One line saying why `target` cannot be written or replaced, or nothing.
std::optional<std::string> checkOutputTarget(const std::string& target);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // `unnamed`: may use an unnamed file (false: always a named one, for tests).
  bool open(const std::string& target, std::string* error, bool unnamed = true);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // All of `size` bytes, at the end of what was written.
  bool write(const void* data, size_t size, std::string* error);
  // All of `size` bytes at `offset` (a header rewritten at the end).
  bool writeAt(const void* data, size_t size, uint64_t offset, std::string* error);
  bool commit(std::string* error);
  void discard();

  const std::string& target() const { return target_; }
  // The temporary file's path; empty while it has no name.
  std::string temporaryPath() const;

 private:
  bool fail(const std::string& why, std::string* error) const;
  bool nameUnnamed(std::string* error);
  void forget();
  std::string target_;
  std::string dir_;   // the target's folder
  std::string name_;  // the target's name in it
  std::string temporaryName_;
  int dirFd_ = -1;
  int fd_ = -1;
  int slot_ = -1;  // in the table removeTemporariesNow reads
};

// For a signal handler: unlinks every named temporary file still open.
void removeTemporariesNow();

// The temporary name for `target`'s name in a folder whose names may be
// `nameMax` bytes long, for process `pid` with `random` (8 characters).
std::string temporaryNameFor(const std::string& name, pid_t pid, const std::string& random,
                             size_t nameMax);
