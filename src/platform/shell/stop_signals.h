// shell: SIGINT and SIGTERM as a stop of the run, told apart from its end.
//
// SDL turns both signals into its quit request (the window's Close message),
// so the loop ends through shut-down as on the close button; the program must
// still report a stopped run as stopped (exit 128 + the signal's number), not
// as one that finished. `watchStopSignals`, called once the display is open
// (after SDL set its own handlers), puts a handler in front of SDL's that
// notes the signal and hands on to SDL's; `stopSignal` is the first signal
// noted, 0 for none.
#pragma once

namespace shell {

void watchStopSignals();
int stopSignal();

}  // namespace shell
