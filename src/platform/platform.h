/* platform: the one place where the program asks the operating system for
 * what neither the standard library nor Allegro gives (console, modifier
 * keys, links, the trash, font and camera-profile folders, the monitor's
 * colour profile, the Pictures folder, silencing standard error), plus the
 * two path-splitting helpers every module uses.
 *
 * Linux forms. Paths are UTF-8. Results are 0 for success and -1 for
 * failure unless said otherwise. Nothing here logs but the library search
 * (a library passed over, a loader configuration longer than the room for
 * its folders). Every function but platform_quiet_stderr may run on any
 * thread. */
#ifndef VELT_PLATFORM_H
#define VELT_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#define PLATFORM_DRIVE_SLOT 32    /* bytes per slot of platform_drives */
#define PLATFORM_FOLDER_SLOT 1024 /* bytes per slot of the folder lists */

/* 0 when standard error is a terminal to print to, else -1. */
int platform_attach_console(void);
/* Nothing to declare on Linux. */
int platform_dpi_aware(void);
/* The desktop's own interface scale: GDK_SCALE when it is a number above
 * 0, else the X resource Xft.dpi / 96 when the X server holds one above 0,
 * else 1. */
float platform_desktop_scale(void);
/* The value of Xft.dpi in an X resource text (lines "name:\tvalue"); 0
 * when it is missing or not a number above 0, or for NULL. */
float platform_xft_dpi(const char *resources);
const char *platform_name(void);
char platform_path_separator(void);
/* Bit 0: a Ctrl key is down now; bit 1: a Shift key. 0 without a keyboard. */
#define PLATFORM_MOD_CTRL 1
#define PLATFORM_MOD_SHIFT 2
int platform_modifiers(void);
/* Never reports a change on Linux. */
int platform_keymap_changed(void);
int platform_localtime(const int64_t *when, struct tm *out);

/* Pointer into path just after its last '/' or '\\'; path itself when it
 * has neither; NULL for NULL. */
const char *platform_basename(const char *path);
/* Copies the folder part of path ("/c.jpg" gives "/"); -1 when path has no
 * separator or the result does not fit. */
int platform_dirname(const char *path, char *buffer, size_t size);
/* A file name as the interface shows it, keeping the true name for every
 * file operation: well-formed UTF-8 stays as it is; a byte that is not
 * part of it, and a control byte, shows as "\xhh" (two lower-case hex
 * digits); a backslash shows as "\\", so no two names ever show alike.
 * Writes at most size - 1 bytes and a NUL into out, ending before a
 * character or escape that would not fit whole; the number of bytes of
 * name shown (its length when all of it fitted). NULL name: "". */
size_t platform_display_name(const char *name, char *out, size_t size);

/* A folder spelled one way: its path with every link in it resolved
 * (realpath); the path as given when it cannot be resolved (gone,
 * unreadable, not a folder). 0, or -1 when out cannot hold the answer
 * (out then ""). */
int platform_resolve_folder(const char *folder, char *out, size_t size);
/* The same for the folder part of path, followed by "/" and path's last
 * name as given, so that a link named there stays the link; path as given
 * when it has no folder part or that cannot be resolved. 0 or -1 as
 * above. */
int platform_resolve_parent(const char *path, char *out, size_t size);

FILE *platform_fopen(const char *path, const char *mode);
int platform_remove(const char *path);
/* 1 when path exists and is a symbolic link, else 0. Any length. */
int platform_is_symlink(const char *path);
int platform_symlink_dir(const char *target, const char *link);

/* Moves a file or folder (a folder whole, a link as the link) into the
 * freedesktop.org trash: $XDG_DATA_HOME/Trash for the home's file system,
 * else $topdir/.Trash-$uid (made 0700) at the top of the item's volume;
 * files/ and info/NAME.trashinfo, under a unique name when one is taken.
 * The info file (Path=, DeletionDate=) is claimed first, exclusively, then
 * the item renamed; it is never copied or unlinked instead. message is
 * emptied first, then gets where the item went on success, the reason on
 * failure. */
int platform_trash(const char *path, char *message, size_t message_size);

/* The roots of the folder tree besides home: "/" first, then each mounted
 * volume folder under /media/$USER and /run/media/$USER whose path fits a
 * slot (at most 32); the number of slots filled (0 for no slots). */
int platform_drives(char (*slots)[PLATFORM_DRIVE_SLOT], int count);
/* The system and per-user font folders that exist (0 to 2). */
int platform_font_dirs(char (*slots)[PLATFORM_FOLDER_SLOT], int count);
/* The folders where other raw developers install DNG camera profiles. */
int platform_dcp_dirs(char (*slots)[PLATFORM_FOLDER_SLOT], int count);
/* Test hook: folders separated by ':' that platform_dcp_dirs lists (those
 * that exist) in place of the usual ones; NULL restores them. Call before
 * any lookup, not while one runs. */
