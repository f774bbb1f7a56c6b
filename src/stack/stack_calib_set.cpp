/* stack_calib_set: the calibration set of a stack. A deep-sky stack may come
 * with four lists of calibration files (bias frames, darks, flats, dark
 * flats), each either frames to combine or one master saved earlier. This
 * turns them into one set: saved masters are loaded, the other lists are
 * built into masters in a fixed order with the right master subtracted
 * from the flats, the masters built are saved beside the lights, the
 * faulty photosites are found, and the view calibrating reads is filled.
 * It also tells in advance how many frames a build will read, and which
 * files a master can come of at all.
 *
 * Runs on the stack's job worker; the builds spread their strips over the
 * parallel loop. Frame sources and caches made here end within the call.
 *
 * Sections: planning, the building step, from the lists, the set. */
#include <cstdlib>
#include <sys/stat.h>

#include "q_common.h"
#include "raw/img_fits.h"
#include "raw/img_kind.h"
#include "stack/stack.h"
#include "stack/stack_int.h"

#define HOT_KAPPA 5.0f /* hot photosites stand this many sigmas above their neighbours */

enum { STEP_BIAS, STEP_DARK, STEP_DARKFLAT, STEP_FLAT, STEPS };

// ---- planning ----

/* 1 when list k of files is one file that is a saved master. */
static int list_is_master(const STACK_CALIB_FILES *files, int k)
{
    return files->paths[k] && files->count[k] == 1 && stack_master_info(files->paths[k][0], NULL, NULL);
}

void stack_calib_frames(const STACK_CALIB_FILES *files, size_t counts[STACK_CALIB_KINDS])
{
    if (!counts) return;
    for (int k = 0; k < STACK_CALIB_KINDS; k++) counts[k] = 0;
    if (!files) return;
    for (int k = 0; k < STACK_CALIB_KINDS; k++)
        if (files->paths[k] && files->count[k] > 0 && !list_is_master(files, k)) counts[k] = files->count[k];
    if (list_is_master(files, STACK_KIND_FLAT)) counts[STACK_KIND_DARKFLAT] = 0;
}

size_t stack_calib_frame_total(const STACK_CALIB_FILES *files)
{
    size_t counts[STACK_CALIB_KINDS];
    stack_calib_frames(files, counts);
    return counts[0] + counts[1] + counts[2] + counts[3];
}

/* The progress share of each step (bias, dark, dark flat, flat) in
 * proportion to the frames it reads. */
static void plan_shares(const size_t frames[STEPS], const STACK_PROGRESS *progress, STACK_PROGRESS shares[STEPS])
{
    const STACK_PROGRESS whole = progress ? *progress : STACK_PROGRESS{NULL, 0, 0};
    const uint64_t total = (uint64_t)frames[0] + frames[1] + frames[2] + frames[3];
    uint64_t before = 0;
    for (int s = 0; s < STEPS; s++) {
        shares[s].value = whole.value;
        if (total == 0) {
            shares[s].base = whole.base;
            shares[s].span = 0;
            continue;
        }
        const int lo = whole.base + (int)((int64_t)whole.span * (int64_t)(before * 1000 / total) / 1000);
        before += frames[s];
        const int hi = s == STEPS - 1 ? whole.base + whole.span
                                      : whole.base + (int)((int64_t)whole.span * (int64_t)(before * 1000 / total) / 1000);
        shares[s].base = lo;
        shares[s].span = hi - lo;
    }
}

// ---- the building step ----

/* Moves a saved master into place, with the read notice. */
static void take_preset(STACK_MASTER *preset, int kind, STACK_MASTER *out)
{
    *out = *preset;
    memset(preset, 0, sizeof(*preset));
    q_log(LOG_NOTICE, "stack: master %s read, %zu frames", stack_kind_word(kind), (size_t)out->frames);
}

/* Builds a master of a step, or takes its saved one; *built tells which. */
static int bias_or_dark(STACK_SOURCE *source, STACK_MASTER *preset, int kind, const char *work_folder, int *stop,
                        const STACK_PROGRESS *share, STACK_MASTER *out, int *built)
{
    *built = 0;
    if (preset && preset->v) {
        take_preset(preset, kind, out);
        return STACK_OK;
    }
    int rc = build_kind(source, kind, NULL, 0, work_folder, stop, share, out);
    *built = rc == STACK_OK && out->v;
    return rc;
}

