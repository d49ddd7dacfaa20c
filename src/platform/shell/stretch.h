// shell: a frame stretched bilinearly onto an area of the window, on the CPU.
//
// Pixels are 0x00RRGGBB (the top byte of the result is 0). Output pixel
// centres map onto the source as (x + 0.5) * sw / dw - 0.5, clamped to the
// edge; the two nearest rows and columns are blended with 8-bit weights, rows
// first. An output of the source's own size is the source. Each source row is
// filtered across once per call, then output rows blend two filtered rows;
// both four pixels at a time where SSE2 is there, eight where the processor
// has AVX2 (the same pixels).
#pragma once

#include <cstdint>
#include <vector>

namespace shell {

class BilinearStretch {
 public:
  // src: sw x sh pixels, row after row; dst: dw x dh pixels, rows
  // `dstPitch` pixels apart. Sizes must be positive.
  void run(const uint32_t* src, int sw, int sh, uint32_t* dst, int dstPitch, int dw, int dh);

 private:
  struct Tap {
    int first;
    int second;
    uint32_t weight;  // of `second`, 0..256
  };
  static void taps(int from, int to, std::vector<Tap>* out);

  int sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
  std::vector<Tap> columns_;
  std::vector<uint16_t> columnWeights_;
  std::vector<int32_t> firsts_;
  std::vector<int32_t> seconds_;
  std::vector<uint16_t> columnWeights8_;
  std::vector<Tap> rows_;
  std::vector<uint32_t> filtered_[2];
  int filteredRow_[2] = {-1, -1};
};

}  // namespace shell