void _platform_set_dcp_dirs(const char *folders);
/* 1 with a new buffer holding the monitor's ICC profile (the caller frees
 * it), 0 when none is published, -1 on failure. */
int platform_monitor_profile(unsigned char **buffer, size_t *size);
/* The user's Pictures folder; the buffer is empty on failure. */
int platform_pictures_dir(char *buffer, size_t size);
/* on: points descriptor 2 at /dev/null (again: nothing); off: restores it.
 * Not counted. Must not run on two threads at once. */
int platform_quiet_stderr(int on);
/* Gives the log a descriptor of its own on standard error (a duplicate,
 * closed in the programs started), so that while platform_quiet_stderr
 * silences descriptor 2 on one thread (the noise of a library as it
 * loads), the lines every other thread logs meanwhile still arrive. Call
 * once at start-up, before any thread starts. 0, or -1 (the log stays on
 * descriptor 2). */
int platform_log_own_stderr(void);
/* Locks (non-zero) or unlocks (0) the process-wide load lock. */
int platform_load_lock(int lock);
/* Grows the calling thread's stack by bytes below the caller now (at most
 * half of what the system lets a stack take). Meant for the main thread,
 * whose stack the system grows as it is used, and cannot grow once the
 * process's addresses run short: a deep call then (a frame holding an edit
 * record or two) stops the program. Grown at the start, the stack keeps
 * its room; only a page in sixteen is touched. The bytes reserved. Call
 * early in main. */
size_t platform_grow_stack(size_t bytes);

/* ---- the search path of programs ----
 * An empty entry of PATH (a leading or trailing ':', or "::") and a
 * relative one ("bin", ".") name the working folder or a folder under it,
 * and so does an absolute one that reaches it through a link
 * (/proc/self/cwd), so a program planted there would run in place of the
 * system's whenever this program, a library it uses (GLib looks for
 * dbus-launch) or a child it starts (xdg-open looks for xdg-mime,
 * run-mailcap, a browser) looks a name up. LD_LIBRARY_PATH is the same for
 * the libraries of every child. */
#define PLATFORM_SAFE_PATH "/usr/local/bin:/usr/bin:/bin" /* PATH when nothing of it is kept */
/* The absolute entries of the list path that do not reach the working
 * folder through a link (an entry naming it as it is stays), in order, into out;
 * PLATFORM_SAFE_PATH when none is kept or path is NULL (unset: GLib would
 * then search "." as well). The number of entries left out ("" is one
 * empty entry), or -1 when the result does not fit size (out is then
 * empty). */
int platform_clean_search_path(const char *path, char *out, size_t size);
/* PATH of this process made clean as above (set when it was unset). Call
 * first in main, before any thread starts or library reads the
 * environment. The number of entries left out, -1 when PATH was left as it
 * was (too long to rewrite, or no memory). */
int platform_clean_path_env(void);
/* LD_LIBRARY_PATH of this process made clean the same way for the children
 * it starts (unset when nothing of it is kept; this process's own loader
 * read it at start, so its libraries are opened by absolute path). The
 * number of entries left out, 0 when it is unset, -1 when it was left as it
 * was. Call with platform_clean_path_env. */
int platform_clean_library_path_env(void);

/* ---- libraries opened by name ----
 * The dynamic loader looks a bare library name up in LD_LIBRARY_PATH as it
 * was when the program started, where an empty or relative entry names the
 * working folder: a library planted there would run as this program. A
 * bare name is therefore looked up here, only in folders that cannot be
 * the working folder. */
struct Q_MODULE;
/* Where a bare library name is looked for, in order, into folders (at most
 * max, each once): when with_library_path, the absolute entries of
 * LD_LIBRARY_PATH that do not reach the working folder (those
 * platform_clean_library_path_env keeps); the system's library folders
 * (the C library's own folder, its twin under /usr or out of it,
 * /usr/local/lib, /usr/lib64, /lib64, /usr/lib, /lib); the folders of the
 * loader's configuration (platform_loader_folders); then last when it is
 * absolute (NULL: none). The number filled. */
int platform_library_folders(int with_library_path, const char *last, char (*folders)[PLATFORM_FOLDER_SLOT],
                             int max);
/* The folders the system's dynamic loader is configured to search, in the
 * order of /etc/ld.so.conf, its "include" lines (glob patterns, a relative
 * one from the including file's folder, the files matched in name order)
 * read where they stand, each file once, into folders (at most max, each
 * once; more are left out and logged, once until the configuration is
 * pointed elsewhere). A line's comment from '#' on and "hwcap" lines are
 * ignored, a folder is what stands before an '=' without trailing
 * slashes. Read only: a file owned
 * by root that neither its group nor others may write; a folder that is
 * absolute, exists, is owned by root and that neither its group nor others
 * may write. The number filled. (platform_loader.cpp) */