static void fill_use(STACK_CALIB *set)
{
    set->use.bias = set->bias.v ? &set->bias : NULL;
    set->use.dark = set->dark.v ? &set->dark : NULL;
    set->use.flat = set->flat.v ? &set->flat : NULL;
    set->use.defects = set->defects.count > 0 ? &set->defects : NULL;
}

int stack_masters_from_span(STACK_SOURCE *const sources[STACK_CALIB_KINDS], STACK_MASTER presets[STACK_CALIB_KINDS],
                            const char *stem, const char *work_folder, int *stop, const STACK_PROGRESS *progress,
                            STACK_CALIB *out)
{
    q_check(out, return STACK_ERR_ARGS);
    memset(out, 0, sizeof(*out));
    if (!sources || !work_folder) return STACK_ERR_ARGS;
    STACK_MASTER none[STACK_CALIB_KINDS] = {};
    STACK_MASTER *saved = presets ? presets : none;
    STACK_MASTER darkflat = {};
    int built[STEPS] = {0, 0, 0, 0};
    int failing = -1; /* the kind of the step under way, for the failure's words */
    int rc;

    const int saved_flat = saved[STACK_KIND_FLAT].v != NULL, saved_darkflat = saved[STACK_KIND_DARKFLAT].v != NULL;
    size_t frames[STEPS];
    frames[STEP_BIAS] = saved[STACK_KIND_BIAS].v ? 0 : stack_source_count(sources[STACK_KIND_BIAS]);
    frames[STEP_DARK] = saved[STACK_KIND_DARK].v ? 0 : stack_source_count(sources[STACK_KIND_DARK]);
    frames[STEP_DARKFLAT] = saved_flat || saved_darkflat ? 0 : stack_source_count(sources[STACK_KIND_DARKFLAT]);
    frames[STEP_FLAT] = saved_flat ? 0 : stack_source_count(sources[STACK_KIND_FLAT]);
    STACK_PROGRESS shares[STEPS];
    plan_shares(frames, progress, shares);

    failing = STACK_KIND_BIAS;
    rc = bias_or_dark(sources[STACK_KIND_BIAS], &saved[STACK_KIND_BIAS], STACK_KIND_BIAS, work_folder, stop,
                      &shares[STEP_BIAS], &out->bias, &built[STEP_BIAS]);
    if (rc) goto fail;
    /* A dark keeps its bias: calibrating separates them when it scales. */
    failing = STACK_KIND_DARK;
    rc = bias_or_dark(sources[STACK_KIND_DARK], &saved[STACK_KIND_DARK], STACK_KIND_DARK, work_folder, stop,
                      &shares[STEP_DARK], &out->dark, &built[STEP_DARK]);
    if (rc) goto fail;

    if (saved_flat) {
        take_preset(&saved[STACK_KIND_FLAT], STACK_KIND_FLAT, &out->flat);
        if (sources[STACK_KIND_DARKFLAT] || saved_darkflat)
            q_log(LOG_NOTICE, "stack: the dark flats are not used with a saved master flat, which has them in it");
    } else {
        if (saved_darkflat) {
            take_preset(&saved[STACK_KIND_DARKFLAT], STACK_KIND_DARKFLAT, &darkflat);
        } else {
            failing = STACK_KIND_DARKFLAT;
            rc = build_kind(sources[STACK_KIND_DARKFLAT], STACK_KIND_DARKFLAT, NULL, 0, work_folder, stop,
                            &shares[STEP_DARKFLAT], &darkflat);
            if (rc) goto fail;
            built[STEP_DARKFLAT] = darkflat.v != NULL;
        }
        const STACK_MASTER *base = darkflat.v ? &darkflat : out->bias.v ? &out->bias : NULL;
        failing = STACK_KIND_FLAT;
        rc = build_kind(sources[STACK_KIND_FLAT], STACK_KIND_FLAT, base, 1, work_folder, stop, &shares[STEP_FLAT],
                        &out->flat);
        if (rc) goto fail;
        built[STEP_FLAT] = out->flat.v != NULL;
    }

    if (stem) {
        if (built[STEP_BIAS]) save_master(&out->bias, STACK_KIND_BIAS, stem);
        if (built[STEP_DARK]) save_master(&out->dark, STACK_KIND_DARK, stem);
        if (built[STEP_DARKFLAT]) save_master(&darkflat, STACK_KIND_DARKFLAT, stem);
        if (built[STEP_FLAT]) save_master(&out->flat, STACK_KIND_FLAT, stem);
    }
    stack_master_free(&darkflat);
    failing = -1; /* what follows is of the masters together */

    if (out->dark.v && out->flat.v && (out->dark.width != out->flat.width || out->dark.height != out->flat.height)) {
        /* Told here rather than as a failed defect search, whose code
         * would say the memory ran out. */
        q_log(LOG_ERR, "stack: the master dark is %ux%u, the master flat %ux%u", out->dark.width, out->dark.height,
              out->flat.width, out->flat.height);
        rc = STACK_ERR_SIZE;
        goto fail;
    }
    if (out->dark.v || out->flat.v) {
        if (stack_defects_find(out->dark.v ? &out->dark : NULL, out->flat.v ? &out->flat : NULL, HOT_KAPPA,
                               &out->defects) != 0) {
            rc = STACK_ERR_MEMORY;
            goto fail;
        }
    }
    fill_use(out);
    if (out->defects.count > 0) q_log(LOG_NOTICE, "stack: %zu faulty pixels will be repaired", out->defects.count);
    if (progress) stack_progress_set(progress->value, progress->base + progress->span);
    return STACK_OK;
fail:
    stack_master_free(&darkflat);
    stack_calib_free(out);
    out->failed = failing + 1;
    return rc;
}

