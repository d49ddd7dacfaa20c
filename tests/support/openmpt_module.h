// libopenmpt for tests: a module loaded from memory with its log kept, and
// the strings libopenmpt hands out copied and freed.
#pragma once

#include <libopenmpt/libopenmpt.h>

#include <cstdint>
#include <string>
#include <vector>

inline std::string takeOpenmptString(const char* text) {
  std::string copy = text ? text : "";
  openmpt_free_string(text);
  return copy;
}

// The module (null when libopenmpt refuses the bytes) and every message
// libopenmpt logged while loading it.
struct LoadedModule {
  openmpt_module* module = nullptr;
  std::vector<std::string> log;

  explicit LoadedModule(const std::vector<uint8_t>& bytes) {
    int error = 0;
    module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), collect, &log, nullptr,
                                                nullptr, &error, nullptr, nullptr);
  }
  ~LoadedModule() {
    if (module) openmpt_module_destroy(module);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

 private:
  static void collect(const char* message, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(message);
  }
};
