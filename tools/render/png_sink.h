// The PNG frames: each frame's picture, on black at the layout's place,
// encoded and written on the rasterizing thread that drew it, to each file
// the frame plan names for it. Every file goes to a temporary name first
// and is renamed when complete (OutputFile). With `tell`, each file written
// is said, in frame order, with its frame, time and counter.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "timeline.h"

class PngSink : public CaptureSink {
 public:
  PngSink(const FrameLayout& layout, std::map<int64_t, std::vector<std::string>> files,
          const Timeline& timeline, bool tell);

  std::unique_ptr<PreparedFrame> prepare(int worker, int64_t frame, const gfx::Image& picture,
                                         std::string* error) override;
  bool consume(int64_t frame, std::unique_ptr<PreparedFrame> prepared, std::string* error) override;
  // The files written so far.
  int written() const { return written_; }

 private:
  FrameLayout layout_;
  std::map<int64_t, std::vector<std::string>> files_;
  const Timeline& timeline_;
  bool tell_;
  int written_ = 0;
};
