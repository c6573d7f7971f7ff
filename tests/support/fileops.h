/* A seam in the file operations of a test program, linked into it: while
 * armed it counts every file operation the game's code makes and can kill
 * the process at the Nth, stop it there, slow fsync down, or make chosen
 * operations fail. Used in forked children, one run of the game each. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct FileOps {
    int armed;             /* count, and crash at crashAt */
    long count;            /* operations counted since armed */
    long crashAt;          /* SIGKILL just before this operation (0: never) */
    long firstMark;        /* the count at the first rename onto a name beginning with markPrefix */
    const char *markPrefix;
    int stallFd;           /* stop for good at stallAt, after one byte to this descriptor */
    const char *stallAt;   /* "fsync" or "renameat" */
    const char *stallMatch; /* ... of a path holding this, when set */
    int slowFsyncMicros;
    int failFsync;         /* this many fsyncs of failInode fail with EIO */
    unsigned long failInode;
    int failRenameTo;      /* this many renames onto failName fail with EIO */
    int failUnlink;        /* this many unlinks of names beginning with failName fail with EIO */
    const char *failName;
};
extern struct FileOps fileOps;

#ifdef __cplusplus
}
#endif
