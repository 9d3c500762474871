/* Loaded ahead of umockdev's preload library in the simulated server: an
 * open of a /dev path that does not exist fails here, before umockdev sees
 * it. That library keeps a slot for every failed open of a /dev path and
 * aborts the process after 50 of them, while the disk search tries every
 * name from /dev/sda to /dev/sdzzz. Inside the server's private mount
 * namespace /dev is the testbed's own /dev, so the plain system call tells
 * what exists. Opens that may create a file are passed on untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int missing(int dirfd, const char* path, int flags) {
    if (path == NULL || strncmp(path, "/dev/", 5) != 0 || (flags & (O_CREAT | O_TMPFILE)) != 0) return 0;
    if (syscall(SYS_faccessat, dirfd, path, F_OK) == 0 || errno != ENOENT) return 0;
    errno = ENOENT;
    return 1;
}

static mode_t modeOf(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
}

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);
typedef int (*Open2Fn)(const char*, int);

/* The next definition of the function: umockdev's, or libc's. */
#define NEXT(name, type)              \
    static type next_##name = NULL;   \
    if (next_##name == NULL) next_##name = (type)dlsym(RTLD_NEXT, #name)

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    NEXT(open, OpenFn);
    return missing(AT_FDCWD, path, flags) ? -1 : next_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    NEXT(open64, OpenFn);
    return missing(AT_FDCWD, path, flags) ? -1 : next_open64(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    NEXT(openat, OpenAtFn);
    return missing(dirfd, path, flags) ? -1 : next_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    NEXT(openat64, OpenAtFn);
    return missing(dirfd, path, flags) ? -1 : next_openat64(dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
    NEXT(__open_2, Open2Fn);
    return missing(AT_FDCWD, path, flags) ? -1 : next___open_2(path, flags);
}

int __open64_2(const char* path, int flags) {
    NEXT(__open64_2, Open2Fn);
    return missing(AT_FDCWD, path, flags) ? -1 : next___open64_2(path, flags);
}
