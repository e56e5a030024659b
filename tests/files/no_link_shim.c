/* Linked into a test to stand for a file system that can neither rename without replacing nor
 * link, as FAT and exFAT in user space and some network shares are: renameat2 with
 * RENAME_NOREPLACE fails with EINVAL, link and linkat with EPERM. The definitions here take the
 * place of the C library's for the whole test program; other renames go to the library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

int renameat2(int oldFolder, const char* oldPath, int newFolder, const char* newPath, unsigned int flags) {
    typedef int (*Rename)(int, const char*, int, const char*, unsigned int);
    static Rename next = NULL;
    if (flags & RENAME_NOREPLACE) {
        errno = EINVAL;
        return -1;
    }
    if (!next) next = (Rename)dlsym(RTLD_NEXT, "renameat2");
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(oldFolder, oldPath, newFolder, newPath, flags);
}

int link(const char* from, const char* to) {
    (void)from;
    (void)to;
    errno = EPERM;
    return -1;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    (void)fromFolder;
    (void)from;
    (void)toFolder;
    (void)to;
    (void)flags;
    errno = EPERM;
    return -1;
}
