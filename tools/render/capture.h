// Capture: the presentation drawn frame after frame without a clock, each
// frame rasterized in parallel with others and handed on in order.
//
// `capture` runs the director on the calling thread from frame 0 to the last
// frame asked for, with the counter the timeline gives each frame, on the
// recording context startHeadless installed. Every frame asked for that
// does not continue the one before (below) becomes one self-contained draw
// stream: the device state at its start (RecordingDevice::stateCalls) and
// its calls. Rasterizing threads, each with a software context of its own,
// take the streams in order, several frames at once: clear the frame,
// replay the stream (and draw the frames that continue it), average the
// supersampled pixels, and hand the picture to the sink's `prepare` (on that
// thread: colour conversion, PNG encoding). The sink's `consume` then takes
// the prepared frames in frame order on one more thread (the encoder, the
// summary lines). At most `queueFrames` frames are between recording and
// consumption, so memory stays flat whatever the length.
//
// A frame's picture may depend on the one before it, as it does live:
// - a frame that draws nothing (no draw, no clear) shows what the frame
//   before showed (the last frame, at counter 61, is one);
// - a frame that blends onto the colour target, or tests against the depth
//   buffer, before clearing it (the first tunnel frame adds onto the last
//   picture of the spinning mesh; a whole scene may draw each frame over
//   the one before) continues from the frame before's picture.
// Every other frame draws over the whole target (its pictures do not depend
// on what the context held, which the tests check frame by frame). Such a
// frame starts a chain; the frames that continue it are drawn in order on
// the thread that drew its first, each by its own calls on the context as
// the frame before left it, exactly as the presentation draws them. (Each
// replayed from the chain's start instead would cost the whole chain again
// for every frame: seconds per frame in a scene that never clears.) A
// chain's first frame, or one whose frame before was not asked for, is
// drawn from its self-contained stream: the chain from its start.
//
// Every rasterizing thread count gives the same pictures, bit for bit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/recording_device.h"
#include "platform/gfx/replay.h"
#include "platform/gfx/software_device.h"
#include "timeline.h"

// Where the 4:3 picture lies in the output frame.
struct FrameLayout {
  int width = 640;  // the output frame
  int height = 480;
  int pictureX = 0;
  int pictureY = 0;
  int pictureWidth = 640;
  int pictureHeight = 480;
  int supersample = 1;  // the picture is drawn at supersample times its size
  int drawWidth() const { return pictureWidth * supersample; }
  int drawHeight() const { return pictureHeight * supersample; }
};

// The largest 4:3 picture with even sides in a width x height frame, centred
// at even offsets (1440 x 1080 at x 240 in 1920 x 1080).
FrameLayout fitPicture(int width, int height, int supersample = 1);

// Averages factor x factor pixels of `drawn` into each of `out`
// (drawn.width / factor by drawn.height / factor), each channel rounded to
// nearest.
void averagePixels(const gfx::Image& drawn, int factor, gfx::Image& out);

// The black frame with `picture` at its place.
gfx::Image composeFrame(const gfx::Image& picture, const FrameLayout& layout);

// The frames' streams, frame after frame: `add` takes the state calls at
// a frame's start and the frame's calls, and says whether the frame
// continues the picture of the frame before (by the rules above). `stream`
// is the last frame's self-contained stream: what draws its picture on a
// cleared context (the chain from its first frame's start).
class FrameStreams {
 public:
  using Stream = std::vector<gfx::Call>;
  struct Frame {
    bool continues = false;  // draws over (or shows) the frame before's picture
    // Its own calls when it continues; else its self-contained stream.
    std::shared_ptr<const Stream> calls;
  };
  Frame add(Stream start, Stream calls);
  std::shared_ptr<const Stream> stream();

 private:
  // The current chain: its first frame's stream, then the others' calls.
  std::vector<std::shared_ptr<const Stream>> chain_;
};

// Draws streams on one context: each cleared first, then replayed; the
// picture is the context's frame (read back when the context is not a
// software one), averaged by `supersample` when that is above 1. Used on
// the thread that made the context.
class StreamDrawer {
 public:
  StreamDrawer(std::unique_ptr<gfx::Context> context, int supersample);
  ~StreamDrawer();
  StreamDrawer(const StreamDrawer&) = delete;
  StreamDrawer& operator=(const StreamDrawer&) = delete;
  // The picture, valid until the next call: of a self-contained stream on
  // the cleared context, or of a frame's calls over what the context holds
  // (the frame before, drawn by the call before).
  const gfx::Image& draw(const std::vector<gfx::Call>& stream);
  const gfx::Image& drawOver(const std::vector<gfx::Call>& calls);

 private:
  const gfx::Image& picture();
  std::unique_ptr<gfx::Context> context_;
  gfx::SoftwareContext* software_;  // context_ when it is one
  gfx::Replayer replayer_;
  int supersample_;
  gfx::Image readBack_;
  gfx::Image averaged_;
};

// The device that draws the captured frames: the software device (the
// reference), or OpenGL through EGL (gl_device.h).
enum class CaptureDevice { Software, Gl };

