/*
 * Writes a file under a temporary name in its target's folder and puts it in place with a rename.
 * OutputFile holds the folder open from open to the end, and its later steps name files relative
 * to that descriptor. The order is open, then write and writeAt, then commit; discard, which the
 * destructor also runs, undoes whatever was not committed. Named temporaries also stand in a
 * process-wide slot table, shared by all OutputFiles, so that a signal handler can unlink them
 * without touching the objects.
 */
#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

std::string errnoText(int code) {
  return std::strerror(code);
}

// The target's folder and its name in it.
void splitTarget(const std::string& target, std::string& dir, std::string& name) {
  const fs::path path(target);
  dir = path.parent_path().empty() ? "." : path.parent_path().string();
  name = path.filename().string();
}

// Whether this process holds capability `cap` (CAP_FOWNER: it may replace
// other users' files in a sticky folder; CAP_DAC_READ_SEARCH: it may name an
// unnamed file by its descriptor alone, linkat with AT_EMPTY_PATH).
bool hasCapability(unsigned cap) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[2] = {};
  // This version of the call fills two 32-bit words, hence the array of two. CAP_FOWNER is 3, so
  // it is bit 3 of word 0. A failed call counts as not holding the capability.
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

// Eight characters from [0-9a-z], from the kernel's random source.
std::string randomPart() {
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[8] = {};
  size_t got = 0;
  // getrandom may give fewer bytes than asked or be interrupted, so the loop goes on until all
  // eight are there. After an error the remaining bytes stay 0 and become '0': the part is eight
  // characters long in every case, as removeStale's parsing needs.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += kAlphabet[b % 36];
  return out;
}

size_t nameMaxOf(int dirFd) {
  const long max = fpathconf(dirFd, _PC_NAME_MAX);
  // fpathconf gives -1 both for an error and for no limit; 255 serves for either.
  return max > 0 ? static_cast<size_t>(max) : 255;
}

// The open temporary files' paths, for removeTemporariesNow. A slot is
// free (0), being filled (1) or holds a path (2).
struct Slot {
  std::atomic<int> state{0};
  char path[4096];
};
constexpr int kSlots = 512;
Slot slots[kSlots];

// Claims the first free slot by swapping 0 for 1, so two threads cannot fill the same one. State 2
// is stored only after the path is complete, so the handler never sees half a path. Returns -1
// when the path is too long or the table is full; the file is then written as usual, without a
// slot.
int takeSlot(const std::string& path) {
  if (path.size() >= sizeof slots[0].path) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(2);
    return i;
  }
  return -1;
}

// Sets the caller's index to -1, so that a second release cannot free a slot another file has
// taken since.
void releaseSlot(int& slot) {
  if (slot >= 0) slots[slot].state.store(0);
  slot = -1;
}

