/* download_settings: the curl program, time limit and proxy that every
 * download obeys, behind a lock. The settings set them on the UI thread;
 * network and job workers read a whole copy before each download. */
#ifndef VELT_DOWNLOAD_SETTINGS_H
#define VELT_DOWNLOAD_SETTINGS_H

struct DOWNLOAD_SETTINGS {
    char curl_program[1024]; /* name on the search path or a path; "curl" by default */
    char max_time[16];       /* whole seconds as decimal text; "" for no limit */
    char proxy[1024];        /* as curl takes it; "" for none */
};

/* program NULL or "" means "curl"; a program longer than its field is
 * refused (logged) and the previous one kept, since a cut path could name
 * another program. max_time above 0 sets the limit, else none. */
void download_settings_set(const char *curl_program, int max_time, const char *proxy);
void download_settings_get(DOWNLOAD_SETTINGS *out);
/* Appends "--max-time" and "--proxy" pairs for the fields that are set (a
 * proxy carrying credentials, with an "@", is left out: it must reach curl
 * through a private configuration file, never the argument vector),
 * each only while index + 2 stays below capacity; returns the new index.
 * The entries point into settings, which must outlive argv. */
int download_settings_args(const DOWNLOAD_SETTINGS *settings, const char **argv, int index, int capacity);
/* What one of curl's common exit codes means, in the words a message to
 * the user takes ("no network connection: the host could not be found"
 * for 6); NULL for a code it has no words for (0 included). */
const char *download_curl_reason(int code);

#endif
