/* platform: the Linux forms of the platform layer.
 *
 * Sections: console and keyboard, paths and files, the trash, system
 * folders, the desktop scale and the monitor profile, standard error and
 * the load lock, the search path of programs, libraries opened by name.
 * The layer keeps no state but the saved standard-error descriptor, the
 * load lock and (platform_loader.cpp) where the loader's configuration is
 * read, and never logs: every caller reads its result (it only hands
 * the log a descriptor of its own). */
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <pwd.h>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <alloca.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <allegro5/allegro.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "q_log.h"
#include "q_module.h"
#include "q_str.h"

#define PLATFORM_PATH_MAX 4096 /* bytes, terminator included */
#define PLATFORM_MODE_MAX 16
#define PLATFORM_PROFILE_MAX 67108863L /* 64 MiB less one byte */

static int saved_stderr = -1;
static pthread_mutex_t load_lock = PTHREAD_MUTEX_INITIALIZER;

// ---- console and keyboard ----

int platform_attach_console(void)
{
    return isatty(STDERR_FILENO) ? 0 : -1;
}

int platform_dpi_aware(void)
{
    return 0;
}

const char *platform_name(void)
{
    return "linux";
}

char platform_path_separator(void)
{
    return '/';
}

int platform_modifiers(void)
{
    if (!al_is_system_installed() || !al_is_keyboard_installed()) return 0;
    ALLEGRO_KEYBOARD_STATE state;
    al_get_keyboard_state(&state);
    int bits = 0;
    if (al_key_down(&state, ALLEGRO_KEY_LCTRL) || al_key_down(&state, ALLEGRO_KEY_RCTRL)) bits |= PLATFORM_MOD_CTRL;
    if (al_key_down(&state, ALLEGRO_KEY_LSHIFT) || al_key_down(&state, ALLEGRO_KEY_RSHIFT)) bits |= PLATFORM_MOD_SHIFT;
    return bits;
}

int platform_keymap_changed(void)
{
    return 0;
}

int platform_localtime(const int64_t *when, struct tm *out)
{
    if (!when || !out) return -1;
    time_t t = (time_t)*when;
    return localtime_r(&t, out) ? 0 : -1;
}

// ---- paths and files ----

const char *platform_basename(const char *path)
{
    if (!path) return NULL;
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

int platform_dirname(const char *path, char *buffer, size_t size)
{
    if (!buffer || size == 0 || !path || !*path) return -1;
    const char *last = NULL;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') last = p;
    if (!last) return -1;
    size_t len = last == path ? 1 : (size_t)(last - path);
    if (len + 1 > size) return -1;
    memcpy(buffer, path, len);
    buffer[len] = '\0';
    return 0;
}

static int fits(const char *text, size_t limit)
{
    return text && strnlen(text, limit) < limit;
}

size_t platform_display_name(const char *name, char *out, size_t size)
{
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!name) return 0;
    static const char hex[] = "0123456789abcdef";
    size_t at = 0, used = 0;
    const unsigned char *s = (const unsigned char *)name;
    while (s[at]) {
        const unsigned char c = s[at];
        char piece[8];
        size_t take = 1, length = 0;
        if (c == '\\') {
            memcpy(piece, "\\\\", 2);
            length = 2;
        } else if (c >= 0x20 && c < 0x7f) {
            piece[0] = (char)c;
            length = 1;
        } else {
            /* a lead byte's sequence, shown whole only when well formed */
            const size_t want = c >= 0x80 ? q_utf8_char(name + at, strnlen(name + at, 4)) : 0;
            if (want > 0) {
                memcpy(piece, name + at, want);
                take = length = want;
            } else {
                piece[0] = '\\';
                piece[1] = 'x';
                piece[2] = hex[c >> 4];
                piece[3] = hex[c & 15];
                length = 4;
            }
        }
        if (used + length >= size) break;
        memcpy(out + used, piece, length);
        used += length;
        at += take;
    }
    out[used] = '\0';
    return at;
}

FILE *platform_fopen(const char *path, const char *mode)
{
    if (!fits(path, PLATFORM_PATH_MAX) || !fits(mode, PLATFORM_MODE_MAX)) return NULL;
    return fopen(path, mode);
}

