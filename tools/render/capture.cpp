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
#include "lap.h"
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

// One capture's stages, each a function run on its own thread, and what
// they share (under `mutex_`): the director (the calling thread) records
// frames into `jobs_` or the open chain, the rasterizing workers draw them
// into `ready_`, and the consumer hands `ready_` to the sink in frame order.
class Pipeline {
 public:
  Pipeline(const Timeline& timeline, const std::vector<int64_t>& frames, CaptureSink& sink,
           const CaptureOptions& options)
      : timeline_(timeline),
        frames_(frames),
        sink_(sink),
        options_(options),
        queueFrames_(captureQueueFrames(options)) {}

  // Rasterizing thread `worker`: jobs (each a chain of frames) until the
  // director is done and the jobs are.
  void rasterize(int worker);
  // The consumer's thread: the frames asked for, in order, into the sink.
  void consume();
  // The calling thread: the director frame after frame until the last frame
  // asked for is handed on (or a stop, or a failure); then the queue ends.
  void direct();
  // Once every thread has returned.
  CaptureResult result();

 private:
  struct WorkerClock {
    double cpuStart = threadCpu();
    CaptureTimes times;
    Lap lap;
  };
  void fail(int64_t frame, std::string why);
  std::optional<Job> takeJob(WorkerClock& clock);  // none: no more will come
  void drawChain(int worker, Job job, StreamDrawer* drawer, WorkerClock& clock);
  std::unique_ptr<PreparedFrame> drawFrame(int worker, int64_t frame,
                                           std::shared_ptr<const Stream> calls, bool over,
                                           StreamDrawer* drawer, WorkerClock& clock);
  // Hands a wanted frame to the workers once there is room; false when the
  // capture failed meanwhile.
  bool handOn(int64_t frame, FrameStreams::Frame work, bool continued, Lap& lap);
  void closeChain();
  void endQueue();

  const Timeline& timeline_;
  const std::vector<int64_t>& frames_;
  CaptureSink& sink_;
  const CaptureOptions& options_;
  const int queueFrames_;

  std::mutex mutex_;
  // Each waiter its own: the rasterizing threads for jobs, the consumer for
  // the next frame, the director for room.
  std::condition_variable jobsChanged_;
  std::condition_variable readyChanged_;
  std::condition_variable roomChanged_;
  std::condition_variable chainChanged_;
  std::deque<Job> jobs_;
  std::map<int64_t, std::unique_ptr<PreparedFrame>> ready_;
  std::map<int64_t, std::string> errors_;  // prepare failures
  size_t pushed_ = 0;
  int inFlight_ = 0;
  bool producing_ = true;
  bool failed_ = false;
  CaptureTimes times_;  // the workers' and the consumer's, added under the lock

  // The director's own (its thread only).
  std::shared_ptr<Chain> chain_;  // the last frame handed on, while it may be continued
  CaptureTimes directTimes_;
  bool stopped_ = false;
  double start_ = now();
  // The consumer's own, read after it has joined.
  int64_t consumed_ = 0;
  double end_ = 0;    // when the consumer finished
  double first_ = 0;  // when it had the first frame
};

void Pipeline::fail(int64_t frame, std::string why) {
  std::lock_guard lock(mutex_);
  if (!failed_) errors_[frame] = std::move(why);
  failed_ = true;
  jobsChanged_.notify_all();
  readyChanged_.notify_all();
  roomChanged_.notify_all();
  chainChanged_.notify_all();
}

void Pipeline::rasterize(int worker) {
  WorkerClock clock;
  // A thread without a context still takes its share of the jobs (and
  // drops them), so that the stages after it never wait for nothing.
  std::string contextError;
  std::unique_ptr<gfx::Context> context =
      makeCaptureContext(options_.device, options_.layout, &contextError);
  if (!context) fail(-1, contextError);
  std::optional<StreamDrawer> drawer;
  if (context) drawer.emplace(std::move(context), options_.layout.supersample);
  clock.lap = Lap();
  while (std::optional<Job> job = takeJob(clock)) {
    drawChain(worker, std::move(*job), drawer ? &*drawer : nullptr, clock);
  }
  std::lock_guard lock(mutex_);
  times_.workerWait += clock.times.workerWait;
  times_.draw += clock.times.draw;
  times_.prepare += clock.times.prepare;
  times_.workerCpu += threadCpu() - clock.cpuStart;
}

