/* app_instance: one running program per user. Two programs on one profile
 * would each rewrite the same sidecars, settings and catalog rows from
 * their own memory, so the edits of one would silently replace the other's.
 * The program therefore holds an exclusive flock on a file of the settings
 * folder for its whole life. The kernel releases the lock when the process
 * ends in any way, so a crash never blocks the next start, and the
 * descriptor is closed on exec, so a program started from this one (an
 * outside editor, ffmpeg) never keeps it.
 *
 * A lock that cannot be held at all (see app_instance_lock) keeps the
 * program from starting, as another holder does: without it two programs
 * could run on one settings folder.
 *
 * UI thread, at start-up, after Allegro's system is up and the application
 * name is set (the settings folder is Allegro's). Never writes into the
 * lock file: opening it creates it empty when it is missing. */
#ifndef APP_INSTANCE_H
#define APP_INSTANCE_H

#include <cstddef>

#define APP_INSTANCE_FILE "veltrano.lock" /* the lock file's name in the settings folder */

#define APP_INSTANCE_TAKEN 0   /* this process holds the lock now */
#define APP_INSTANCE_BUSY 1    /* another process holds it */
#define APP_INSTANCE_FAILED -1 /* no lock could be had (no settings folder, a link or a folder in its place) */

/* Takes the lock without waiting. A symbolic link at the lock file's place
 * is never followed (even one that points nowhere) and anything but a
 * plain file there is refused: both fail, never pass for a lock. On
 * APP_INSTANCE_FAILED, why (when given) gets the true cause in words, for
 * the user. Taking it again while it is held by this process answers
 * APP_INSTANCE_TAKEN. */
int app_instance_lock(char *why, size_t why_size);
/* Lets the lock go (tests; the program keeps it until it ends). */
void app_instance_unlock(void);

#endif
