// For tests on an OpenGL context: keeps the driver's libraries mapped once a
// context has loaded them.
//
// Mesa's driver leaks a little with every context (inside the driver and
// LLVM), and unloads when the last context's display is terminated, so that
// the leak checker of the sanitizer build sees leaks in an unknown module.
// Kept mapped, the leaks are named by their libraries, and
// test_environment.cpp suppresses those libraries' own leaks.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cstring>

inline void keepGlDriverMapped() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const char* path = info->dlpi_name;
        if (!path || !*path) return 0;
        for (const char* name : {"_dri.so", "libLLVM", "libEGL_mesa", "libgallium", "libglapi"}) {
          if (std::strstr(path, name)) {
            // NOLOAD: only a library already there; NODELETE: never unmapped.
            dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
          }
        }
        return 0;
      },
      nullptr);
}
