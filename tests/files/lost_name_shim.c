/* Linked into a test to stand for a file system that went away under one name, which needs no
 * mount: stat and lstat of that name fail with an error of the test's choice (ENOTCONN, as a
 * FUSE folder answers once its daemon died), or report another device for it (a folder whose
 * stick was unmounted, the bare mount point seen in its place). The definitions here take the
 * place of the C library's for the whole test program; they change nothing until the test
 * names a path, and every other name goes to the library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "tests/files/lost_name_shim.h"

const char* lostNamePath = NULL;
int lostNameError = 0;
unsigned long long lostNameDevice = 0;

typedef int (*StatCall)(const char*, struct stat*);

static int answer(StatCall call, const char* path, struct stat* info) {
    const int named = lostNamePath && path && strcmp(path, lostNamePath) == 0;
    if (named && lostNameError) {
        errno = lostNameError;
        return -1;
    }
    const int result = call(path, info);
    if (result == 0 && named && lostNameDevice) info->st_dev = (dev_t)lostNameDevice;
    return result;
}

static StatCall next(StatCall* call, const char* name) {
    if (!*call) *call = (StatCall)dlsym(RTLD_NEXT, name);
    return *call;
}

static int missing(const char* path, struct stat* info) {
    (void)path;
    (void)info;
    errno = ENOSYS;
    return -1;
}

int stat(const char* path, struct stat* info) {
    static StatCall call = NULL;
    return answer(next(&call, "stat") ? call : missing, path, info);
}

int lstat(const char* path, struct stat* info) {
    static StatCall call = NULL;
    return answer(next(&call, "lstat") ? call : missing, path, info);
}