int platform_remove(const char *path)
{
    if (!fits(path, PLATFORM_PATH_MAX)) return -1;
    return remove(path) == 0 ? 0 : -1;
}

int platform_is_symlink(const char *path)
{
    if (!path || !*path) return 0;
    struct stat st;
    if (lstat(path, &st) != 0) return 0;
    return S_ISLNK(st.st_mode) ? 1 : 0;
}

int platform_symlink_dir(const char *target, const char *link)
{
    if (!fits(target, PLATFORM_PATH_MAX) || !fits(link, PLATFORM_PATH_MAX)) return -1;
    return symlink(target, link) == 0 ? 0 : -1;
}

static int copy_out(const char *text, char *out, size_t size)
{
    if (strlen(text) >= size) {
        out[0] = '\0';
        return -1;
    }
    memcpy(out, text, strlen(text) + 1);
    return 0;
}

int platform_resolve_folder(const char *folder, char *out, size_t size)
{
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!folder) return -1;
    char real[PATH_MAX];
    struct stat st;
    if (folder[0] && realpath(folder, real) && stat(real, &st) == 0 && S_ISDIR(st.st_mode))
        return copy_out(real, out, size);
    return copy_out(folder, out, size);
}

int platform_resolve_parent(const char *path, char *out, size_t size)
{
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!path) return -1;
    char folder[PATH_MAX], real[PATH_MAX];
    struct stat st;
    if (platform_dirname(path, folder, sizeof folder) != 0 || !realpath(folder, real) || stat(real, &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return copy_out(path, out, size);
    const char *name = platform_basename(path);
    const std::string whole = strcmp(real, "/") == 0 ? std::string("/") + name : std::string(real) + "/" + name;
    return copy_out(whole.c_str(), out, size);
}

// ---- the trash ----

static std::string home_dir(void)
{
    const char *home = getenv("HOME");
    if (home && *home) return home;
    struct passwd pw, *found = NULL;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "";
}

/* $XDG_DATA_HOME, else ~/.local/share. */
static std::string data_home(void)
{
    const char *xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    std::string home = home_dir();
    return home.empty() ? "" : home + "/.local/share";
}

static void set_message(char *message, size_t size, const char *text, const char *detail)
{
    if (message && size) snprintf(message, size, "%s%s%s", text, detail ? ": " : "", detail ? detail : "");
}

/* Percent-encodes a path for the Path= key: everything but unreserved
 * characters and '/'. */
static std::string trash_encode(const std::string &path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

static int make_dir(const std::string &path)
{
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST ? 0 : -1;
}

/* The mount point of the file system that holds folder (an absolute,
 * resolved path): the highest ancestor on the same st_dev. "" on failure. */
static std::string mount_top(const std::string &folder, dev_t device)
{
    std::string top = folder;
    while (top != "/") {
        size_t slash = top.rfind('/');
        std::string up = slash == 0 ? "/" : top.substr(0, slash);
        struct stat st;
        if (stat(up.c_str(), &st) != 0) return "";
        if (st.st_dev != device) break;
        top = up;
    }
    return top;
}

/* A trash folder of our own on another volume, $topdir/.Trash-$uid: made
 * 0700 when missing; an existing one must be a real folder of this user
 * (never followed through a link) that no one else may write. 0 or -1. */
static int own_trash_folder(const std::string &path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)))
        return -1;
    return 0;
}

/* The folders files/ and info/ inside a trash; 0 or -1 (checked as the
 * trash itself when they already exist). */
static int trash_parts(const std::string &trash)
{
    for (const char *part : {"/files", "/info"}) {
        std::string p = trash + part;
        if (make_dir(p) != 0) return -1;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    }
    return 0;
}

