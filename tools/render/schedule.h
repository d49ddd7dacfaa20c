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

// The latest time a schedule may name: 24 hours.
inline constexpr double kScheduleMaxSeconds = 24.0 * 3600.0;
// The largest schedule file read (61 times and their comments fit many
// times over).
inline constexpr size_t kScheduleMaxBytes = 1 << 20;

// Parses a schedule: one time in seconds per line; blank lines and lines
// starting with '#' are skipped. False, with one line naming the line and the
// fault in `error`, for a line that is not a number from 0 to 86400, a time
// earlier than the one before it, or more than 61 times. `name` labels the
// messages, which quote at most a short, printable excerpt of a line.
bool parseSchedule(const std::string& text, const std::string& name, SyncSchedule& out,
                   std::string* error);
// Reads and parses a schedule file; a path that is not a regular file, or a
// file larger than kScheduleMaxBytes, is refused unread.
bool loadSchedule(const std::string& path, SyncSchedule& out, std::string* error);

// At most `limit` characters of `text` for a message: characters outside
// printable ASCII become '?', and a cut shows as "...".
std::string excerpt(const std::string& text, size_t limit = 40);