std::optional<Job> Pipeline::takeJob(WorkerClock& clock) {
  std::unique_lock lock(mutex_);
  jobsChanged_.wait(lock, [&] { return !jobs_.empty() || !producing_; });
  clock.lap.to(clock.times.workerWait);
  if (jobs_.empty()) return std::nullopt;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

// The job's frame, then the frames that continue it, in order.
void Pipeline::drawChain(int worker, Job job, StreamDrawer* drawer, WorkerClock& clock) {
  int64_t frame = job.frame;
  std::shared_ptr<const Stream> calls = std::move(job.stream);
  for (bool over = false;; over = true) {
    std::unique_ptr<PreparedFrame> prepared =
        drawFrame(worker, frame, std::move(calls), over, drawer, clock);
    std::unique_lock lock(mutex_);
    ready_[frame] = std::move(prepared);
    readyChanged_.notify_one();
    Chain& chain = *job.chain;
    chainChanged_.wait(
        lock, [&] { return !chain.frames.empty() || !chain.open || !producing_ || failed_; });
    clock.lap.to(clock.times.workerWait);
    if (chain.frames.empty()) return;
    frame = chain.frames.front().first;
    calls = std::move(chain.frames.front().second);
    chain.frames.pop_front();
  }
}

// Null once the capture has failed (the frame is only passed on, so that
// the consumer never waits for it).
std::unique_ptr<PreparedFrame> Pipeline::drawFrame(int worker, int64_t frame,
                                                   std::shared_ptr<const Stream> calls, bool over,
                                                   StreamDrawer* drawer, WorkerClock& clock) {
  {
    std::lock_guard lock(mutex_);
    if (failed_ || !drawer) return nullptr;
  }
  const gfx::Image& picture = over ? drawer->drawOver(*calls) : drawer->draw(*calls);
  calls.reset();
  clock.lap.to(clock.times.draw);
  std::string why;
  std::unique_ptr<PreparedFrame> prepared = sink_.prepare(worker, frame, picture, &why);
  clock.lap.to(clock.times.prepare);
  if (!prepared) fail(frame, why.empty() ? "out of memory" : why);
  return prepared;
}

void Pipeline::consume() {
  const double cpuStart = threadCpu();
  CaptureTimes mine;
  Lap lap;
  for (size_t i = 0; i < frames_.size(); ++i) {
    const int64_t frame = frames_[i];
    std::unique_ptr<PreparedFrame> prepared;
    {
      std::unique_lock lock(mutex_);
      readyChanged_.wait(lock,
                         [&] { return ready_.count(frame) != 0 || (!producing_ && i >= pushed_); });
      lap.to(mine.consumeWait);
      if (ready_.count(frame) == 0) break;  // the director stopped before it
      if (i == 0) first_ = now();
      prepared = std::move(ready_[frame]);
      ready_.erase(frame);
      --inFlight_;
      roomChanged_.notify_one();
      if (failed_) continue;  // drain, so that the director never waits for nothing
    }
    std::string why;
    const bool consumed = sink_.consume(frame, std::move(prepared), &why);
    lap.to(mine.consume);
    if (!consumed) {
      fail(frame, why);
      continue;
    }
    ++consumed_;
    if (options_.progress) options_.progress(consumed_);
  }
  std::lock_guard lock(mutex_);
  times_.consume = mine.consume;
  times_.consumeWait = mine.consumeWait;
  times_.consumeCpu = threadCpu() - cpuStart;
  end_ = now();
}

void Pipeline::direct() {
  gfx::RecordingDevice& recorder = static_cast<gfx::RecordingDevice&>(gfx::device());
  recorder.clearLog();
  resetDirector();
  shell::clearMessages();
  FrameStreams streams;
  start_ = now();
  const double cpuStart = threadCpu();
  Lap lap;
  size_t next = 0;
  for (int64_t frame = 0; next < frames_.size(); ++frame) {
    if (options_.stop && options_.stop->load(std::memory_order_relaxed)) {
      stopped_ = true;
      break;
    }
    {
      std::lock_guard lock(mutex_);
      if (failed_) break;
    }
    Stream start = recorder.stateCalls();
    SyncCounter.store(timeline_.counterAt(frame), std::memory_order_relaxed);
    directFrame(timeline_.frameTimeAt(frame));
    // The director asks to quit at 61; the capture ends by its frame list.
    shell::Message message;
    while (shell::peekMessage(message, true)) {
    }
    Stream calls = recorder.takeLog();
    if (options_.recorded) options_.recorded(frame, calls);
    FrameStreams::Frame work = streams.add(std::move(start), std::move(calls));
    if (frames_[next] != frame) {
      closeChain();
      lap.to(directTimes_.direct);
      continue;
    }
    ++next;
    const bool continued = work.continues && chain_;
    if (!continued) {
      closeChain();
      if (work.continues) work.calls = streams.stream();  // the chain from its start
    }
    lap.to(directTimes_.direct);
    if (!handOn(frame, std::move(work), continued, lap)) break;
  }
  directTimes_.directCpu = threadCpu() - cpuStart;
  endQueue();
}

bool Pipeline::handOn(int64_t frame, FrameStreams::Frame work, bool continued, Lap& lap) {
  std::unique_lock lock(mutex_);
  roomChanged_.wait(lock, [&] { return inFlight_ < queueFrames_ || failed_; });
  lap.to(directTimes_.directWait);
  if (failed_) return false;
  if (continued) {
    chain_->frames.emplace_back(frame, std::move(work.calls));
    chainChanged_.notify_all();
  } else {
    chain_ = std::make_shared<Chain>();
    jobs_.push_back({frame, std::move(work.calls), chain_});
    jobsChanged_.notify_one();
  }
  ++inFlight_;
  ++pushed_;
  return true;
}

void Pipeline::closeChain() {
  if (!chain_) return;
  std::lock_guard lock(mutex_);
  chain_->open = false;
  chain_.reset();
  chainChanged_.notify_all();
}

void Pipeline::endQueue() {
  std::lock_guard lock(mutex_);
  producing_ = false;
  if (chain_) chain_->open = false;
  jobsChanged_.notify_all();
  readyChanged_.notify_all();
  chainChanged_.notify_all();
}

CaptureResult Pipeline::result() {
  CaptureResult result;
  result.consumed = consumed_;
  result.stopped = stopped_;
  result.times = times_;
  result.times.direct = directTimes_.direct;
  result.times.directWait = directTimes_.directWait;
  result.times.directCpu = directTimes_.directCpu;
  result.times.wall = std::max(end_, start_) - start_;
  result.times.firstFrame = std::max(first_, start_) - start_;
  if (failed_) {
    result.failed = true;
    result.error = errors_.empty() ? "capture failed" : errors_.begin()->second;
  }
  return result;
}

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
  return std::clamp<int64_t>(pixels * 330, int64_t{800} << 20, int64_t{2560} << 20);
}