int platform_trash(const char *path, char *message, size_t message_size)
{
    if (message && message_size) message[0] = '\0';
    if (!path || !*path || !fits(path, PLATFORM_PATH_MAX)) return -1;

    struct stat st;
    if (lstat(path, &st) != 0) {
        set_message(message, message_size, "cannot find the file", strerror(errno));
        return -1;
    }
    /* The absolute path of the entry itself: its folder resolved, its own
     * name kept, so a link is trashed as the link. */
    std::string name = platform_basename(path);
    std::string folder = ".";
    char parent[PLATFORM_PATH_MAX];
    if (platform_dirname(path, parent, sizeof parent) == 0) folder = parent;
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() || name == "." || name == "..") {
        set_message(message, message_size, "this path cannot go to the trash", NULL);
        return -1;
    }
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved)) {
        set_message(message, message_size, "cannot resolve the folder", strerror(errno));
        return -1;
    }
    const std::string dir = resolved;
    std::string absolute = dir + (dir == "/" ? "" : "/") + name;

    /* The home trash serves its own file system; an item elsewhere goes to
     * the trash at the top of its volume, where a rename can reach. */
    std::string base = data_home();
    if (base.empty()) {
        set_message(message, message_size, "no home folder for the trash", NULL);
        return -1;
    }
    std::string trash = base + "/Trash";
    for (size_t i = 1; i <= trash.size(); i++)
        if (i == trash.size() || trash[i] == '/') make_dir(trash.substr(0, i));
    struct stat home_st;
    if (stat(trash.c_str(), &home_st) != 0 || trash_parts(trash) != 0) {
        set_message(message, message_size, "cannot create the trash folder", strerror(errno));
        return -1;
    }
    std::string recorded = absolute; /* the Path= value */
    if (home_st.st_dev != st.st_dev) {
        const std::string top = mount_top(dir, st.st_dev);
        if (top.empty()) {
            set_message(message, message_size, "cannot find the top of the file's volume", strerror(errno));
            return -1;
        }
        trash = top + (top == "/" ? "" : "/") + ".Trash-" + std::to_string((unsigned long)getuid());
        if (own_trash_folder(trash) != 0 || trash_parts(trash) != 0) {
            set_message(message, message_size, "the volume's trash folder cannot be used", strerror(errno));
            return -1;
        }
        /* a volume's trash records paths relative to its top */
        recorded = top == "/" ? absolute.substr(1) : absolute.substr(top.size() + 1);
    }

    /* Claim a name by creating its info file exclusively: two programs
     * trashing the same name at once cannot take the same slot. */
    std::string unique, info_path;
    int fd = -1;
    for (int n = 1; n < 10000 && fd < 0; n++) {
        unique = n == 1 ? name : name + "." + std::to_string(n);
        info_path = trash + "/info/" + unique + ".trashinfo";
        struct stat taken;
        if (lstat((trash + "/files/" + unique).c_str(), &taken) == 0) continue;
        fd = open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            set_message(message, message_size, "cannot write the trash information", strerror(errno));
            return -1;
        }
    }
    if (fd < 0) {
        set_message(message, message_size, "no free name in the trash", NULL);
        return -1;
    }
    time_t now = time(NULL);
    struct tm tm;
    localtime_r(&now, &tm);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string info = "[Trash Info]\nPath=" + trash_encode(recorded) + "\nDeletionDate=" + date + "\n";
    ssize_t written = write(fd, info.data(), info.size());
    int closed = close(fd);
    if (written != (ssize_t)info.size() || closed != 0) {
        unlink(info_path.c_str());
        set_message(message, message_size, "cannot write the trash information", strerror(errno));
        return -1;
    }
    const std::string destination = trash + "/files/" + unique;
    if (rename(path, destination.c_str()) != 0) {
        int err = errno;
        unlink(info_path.c_str());
        set_message(message, message_size,
                    err == EXDEV ? "the file is on another file system than the trash"
                                 : "cannot move the file to the trash",
                    err == EXDEV ? NULL : strerror(err));
        return -1;
    }
    if (message && message_size) snprintf(message, message_size, "%s", destination.c_str());
    return 0;
}

// ---- system folders ----

