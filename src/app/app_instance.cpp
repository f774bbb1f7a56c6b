/* app_instance: the lock of the one running program (see app_instance.h).
 * UI thread only; the descriptor lives in this file until the process ends
 * or app_instance_unlock. */
#include "app_instance.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/velt_paths.h"
#include "q_files.h"

static int lock_fd = -1;

static void say(char *why, size_t why_size, const char *what, int err)
{
    if (why && why_size) snprintf(why, why_size, "%s: %s", what, q_file_error_text(err));
}

/* The true cause when path cannot be opened as the lock file: a link or
 * anything but a plain file at its place is named as such (the open
 * refuses to follow a link, and would report "too many links"). */
static void say_open_failed(char *why, size_t why_size, const char *path, int err)
{
    struct stat st;
    if (why && why_size && lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
        snprintf(why, why_size, "%s is a symbolic link, not a lock file; the lock is never taken through a link, "
                                "so remove it and start again",
                 path);
    else if (why && why_size && lstat(path, &st) == 0 && !S_ISREG(st.st_mode))
        snprintf(why, why_size, "%s is not a plain file; remove it and start again", path);
    else
        say(why, why_size, path, err);
}

int app_instance_lock(char *why, size_t why_size)
{
    if (why && why_size) why[0] = '\0';
    if (lock_fd >= 0) return APP_INSTANCE_TAKEN;
    char path[4096];
    if (settings_path(path, sizeof path, APP_INSTANCE_FILE) != 0) {
        if (why && why_size) snprintf(why, why_size, "there is no settings folder");
        return APP_INSTANCE_FAILED;
    }
    /* never through a link, and without waiting on a pipe put there */
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        const int refused = errno;
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); /* a lock needs no write access */
        /* no lock file to open as it is: the cause is what kept it from
         * being made, not that it is missing */
        if (fd < 0 && errno == ENOENT) errno = refused;
    }
    if (fd < 0) {
        say_open_failed(why, why_size, path, errno);
        return APP_INSTANCE_FAILED;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        say_open_failed(why, why_size, path, ENODEV);
        return APP_INSTANCE_FAILED;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) return APP_INSTANCE_BUSY;
        say(why, why_size, path, err);
        return APP_INSTANCE_FAILED;
    }
    lock_fd = fd;
    return APP_INSTANCE_TAKEN;
}

void app_instance_unlock(void)
{
    if (lock_fd < 0) return;
    close(lock_fd); /* the lock goes with the last descriptor of its open file */
    lock_fd = -1;
}