int platform_loader_folders(char (*folders)[PLATFORM_FOLDER_SLOT], int max);
/* Test hook: reads path (NULL or "": /etc/ld.so.conf again) in place of
 * the loader's configuration, trusting files and folders of the user
 * owner (below 0: root). Set while no thread looks a library up. */
void _platform_set_loader_conf(const char *path, long owner);
/* Opens the library name: one with a slash as it is written, a bare one
 * from the first of platform_library_folders' folders that holds it as a
 * regular file that neither its group nor others may write (one they may
 * is passed over, logged: it would run as this program), that loads, and
 * that accept takes (NULL: any; it gets the library and user and answers
 * 1 to take it, 0 to have it closed and the search go on, so a library of
 * that name that is not the one wanted does not end the search). The path
 * opened into opened (may be NULL; "" when none). NULL when none loads and
 * is taken. */
struct Q_MODULE *platform_open_library(const char *name, int with_library_path, const char *last,
                                       int (*accept)(struct Q_MODULE *module, void *user), void *user,
                                       char *opened, size_t opened_size);

/* ---- the system's file and folder choosers ----
 * Allegro's native dialog (GTK on Linux), shown over display (NULL: no
 * owner), titled title, opening in start (NULL or "": where the system
 * chooses). Main thread only; blocks while the chooser is open. */
struct ALLEGRO_DISPLAY;

#define PLATFORM_CHOOSE_OPEN 0     /* one existing file */
#define PLATFORM_CHOOSE_SAVE 1     /* a name to save to, existing or not */
#define PLATFORM_CHOOSE_SEVERAL 2  /* one or more existing files */
#define PLATFORM_CHOOSE_FOLDER 3   /* a folder (platform_choose_folder) */

#define PLATFORM_CHOOSER_UNAVAILABLE (-1) /* the chooser could not be made */
#define PLATFORM_CHOOSER_TOO_LONG (-2)    /* the first path does not fit */

/* patterns: names the chooser lists, "*.icc;*.icm" (NULL or "": all).
 * Returns the number of chosen paths with the first copied into path; 0
 * when cancelled or nothing was chosen; PLATFORM_CHOOSER_UNAVAILABLE or
 * PLATFORM_CHOOSER_TOO_LONG (path then holds ""). */
int platform_choose_file(struct ALLEGRO_DISPLAY *display, const char *title, const char *start,
                         const char *patterns, int mode, char *path, size_t size);
/* The chooser of several existing files, with every chosen path: *paths
 * gets a new array of the count's new paths (the caller frees them with
 * platform_free_paths), NULL when none. Returns the number chosen; 0 when
 * cancelled or nothing was chosen; PLATFORM_CHOOSER_UNAVAILABLE when the
 * chooser could not be made or the paths could not be copied. */
int platform_choose_files(struct ALLEGRO_DISPLAY *display, const char *title, const char *start,
                          const char *patterns, char ***paths);
/* Frees count paths of *paths and the array, and sets *paths to NULL. */
void platform_free_paths(char ***paths, int count);
/* The same for one folder. */
int platform_choose_folder(struct ALLEGRO_DISPLAY *display, const char *title, const char *start, char *path,
                           size_t size);
/* 1 when the name part of path matches one of the ';'-separated patterns
 * ('*' and '?' wildcards, case as written; NULL, "" or "*.*" match every
 * name), else 0. */
int platform_chooser_accepts(const char *patterns, const char *path);

/* What a chooser was last asked (the test override records it too). */
typedef struct {
    int mode; /* PLATFORM_CHOOSE_* */
    char title[256];
    char start[PLATFORM_FOLDER_SLOT];
    char patterns[512];
} PLATFORM_CHOOSER_ASK;
/* Copies the last request into out; -1 when no chooser was asked yet. */
int platform_chooser_last(PLATFORM_CHOOSER_ASK *out);

/* Test override: the next chooser opens nothing and answers with paths
 * ('\n' between several) when status is 1, is cancelled when status is 0,
 * or cannot be made when status is PLATFORM_CHOOSER_UNAVAILABLE. Answers
 * queue up (at most 8). An open-mode chooser answers "cancelled" for a
 * path its patterns do not list or that does not exist, as the system's
 * would not offer it. Once any answer was set, a chooser with no answer
 * queued is cancelled instead of opening; _platform_chooser_reset empties
 * the queue, forgets the last request and ends that. */
void _platform_chooser_answer(int status, const char *paths);
void _platform_chooser_reset(void);

#endif