static int is_folder_path(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* Linux has no drive letters: the roots are "/" and the mounted volumes
 * under /media/$USER and /run/media/$USER (in name order within each),
 * those whose path fits a slot. */
int platform_drives(char (*slots)[PLATFORM_DRIVE_SLOT], int count)
{
    if (!slots || count <= 0) return 0;
    int n = 0;
    snprintf(slots[n++], PLATFORM_DRIVE_SLOT, "/");
    const char *user = getenv("USER");
    if (!user || !user[0] || strchr(user, '/')) return n;
    for (const char *base : {"/media/", "/run/media/"}) {
        const std::string dir = std::string(base) + user;
        DIR *d = opendir(dir.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string path = dir + "/" + e->d_name;
            if (path.size() < PLATFORM_DRIVE_SLOT && is_folder_path(path)) names.push_back(path);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string &p : names) {
            if (n >= count || n >= 32) return n;
            snprintf(slots[n++], PLATFORM_DRIVE_SLOT, "%s", p.c_str());
        }
    }
    return n;
}

static int is_folder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* Writes each existing folder of the list to the next slot. */
static int fill_folders(const std::string *folders, int n, char (*slots)[PLATFORM_FOLDER_SLOT], int count)
{
    if (!slots || count <= 0) return 0;
    int filled = 0;
    for (int i = 0; i < n && filled < count; i++) {
        if (folders[i].empty() || folders[i].size() >= PLATFORM_FOLDER_SLOT) continue;
        if (!is_folder(folders[i])) continue;
        memcpy(slots[filled], folders[i].c_str(), folders[i].size() + 1);
        filled++;
    }
    return filled;
}

int platform_font_dirs(char (*slots)[PLATFORM_FOLDER_SLOT], int count)
{
    std::string user = data_home();
    std::string folders[2] = {"/usr/share/fonts", user.empty() ? "" : user + "/fonts"};
    return fill_folders(folders, 2, slots, count);
}

static std::string dcp_dirs_override;
static bool dcp_dirs_overridden = false;

void _platform_set_dcp_dirs(const char *folders)
{
    dcp_dirs_overridden = folders != NULL;
    dcp_dirs_override = folders ? folders : "";
}

int platform_dcp_dirs(char (*slots)[PLATFORM_FOLDER_SLOT], int count)
{
    if (dcp_dirs_overridden) {
        std::vector<std::string> listed;
        size_t start = 0;
        while (start <= dcp_dirs_override.size()) {
            size_t colon = dcp_dirs_override.find(':', start);
            if (colon == std::string::npos) colon = dcp_dirs_override.size();
            listed.push_back(dcp_dirs_override.substr(start, colon - start));
            start = colon + 1;
        }
        return fill_folders(listed.data(), (int)listed.size(), slots, count);
    }
    /* RawTherapee and ART install their DNG camera profiles here. */
    std::string folders[] = {
        "/usr/share/rawtherapee/dcpprofiles",
        "/usr/local/share/rawtherapee/dcpprofiles",
        "/usr/share/ART/dcpprofiles",
        "/usr/local/share/ART/dcpprofiles",
    };
    return fill_folders(folders, (int)(sizeof folders / sizeof folders[0]), slots, count);
}

int platform_pictures_dir(char *buffer, size_t size)
{
    if (!buffer || size == 0) return -1;
    buffer[0] = '\0';
    std::string home = home_dir();
    std::string result;

    /* The XDG user folders file names it as XDG_PICTURES_DIR="$HOME/..." or
     * as an absolute path. */
    const char *config = getenv("XDG_CONFIG_HOME");
    std::string dirs = (config && config[0] == '/') ? std::string(config) : home + "/.config";
    dirs += "/user-dirs.dirs";
    if (FILE *f = fopen(dirs.c_str(), "r")) {
        char line[4096];
        while (fgets(line, sizeof line, f)) {
            const char *key = "XDG_PICTURES_DIR=\"";
            if (strncmp(line, key, strlen(key)) != 0) continue;
            std::string value = line + strlen(key);
            size_t quote = value.find('"');
            if (quote == std::string::npos) continue;
            value.resize(quote);
            if (value.compare(0, 6, "$HOME/") == 0)
                result = home + value.substr(5);
            else if (value == "$HOME")
                result = home;
            else if (!value.empty() && value[0] == '/')
                result = value;
        }
        fclose(f);
    }
    if (result.empty()) {
        if (home.empty()) return -1;
        result = home + "/Pictures";
    }
    if (result.size() + 1 > size) return -1;
    memcpy(buffer, result.c_str(), result.size() + 1);
    return 0;
}

// ---- the desktop scale and the monitor profile ----

float platform_xft_dpi(const char *resources)
{
    static const char KEY[] = "Xft.dpi:";
    for (const char *line = resources; line && *line;) {
        if (!strncmp(line, KEY, sizeof KEY - 1)) {
            const char *value = line + sizeof KEY - 1;
            while (*value == ' ' || *value == '\t') value++;
            char *end = NULL;
            double dpi = strtod(value, &end);
            if (end != value && (*end == '\0' || *end == '\n' || *end == ' ' || *end == '\t') && dpi > 0 &&
                dpi < 1e6)
                return (float)dpi;
            return 0;
        }
        const char *next = strchr(line, '\n');
        line = next ? next + 1 : NULL;
    }
    return 0;
}

float platform_desktop_scale(void)
{
    const char *gdk = getenv("GDK_SCALE");
    if (gdk && *gdk) {
        char *end = NULL;
        double scale = strtod(gdk, &end);
        if (end != gdk && !*end && scale > 0 && scale < 1e3) return (float)scale;
    }
    const char *name = getenv("DISPLAY");
    if (!name || !*name) return 1;
    Display *display = XOpenDisplay(name);
    if (!display) return 1;
    /* the resources xrdb loaded, as the server holds them */
    float dpi = platform_xft_dpi(XResourceManagerString(display));
    XCloseDisplay(display);
    return dpi > 0 ? dpi / 96.0f : 1;
}

int platform_monitor_profile(unsigned char **buffer, size_t *size)
{
    if (!buffer || !size) return -1;
    *buffer = NULL;
    *size = 0;
    const char *name = getenv("DISPLAY");
    if (!name || !*name) return 0;
    Display *display = XOpenDisplay(name);
    if (!display) return 0;
    int rc = 0;
    /* Colour managers publish the screen's profile as _ICC_PROFILE on the
     * root window. */
    Atom atom = XInternAtom(display, "_ICC_PROFILE", True);
    if (atom != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = NULL;
        if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0,
                               (PLATFORM_PROFILE_MAX + 4) / 4, False, AnyPropertyType, &type,
                               &format, &items, &after, &data) == Success &&
            data && format == 8 && items > 0) {
            if (after > 0 || items > (unsigned long)PLATFORM_PROFILE_MAX) {
                rc = -1;
            } else if ((*buffer = (unsigned char *)malloc(items))) {
                memcpy(*buffer, data, items);
                *size = items;
                rc = 1;
            } else {
                rc = -1;
            }
        }
        if (data) XFree(data);
    }
    XCloseDisplay(display);
    return rc;
}

