// libopenmpt hands out strings the caller must free: copy and free them.
#pragma once

#include <libopenmpt/libopenmpt.h>

#include <string>

inline std::string takeOpenmptString(const char* text) {
  std::string copy = text ? text : "";
  openmpt_free_string(text);
  return copy;
}