// Removes the temporary files for `name` that earlier runs of this user
// left in the folder when they died.
void removeStale(int dirFd, const std::string& name, size_t nameMax) {
  // Opened anew because fdopendir takes the descriptor over and closedir closes it, while the
  // caller goes on using dirFd.
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string found = entry->d_name;
    // The length test also keeps the subtraction below from wrapping around.
    if (found.size() < 16 || found[0] != '.' || !found.ends_with(".part")) continue;
    // ".<cut name>.<pid>.<random>.part"
    const size_t randomDot = found.size() - 5 - 9;
    if (found[randomDot] != '.') continue;
    const size_t pidDot = found.rfind('.', randomDot - 1);
    if (pidDot == std::string::npos || pidDot + 1 >= randomDot) continue;
    const std::string pidText = found.substr(pidDot + 1, randomDot - pidDot - 1);
    // At most nine digits, so the number fits a pid_t and stol cannot throw.
    if (pidText.size() > 9 || pidText.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const auto pid = static_cast<pid_t>(std::stol(pidText));
    const std::string random = found.substr(randomDot + 1, 8);
    // Building the name again from its parts and comparing is what ties the file to this target:
    // another target's name, or a process id with leading zeros, does not come out the same.
    if (pid <= 0 || pid == getpid() || temporaryNameFor(name, pid, random, nameMax) != found) {
      continue;
    }
    struct stat st {};
    if (fstatat(dirFd, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to ask
    unlinkat(dirFd, found.c_str(), 0);
  }
  closedir(dir);
}

}  // namespace

std::string temporaryNameFor(const std::string& name, pid_t pid, const std::string& random,
                             size_t nameMax) {
  const std::string tail = "." + std::to_string(pid) + "." + random + ".part";
  // With a process id of 123 the tail is 18 characters, so a limit of 255 leaves 255 - 18 - 1 =
  // 236 for the target's name, the 1 being the leading dot.
  const size_t room = nameMax > tail.size() + 1 ? nameMax - tail.size() - 1 : 0;
  return "." + name.substr(0, room) + tail;
}

std::optional<std::string> checkOutputTarget(const std::string& target) {
  std::string dir, name;
  splitTarget(target, dir, name);
  struct stat dirStat {};
  if (stat(dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) {
    return target + ": no such directory " + dir;
  }
  // Creating or renaming an entry needs both write and search permission on the folder. AT_EACCESS
  // asks for the effective user, the one the later opens are judged by.
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return target + ": cannot write in " + dir + " (" + errnoText(errno) + ")";
  }
  struct stat st {};
  // lstat, so that a symbolic link is seen itself and not the file it leads to. A target that does
  // not exist yet is fine.
  if (lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return target + ": " + errnoText(errno);
  }
  if (S_ISLNK(st.st_mode)) return target + ": a symbolic link; name the file itself";
  if (!S_ISREG(st.st_mode)) return target + ": not a regular file";
  if ((dirStat.st_mode & S_ISVTX) != 0 && st.st_uid != geteuid() && dirStat.st_uid != geteuid() &&
      !hasCapability(CAP_FOWNER)) {
    return target + ": cannot replace another user's file in the sticky folder " + dir;
  }
  return std::nullopt;
}

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::fail(const std::string& why, std::string* error) const {
  if (error) *error = target_ + ": " + why;
  return false;
}

bool OutputFile::open(const std::string& target, std::string* error, bool unnamed) {
  // An object may be opened again: a file still uncommitted from before is removed first.
  discard();
  target_ = target;
  splitTarget(target, dir_, name_);
  dirFd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return fail("cannot write in " + dir_ + ": " + errnoText(errno), error);
  const size_t nameMax = nameMaxOf(dirFd_);
  removeStale(dirFd_, name_, nameMax);
  if (unnamed) {
    fd_ = openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    // Only where it can be named at the end (nameUnnamed): through /proc,
    // else with the privilege AT_EMPTY_PATH needs.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (fd_ >= 0 && (faccessat(AT_FDCWD, self.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0 ||
                     hasCapability(CAP_DAC_READ_SEARCH))) {
      return true;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Only a name already taken is worth another try with a new random part; other errors would come
  // back the same.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string temporary = temporaryNameFor(name_, getpid(), randomPart(), nameMax);
    fd_ =
        openat(dirFd_, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporaryName_ = temporary;
      slot_ = takeSlot(dir_ + "/" + temporaryName_);
      return true;
    }
    if (errno != EEXIST) break;
  }
  // Saved first, since the closes in forget may change errno.
  const int code = errno;
  forget();
  return fail("cannot write: " + errnoText(code), error);
}

