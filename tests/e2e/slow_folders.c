// Loaded into the program under test with LD_PRELOAD: folders opened below
// the ones SWEEPKIN_E2E_SLOW names take longer to open, so that a scan of a
// small fixture lasts long enough to watch and to stop. The variable holds
// "<folder>=<milliseconds>" pairs separated by ";".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// Milliseconds to wait before opening `full`: the first pair whose folder
// holds it, component-wise.
static long delay_for(const char* full) {
  const char* pairs = getenv("SWEEPKIN_E2E_SLOW");
  if (pairs == NULL) return 0;
  while (*pairs) {
    const char* eq = strchr(pairs, '=');
    if (eq == NULL) return 0;
    size_t len = (size_t)(eq - pairs);
    long ms = strtol(eq + 1, NULL, 10);
    if (len > 0 && strncmp(full, pairs, len) == 0 && (full[len] == '/' || full[len] == '\0')) return ms;
    const char* next = strchr(eq, ';');
    if (next == NULL) return 0;
    pairs = next + 1;
  }
  return 0;
}

static void pause_if_below(int dirfd, const char* path, int flags) {
  if (!(flags & O_DIRECTORY)) return;
  char full[8192];
  if (path[0] == '/') {
    snprintf(full, sizeof full, "%s", path);
  } else {
    char link[64];
    char base[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = readlink(link, base, sizeof base - 1);
    if (n <= 0) return;
    base[n] = '\0';
    snprintf(full, sizeof full, "%s/%s", base, path);
  }
  long wait = delay_for(full);
  if (wait <= 0) return;
  struct timespec t = {wait / 1000, (wait % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

#define OPEN_WRAPPER(name)                                   \
  int name(const char* path, int flags, ...) {               \
    static open_fn real;                                     \
    if (!real) real = (open_fn)dlsym(RTLD_NEXT, #name);      \
    mode_t mode = 0;                                         \
    if (flags & (O_CREAT | O_TMPFILE)) {                     \
      va_list ap;                                            \
      va_start(ap, flags);                                   \
      mode = va_arg(ap, mode_t);                             \
      va_end(ap);                                            \
    }                                                        \
    pause_if_below(AT_FDCWD, path, flags);                   \
    return real(path, flags, mode);                          \
  }

#define OPENAT_WRAPPER(name)                                 \
  int name(int dirfd, const char* path, int flags, ...) {    \
    static openat_fn real;                                   \
    if (!real) real = (openat_fn)dlsym(RTLD_NEXT, #name);    \
    mode_t mode = 0;                                         \
    if (flags & (O_CREAT | O_TMPFILE)) {                     \
      va_list ap;                                            \
      va_start(ap, flags);                                   \
      mode = va_arg(ap, mode_t);                             \
      va_end(ap);                                            \
    }                                                        \
    pause_if_below(dirfd, path, flags);                      \
    return real(dirfd, path, flags, mode);                   \
  }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)
