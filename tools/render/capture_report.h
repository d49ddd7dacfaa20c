// What --verbose prints after a capture: how the memory budget was shared
// out (and the process's peak), where the capture's time went, stage by
// stage, with the CPU time of each kind of thread, and the whole run's time
// line, from the process's start to its last line.
#pragma once

#include "capture.h"
#include "video_sink.h"
#include "video_writer.h"

void printPlan(const CapturePlan& plan, int encoderThreads);

// `finishing`: seconds spent finishing the files after the last frame;
// `processCpu`: the process's CPU seconds over the capture
// (shell::processCpuSeconds). `video` and
// `sink` are null for PNG frames.
void printTimes(const CaptureTimes& t, double finishing, int threads, int queueFrames,
                double processCpu, const VideoWriter* video, const VideoSink* sink);

// The whole run, step by step, in seconds of wall time: what a user waits
// for, of which the capture's own report is one step.
struct RunTimes {
  double startUp = 0;    // from the process's start to main: its libraries loaded
  double pictures = 0;   // the content's pictures read
  double music = 0;      // the music read for its positions
  double planning = 0;   // the frame plan made, the sound opened
  double opening = 0;    // the encoder opened, beside the capture (not in the total)
  double capture = 0;    // the director's run-up, the frames drawn and encoded
  double runUp = 0;      // of which: to the first frame consumed
  double finishing = 0;  // the files finished (the encoder's flush)
  double tearDown = 0;   // the encoder, the sink and the pictures' pipeline freed
  double total() const {
    return startUp + pictures + music + planning + capture + finishing + tearDown;
  }
};

// Seconds since the process started (from its start time, to the kernel's
// clock tick); 0 when that cannot be read.
double secondsSinceProcessStart();

void printRun(const RunTimes& run);