int stack_masters_from(STACK_SOURCE *const sources[STACK_CALIB_KINDS], STACK_MASTER presets[STACK_CALIB_KINDS],
                       const char *stem, const char *work_folder, int *stop, int *progress_word, STACK_CALIB *out)
{
    const STACK_PROGRESS progress = {progress_word, 0, 1000};
    return stack_masters_from_span(sources, presets, stem, work_folder, stop, &progress, out);
}

// ---- from the lists ----

int stack_masters_build_span(const STACK_CALIB_FILES *files, unsigned demosaic, const char *stem,
                             const char *work_folder, int *stop, const STACK_PROGRESS *progress, STACK_CALIB *out)
{
    q_check(out, return STACK_ERR_ARGS);
    memset(out, 0, sizeof(*out));
    STACK_MASTER slots[STACK_CALIB_KINDS] = {};
    STACK_SOURCE *sources[STACK_CALIB_KINDS] = {NULL, NULL, NULL, NULL};
    int rc = STACK_OK, failing = -1;
    if (!files || !work_folder) return STACK_ERR_ARGS;
    for (int k = 0; k < STACK_CALIB_KINDS && rc == STACK_OK; k++) {
        failing = k;
        if (!files->paths[k] || files->count[k] == 0) continue;
        int kind = -1;
        if (files->count[k] == 1 && files->paths[k][0] && stack_master_info(files->paths[k][0], &kind, NULL)) {
            if (kind == k) {
                rc = stack_master_load(files->paths[k][0], NULL, &slots[k]);
            } else {
                q_log(LOG_ERR, "stack: %s is a master %s, given as the %s", files->paths[k][0], stack_kind_word(kind),
                      stack_kind_word(k));
                rc = STACK_ERR_NOT_FRAMES;
            }
            continue;
        }
        sources[k] = stack_source_files(files->paths[k], files->count[k], demosaic);
        if (!sources[k]) rc = STACK_ERR_MEMORY;
    }
    if (rc == STACK_OK)
        rc = stack_masters_from_span(sources, slots, stem, work_folder, stop, progress, out);
    else
        out->failed = failing + 1;
    for (int k = 0; k < STACK_CALIB_KINDS; k++) {
        stack_source_free(&sources[k]);
        stack_master_free(&slots[k]);
    }
    return rc;
}

int stack_masters_build(const STACK_CALIB_FILES *files, unsigned demosaic, const char *stem, const char *work_folder,
                        int *stop, int *progress_word, STACK_CALIB *out)
{
    const STACK_PROGRESS progress = {progress_word, 0, 1000};
    return stack_masters_build_span(files, demosaic, stem, work_folder, stop, &progress, out);
}

int stack_calib_file_usable(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0; /* a folder is no frame */
    const IMG_KIND kind = img_kind_of_path(path);
    if (kind == IMG_KIND_UNKNOWN || img_kind_is_raw(kind)) return 1;
    if (kind != IMG_KIND_FITS) return 0; /* developed pictures: no sensor counts to combine */
    return stack_master_info(path, NULL, NULL) || img_fits_is_mosaic(path);
}

// ---- the set ----

void stack_calib_free(STACK_CALIB *set)
{
    if (!set) return;
    stack_master_free(&set->bias);
    stack_master_free(&set->dark);
    stack_master_free(&set->flat);
    stack_defects_free(&set->defects);
    memset(set, 0, sizeof(*set));
}