// ---- standard error and the load lock ----

int platform_quiet_stderr(int on)
{
    if (on) {
        if (saved_stderr >= 0) return 0;
        fflush(stderr);
        int copy = dup(STDERR_FILENO);
        if (copy < 0) return -1;
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd < 0 || dup2(null_fd, STDERR_FILENO) < 0) {
            if (null_fd >= 0) close(null_fd);
            close(copy);
            saved_stderr = -1;
            return -1;
        }
        close(null_fd);
        saved_stderr = copy;
        return 0;
    }
    if (saved_stderr >= 0) {
        fflush(stderr);
        dup2(saved_stderr, STDERR_FILENO);
        close(saved_stderr);
        saved_stderr = -1;
    }
    return 0;
}

int platform_log_own_stderr(void)
{
    fflush(stderr);
    const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return -1;
    FILE *stream = fdopen(fd, "w");
    if (!stream) {
        close(fd);
        return -1;
    }
    return set_log_file_fd(stream) ? 0 : -1;
}

int platform_load_lock(int lock)
{
    return lock ? pthread_mutex_lock(&load_lock) : pthread_mutex_unlock(&load_lock);
}

// ---- the search path of programs ----

/* The working folder as its links resolve, "" when it cannot be told or is
 * the root (every folder lies under the root, and nothing can be planted
 * there without the rights to replace the system itself). */
static void working_folder(char *out, size_t size)
{
    out[0] = '\0';
    char real[PATH_MAX];
    if (!realpath(".", real) || strcmp(real, "/") == 0 || strlen(real) >= size) return;
    snprintf(out, size, "%s", real);
}

/* 1 when the absolute entry reaches the working folder (cwd, resolved) or a
 * folder in it through a link (/proc/self/cwd, a link to it): such an
 * entry follows the working folder as an empty one does. An entry that
 * names the folder as it is, without a link, was written for that folder
 * and is kept. */