int64_t contextBytes(const FrameLayout& layout) {
  // Colour and depth at the drawing size, and a picture's worth beside them:
  // the averaged picture when supersampled, else the replayer's and the
  // rasterizer's own buffers, which a capture's peak shows to be about as
  // much (15 to 30 MB a context at 1080p, 12 of them colour and depth).
  return int64_t{layout.drawWidth()} * layout.drawHeight() * 8 +
         int64_t{layout.pictureWidth} * layout.pictureHeight * 4;
}

int64_t leastDrawingBytes(const CaptureOptions& options) {
  CaptureOptions o = options;
  o.encoderBytes = 0;
  o.memoryBudget = int64_t{1} << 62;  // whatever the threads want
  o.queueFrames = 0;
  const CapturePlan plan = capturePlan(o);
  return plan.contextBytes + (int64_t{plan.threads} + kQueueFramesSpare) * plan.frameBytes;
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
  const int64_t perContext = contextBytes(l);
  const int64_t left = std::max<int64_t>(0, plan.budget - plan.encoderBytes);
  // The contexts first (the drawing is worth more than a long queue), each
  // with its frame in the queue and a few spare, then the queue with the
  // rest.
  const int64_t fit = std::max<int64_t>(
      1, (left - kQueueFramesSpare * plan.frameBytes) / (perContext + plan.frameBytes));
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
  plan.queueBy = room >= most   ? "8 frames a thread"
                 : room < least ? "the least the threads need (over the budget)"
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
  if (frames.empty()) return {};
  Pipeline pipeline(timeline, frames, sink, options);
  std::vector<std::thread> workers;
  for (int worker = 0; worker < captureThreads(options); ++worker) {
    workers.emplace_back([&pipeline, worker] { pipeline.rasterize(worker); });
  }
  std::thread consumer([&pipeline] { pipeline.consume(); });
  pipeline.direct();
  for (std::thread& worker : workers) worker.join();
  consumer.join();
  return pipeline.result();
}
