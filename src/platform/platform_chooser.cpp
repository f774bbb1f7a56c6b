/* platform_chooser: the system's file and folder choosers over Allegro's
 * native dialog add-on (GTK on Linux), and the test override that answers
 * in their place.
 *
 * Owns the queue of test answers and the record of the last request, both
 * under one lock. The choosers run on the main thread and block while
 * shown; the pattern check is pure and runs anywhere. Never logs: callers
 * word every failure themselves. */
#include "platform.h"

#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <allegro5/allegro.h>
#include <allegro5/allegro_native_dialog.h>

// Turns a request for a file or folder into a list of chosen paths. Every public chooser ends up
// in choose_paths, which records the request and then either takes a queued test answer or runs
// Allegro's dialog. From there choose hands back the count and the first path, while
// platform_choose_files copies the whole list into memory the caller owns. The queue, the last
// request and the two flags are shared state under chooser_lock; the list itself is local to each
// call.
#define CHOOSER_QUEUE 8

namespace {

// paths is one text with '\n' between entries, and is looked at only when status is 1.
struct Answer {
    int status;
    std::string paths;
};

std::mutex chooser_lock;
Answer queue_answers[CHOOSER_QUEUE];
int queue_count = 0;
int overridden = 0; /* 1 once a test answer was set: never open a real chooser */
int asked = 0;
PLATFORM_CHOOSER_ASK last_ask;

// size must be at least 1, or size - 1 wraps round. Longer text is cut by bytes: a 300-byte title
// keeps 255 in a 256-byte field.
void copy_text(char *to, size_t size, const char *from)
{
    if (!from) from = "";
    size_t n = strlen(from);
    if (n >= size) n = size - 1;
    memcpy(to, from, n);
    to[n] = '\0';
}

// The caller holds chooser_lock.
void remember(int mode, const char *title, const char *start, const char *patterns)
{
    memset(&last_ask, 0, sizeof last_ask);
    last_ask.mode = mode;
    copy_text(last_ask.title, sizeof last_ask.title, title);
    copy_text(last_ask.start, sizeof last_ask.start, start);
    copy_text(last_ask.patterns, sizeof last_ask.patterns, patterns);
    asked = 1;
}

/* Copies the first chosen path into path; the count, or
 * PLATFORM_CHOOSER_TOO_LONG. */
int give(const std::vector<std::string> &chosen, char *path, size_t size)
{
    // chosen must not be empty; choose calls this only after a result of 1.
    const std::string &first = chosen[0];
    if (first.size() + 1 > size) {
        path[0] = '\0';
        return PLATFORM_CHOOSER_TOO_LONG;
    }
    memcpy(path, first.c_str(), first.size() + 1);
    return (int)chosen.size();
}

// stat follows links, so a link to a regular file counts as a file and a dangling one as nothing.
int is_kind(const std::string &p, int folder)
{
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return 0;
    return folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

/* The override's answer for a request of mode, into chosen; 1 when paths
 * were chosen, 0 for cancelled, or PLATFORM_CHOOSER_UNAVAILABLE. */
int answer_from_queue(int mode, const char *patterns, std::vector<std::string> *chosen)
{
    if (queue_count == 0) return 0;
    // Copied out first, because the shift below overwrites slot 0. Answers are used oldest first.
    Answer a = queue_answers[0];
    for (int i = 1; i < queue_count; i++) queue_answers[i - 1] = queue_answers[i];
    queue_count--;
    if (a.status != 1) return a.status == PLATFORM_CHOOSER_UNAVAILABLE ? PLATFORM_CHOOSER_UNAVAILABLE : 0;

    /* Split at '\n'; an open chooser only offers what exists and is listed. */
    size_t at = 0;
    // "<=" still ends: for "a\nb" (3 bytes) at goes 0, 2, 4. For "a\n" it reaches 2, the size,
    // where substr gives an empty piece that is skipped.
    while (at <= a.paths.size()) {
        size_t end = a.paths.find('\n', at);
        if (end == std::string::npos) end = a.paths.size();
        std::string one = a.paths.substr(at, end - at);
        at = end + 1;
        if (one.empty()) continue;
        if (mode == PLATFORM_CHOOSE_OPEN || mode == PLATFORM_CHOOSE_SEVERAL) {
            // One path that fails cancels the whole answer, the paths already accepted included. A
            // save name passes through unchecked, as it need not exist yet.
            if (!is_kind(one, 0) || !platform_chooser_accepts(patterns, one.c_str())) {
                chosen->clear();
                return 0;
            }
        } else if (mode == PLATFORM_CHOOSE_FOLDER && !is_kind(one, 1)) {
            chosen->clear();
            return 0;
        }
        chosen->push_back(one);
        if (mode != PLATFORM_CHOOSE_SEVERAL) break;
    }
    return chosen->empty() ? 0 : 1;
}

/* Asks the chooser (or the override); every chosen path into chosen. 1
 * when something was chosen, 0 when cancelled, or
 * PLATFORM_CHOOSER_UNAVAILABLE. */
int choose_paths(ALLEGRO_DISPLAY *display, int mode, const char *title, const char *start, const char *patterns,
                 std::vector<std::string> *chosen)
{
    chosen->clear();
    {
        // Held only in this block: the dialog below blocks for as long as it is open, and
        // platform_chooser_last would wait on it from another thread.
        std::lock_guard<std::mutex> hold(chooser_lock);
        remember(mode, title, start, patterns);
        if (overridden) return answer_from_queue(mode, patterns, chosen);
    }
    if (!al_is_system_installed()) return PLATFORM_CHOOSER_UNAVAILABLE;
    if (!al_is_native_dialog_addon_initialized() && !al_init_native_dialog_addon())
        return PLATFORM_CHOOSER_UNAVAILABLE;
    int flags = 0;
    switch (mode) {
    case PLATFORM_CHOOSE_SAVE: flags = ALLEGRO_FILECHOOSER_SAVE; break;
    case PLATFORM_CHOOSE_SEVERAL: flags = ALLEGRO_FILECHOOSER_FILE_MUST_EXIST | ALLEGRO_FILECHOOSER_MULTIPLE; break;
    case PLATFORM_CHOOSE_FOLDER: flags = ALLEGRO_FILECHOOSER_FOLDER; break;
    default: flags = ALLEGRO_FILECHOOSER_FILE_MUST_EXIST; break;
    }
    const char *initial = start && start[0] ? start : NULL;
    const char *listed = patterns && patterns[0] ? patterns : "";
    ALLEGRO_FILECHOOSER *dialog = al_create_native_file_dialog(initial, title ? title : "", listed, flags);
    if (!dialog) return PLATFORM_CHOOSER_UNAVAILABLE;
    if (al_show_native_file_dialog(display, dialog)) {
        const int count = al_get_native_file_dialog_count(dialog);
        for (int i = 0; i < count; i++) {
            // The text belongs to the dialog, so it is copied into chosen before the dialog is
            // destroyed.
            const char *one = al_get_native_file_dialog_path(dialog, (size_t)i);
            if (one && one[0]) chosen->push_back(one);
        }
    }
    al_destroy_native_file_dialog(dialog);
    return chosen->empty() ? 0 : 1;
}

int choose(ALLEGRO_DISPLAY *display, int mode, const char *title, const char *start, const char *patterns,
           char *path, size_t size)
{
    if (!path || size == 0) return PLATFORM_CHOOSER_TOO_LONG;
    // Emptied up front, so a cancelled or unavailable chooser leaves "" in path.
    path[0] = '\0';
    std::vector<std::string> chosen;
    const int rc = choose_paths(display, mode, title, start, patterns, &chosen);
    if (rc != 1) return rc;
    return give(chosen, path, size);
}

} // namespace

int platform_choose_files(ALLEGRO_DISPLAY *display, const char *title, const char *start, const char *patterns,
                          char ***paths)
{
    if (!paths) return PLATFORM_CHOOSER_UNAVAILABLE;
    *paths = NULL;
    std::vector<std::string> chosen;
    const int rc = choose_paths(display, PLATFORM_CHOOSE_SEVERAL, title, start, patterns, &chosen);
    if (rc != 1) return rc;
    char **list = (char **)calloc(chosen.size(), sizeof(char *));
    if (!list) return PLATFORM_CHOOSER_UNAVAILABLE;
    for (size_t i = 0; i < chosen.size(); i++) {
        list[i] = strdup(chosen[i].c_str());
        if (!list[i]) {
            // Only the i entries before the failed one were filled. *paths is still NULL, so the
            // caller has nothing to free.
            platform_free_paths(&list, (int)i);
            return PLATFORM_CHOOSER_UNAVAILABLE;
        }
    }
    *paths = list;
    return (int)chosen.size();
}

void platform_free_paths(char ***paths, int count)
{
    if (!paths || !*paths) return;
    for (int i = 0; i < count; i++) free((*paths)[i]);
    free(*paths);
    *paths = NULL;
}

int platform_choose_file(ALLEGRO_DISPLAY *display, const char *title, const char *start, const char *patterns,
                         int mode, char *path, size_t size)
{
    // Any other mode, PLATFORM_CHOOSE_FOLDER included, becomes a plain open.
    if (mode != PLATFORM_CHOOSE_SAVE && mode != PLATFORM_CHOOSE_SEVERAL) mode = PLATFORM_CHOOSE_OPEN;
    return choose(display, mode, title, start, patterns, path, size);
}

int platform_choose_folder(ALLEGRO_DISPLAY *display, const char *title, const char *start, char *path, size_t size)
{
    return choose(display, PLATFORM_CHOOSE_FOLDER, title, start, NULL, path, size);
}

int platform_chooser_accepts(const char *patterns, const char *path)
{
    if (!path) return 0;
    if (!patterns || !patterns[0]) return 1;
    const char *name = platform_basename(path);
    const char *p = patterns;
    while (*p) {
        const char *end = strchr(p, ';');
        // For "*.icc; *.icm" the first round takes 5 bytes up to the ';', the second takes "
        // *.icm", which the trimming turns into "*.icm".
        size_t n = end ? (size_t)(end - p) : strlen(p);
        while (n > 0 && *p == ' ') p++, n--;
        while (n > 0 && p[n - 1] == ' ') n--;
        std::string one(p, n);
        // "*.*" has to be caught here: fnmatch would want a dot in the name and refuse "README".
        if (one == "*.*" || one == "*") return 1;
        // Without flags, '*' also matches a leading dot. An empty piece, as in "*.icc;", matches
        // nothing.
        if (!one.empty() && fnmatch(one.c_str(), name, 0) == 0) return 1;
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

int platform_chooser_last(PLATFORM_CHOOSER_ASK *out)
{
    std::lock_guard<std::mutex> hold(chooser_lock);
    if (!asked || !out) return -1;
    *out = last_ask;
    return 0;
}

void _platform_chooser_answer(int status, const char *paths)
{
    std::lock_guard<std::mutex> hold(chooser_lock);
    // Set before the check for room, so an answer dropped by a full queue still keeps real
    // choosers from opening.
    overridden = 1;
    if (queue_count == CHOOSER_QUEUE) return;
    queue_answers[queue_count].status = status;
    queue_answers[queue_count].paths = paths ? paths : "";
    queue_count++;
}

void _platform_chooser_reset(void)
{
    std::lock_guard<std::mutex> hold(chooser_lock);
    // Only the texts need clearing; a slot's status is overwritten when the slot is next filled.
    for (int i = 0; i < queue_count; i++) queue_answers[i].paths.clear();
    queue_count = 0;
    overridden = 0;
    asked = 0;
}
