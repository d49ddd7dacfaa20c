// What --verbose prints after a capture: how the memory budget was shared
// out (and the process's peak), and where the time went, stage by stage,
// with the CPU time of each kind of thread.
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
