#include "platform/audio/module_player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <libopenmpt/libopenmpt.hpp>

namespace audio {

namespace {

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// The decoder writes warnings to the log it is given; nothing may be printed.
// A stream without a buffer drops everything; it must outlive every module,
// so it is never destroyed.
std::ostream& silentLog() {
  static std::ostream* log = new std::ostream(nullptr);
  return *log;
}

}  // namespace

std::unique_ptr<ModulePlayer> ModulePlayer::fromFile(const std::string& path, std::string* error) {
  // Not blocking on open: a pipe with no writer must not hold start-up up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    setError(error, path + ": cannot be opened (" + std::strerror(errno) + ")");
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    setError(error, path + (S_ISDIR(st.st_mode) ? ": a directory, not a regular file"
                                                : ": not a regular file"));
    return nullptr;
  }
  if (st.st_size > kMaxModuleBytes) {
    ::close(fd);
    setError(error, path + ": too large for a module (" + std::to_string(st.st_size) +
                        " bytes, at most " + std::to_string(kMaxModuleBytes) + ")");
    return nullptr;
  }
  // A file that grows while it is read is cut at the size it had.
  std::vector<char> data(static_cast<size_t>(st.st_size));
  size_t got = 0;
  int readErrno = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readErrno = errno;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != data.size()) {
    setError(error, path + ": cannot be read (" +
                        (readErrno ? std::strerror(readErrno) : "shorter than its size") + ")");
    return nullptr;
  }
  std::string why;
  auto player = fromMemory(data.data(), data.size(), &why);
  if (!player) setError(error, path + ": " + why);
  return player;
}

std::unique_ptr<ModulePlayer> ModulePlayer::fromMemory(const void* data, size_t size,
                                                       std::string* error) {
  if (size == 0) {
    setError(error, "empty file, not a module");
    return nullptr;
  }
  try {
    auto module = std::make_unique<openmpt::module>(data, size, silentLog());
    // Play once: at the end the decoder renders nothing more (no fade-out, no
    // jump back to the first order, which would look like a row start).
    module->set_repeat_count(0);
    module->ctl_set_text("play.at_end", "stop");
    // -1 is the decoder's recommended ramping: on, with its default lengths.
    module->set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, -1);
    return std::unique_ptr<ModulePlayer>(new ModulePlayer(std::move(module)));
  } catch (const std::exception& e) {
    setError(error, std::string("not a module the decoder reads (") + e.what() + ")");
  } catch (...) {
    setError(error, "not a module the decoder reads");
  }
  return nullptr;
}

ModulePlayer::ModulePlayer(std::unique_ptr<openmpt::module> module) : module_(std::move(module)) {}

ModulePlayer::~ModulePlayer() = default;

uint32_t ModulePlayer::addSync(int order, int row, bool oneTime) {
  uint32_t handle = nextHandle_++;
  syncs_.push_back({handle, order, row, oneTime, false});
  return handle;
}

void ModulePlayer::setGain(float gain) {
  gain_ = gain;
}

void ModulePlayer::setDither(bool on) {
  // 0: none; 1: the decoder's default noise shaping.
  module_->ctl_set_integer("dither", on ? 1 : 0);
}

int64_t ModulePlayer::tickLength() const {
  int32_t tempo = module_->get_current_tempo();
  if (tempo <= 0) return 0;
  return int64_t{kSampleRate} * 5 / (int64_t{tempo} * 2);
}

size_t ModulePlayer::decode(int16_t* out, size_t frames) {
  size_t got = module_->read_interleaved_stereo(kSampleRate, frames, out);
  if (got < frames) {
    ended_ = true;
    std::fill(out + got * kChannels, out + frames * kChannels, int16_t{0});
  }
  if (gain_ != 1.0f) {
    for (size_t i = 0; i < got * kChannels; ++i) {
      float v = static_cast<float>(out[i]) * gain_;
      out[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
  }
  return got;
}

void ModulePlayer::rowStarted(uint64_t sample, std::vector<SyncFiring>& fired) {
  for (Sync& s : syncs_) {
    if (s.order != order_ || s.row != row_) continue;
    if (s.oneTime && s.fired) continue;
    s.fired = true;
    fired.push_back({sample, s.handle, order_, row_});
  }
}

void ModulePlayer::render(int16_t* out, size_t frames, std::vector<SyncFiring>& fired) {
  while (frames > 0) {
    if (ended_) {
      std::fill(out, out + frames * kChannels, int16_t{0});
      position_ += frames;
      return;
    }
    // A known phase at a tick boundary: the next sample alone starts a tick.
    // Otherwise render the rest of the tick (or one sample while the phase
    // is being found again).
    bool tickStart = phaseKnown_ && tickLeft_ == 0;
    size_t step =
        (tickStart || !phaseKnown_)
            ? 1
            : static_cast<size_t>(std::min<int64_t>(tickLeft_, static_cast<int64_t>(frames)));
    size_t got = decode(out, step);
    if (ended_) length_ = position_ + got;
    if (got == 0) continue;  // ended: silence on the next pass

    int order = module_->get_current_order();
    int row = module_->get_current_row();
    bool moved = order != order_ || row != row_;
    if (moved) {
      order_ = order;
      row_ = row;
      if (step == 1) {
        rowStarted(position_, fired);
      } else {
        // The tick length was not what the player predicted: the row began
        // somewhere in this piece. Report it late rather than never, and
        // find the phase again.
        ++inexact_;
        rowStarted(position_ + got - 1, fired);
        phaseKnown_ = false;
      }
    }
    if (step == 1 && (tickStart || moved)) {
      // This sample began a tick; the tempo read now is that tick's.
      int64_t length = tickLength();
      phaseKnown_ = length > 0;
      tickLeft_ = length - 1;
    } else if (phaseKnown_) {
      tickLeft_ -= static_cast<int64_t>(got);
    }
    out += got * kChannels;
    frames -= got;
    position_ += got;
  }
}

}  // namespace audio