static int reaches_working_folder(const char *entry, size_t n, const char *cwd)
{
    if (!cwd[0] || n >= PATH_MAX) return 0;
    char text[PATH_MAX], real[PATH_MAX];
    memcpy(text, entry, n);
    text[n] = '\0';
    if (!realpath(text, real)) return 0;
    const size_t c = strlen(cwd);
    if (strncmp(real, cwd, c) != 0 || (real[c] != '\0' && real[c] != '/')) return 0;
    /* the entry as written, without its trailing slashes */
    while (n > 1 && text[n - 1] == '/') text[--n] = '\0';
    return strcmp(text, real) != 0;
}

/* The entries of the list path kept as platform_clean_search_path keeps
 * them, into out ("" when none is kept): the number left out, or -1 when
 * they do not fit size. */
static int clean_list(const char *path, char *out, size_t size)
{
    if (!out || size == 0) return -1;
    out[0] = '\0';
    char cwd[PATH_MAX];
    working_folder(cwd, sizeof cwd);
    size_t used = 0;
    int dropped = 0;
    for (const char *entry = path; entry;) {
        const char *end = strchr(entry, ':');
        const size_t n = end ? (size_t)(end - entry) : strlen(entry);
        if (n == 0 || entry[0] != '/' || reaches_working_folder(entry, n, cwd)) {
            dropped++;
        } else {
            const size_t need = (used ? 1 : 0) + n;
            if (used + need + 1 > size) {
                out[0] = '\0';
                return -1;
            }
            if (used) out[used++] = ':';
            memcpy(out + used, entry, n);
            used += n;
            out[used] = '\0';
        }
        if (!end) break;
        entry = end + 1;
    }
    return dropped;
}

int platform_clean_search_path(const char *path, char *out, size_t size)
{
    const int dropped = clean_list(path, out, size);
    if (dropped < 0) return -1;
    if (!out[0]) {
        if (sizeof PLATFORM_SAFE_PATH > size) return -1;
        memcpy(out, PLATFORM_SAFE_PATH, sizeof PLATFORM_SAFE_PATH);
    }
    return dropped;
}

int platform_clean_path_env(void)
{
    const char *path = getenv("PATH");
    const size_t size = (path ? strlen(path) : 0) + sizeof PLATFORM_SAFE_PATH;
    char *clean = (char *)malloc(size);
    if (!clean) return -1;
    int dropped = platform_clean_search_path(path, clean, size);
    if (dropped >= 0 && (!path || strcmp(path, clean) != 0) && setenv("PATH", clean, 1) != 0) dropped = -1;
    free(clean);
    return dropped;
}

/* The faults that grow the stack, a page in sixteen from the top down,
 * each within the system's guard gap below the stack's end. */
__attribute__((noinline)) static void touch_stack(volatile char *area, size_t bytes)
{
    const size_t step = 16 * 4096;
    for (size_t at = bytes; at > step; at -= step) area[at - 1] = 0;
    area[0] = 0;
}

size_t platform_grow_stack(size_t bytes)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes > limit.rlim_cur / 2)
        bytes = (size_t)(limit.rlim_cur / 2);
    if (bytes == 0) return 0;
    touch_stack((volatile char *)alloca(bytes), bytes);
    return bytes;
}

int platform_clean_library_path_env(void)
{
    const char *path = getenv("LD_LIBRARY_PATH");
    if (!path) return 0;
    const size_t size = strlen(path) + 1;
    char *clean = (char *)malloc(size);
    if (!clean) return -1;
    int dropped = clean_list(path, clean, size);
    if (dropped > 0 && (clean[0] ? setenv("LD_LIBRARY_PATH", clean, 1) : unsetenv("LD_LIBRARY_PATH")) != 0)
        dropped = -1;
    free(clean);
    return dropped;
}

// ---- libraries opened by name ----

/* The folder of the C library this process runs with (its multiarch
 * folder on Debian), found among the loaded objects. */
static int libc_folder(struct dl_phdr_info *info, size_t, void *data)
{
    const char *name = info->dlpi_name;
    const char *slash = name ? strrchr(name, '/') : NULL;
    if (!slash || name[0] != '/' || strncmp(slash + 1, "libc.so", 7) != 0) return 0;
    snprintf((char *)data, PLATFORM_FOLDER_SLOT, "%.*s", (int)(slash - name), name);
    return 1;
}

