#include "schedule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

int32_t SyncSchedule::counterAt(double seconds) const {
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
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(field.c_str(), &end);
    if (end == field.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(seconds) ||
        seconds < 0.0) {
      return fail("not a time in seconds: '" + field + "'");
    }
    if (!schedule.riseTimes.empty() && seconds < schedule.riseTimes.back()) {
      return fail("time " + field + " is earlier than the one before it");
    }
    if (static_cast<int32_t>(schedule.riseTimes.size()) == kScheduleMaxCounter) {
      return fail("more than 61 times (the presentation ends at 61)");
    }
    schedule.riseTimes.push_back(seconds);
  }
  out = std::move(schedule);
  return true;
}

bool loadSchedule(const std::string& path, SyncSchedule& out, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = path + ": cannot open the schedule";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    if (error) *error = path + ": cannot read the schedule";
    return false;
  }
  return parseSchedule(text.str(), path, out, error);
}