bool OutputFile::write(const void* data, size_t size, std::string* error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The system may take only part of the bytes, so the rest is offered again. A write of 0 bytes
  // sets no errno and is reported as a full disk.
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write: " + errnoText(n < 0 ? errno : ENOSPC), error);
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::writeAt(const void* data, size_t size, uint64_t offset, std::string* error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // pwrite leaves the descriptor's own position alone, so a later write still continues where
    // the last one ended.
    const ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write: " + errnoText(n < 0 ? errno : ENOSPC), error);
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Gives the unnamed file a name in the folder.
bool OutputFile::nameUnnamed(std::string* error) {
  const size_t nameMax = nameMaxOf(dirFd_);
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string temporary = temporaryNameFor(name_, getpid(), randomPart(), nameMax);
    // AT_EMPTY_PATH needs a privilege; /proc's link to the descriptor does not.
    int linked = linkat(fd_, "", dirFd_, temporary.c_str(), AT_EMPTY_PATH);
    if (linked != 0 && errno != EEXIST) {
      // AT_SYMLINK_FOLLOW makes the link to the open file itself, not to the entry in /proc.
      linked = linkat(AT_FDCWD, self.c_str(), dirFd_, temporary.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (linked == 0) {
      temporaryName_ = temporary;
      slot_ = takeSlot(dir_ + "/" + temporaryName_);
      return true;
    }
    if (errno != EEXIST) break;
  }
  return fail("cannot name the finished file in " + dir_ + ": " + errnoText(errno), error);
}

bool OutputFile::commit(std::string* error) {
  if (fd_ < 0) return fail("not open", error);
  // The data is flushed before the rename, so a write error that shows only now leaves the old
  // target untouched. EINVAL means that this kind of file cannot be synced, and is let pass.
  if (fdatasync(fd_) != 0 && errno != EINVAL) {
    const int code = errno;
    discard();
    return fail("cannot write: " + errnoText(code), error);
  }
  struct stat mine {};
  // Device and inode are taken while the descriptor is open, to recognize the file by its name
  // after the close.
  fstat(fd_, &mine);
  if (temporaryName_.empty() && !nameUnnamed(error)) {
    discard();
    return false;
  }
  if (::close(fd_) != 0) {
    const int code = errno;
    // Cleared before discard, which would otherwise close the same number again, perhaps by then
    // another thread's file.
    fd_ = -1;
    discard();
    return fail("cannot write: " + errnoText(code), error);
  }
  fd_ = -1;
  const std::string kept = "; the finished file is kept as " + temporaryPath();
  struct stat named {};
  if (fstatat(dirFd_, temporaryName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != mine.st_dev || named.st_ino != mine.st_ino) {
    // Someone else's file now has the name: leave it alone.
    const std::string why = "the temporary file " + temporaryPath() + " was replaced";
    // With the name cleared, neither discard nor the destructor will unlink the file. The two
    // failures below do the same to keep the finished file.
    temporaryName_.clear();
    forget();
    return fail(why, error);
  }
  struct stat st {};
  if (fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    const std::string why = "became a symbolic link; not replacing it" + kept;
    temporaryName_.clear();
    forget();
    return fail(why, error);
  }
  // Within one folder the rename replaces the target in one step, so a reader finds either the old
  // file or the new one.
  if (renameat(dirFd_, temporaryName_.c_str(), dirFd_, name_.c_str()) != 0) {
    const std::string why = "cannot replace it (" + errnoText(errno) + ")" + kept;
    temporaryName_.clear();
    forget();
    return fail(why, error);
  }
  temporaryName_.clear();
  forget();
  return true;
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // The unlink comes before forget, which closes the folder's descriptor and frees the slot. An
  // unnamed file needs no unlink: it goes with its last descriptor.
  if (!temporaryName_.empty() && dirFd_ >= 0) unlinkat(dirFd_, temporaryName_.c_str(), 0);
  temporaryName_.clear();
  forget();
}

// Lets go of the slot and both descriptors but removes nothing, so commit can use it for files
// that stay.
void OutputFile::forget() {
  releaseSlot(slot_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
}

std::string OutputFile::temporaryPath() const {
  return temporaryName_.empty() ? std::string() : dir_ + "/" + temporaryName_;
}

void removeTemporariesNow() {
  for (Slot& slot : slots) {
    // Uses just an atomic load and unlink, both allowed in a signal handler. Slots still being
    // filled are passed over.
    if (slot.state.load() == 2) unlink(slot.path);
  }
}
