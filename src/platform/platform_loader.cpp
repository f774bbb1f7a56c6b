/* platform_loader: the folders the system's dynamic loader is configured to
 * search (/etc/ld.so.conf and the files it includes), for the bare library
 * names the program opens itself (platform_open_library). A distribution
 * that installs libraries in a folder of its own (Debian's multiarch
 * /usr/local/lib/x86_64-linux-gnu) lists it there, not in the folders the
 * program knows by name.
 *
 * Only what the loader could trust is read: a configuration file, and a
 * folder it lists, owned by root and writable neither by its group nor by
 * others; a folder must be absolute. Each file is read once however often
 * it is included (known by its device and inode), so files that include
 * one another cost what their lines cost. Any thread; logs only that the
 * folders were more than the caller's room, once until the configuration
 * is pointed elsewhere. The test hook that points the reader elsewhere is
 * set while no thread reads. */
#include "platform.h"

#include <atomic>
#include <cctype>
#include <new>
#include <cstdio>
#include <cstring>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include "q_log.h"

#define LOADER_CONF "/etc/ld.so.conf"
#define INCLUDE_DEPTH 8   /* files included within files at most: a file including itself ends */
#define LINE_SIZE 4096    /* bytes of a configuration line; a longer one is left out whole */
#define FILES_READ 256    /* configuration files read at most in one pass */

static char conf_path[PLATFORM_FOLDER_SLOT] = LOADER_CONF;
static uid_t conf_owner = 0;
static std::atomic<int> cut_logged{0}; /* the cut list was logged since the configuration was set */

void _platform_set_loader_conf(const char *path, long owner)
{
    snprintf(conf_path, sizeof conf_path, "%s", path && path[0] ? path : LOADER_CONF);
    conf_owner = owner >= 0 ? (uid_t)owner : 0;
    cut_logged.store(0);
}

/* 1 when path is a folder (want_folder) or a regular file that the owner
 * alone may change; its status into *st (may be NULL). */
static int trusted(const char *path, int want_folder, struct stat *st = NULL)
{
    struct stat own;
    if (!st) st = &own;
    if (stat(path, st) != 0) return 0;
    if (want_folder ? !S_ISDIR(st->st_mode) : !S_ISREG(st->st_mode)) return 0;
    return st->st_uid == conf_owner && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

struct CONF_LIST {
    char (*folders)[PLATFORM_FOLDER_SLOT];
    int max, n;
    char cut[PLATFORM_FOLDER_SLOT]; /* the first folder left out for want of room, "" none */
    struct {
        dev_t device;
        ino_t inode;
    } read[FILES_READ]; /* the files read so far */
    int files;
};

/* Adds a folder entry of a line (at most len bytes): what stands before an
 * '=' (an old form named the libraries' kind after it), without trailing
 * slashes; absolute, trusted and new only. */
static void add_entry(CONF_LIST *list, const char *entry, size_t len)
{
    const char *equal = (const char *)memchr(entry, '=', len);
    if (equal) len = (size_t)(equal - entry);
    while (len > 0 && isspace((unsigned char)entry[len - 1])) len--;
    while (len > 1 && entry[len - 1] == '/') len--;
    if (len == 0 || len >= PLATFORM_FOLDER_SLOT || entry[0] != '/') return;
    char folder[PLATFORM_FOLDER_SLOT];
    memcpy(folder, entry, len);
    folder[len] = '\0';
    for (int i = 0; i < list->n; i++)
        if (strcmp(list->folders[i], folder) == 0) return;
    if (!trusted(folder, 1)) return;
    if (list->n >= list->max) {
        if (!list->cut[0]) memcpy(list->cut, folder, len + 1);
        return;
    }
    memcpy(list->folders[list->n++], folder, len + 1);
}

static void read_conf(CONF_LIST *list, const char *path, int depth);

/* The files one pattern of an include line names, in name order; a
 * relative pattern is taken from the including file's folder. */
static void include_pattern(CONF_LIST *list, const char *from, const char *pattern, int depth)
{
    char full[PLATFORM_FOLDER_SLOT];
    if (pattern[0] == '/') {
        if ((size_t)snprintf(full, sizeof full, "%s", pattern) >= sizeof full) return;
    } else {
        const char *slash = strrchr(from, '/');
        const int dir = slash ? (int)(slash - from) : 0;
        if ((size_t)snprintf(full, sizeof full, "%.*s/%s", dir, from, pattern) >= sizeof full) return;
    }
    glob_t found;
    if (glob(full, 0, NULL, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; i++) read_conf(list, found.gl_pathv[i], depth + 1);
    globfree(&found);
}

/* Reads one configuration file, unless it was read already: per line, a
 * comment from '#' on; "include" and the patterns of further files;
 * "hwcap" (ignored); else one folder. */
static void read_conf(CONF_LIST *list, const char *path, int depth)
{
    struct stat st;
    if (depth > INCLUDE_DEPTH || !trusted(path, 0, &st)) return;
    for (int i = 0; i < list->files; i++)
        if (list->read[i].device == st.st_dev && list->read[i].inode == st.st_ino) return;
    if (list->files == FILES_READ) return;
    list->read[list->files].device = st.st_dev;
    list->read[list->files].inode = st.st_ino;
    list->files++;
    FILE *f = fopen(path, "re");
    if (!f) return;
    char line[LINE_SIZE];
    while (fgets(line, sizeof line, f)) {
        const size_t got = strlen(line);
        if (got == sizeof line - 1 && line[got - 1] != '\n') {
            /* longer than any folder: skip the rest of it */
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        if (char *hash = strchr(line, '#')) *hash = '\0';
        char *p = line;
        while (isspace((unsigned char)*p)) p++;
        if (!*p) continue;
        if (strncmp(p, "include", 7) == 0 && isspace((unsigned char)p[7])) {
            char *rest = p + 8, *save = NULL;
            for (char *pattern = strtok_r(rest, " \t\r\n", &save); pattern; pattern = strtok_r(NULL, " \t\r\n", &save))
                include_pattern(list, path, pattern, depth);
        } else if (strncmp(p, "hwcap", 5) == 0 && isspace((unsigned char)p[5])) {
            continue;
        } else {
            add_entry(list, p, strlen(p));
        }
    }
    fclose(f);
}

int platform_loader_folders(char (*folders)[PLATFORM_FOLDER_SLOT], int max)
{
    if (!folders || max <= 0) return 0;
    CONF_LIST *list = new (std::nothrow) CONF_LIST();
    if (!list) return 0;
    list->folders = folders;
    list->max = max;
    read_conf(list, conf_path, 0);
    const int n = list->n;
    if (list->cut[0] && !cut_logged.exchange(1))
        q_log(LOG_WARNING, "libraries: the loader's configuration names more folders than the %d searched; %s and "
                           "those after it are not searched", max, list->cut);
    delete list;
    return n;
}
