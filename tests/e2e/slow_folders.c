// Loaded into the program under test with LD_PRELOAD: lets a test hold the
// program at a folder for as long as the test wants, so that a scan, a plan
// check or a move stays "in progress" on a machine of any speed, and ends
// exactly when the test releases it.
//
// SWEEPKIN_E2E_HOLD holds "<control folder>;<folder 0>;<folder 1>;...". While
// the file "<control folder>/<i>.hold" exists, every open, stat, lstat, mkdir,
// rename or opendir of a path at or below folder i waits, and keeps the file
// "<control folder>/<i>.reached" in place so the test can see that the program
// got there. Removing the hold file lets every waiting call go on.
// harness.mjs wraps this as hold(), reached() and release().
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*stat_fn)(const char*, struct stat*);
typedef int (*mkdir_fn)(const char*, mode_t);
typedef int (*rename_fn)(const char*, const char*);
typedef DIR* (*opendir_fn)(const char*);

static void* real(const char* name) { return dlsym(RTLD_NEXT, name); }

static int real_stat(const char* path, struct stat* st) {
  static stat_fn fn;
  if (!fn) fn = (stat_fn)real("stat");
  return fn(path, st);
}

// Waits while a held folder holds `path` (relative to `dirfd`).
static void wait_if_held(int dirfd, const char* path) {
  const char* hold_setting = getenv("SWEEPKIN_E2E_HOLD");
  if (path == NULL || hold_setting == NULL || *hold_setting == '\0') return;
  const char* semi = strchr(hold_setting, ';');
  if (semi == NULL) return;
  char full[8192];
  if (path[0] == '/') {
    snprintf(full, sizeof full, "%s", path);
  } else {
    char link[64];
    char base[4096];
    if (dirfd == AT_FDCWD)
      snprintf(link, sizeof link, "/proc/self/cwd");
    else
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = readlink(link, base, sizeof base - 1);
    if (n <= 0) return;
    base[n] = '\0';
    snprintf(full, sizeof full, "%s/%s", base, path);
  }

  int saved = errno;
  static open_fn real_open;
  if (!real_open) real_open = (open_fn)real("open");
  const int control_len = (int)(semi - hold_setting);
  // Every held folder that holds the path, component-wise, in turn: an inner
  // folder can be held on its own after the outer one is released.
  int index = 0;
  for (const char* folder = semi + 1; *folder; ++index) {
    const char* end = strchr(folder, ';');
    const size_t len = end ? (size_t)(end - folder) : strlen(folder);
    if (len > 0 && strncmp(full, folder, len) == 0 && (full[len] == '/' || full[len] == '\0')) {
      char hold[4200], reached[4200];
      snprintf(hold, sizeof hold, "%.*s/%d.hold", control_len, hold_setting, index);
      snprintf(reached, sizeof reached, "%.*s/%d.reached", control_len, hold_setting, index);
      struct stat st;
      // A poll, not a timer: the call goes on as soon as the test removes the file.
      while (real_stat(hold, &st) == 0) {
        if (real_stat(reached, &st) != 0) {
          int fd = real_open(reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
          if (fd >= 0) close(fd);
        }
        struct timespec t = {0, 2 * 1000000L};
        nanosleep(&t, NULL);
      }
    }
    if (end == NULL) break;
    folder = end + 1;
  }
  errno = saved;
}

#define OPEN_WRAPPER(name)                     \
  int name(const char* path, int flags, ...) { \
    static open_fn fn;                         \
    if (!fn) fn = (open_fn)real(#name);        \
    mode_t mode = 0;                           \
    if (flags & (O_CREAT | O_TMPFILE)) {       \
      va_list ap;                              \
      va_start(ap, flags);                     \
      mode = va_arg(ap, mode_t);               \
      va_end(ap);                              \
    }                                          \
    wait_if_held(AT_FDCWD, path);              \
    return fn(path, flags, mode);              \
  }

#define OPENAT_WRAPPER(name)                              \
  int name(int dirfd, const char* path, int flags, ...) { \
    static openat_fn fn;                                  \
    if (!fn) fn = (openat_fn)real(#name);                 \
    mode_t mode = 0;                                      \
    if (flags & (O_CREAT | O_TMPFILE)) {                  \
      va_list ap;                                         \
      va_start(ap, flags);                                \
      mode = va_arg(ap, mode_t);                          \
      va_end(ap);                                         \
    }                                                     \
    wait_if_held(dirfd, path);                            \
    return fn(dirfd, path, flags, mode);                  \
  }

#define STAT_WRAPPER(name)                      \
  int name(const char* path, struct stat* st) { \
    static stat_fn fn;                          \
    if (!fn) fn = (stat_fn)real(#name);         \
    wait_if_held(AT_FDCWD, path);               \
    return fn(path, st);                        \
  }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)
STAT_WRAPPER(stat)
STAT_WRAPPER(lstat)

int mkdir(const char* path, mode_t mode) {
  static mkdir_fn fn;
  if (!fn) fn = (mkdir_fn)real("mkdir");
  wait_if_held(AT_FDCWD, path);
  return fn(path, mode);
}

int rename(const char* from, const char* to) {
  static rename_fn fn;
  if (!fn) fn = (rename_fn)real("rename");
  wait_if_held(AT_FDCWD, from);
  wait_if_held(AT_FDCWD, to);
  return fn(from, to);
}

DIR* opendir(const char* path) {
  static opendir_fn fn;
  if (!fn) fn = (opendir_fn)real("opendir");
  wait_if_held(AT_FDCWD, path);
  return fn(path);
}
