#include "capture.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "director/director.h"
#include "director/sync_counter.h"
#include "platform/gfx/gl_device.h"
#include "platform/gfx/replay.h"
#include "platform/gfx/software_device.h"
#include "platform/shell/frame_policy.h"
#include "platform/shell/messages.h"

namespace {

using Stream = std::vector<gfx::Call>;

// The frames between recording and consumption: a queue of a few frames per
// thread lets the rasterizing threads run ahead while the encoder is slow
// and the encoder catch up from the backlog while the drawing is, instead of
// each stage in turn waiting for the other (and for the one slow frame in
// order while the rest are done). Frames differ widely in cost, a scene's
// worth at a time.
constexpr int kQueueFramesPerThread = 8;
// Below this many frames beyond one per thread the threads wait on the
// encoder's order more than they draw.
constexpr int kQueueFramesSpare = 2;

bool drawsAnything(const Stream& calls) {
  for (const gfx::Call& call : calls) {
    switch (call.kind) {
      case gfx::Call::Kind::DrawPrimitive:
      case gfx::Call::Kind::DrawPrimitiveVB:
      case gfx::Call::Kind::DrawIndexedPrimitiveVB:
      case gfx::Call::Kind::Clear:
        return true;
      default:
        break;
    }
  }
  return false;
}

// Whether a frame's picture depends on the picture before it: a draw that
// blends with the colour target, or tests against the depth buffer, before
// the frame has cleared it. `start` holds the state at the frame's start;
// a state it does not name has the device's default (depth test on,
// blending off).
bool readsPreviousFrame(const Stream& start, const Stream& calls) {
  bool blend = false;
  bool depthTest = true;
  const auto apply = [&](const gfx::Call& call) {
    if (call.kind != gfx::Call::Kind::SetRenderState) return;
    const auto state = static_cast<gfx::RenderState>(call.a);
    if (state == gfx::RenderState::AlphaBlendEnable) blend = call.b != 0;
    if (state == gfx::RenderState::ZEnable) depthTest = call.b != 0;
  };
  for (const gfx::Call& call : start) apply(call);
  bool targetCleared = false;
  bool depthCleared = false;
  for (const gfx::Call& call : calls) {
    switch (call.kind) {
      case gfx::Call::Kind::SetRenderState:
        apply(call);
        break;
      case gfx::Call::Kind::Clear:
        targetCleared = targetCleared || (call.a & gfx::ClearFlags::Target) != 0;
        depthCleared = depthCleared || (call.a & gfx::ClearFlags::Depth) != 0;
        break;
      case gfx::Call::Kind::DrawPrimitive:
      case gfx::Call::Kind::DrawPrimitiveVB:
      case gfx::Call::Kind::DrawIndexedPrimitiveVB:
        if ((blend && !targetCleared) || (depthTest && !depthCleared)) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

std::mutex& glLifetime() {
  static std::mutex mutex;
  return mutex;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The CPU time of the calling thread, in seconds.
double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds since the last lap, added to `total`.
class Lap {
 public:
  void to(double& total) {
    const double t = now();
    total += t - last_;
    last_ = t;
  }

 private:
  double last_ = now();
};

// The frames that continue a job's frame, in order, for the thread that
// drew it; open until the director has a frame that does not continue it.
struct Chain {
  std::deque<std::pair<int64_t, std::shared_ptr<const Stream>>> frames;  // frame, its calls
  bool open = true;
};

struct Job {
  int64_t frame;
  std::shared_ptr<const Stream> stream;  // self-contained
  std::shared_ptr<Chain> chain;
};

struct Pipeline {
  std::mutex mutex;
  // Each waiter its own: the rasterizing threads for jobs, the consumer for
  // the next frame, the director for room.
  std::condition_variable jobsChanged;
  std::condition_variable readyChanged;
  std::condition_variable roomChanged;
  std::condition_variable chainChanged;
  std::deque<Job> jobs;
  std::map<int64_t, std::unique_ptr<PreparedFrame>> ready;
  std::map<int64_t, std::string> errors;  // prepare failures
  size_t pushed = 0;
  int inFlight = 0;
  bool producing = true;
  bool failed = false;
  CaptureTimes times;  // the workers' and the consumer's, added under the lock
};

}  // namespace

FrameStreams::Frame FrameStreams::add(Stream start, Stream calls) {
  Frame frame;
  frame.continues = !chain_.empty() && (!drawsAnything(calls) || readsPreviousFrame(start, calls));
  if (frame.continues) {
    // Its state follows from the chain before it.
    frame.calls = std::make_shared<const Stream>(std::move(calls));
    chain_.push_back(frame.calls);
    return frame;
  }
  start.insert(start.end(), std::make_move_iterator(calls.begin()),
               std::make_move_iterator(calls.end()));
  frame.calls = std::make_shared<const Stream>(std::move(start));
  chain_.assign(1, frame.calls);
  return frame;
}

std::shared_ptr<const FrameStreams::Stream> FrameStreams::stream() {
  if (chain_.size() > 1) {
    Stream whole;
    size_t size = 0;
    for (const auto& piece : chain_) size += piece->size();
    whole.reserve(size);
    for (const auto& piece : chain_) whole.insert(whole.end(), piece->begin(), piece->end());
    chain_.assign(1, std::make_shared<const Stream>(std::move(whole)));
  }
  return chain_.empty() ? nullptr : chain_.front();
}

StreamDrawer::StreamDrawer(std::unique_ptr<gfx::Context> context, int supersample)
    : context_(std::move(context)),
      software_(dynamic_cast<gfx::SoftwareContext*>(context_.get())),
      replayer_(*context_),
      supersample_(supersample) {}

StreamDrawer::~StreamDrawer() {
  if (software_) return;
  std::lock_guard lock(glLifetime());
  context_.reset();
}

const gfx::Image& StreamDrawer::draw(const std::vector<gfx::Call>& stream) {
  // Every frame starts from what a fresh context holds.
  context_->clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
  replayer_.play(stream);
  return picture();
}

const gfx::Image& StreamDrawer::drawOver(const std::vector<gfx::Call>& calls) {
  replayer_.play(calls);
  return picture();
}

const gfx::Image& StreamDrawer::picture() {
  const gfx::Image* drawn = nullptr;
  if (software_) {
    software_->flush();
    drawn = &software_->frame().colour;
  } else {
    readBack_ = context_->readBack();
    drawn = &readBack_;
  }
  if (supersample_ <= 1) return *drawn;
  averagePixels(*drawn, supersample_, averaged_);
  return averaged_;
}

std::unique_ptr<gfx::Context> makeCaptureContext(CaptureDevice device, const FrameLayout& layout,
                                                 std::string* error) {
  if (device == CaptureDevice::Gl) {
    std::lock_guard lock(glLifetime());
    std::string why;
    std::unique_ptr<gfx::Context> context =
        gfx::createGlHeadlessContext(layout.drawWidth(), layout.drawHeight(), 0, &why);
    if (!context && error) *error = "no OpenGL device: " + why;
    return context;
  }
  // One thread per context: the frames, not the bands, run in parallel.
  return std::make_unique<gfx::SoftwareContext>(layout.drawWidth(), layout.drawHeight(), 1);
}

FrameLayout fitPicture(int width, int height, int supersample) {
  FrameLayout layout;
  layout.width = width;
  layout.height = height;
  layout.supersample = supersample;
  // 4:3 at the full height when the frame is wider than 4:3, else at the
  // full width; sides even, so that the picture covers whole chroma pairs.
  if (int64_t{width} * 3 >= int64_t{height} * 4) {
    layout.pictureHeight = height & ~1;
    layout.pictureWidth = static_cast<int>(int64_t{layout.pictureHeight} * 4 / 3) & ~1;
  } else {
    layout.pictureWidth = width & ~1;
    layout.pictureHeight = static_cast<int>(int64_t{layout.pictureWidth} * 3 / 4) & ~1;
  }
  layout.pictureX = ((width - layout.pictureWidth) / 2) & ~1;
  layout.pictureY = ((height - layout.pictureHeight) / 2) & ~1;
  return layout;
}

void averagePixels(const gfx::Image& drawn, int factor, gfx::Image& out) {
  out.width = drawn.width / factor;
  out.height = drawn.height / factor;
  out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  const uint32_t count = static_cast<uint32_t>(factor * factor);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      uint32_t r = count / 2, g = count / 2, b = count / 2;
      for (int sy = 0; sy < factor; ++sy) {
        const uint32_t* row = drawn.pixels.data() +
                              static_cast<size_t>(y * factor + sy) * drawn.width +
                              static_cast<size_t>(x) * factor;
        for (int sx = 0; sx < factor; ++sx) {
          r += (row[sx] >> 16) & 0xFF;
          g += (row[sx] >> 8) & 0xFF;
          b += row[sx] & 0xFF;
        }
      }
      out.pixels[static_cast<size_t>(y) * out.width + x] =
          (r / count) << 16 | (g / count) << 8 | (b / count);
    }
  }
}

gfx::Image composeFrame(const gfx::Image& picture, const FrameLayout& layout) {
  if (layout.width == picture.width && layout.height == picture.height) return picture;
  gfx::Image frame;
  frame.width = layout.width;
  frame.height = layout.height;
  frame.pixels.assign(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height), 0);
  for (int y = 0; y < picture.height; ++y) {
    std::copy_n(picture.pixels.data() + static_cast<size_t>(y) * picture.width, picture.width,
                frame.pixels.data() + static_cast<size_t>(y + layout.pictureY) * frame.width +
                    layout.pictureX);
  }
  return frame;
}

int64_t defaultMemoryBudget(const FrameLayout& layout) {
  const int64_t pixels = int64_t{layout.width} * layout.height;
  return std::clamp<int64_t>(pixels * 300, int64_t{720} << 20, int64_t{2560} << 20);
}

CapturePlan capturePlan(const CaptureOptions& options) {
  CapturePlan plan;
  int threads = options.threads;
  // OpenGL contexts rasterize on threads of their own (llvmpipe) or on a GPU.
  if (threads <= 0 && options.device == CaptureDevice::Gl) threads = 4;
  if (threads <= 0) threads = shell::usableCores();
  const FrameLayout& l = options.layout;
  plan.budget = options.memoryBudget > 0 ? options.memoryBudget : defaultMemoryBudget(l);
  plan.encoderBytes = options.encoderBytes;
  plan.frameBytes = options.preparedFrameBytes > 0
                        ? options.preparedFrameBytes
                        : std::max<int64_t>(1, int64_t{l.width} * l.height * 3 / 2);
  // Colour and depth of each context, and the averaged picture.
  const int64_t perContext =
      int64_t{l.drawWidth()} * l.drawHeight() * 8 + int64_t{l.pictureWidth} * l.pictureHeight * 4;
  const int64_t left = std::max<int64_t>(0, plan.budget - plan.encoderBytes);
  // The contexts take at most four fifths of what the encoder leaves (the
  // drawing is worth more than a long queue); each thread also needs a
  // frame or more in the queue.
  const int64_t fit = std::max<int64_t>(1, left * 4 / 5 / (perContext + plan.frameBytes));
  plan.threads = static_cast<int>(std::min<int64_t>(threads, fit));
  plan.threadsBy = plan.threads < threads ? "the memory budget"
                   : options.threads > 0  ? "--threads"
                                          : "the cores";
  plan.contextBytes = perContext * plan.threads;
  if (options.queueFrames > 0) {
    plan.queueFrames = options.queueFrames;
    plan.queueBy = "the caller";
    return plan;
  }
  const int64_t most = int64_t{plan.threads} * kQueueFramesPerThread;
  const int64_t least = int64_t{plan.threads} + kQueueFramesSpare;
  const int64_t room = std::max<int64_t>(0, left - plan.contextBytes) / plan.frameBytes;
  plan.queueFrames = static_cast<int>(std::clamp(room, least, most));
  plan.queueBy = room >= most    ? "8 frames a thread"
                 : room <= least ? "the least the threads need (over the budget)"
                                 : "the memory budget";
  return plan;
}

int captureThreads(const CaptureOptions& options) {
  return capturePlan(options).threads;
}

int captureQueueFrames(const CaptureOptions& options) {
  return capturePlan(options).queueFrames;
}

CaptureResult capture(const Timeline& timeline, const std::vector<int64_t>& frames,
                      CaptureSink& sink, const CaptureOptions& options) {
  CaptureResult result;
  if (frames.empty()) return result;
  const int threads = captureThreads(options);
  const int queueFrames = captureQueueFrames(options);
  const FrameLayout layout = options.layout;
  Pipeline p;

  const auto fail = [&p](int64_t frame, std::string why) {
    std::lock_guard lock(p.mutex);
    if (!p.failed) p.errors[frame] = std::move(why);
    p.failed = true;
    p.jobsChanged.notify_all();
    p.readyChanged.notify_all();
    p.roomChanged.notify_all();
    p.chainChanged.notify_all();
  };

  std::vector<std::thread> workers;
  for (int worker = 0; worker < threads; ++worker) {
    workers.emplace_back([&, worker] {
      const double cpuStart = threadCpu();
      CaptureTimes mine;
      // A thread without a context still takes its share of the jobs (and
      // drops them), so that the stages after it never wait for nothing.
      std::string contextError;
      std::unique_ptr<gfx::Context> context =
          makeCaptureContext(options.device, layout, &contextError);
      if (!context) fail(-1, contextError);
      std::optional<StreamDrawer> drawer;
      if (context) drawer.emplace(std::move(context), layout.supersample);
      Lap lap;
      for (;;) {
        Job job;
        {
          std::unique_lock lock(p.mutex);
          p.jobsChanged.wait(lock, [&] { return !p.jobs.empty() || !p.producing; });
          lap.to(mine.workerWait);
          if (p.jobs.empty()) {
            p.times.workerWait += mine.workerWait;
            p.times.draw += mine.draw;
            p.times.prepare += mine.prepare;
            p.times.workerCpu += threadCpu() - cpuStart;
            return;
          }
          job = std::move(p.jobs.front());
          p.jobs.pop_front();
        }
        // The job's frame, then the frames that continue it, in order.
        int64_t frame = job.frame;
        std::shared_ptr<const Stream> calls = std::move(job.stream);
        bool over = false;
        for (;;) {
          std::unique_ptr<PreparedFrame> prepared;
          std::string why;
          bool skip = false;
          {
            std::lock_guard lock(p.mutex);
            skip = p.failed || !drawer;
          }
          if (!skip) {
            const gfx::Image* picture = over ? &drawer->drawOver(*calls) : &drawer->draw(*calls);
            calls.reset();
            lap.to(mine.draw);
            prepared = sink.prepare(worker, frame, *picture, &why);
            lap.to(mine.prepare);
            if (!prepared) fail(frame, why.empty() ? "out of memory" : why);
          }
          std::unique_lock lock(p.mutex);
          p.ready[frame] = std::move(prepared);
          p.readyChanged.notify_one();
          Chain& chain = *job.chain;
          p.chainChanged.wait(lock, [&] {
            return !chain.frames.empty() || !chain.open || !p.producing || p.failed;
          });
          lap.to(mine.workerWait);
          if (chain.frames.empty()) break;
          frame = chain.frames.front().first;
          calls = std::move(chain.frames.front().second);
          chain.frames.pop_front();
          over = true;
        }
      }
    });
  }

  double end = 0;  // when the consumer finished
  std::thread consumer([&] {
    const double cpuStart = threadCpu();
    CaptureTimes mine;
    Lap lap;
    const auto leave = [&] {
      std::lock_guard lock(p.mutex);
      p.times.consume = mine.consume;
      p.times.consumeWait = mine.consumeWait;
      p.times.consumeCpu = threadCpu() - cpuStart;
      end = now();
    };
    for (size_t i = 0; i < frames.size(); ++i) {
      std::unique_ptr<PreparedFrame> prepared;
      {
        std::unique_lock lock(p.mutex);
        p.readyChanged.wait(
            lock, [&] { return p.ready.count(frames[i]) != 0 || (!p.producing && i >= p.pushed); });
        lap.to(mine.consumeWait);
        if (p.ready.count(frames[i]) == 0) {
          lock.unlock();
          leave();
          return;
        }
        prepared = std::move(p.ready[frames[i]]);
        p.ready.erase(frames[i]);
        --p.inFlight;
        p.roomChanged.notify_one();
        if (p.failed) continue;  // drain, so that the director never waits for nothing
      }
      std::string why;
      const bool consumed = sink.consume(frames[i], std::move(prepared), &why);
      lap.to(mine.consume);
      if (!consumed) {
        fail(frames[i], why);
        continue;
      }
      ++result.consumed;
      if (options.progress) options.progress(result.consumed);
    }
    leave();
  });

  // The director, frame after frame, on this thread.
  gfx::RecordingDevice& recorder = static_cast<gfx::RecordingDevice&>(gfx::device());
  recorder.clearLog();
  resetDirector();
  shell::clearMessages();
  FrameStreams streams;
  std::shared_ptr<Chain> chain;  // the last frame handed on, while it may be continued
  const auto closeChain = [&] {
    if (!chain) return;
    std::lock_guard lock(p.mutex);
    chain->open = false;
    chain.reset();
    p.chainChanged.notify_all();
  };
  const double start = now();
  const double directCpuStart = threadCpu();
  Lap lap;
  size_t next = 0;
  for (int64_t frame = 0; next < frames.size(); ++frame) {
    if (options.stop && options.stop->load(std::memory_order_relaxed)) {
      result.stopped = true;
      break;
    }
    {
      std::lock_guard lock(p.mutex);
      if (p.failed) break;
    }
    Stream start = recorder.stateCalls();
    SyncCounter.store(timeline.counterAt(frame), std::memory_order_relaxed);
    directFrame(timeline.frameTimeAt(frame));
    // The director asks to quit at 61; the capture ends by its frame list.
    shell::Message message;
    while (shell::peekMessage(message, true)) {
    }
    Stream calls = recorder.takeLog();
    if (options.recorded) options.recorded(frame, calls);
    FrameStreams::Frame work = streams.add(std::move(start), std::move(calls));
    const bool wanted = frames[next] == frame;
    if (!wanted) {
      closeChain();
      lap.to(result.times.direct);
      continue;
    }
    ++next;
    const bool continued = work.continues && chain;
    if (!continued) {
      closeChain();
      if (work.continues) work.calls = streams.stream();  // the chain from its start
    }
    lap.to(result.times.direct);
    std::unique_lock lock(p.mutex);
    p.roomChanged.wait(lock, [&] { return p.inFlight < queueFrames || p.failed; });
    lap.to(result.times.directWait);
    if (p.failed) break;
    if (continued) {
      chain->frames.emplace_back(frame, std::move(work.calls));
      p.chainChanged.notify_all();
    } else {
      chain = std::make_shared<Chain>();
      p.jobs.push_back({frame, std::move(work.calls), chain});
      p.jobsChanged.notify_one();
    }
    ++p.inFlight;
    ++p.pushed;
  }
  {
    std::lock_guard lock(p.mutex);
    p.producing = false;
    if (chain) chain->open = false;
    p.jobsChanged.notify_all();
    p.readyChanged.notify_all();
    p.chainChanged.notify_all();
  }
  const double directCpu = threadCpu() - directCpuStart;
  for (std::thread& worker : workers) worker.join();
  consumer.join();
  {
    CaptureTimes& t = result.times;
    const double direct = t.direct, directWait = t.directWait;
    t = p.times;
    t.direct = direct;
    t.directWait = directWait;
    t.directCpu = directCpu;
    t.wall = std::max(end, start) - start;
  }
  if (p.failed) {
    result.failed = true;
    result.error = p.errors.empty() ? "capture failed" : p.errors.begin()->second;
  }
  return result;
}