int platform_library_folders(int with_library_path, const char *last, char (*folders)[PLATFORM_FOLDER_SLOT],
                             int max)
{
    if (!folders || max <= 0) return 0;
    int n = 0;
    auto add = [&](const char *folder, size_t len) {
        if (n >= max || len == 0 || len >= PLATFORM_FOLDER_SLOT || folder[0] != '/') return;
        for (int i = 0; i < n; i++)
            if (strlen(folders[i]) == len && strncmp(folders[i], folder, len) == 0) return;
        memcpy(folders[n], folder, len);
        folders[n][len] = '\0';
        n++;
    };
    const char *path = with_library_path ? getenv("LD_LIBRARY_PATH") : NULL;
    if (path) {
        std::vector<char> kept(strlen(path) + 1);
        if (clean_list(path, kept.data(), kept.size()) >= 0)
            for (const char *entry = kept.data(); *entry;) {
                const char *end = strchr(entry, ':');
                const size_t len = end ? (size_t)(end - entry) : strlen(entry);
                add(entry, len);
                if (!end) break;
                entry = end + 1;
            }
    }
    char own[PLATFORM_FOLDER_SLOT] = "", twin[PLATFORM_FOLDER_SLOT] = "";
    dl_iterate_phdr(libc_folder, own);
    if (strncmp(own, "/usr/", 5) == 0)
        snprintf(twin, sizeof twin, "%s", own + 4);
    else if (own[0])
        snprintf(twin, sizeof twin, "/usr%.1019s", own);
    for (const char *folder : {(const char *)own, (const char *)twin, "/usr/local/lib", "/usr/lib64", "/lib64",
                               "/usr/lib", "/lib"})
        add(folder, strlen(folder));
    /* the configuration's folders leave room for last */
    const int room = max - n - (last ? 1 : 0);
    if (room > 0) {
        std::unique_ptr<char[][PLATFORM_FOLDER_SLOT]> conf(new (std::nothrow) char[room][PLATFORM_FOLDER_SLOT]);
        const int listed = conf ? platform_loader_folders(conf.get(), room) : 0;
        for (int i = 0; i < listed; i++) add(conf[i], strlen(conf[i]));
    }
    if (last) add(last, strlen(last));
    return n;
}

/* The library at path when it loads and accept (when given) takes it,
 * else NULL (one that accept refuses is closed). */
static Q_MODULE *open_accepted(const char *path, int (*accept)(Q_MODULE *, void *), void *user)
{
    Q_MODULE *module = q_module_open(path);
    if (module && accept && !accept(module, user)) q_module_close(&module);
    return module;
}

Q_MODULE *platform_open_library(const char *name, int with_library_path, const char *last,
                                int (*accept)(Q_MODULE *module, void *user), void *user, char *opened,
                                size_t opened_size)
{
    if (opened && opened_size) opened[0] = '\0';
    if (!name || !name[0]) return NULL;
    if (strchr(name, '/')) {
        Q_MODULE *module = open_accepted(name, accept, user);
        if (module && opened && opened_size) snprintf(opened, opened_size, "%s", name);
        return module;
    }
    static const int MAX_FOLDERS = 64;
    std::unique_ptr<char[][PLATFORM_FOLDER_SLOT]> folders(new (std::nothrow) char[MAX_FOLDERS][PLATFORM_FOLDER_SLOT]);
    if (!folders) return NULL;
    const int n = platform_library_folders(with_library_path, last, folders.get(), MAX_FOLDERS);
    for (int i = 0; i < n; i++) {
        std::string path = std::string(folders[i]) + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        /* code that others than its owner may change would run as this
         * program: passed over, as a typed runtime file is refused */
        if (st.st_mode & (S_IWGRP | S_IWOTH)) {
            q_log(LOG_WARNING, "libraries: %s may be changed by others than its owner; it is not loaded", path.c_str());
            continue;
        }
        Q_MODULE *module = open_accepted(path.c_str(), accept, user);
        if (module) {
            if (opened && opened_size) snprintf(opened, opened_size, "%s", path.c_str());
            return module;
        }
    }
    return NULL;
}
