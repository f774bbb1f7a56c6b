/* archive_catalog: keeping the catalog's rows with their photographs when
 * a move or a trip to the trash was stopped half way or undone outside the
 * program. The catalog notes what is under way and never looks at the
 * disk; this decides from the disk, when a folder is opened, before its
 * files are recorded (recording would prune the rows of a photograph that
 * is away).
 *
 * Sections: moves, the trash, folders spelled through links. Called on
 * the UI thread; the catalog locks itself, so a move finishing on the copy
 * worker meanwhile is safe. */
#include "archive/archive.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "catalog/catalog.h"
#include "platform/platform.h"
#include "q_log.h"

#define SETTLE_MAX 256 /* notes read at once */

static int present(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// ---- moves ----

/* The notes of one call, half a megabyte: from the heap, checked, since
 * memory running short is no reason to stop the program (a vector's throw
 * would be); the notes then wait for the next opening. */
static void *settle_notes(size_t size, const char *what, const char *folder)
{
    void *notes = calloc(SETTLE_MAX, size);
    if (!notes)
        q_log(LOG_ERR, "archive: no memory to read the %s noted for %s, left for the next opening", what, folder);
    return notes;
}

int archive_settle_moves(CATALOG *catalog, const char *folder)
{
    if (!catalog || !folder || !folder[0]) return 0;
    CATALOG_MOVE *moves = (CATALOG_MOVE *)settle_notes(sizeof *moves, "moves", folder);
    if (!moves) return 0;
    /* A page at a time: a settled note is removed, so the next page starts
     * with the notes not yet read; a round that settles none (the catalog
     * busy) leaves the rest for the next opening. */
    int settled = 0, count = SETTLE_MAX, round = 1;
    while (count == SETTLE_MAX && round > 0) {
        if (catalog_moves_in(catalog, folder, moves, SETTLE_MAX, &count) != CATALOG_OK) break;
        round = 0;
        for (int i = 0; i < count; i++) {
            const CATALOG_MOVE &m = moves[i];
            const int source = present(m.source), destination = present(m.destination);
            if (!source && destination) {
                /* The photograph is at the destination, checked before its
                 * source was removed: the rows and what was left follow it. */
                archive_companions_follow(m.source, m.destination);
                if (catalog_move_done(catalog, m.source, m.destination) != CATALOG_OK) continue;
                q_log(LOG_NOTICE, "archive: the stopped move of %s to %s is finished", m.source, m.destination);
            } else {
                /* Still at the source (or nowhere): the rows stay where they
                 * are. */
                if (catalog_move_drop(catalog, m.source) != CATALOG_OK) continue;
                q_log(LOG_NOTICE, "archive: the stopped move of %s to %s is undone", m.source, m.destination);
            }
            round++;
        }
        settled += round;
    }
    free(moves);
    return settled;
}

// ---- the trash ----

/* One sweep over every photograph kept for folder, a page of SETTLE_MAX
 * at a time; with tops, only over those that head a stack that went to
 * the trash with them. The number given back. */
static int settle_trash_sweep(CATALOG *catalog, const char *folder, CATALOG_TRASHED *kept, int tops)
{
    char after[CATALOG_NAME] = "";
    int back = 0, count = SETTLE_MAX;
    while (count == SETTLE_MAX) {
        if (catalog_trashed_next(catalog, folder, after, kept, SETTLE_MAX, &count) != CATALOG_OK) break;
        for (int i = 0; i < count; i++) {
            const CATALOG_TRASHED &t = kept[i];
            if (!t.path[0] || (tops && !t.top)) continue;
            struct stat st;
            if (stat(t.path, &st) == 0 && S_ISREG(st.st_mode)) {
                /* The same file back from the trash: same size and time. */
                if ((int64_t)st.st_size == t.size && (int64_t)st.st_mtime == t.mtime) {
                    if (catalog_trash_restore(catalog, t.path) == CATALOG_OK) back++;
                    continue;
                }
            }
            if (tops) continue;
            /* Gone from the trash (emptied, or taken out elsewhere) and not
             * back here: nothing will bring it back. A trash that told
             * nothing keeps its rows until the file returns. */
            if (t.trash_path[0] && !present(t.trash_path) && catalog_trash_forget(catalog, t.path) == CATALOG_OK)
                q_log(LOG_INFO, "archive: %s left the trash; its rows are forgotten", t.path);
        }
    }
    return back;
}

int archive_settle_trash(CATALOG *catalog, const char *folder)
{
    if (!catalog || !folder || !folder[0]) return 0;
    CATALOG_TRASHED *kept = (CATALOG_TRASHED *)settle_notes(sizeof *kept, "photographs in the trash", folder);
    if (!kept) return 0;
    /* The tops of stacks that went to the trash whole first, so that the
     * rest of each stack, back as well, comes back into it: one that came
     * back before its top would be alone. Then every photograph, however
     * many the folder keeps. */
    int back = settle_trash_sweep(catalog, folder, kept, 1);
    back += settle_trash_sweep(catalog, folder, kept, 0);
    free(kept);
    return back;
}

// ---- folders spelled through links ----

#define LINKS_SETTLED "folders by their own path"

static void collect_folder(const char *path, void *user)
{
    try {
        ((std::vector<std::string> *)user)->emplace_back(path);
    } catch (...) {
    }
}

/* 1 when path cannot be reached now because a link on its way leads
 * nowhere (the drive it points into is not plugged in): its rows may be
 * those of a folder that comes back. A folder that is simply gone is not
 * waited for. */
static int behind_a_dangling_link(const std::string &path)
{
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string prefix = at == std::string::npos ? path : path.substr(0, at);
        struct stat st;
        if (lstat(prefix.c_str(), &st) != 0) return 0;
        if (S_ISLNK(st.st_mode) && stat(prefix.c_str(), &st) != 0) return 1;
        if (at == std::string::npos) return 0;
    }
}

int archive_settle_links(CATALOG *catalog)
{
    if (!catalog || catalog_settled(catalog, LINKS_SETTLED)) return 0;
    std::vector<std::string> folders;
    if (catalog_folders_each(catalog, collect_folder, &folders) != CATALOG_OK) return 0;
    int folded = 0, waiting = 0, failed = 0;
    for (const std::string &spelling : folders) {
        char own[4096];
        if (platform_resolve_folder(spelling.c_str(), own, sizeof own) != 0 || !own[0] || spelling == own) {
            waiting += behind_a_dangling_link(spelling);
            continue;
        }
        if (catalog_folder_fold(catalog, spelling.c_str(), own) == CATALOG_OK)
            folded++;
        else
            failed++;
    }
    /* done once every spelling is folded; one that waits for its link's
     * folder, or whose fold failed, is looked at again at the next start */
    if (!waiting && !failed) catalog_set_settled(catalog, LINKS_SETTLED);
    if (folded) q_log(LOG_NOTICE, "archive: %d folder(s) recorded through a link joined their own rows", folded);
    if (waiting)
        q_log(LOG_NOTICE, "archive: %d folder(s) recorded through a link that leads nowhere now wait for a later start",
              waiting);
    return folded;
}
