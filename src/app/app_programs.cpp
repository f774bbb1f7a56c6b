/* app_programs: the checks the settings' outside programs and the model
 * runtime's library pass before anything starts or loads them (see
 * app_settings.h). A program is an absolute path to an executable regular
 * file, or a bare name found in the absolute folders of PATH, so a folder
 * such as "." on PATH never decides what runs; a library is loaded as code
 * and is taken only from an absolute regular file that no one but its owner
 * can change. No state; any thread. */
#include "app_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "q_log.h"
#include "q_spawn.h"

static int is_program(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

int settings_program_path(const char *name, char *out, size_t size)
{
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!name) return -1;
    if (!name[0]) return 0;
    if (strchr(name, '/')) {
        if (name[0] != '/' || !is_program(name) || strlen(name) >= size) return -1;
        snprintf(out, size, "%s", name);
        return 0;
    }
    /* a bare name: the absolute folders of PATH only */
    return q_spawn_find_program(name, out, size) ? 0 : -1;
}

const char *settings_program_or_default(const char *key, const char *value, char *out, size_t size)
{
    if (settings_program_path(value, out, size) != 0)
        q_log(LOG_ERR, "settings: %s \"%s\" is not a program that can be run, the default one is used", key,
              value ? value : "");
    else if (!out[0] || settings_library_usable(out))
        return out;
    else /* group or others may write it: it would run as this program */
        q_log(LOG_ERR, "settings: %s \"%s\" (%s) may be changed by others than its owner; it is not run, the "
                       "default one is used",
              key, value, out);
    if (size > 0) out[0] = '\0';
    return out;
}

int settings_library_usable(const char *path)
{
    return settings_library_refusal(path, NULL, 0);
}

int settings_library_refusal(const char *path, char *why, size_t size)
{
    const char *reason = NULL;
    struct stat st;
    if (!path)
        reason = "is not given";
    else if (!path[0])
        reason = NULL;
    else if (path[0] != '/')
        reason = "is not a full path, beginning with /";
    else if (stat(path, &st) != 0)
        reason = "is not there";
    else if (!S_ISREG(st.st_mode))
        reason = "is not a file";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        reason = "may be changed by others than its owner, and would run as this program";
    if (why && size) snprintf(why, size, "%s", reason ? reason : "");
    return reason ? 0 : 1;
}
