/* q_files: whole-file operations the program's persistence rests on.
 *
 * q_file_write_atomic writes every file the program keeps for itself: the
 * bytes go to a new uniquely named temporary file beside the target, reach
 * the disk, and then take the target's name in one step, so a reader sees
 * the old file or the whole new one. q_file_copy_verified copies under a
 * unique ".part" name, compares the copy with its source and never
 * replaces an existing file; q_file_replace_verified does the same through
 * a unique ".new" name and then replaces the file. All results are 1 for
 * success and 0 for failure; every failure is logged. Reentrant; callable
 * from any thread. */
#ifndef Q_FILES_H
#define Q_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include "q_list.h"

#define Q_FILE_BLOCK 262144 /* bytes per block of copies and comparisons */

/* One regular file found by q_scan_dir; freed by q_free_file_info. */
struct Q_FILE_INFO {
    char *path;        /* folder joined with the entry name, owned */
    int64_t mtime;     /* seconds since 1970 */
    int64_t mtime_ns;  /* sub-second part; the scan sets 0 */
};

/* Adds every regular file of folder (and of its subfolders when recursive)
 * to list, oldest first, equal times in listing order. Links to folders are
 * not entered. The list keeps what was added even when the result is 0. */
int q_scan_dir(const char *folder, LIST *list, int recursive);
void q_free_file_info(void *info);

/* Results of q_file_open_regular besides a descriptor. */
#define Q_FILE_UNOPENED (-1)    /* missing or not opened: errno tells why */
#define Q_FILE_NOT_REGULAR (-2) /* a folder, named pipe, socket or device: never read */

/* Opens a file that came from elsewhere for reading without ever waiting
 * on it: the entry (links followed) must be a regular file before it is
 * opened, the open is read-only with O_NONBLOCK and O_CLOEXEC so that a
 * named pipe put there meanwhile cannot block it, fstat then checks that
 * the descriptor holds a regular file, and O_NONBLOCK is cleared for the
 * reads. A descriptor (the caller closes it) with its entry in *st (may be
 * NULL); or Q_FILE_UNOPENED; or Q_FILE_NOT_REGULAR, logged at warning
 * level as "<path> is a <kind>, not a file; left unread", with errno
 * EISDIR for a folder and ENODEV for the rest. Every reader of
 * photographs, sidecars, presets, profiles and settings opens this way.
 * Any thread. */
int q_file_open_regular(const char *path, struct stat *st);
/* The same as a stream opened "rb"; NULL with *why (may be NULL) set to
 * Q_FILE_UNOPENED or Q_FILE_NOT_REGULAR. */
FILE *q_file_fopen_regular(const char *path, int *why);
/* What an entry of this mode is, in words: "regular file", "folder",
 * "named pipe", "socket", "device" or "special file". Static text. */
const char *q_file_kind_name(unsigned mode);

/* Reads a whole file of at most cap bytes into a new NUL-terminated buffer
 * (the caller frees it). On failure *buffer is NULL, *length 0 and errno
 * the cause (EFBIG for a file over the cap). The file is opened by
 * q_file_open_regular: anything but a regular file fails. */
int q_file_read_bounded(const char *path, size_t cap, unsigned char **buffer, size_t *length);
/* 1 when both files have the same length and bytes. */
int q_file_same_content(const char *a, const char *b);
/* 1 when the names a and b reach one and the same file: both exist and,
 * with every link followed, have the same device and inode. This is what
 * makes a write at b replace the file at a: b through a link to a or to
 * a's folder, a hard link, or on a file system that folds case a name
 * differing only in case. Where such a file system gives each spelling an
 * inode of its own (exFAT through FUSE), two existing names of one folder
 * that differ only in ASCII case and are not both listed in it are the
 * same file too. 0 when either is missing or they differ. */
int q_file_same_file(const char *a, const char *b);
/* 1 when target is the same file as any of the count paths of sources
 * (NULL and empty entries are skipped); *which (may be NULL) gets the
 * index of the first it matches, else -1. Every output checks its
 * targets with this before it writes anything. */
int q_file_same_as_any(const char *target, const char *const *sources, int count, int *which);
/* Copies from to a destination that does not exist yet; never replaces.
 * The copy is made under a new unique name beside it ("<to>.<unique>.part",
 * created with O_EXCL and O_NOFOLLOW), flushed, compared with the source
 * and then given the name; *copied (may be NULL) gets the bytes. */
int q_file_copy_verified(const char *from, const char *to, uint64_t *copied);
/* The same, but the checked copy ("<to>.<unique>.new") then replaces a file
 * at to in one step (a link there is replaced, never followed). */
int q_file_replace_verified(const char *from, const char *to, uint64_t *copied);
/* Replaces or creates path with exactly these bytes (data may be NULL when
 * length is 0), with the permission bits mode. The temporary file is named
 * after path's name, cut where needed so that its name fits in 255 bytes.
 * On failure errno holds the cause of the step that failed
 * (q_file_error_text tells it in words). */
int q_file_write_atomic(const char *path, const void *data, size_t length, int mode);
/* Removes the temporary files q_file_write_atomic left beside path when a
 * writer died before its rename: regular files (links are left alone) in
 * path's folder named exactly path's name (as that writer cut it), a dot,
 * six letters or digits and ".tmp", last modified at least min_age seconds ago, so that a writer
 * at work keeps its own. Returns how many were removed; nothing else in
 * the folder is touched. The folder is not listed on every call: the
 * names in it that look like such temporaries are kept from one listing
 * (of at most 64 folders at a time) until that listing is min_age old, so
 * that many writes in one folder cost one listing. A temporary that
 * appears after a listing is thus removed by the first call once both it
 * and the listing are min_age old; one that was too young at the listing
 * goes with the first call after it has become stale. */
int q_file_remove_stale_temporaries(const char *path, int64_t min_age);
/* Test hook: drops every kept listing, so the next call lists afresh. */
void _q_file_forget_swept_folders(void);
/* Removes the unfinished copies q_file_copy_verified and
 * q_file_replace_verified left in folder when a copier died: regular files
 * (links are left alone) named exactly like theirs, a name of at least one
 * character, ".", the digits of a process id, "-", eight hexadecimal
 * digits, "-", digits and ".part" or ".new", either written by a process
 * that no longer runs (or by this process's id and none of its copies at
 * work: an earlier process of that id left it), whatever their age, or
 * last modified at least min_age seconds ago (a copy at work writes its
 * file all the time, so it keeps it). Returns how many were removed;
 * nothing else is touched. A folder is listed at most once per min_age:
 * later calls within that time do nothing, so that a run of copies into
 * one folder costs one listing. */
int q_file_remove_stale_copies(const char *folder, int64_t min_age);
/* Test hook: forgets which folders were listed, so the next call lists. */
void _q_file_forget_copy_sweeps(void);

/* Makes the folder path with every missing parent (permission bits mode,
 * less the umask); 1 when path is a folder afterwards. */
int q_make_folders(const char *path, int mode);
/* Free bytes available to this user on the volume holding folder. */
int q_file_free_space(const char *folder, uint64_t *bytes);

/* Why a file operation failed, in the user's words, from its errno: "the
 * disk is full" (ENOSPC, EDQUOT), "permission denied" (EACCES, EPERM),
 * "read-only file system" (EROFS), "it is not a file but a pipe, socket
 * or device" (ENODEV) and a few more; "an unexpected error"
 * for the rest. Static text; any thread. */
const char *q_file_error_text(int err);

#endif
