/* velt_jobs_copy: the bodies that move files or fetch them: backing up or
 * moving one photograph, importing one file from a card, scanning a card,
 * fetching camera profiles and downloading a model.
 *
 * The first three run on the single copy worker, the last two on the
 * single network worker, so two of a kind never compete. They read the
 * task's cancel word (the scan, the fetch and the download; the last two
 * hand it to the child programs they wait on, so a stop or shut-down ends
 * a download at once). A move given the catalog notes itself there
 * before its source is removed and takes the rows along, and a back up
 * notes there the companions it leaves (archive.h); the catalog locks
 * itself against the UI thread. Nothing else here touches the catalog. */
#include <cstring>

#include "archive/archive.h"
#include "camera/camera_fetch.h"
#include "import/import.h"
#include "model/model.h"
#include "q_common.h"
#include "q_log.h"
#include "velt_jobs_int.h"

static size_t scan_capacity = JOB_SCAN_MAX;

void _jobs_set_scan_capacity(size_t capacity)
{
    scan_capacity = capacity ? capacity : JOB_SCAN_MAX;
}

JOB_RESULT *run_archive(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_ARCHIVE;
    result->task = job->task;
    result->generation = job->generation;
    result->move = job->move;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    q_calloc(result->archive_items, ARCHIVE_ITEM, 1);
    if (!result->archive_items) return result;
    result->archive_count = 1;
    result->ok = archive_file_with(job->path, (size_t)job->archive_root, job->export_settings.folder, job->move,
                                   job->catalog, &result->archive_items[0]);
    return result;
}

JOB_RESULT *run_import(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_IMPORT;
    result->task = job->task;
    result->generation = job->generation;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    int code = import_file(job->path, job->number, &job->import, result->import_report);
    result->import_items = 1;
    if (code == IMPORT_COPIED)
        result->import_copied = 1;
    else if (code == IMPORT_THERE)
        result->import_skipped = 1;
    else
        result->import_failed = 1;
    result->ok = code == IMPORT_COPIED || code == IMPORT_THERE;
    return result;
}

JOB_RESULT *run_import_scan(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_IMPORT_SCAN;
    result->task = job->task;
    result->generation = job->generation;
    snprintf(result->text, sizeof result->text, "%s", job->import.source);
    /* one slot more than the list holds tells a full card from a cut one */
    const size_t capacity = scan_capacity;
    char(*slots)[IMPORT_PATH_SIZE] = (char(*)[IMPORT_PATH_SIZE])calloc(capacity + 1, IMPORT_PATH_SIZE);
    if (!slots) return result;
    size_t n = import_scan(job->import.source, slots, capacity + 1);
    if (n > capacity) {
        n = capacity;
        snprintf(result->message, sizeof result->message,
                 "the card holds more than %zu files; only the first %zu are listed", capacity, capacity);
    }
    if (n > 0 && !jobs_cancelled(job->cancel)) {
        const char **names = (const char **)calloc(n, sizeof(char *));
        if (names) {
            for (size_t i = 0; i < n; i++) names[i] = slots[i];
            result->paths = jobs_copy_paths(names, n, 0, &result->path_count);
            free(names);
        }
    }
    result->ok = result->path_count > 0;
    if (!result->ok) result->message[0] = '\0';
    free(slots);
    return result;
}

JOB_RESULT *run_profiles(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_PROFILES;
    result->task = job->task;
    result->generation = job->generation;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    int fetched = 0, refused = 0;
    result->profiles_code = camera_fetch(job->path, jobs_word(job->cancel), &fetched, &refused,
                                         result->profiles_message, sizeof result->profiles_message);
    result->profiles_fetched = fetched;
    result->profiles_refused = refused;
    result->ok = result->profiles_code == 0;
    return result;
}

JOB_RESULT *run_model(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_MODEL;
    result->task = job->task;
    result->generation = job->generation;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    const MODEL_INFO *model = NULL;
    for (int i = 0; i < model_store_count(); i++) {
        const MODEL_INFO *row = model_store_at(i);
        if (row && row->id && strcmp(row->id, job->path) == 0) {
            model = row;
            break;
        }
    }
    if (!model) {
        snprintf(result->message, sizeof result->message, "no model is called %.100s", job->path);
        return result;
    }
    result->ok = model_store_fetch(model, job->model_source, jobs_word(job->cancel), result->message,
                                   sizeof result->message) == 0;
    return result;
}
