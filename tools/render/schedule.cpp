/*
 * Turns a text of times into a sorted list and answers both ways between a time and a counter
 * value. loadSchedule checks and reads the file, parseSchedule checks each line, and the lookups
 * then rely on the order the parser enforced: counterAt is a binary search, timeOf an index.
 * Loading and parsing write to out only on success, so a caller's schedule survives a refused one.
 */
#include "schedule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

int32_t SyncSchedule::counterAt(double seconds) const {
  // upper_bound finds the first time after seconds, so a time equal to it counts: with 2, 4, 4, 6
  // the counter is 1 at 3.9 and 3 at 4.0.
  const auto end = std::upper_bound(riseTimes.begin(), riseTimes.end(), seconds);
  return static_cast<int32_t>(end - riseTimes.begin());
}

std::optional<double> SyncSchedule::timeOf(int32_t value) const {
  if (value <= 0) return 0.0;
  if (value > static_cast<int32_t>(riseTimes.size())) return std::nullopt;
  return riseTimes[static_cast<size_t>(value - 1)];
}

SyncSchedule regularSchedule(double interval) {
  SyncSchedule schedule;
  // Multiplying rather than adding up keeps rounding errors from accumulating.
  for (int32_t i = 1; i <= kScheduleMaxCounter; ++i) schedule.riseTimes.push_back(interval * i);
  return schedule;
}

namespace {

std::string trim(const std::string& s) {
  const size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  const size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

bool parseSchedule(const std::string& text, const std::string& name, SyncSchedule& out,
                   std::string* error) {
  SyncSchedule schedule;
  std::istringstream lines(text);
  std::string line;
  int lineNumber = 0;
  const auto fail = [&](const std::string& why) {
    if (error) *error = name + ":" + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++lineNumber;
    const std::string field = trim(line);
    if (field.empty() || field[0] == '#') continue;
    // strtod sets errno only on an error, so an old ERANGE has to be cleared first.
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(field.c_str(), &end);
    if (end == field.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(seconds) ||
        seconds < 0.0) {
      return fail("not a time in seconds: '" + excerpt(field) + "'");
    }
    if (seconds > kScheduleMaxSeconds) {
      return fail("time " + excerpt(field) + " is past 24 hours (86400 s)");
    }
    if (!schedule.riseTimes.empty() && seconds < schedule.riseTimes.back()) {
      return fail("time " + excerpt(field) + " is earlier than the one before it");
    }
    // Tested before the push, so the 61st time is taken and a 62nd refused.
    if (static_cast<int32_t>(schedule.riseTimes.size()) == kScheduleMaxCounter) {
      return fail("more than 61 times (the presentation ends at 61)");
    }
    schedule.riseTimes.push_back(seconds);
  }
  out = std::move(schedule);
  return true;
}

bool loadSchedule(const std::string& path, SyncSchedule& out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return fail("cannot open the schedule (no such file)");
  if (!std::filesystem::is_regular_file(status)) return fail("the schedule is not a regular file");
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail("cannot open the schedule");
  if (size > kScheduleMaxBytes) return fail("too large for a schedule (over 1 MiB)");
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail("cannot open the schedule");
  // One byte more than allowed, so that a file that grew after the size check is still caught
  // below.
  std::string text(kScheduleMaxBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eof and fail, which is normal here; bad alone means a read
  // error, and gcount gives the length.
  if (file.bad()) return fail("cannot read the schedule");
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > kScheduleMaxBytes) return fail("too large for a schedule (over 1 MiB)");
  return parseSchedule(text, path, out, error);
}

std::string excerpt(const std::string& text, size_t limit) {
  const bool cut = text.size() > limit;
  // Room for the dots comes out of the limit: 50 characters with a limit of 40 keep 37.
  const size_t keep = cut ? (limit > 3 ? limit - 3 : 0) : text.size();
  std::string out;
  for (size_t i = 0; i < keep; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (cut) out += "...";
  return out;
}
