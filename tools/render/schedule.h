// The headless renderer's sync schedule: the times at which the music's sync
// counter rises, standing in for the music when frames are drawn without it.
//
// The counter at a time is the number of listed times at or before it, so
// two equal times raise it by two at once (as two syncs on one position do).
// A schedule lists at most 61 times: the presentation ends at 61.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int32_t kScheduleMaxCounter = 61;

struct SyncSchedule {
  std::vector<double> riseTimes;  // seconds, non-decreasing, non-negative

  // The counter value at `seconds`.
  int32_t counterAt(double seconds) const;
  // When the counter first reaches `value` (0 for value 0); empty when the
  // schedule never gets there.
  std::optional<double> timeOf(int32_t value) const;
};

// One step every `interval` seconds (2 by default), up to 61.
SyncSchedule regularSchedule(double interval = 2.0);

// Parses a schedule: one time in seconds per line; blank lines and lines
// starting with '#' are skipped. False, with one line naming the line and the
// fault in `error`, for a line that is not a finite non-negative number, a
// time earlier than the one before it, or more than 61 times. `name` labels
// the messages.
bool parseSchedule(const std::string& text, const std::string& name, SyncSchedule& out,
                   std::string* error);
// Reads and parses a schedule file.
bool loadSchedule(const std::string& path, SyncSchedule& out, std::string* error);
