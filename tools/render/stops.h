// How a run of tozzimar-render stops: its lines on stderr, the exit status
// that goes with each kind of end, and the signals that stop a capture.
//
// The first SIGINT, SIGTERM or SIGHUP sets stopRequested: the capture ends
// after the frames in flight and keeps what it has. A second one removes the
// unfinished files (removeTemporariesNow) and ends the program at once. A
// line `say` cannot write (a closed stderr) stops the run as a signal does,
// with SIGPIPE's status. SIGPIPE and SIGXFSZ are ignored, so that a closed
// pipe or a full disk is a failed write, not a killed program.
#pragma once

#include <atomic>
#include <string>

inline constexpr const char* kProgram = "tozzimar-render";

extern std::atomic<bool> stopRequested;

// Sets up the handlers above; before any file is opened.
void installStopHandlers();

// 128 + the signal that stopped the run, as a shell reports a process the
// signal ended (141 for a closed stderr).
int stoppedStatus();

// A line (or a part of one) on stderr, printf-style.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "tozzimar-render: MESSAGE", and the status to end with: bad usage (2,
// with a pointer to --help), a request the timeline cannot meet or a bad
// schedule (2), a file that failed (1).
int usageError(const std::string& message);
int badRequest(const std::string& message);
int failure(const std::string& message);