// A context of that device at the layout's drawing size, for the calling
// thread; null with one line in `error` when it cannot be made. OpenGL
// contexts are made and destroyed one at a time (under one lock: EGL's
// display is shared by them all); one kept alive for the whole capture keeps
// the display from being shut down and set up again between them.
std::unique_ptr<gfx::Context> makeCaptureContext(CaptureDevice device, const FrameLayout& layout,
                                                 std::string* error);

struct PreparedFrame {
  virtual ~PreparedFrame() = default;
};

class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // On rasterizing thread `worker` (0 to threads - 1), several frames at once:
  // the picture (pictureWidth x pictureHeight) into what consume takes. Null
  // fails the capture with `error` (or "out of memory").
  virtual std::unique_ptr<PreparedFrame> prepare(int worker, int64_t frame,
                                                 const gfx::Image& picture, std::string* error) = 0;
  // In frame order, on one thread. False fails the capture, with `error`.
  virtual bool consume(int64_t frame, std::unique_ptr<PreparedFrame> prepared,
                       std::string* error) = 0;
};

struct CaptureOptions {
  FrameLayout layout;
  CaptureDevice device = CaptureDevice::Software;
  int threads = 0;  // rasterizing threads; 0: one per core it may use (4 for OpenGL)
  // Frames between recording and consumption; 0: as many as the memory
  // budget holds, at most 8 per rasterizing thread, at least threads + 2.
  int queueFrames = 0;
  // What the frames in flight, the rasterizing contexts and the encoder may
  // take together, in bytes; 0: defaultMemoryBudget(layout).
  int64_t memoryBudget = 0;
  int64_t encoderBytes = 0;                    // the encoder's own share (an estimate)
  int64_t preparedFrameBytes = 0;              // one prepared frame; 0: a 4:2:0 output frame
  const std::atomic<bool>* stop = nullptr;     // set (by a signal) to stop early
  std::function<void(int64_t done)> progress;  // after each consumed frame
  // Each recorded frame's own calls, on the director's thread (for tests).
  std::function<void(int64_t frame, const std::vector<gfx::Call>& calls)> recorded;
};

// The default budget: 800 MiB up to about 1080p, then growing with the
// frame to 2.5 GiB (about 4K), so that a capture's peak stays within 1 GB at
// 1080p and 3 GB at 4K with the rest of the process.
int64_t defaultMemoryBudget(const FrameLayout& layout);

// How the memory budget was shared out, for --verbose.
struct CapturePlan {
  int threads = 1;
  int queueFrames = 1;
  int64_t budget = 0;
  int64_t contextBytes = 0;  // all the rasterizing contexts
  int64_t encoderBytes = 0;
  int64_t frameBytes = 0;  // one frame in flight
  // What bounded each: "the budget" or the limit that came first.
  const char* threadsBy = "";
  const char* queueBy = "";
};
// A function of the options alone (and of the cores the process may use,
// when options.threads is 0): the rasterizing contexts first, each with a
// frame in the queue and a few spare, within what the encoder leaves of the
// budget; then the queue, with the rest.
CapturePlan capturePlan(const CaptureOptions& options);

// What one rasterizing context holds, in bytes.
int64_t contextBytes(const FrameLayout& layout);
// What the drawing needs at the least for these options whatever the
// budget: a context for each of its threads and the shortest queue. An
// encoder whose share can shrink (its threads) gets the budget less this.
int64_t leastDrawingBytes(const CaptureOptions& options);

// Where a capture's time went, in seconds, each stage summed over its
// threads: wall time, and the CPU time of those threads (the encoder's
// own threads are not among them).
struct CaptureTimes {
  double wall = 0;  // from the first frame recorded to the last consumed
  // From the first frame recorded to the first consumed: the director's way
  // to the first frame asked for, and its drawing (the encoder waits).
  double firstFrame = 0;
  double direct = 0;       // the director, recording, assembling the streams
  double directWait = 0;   // the director waiting for room in the queue
  double draw = 0;         // rasterizing: clear, replay, averaging
  double prepare = 0;      // the sink's prepare (colour conversion, PNG)
  double workerWait = 0;   // rasterizing threads waiting for a stream
  double consume = 0;      // the sink's consume (the encoder's calls, sound)
  double consumeWait = 0;  // the consumer waiting for the next frame in order
  double directCpu = 0;    // CPU time of the director's thread
  double workerCpu = 0;    // of the rasterizing threads
  double consumeCpu = 0;   // of the consumer's thread
};

struct CaptureResult {
  int64_t consumed = 0;  // frames handed to consume, all in order
  bool stopped = false;  // `stop` ended it early
  bool failed = false;
  std::string error;
  CaptureTimes times;
};

// The number of rasterizing threads `capture` uses for these options, and
// the number of frames it lets be between recording and consumption.
int captureThreads(const CaptureOptions& options);
int captureQueueFrames(const CaptureOptions& options);

// `frames`: sorted, distinct, within the timeline's final frame.
CaptureResult capture(const Timeline& timeline, const std::vector<int64_t>& frames,
                      CaptureSink& sink, const CaptureOptions& options);
