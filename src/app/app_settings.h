/* app_settings: every lasting preference of the program, the record that
 * settings.json holds, with its defaults and the clamps that bring each
 * value back into its range.
 *
 * The record lives in the application state; main also reads a first copy
 * before the window exists. Texts are fixed byte arrays that hold at most
 * their size less one byte and a NUL. UI thread only: modules that workers
 * use get their values through setters at start-up, never from here. */
#ifndef APP_SETTINGS_H
#define APP_SETTINGS_H

#include <cstddef>
#include <cstdint>

#include "app/workspace.h"
#include "edit/edit_params.h"
#include "export/export.h"
#include "hdr/hdr.h"
#include "stack/stack.h"
#include "timelapse/timelapse.h"

#define SETTINGS_SLIDER_UNITS 7 /* kelvin, signed, stops, fraction, count, percent, pixels */

struct APP_SETTINGS {
    int32_t accel;                        /* 0 auto, 1 processor, 2 OpenCL */
    int32_t threads;                      /* workers, 0..256; 0 derives them from the processors */
    char disabled_plugins[512];           /* plug-in ids switched off, comma-separated */
    char last_folder[1024];               /* folder shown last, "" none */
    int32_t grid_sort;                    /* 0..1 */
    int32_t grid_group;                   /* 0..10 */
    int32_t grid_descending;              /* 0 or 1 */
    int32_t grid_caption;                 /* 0 or 1 */
    int32_t grid_size;                    /* cell size, per cent, 10..100 */
    float folders;                        /* right edge of the folder column, fraction of the width */
    float thumbs;                         /* right edge of the thumbnail column */
    float panel;                          /* left edge of the adjustment column */
    int32_t fold_folders;                 /* 1: the column is folded */
    int32_t fold_thumbs;
    int32_t fold_panel;
    int32_t fold_preview;
    int32_t preserve_zoom;                /* 0 or 1 */
    int32_t lens_auto_new;                /* 0 or 1 */
    int32_t gamut_compress;               /* 0 or 1 */
    int32_t detach_preview;               /* 1: the photograph in a display of its own */
    int32_t detach_compare;               /* 0 or 1 */
    char import_source[1024];
    char import_base[1024];
    char import_backup[1024];
    char import_pattern[128];
    WORKSPACE workspaces[WORKSPACE_SAVED_MAX]; /* saved workspaces, the first workspace_count in use */
    int32_t workspace_count;              /* 0..16 */
    int32_t panel_sections;               /* open sections of the adjustment panel, one bit each */
    char panel_order[WORKSPACE_ORDER_SIZE]; /* order of the panel's sections, "" the default */
    int32_t panel_hidden;                 /* hidden sections, one bit each */
    int32_t delete_full_folders;          /* 0 or 1 */
    int32_t delete_permanently;           /* 0 or 1 */
    int32_t write_xmp;                    /* 0 or 1 */
    SHEET_SETTINGS contact_sheet;
    GALLERY_SETTINGS gallery;
    TIMELAPSE_SETTINGS timelapse;
    STACK_OPTIONS stack;
    int32_t theme;                        /* colour scheme, 0..12 */
    int32_t cache_max_mb;                 /* thumbnail and DNG caches together, MB, 0..262144; 0 no bound */
    int32_t cache_max_days;               /* days unused before a cache entry goes, 0..3650; 0 never */
    int32_t cache_preview_edge;           /* pixels, 512..8192 */
    int32_t thumb_edge;                   /* 256, 384, 512, 768 or 1024 */
    int32_t thumb_developed;              /* 0 or 1 */
    int32_t demosaic_view;                /* 0..2 */
    int32_t demosaic_export;              /* 0..2 */
    int32_t loupe_edge;                   /* 960, 1280, 1600, 1920 or 2560 */
    int32_t develop_keep;                 /* photographs kept decoded, 0..8 */
    double slider_steps[SETTINGS_SLIDER_UNITS]; /* keyboard step per unit, 0..1000; 0 the slider's own */
    int32_t cache_prefill;                /* 0 or 1 */
    char cache_dir[1024];                 /* thumbnail cache folder, "" the default */
    char external_editor[1024];
    char dng_converter[1024];             /* "" the default converter */
    char ffmpeg[1024];
    char profile_source[1024];
    char models_source[1024];
    int32_t models_gpu;                   /* 0 or 1 */
    char models_backend[64];
    int32_t models_device;                /* 0..15 */
    int32_t models_threads;               /* 0..256 */
    int32_t models_optimise;              /* 0..3 */
    int32_t models_log_level;             /* 0..4 */
    char models_library[1024];
    char opencl_device[128];
    char lensfun_dir[1024];
    int32_t lensfun_strict;               /* 0 or 1 */
    int32_t icc_intent_embedded;          /* 0..3 */
    int32_t icc_intent_camera;            /* 0..3 */
    int32_t icc_bpc;                      /* 0 or 1 */
    int32_t catalog_sync_full;            /* 0 or 1 */
    int32_t download_timeout;             /* seconds, 0..86400; 0 none; 3600 in a new file */
    char download_proxy[256];
    char curl_program[1024];
    int32_t vsync;                        /* 0 leave, 1 on, 2 off */
    HDR_OPTIONS hdr;                      /* the HDR merge's options, all zero until present */
    int32_t hdr_present;                  /* 1 once hdr was read or set */
    int32_t copy_advanced;                /* 0 or 1 */
    EDIT_COPY_MASK copy_mask;
    int32_t copy_mask_present;            /* 1 once a copy mask was read or set */
    char proof_profile[1024];             /* soft-proof target, "" none */
    int32_t proof_intent;                 /* 0 or 1 */
    int32_t proof_gamut;                  /* 0 or 1 */
    int32_t display_profile_mode;         /* 0..2 */
    char display_profile[1024];
    int32_t io_threads;                   /* 0..64 */
};

/* All zero, then every default (the contact sheet's, the gallery's and the
 * stack's from their modules). NULL does nothing. */
void app_settings_defaults(APP_SETTINGS *settings);
/* Brings every value back into its range in place (integer ranges are
 * tested unsigned, so a negative value is always outside) and ends every
 * text in a NUL; returns settings (NULL for NULL). */
APP_SETTINGS *app_settings_clamp(APP_SETTINGS *settings);
/* Fills settings from the defaults and then from settings.json: 0 when the
 * file was read, -1 otherwise (the defaults stay). */
int app_settings_load(APP_SETTINGS *settings);
/* Writes a clamped copy to settings.json: 0, or -1 when it was not
 * written. */
int app_settings_save(const APP_SETTINGS *settings);
/* The reading and writing of the two calls above without the file: fills
 * settings from the defaults and then from text (0; -1, logged, when text
 * is not a JSON object); the file's text for a clamped copy of settings
 * (free it with cJSON_free), or NULL without memory. */
int app_settings_from_text(const char *text, APP_SETTINGS *settings);
char *app_settings_to_text(const APP_SETTINGS *settings);
/* "auto", "cpu" or "opencl" for 0..2, "auto" otherwise. */
const char *settings_accel_name(int value);
/* 1 for "cpu", 2 for "opencl", 0 otherwise. */
int settings_accel_parse(const char *text);
/* The key of a slider step unit 0..6 ("kelvin" .. "pixels"), "" otherwise. */
const char *slider_step_unit_name(int unit);


/* Helpers of the program's own JSON files, here and in shortcuts.json. */

/* The whole regular file at path as a new NUL-terminated text (free it),
 * or NULL when it is missing (silently), not a regular file or larger than
 * cap bytes. */
char *settings_file_read(const char *path, size_t cap);
/* When the regular file at path cannot be read within cap bytes or is not
 * a JSON object, renames it to "<path>.bad-<seconds since 1970>" and logs
 * it, so that the write that follows loses nothing: 1 renamed, 0 nothing
 * to keep, -1 the rename failed (logged). */
int settings_file_keep_unreadable(const char *path, size_t cap);
/* The program a settings field names, as an absolute path into out: "" for
 * "" (the default program); an absolute path to an executable regular file
 * as it is; a bare name looked up in PATH's absolute folders only. 0, or -1
 * (out "") for anything else. Any thread. */
int settings_program_path(const char *name, char *out, size_t size);
/* settings_program_path, or "" after logging that the setting key names
 * no program that can be run, or one that its group or others may write
 * (it would run as this program); returns out. */
const char *settings_program_or_default(const char *key, const char *value, char *out, size_t size);
/* 1 when path may be loaded as code: "" (none), or an absolute regular file
 * that neither its group nor others may write. */
int settings_library_usable(const char *path);
/* settings_library_usable, with why it is refused into why (size bytes,
 * "" when it is not): what the path is, in words that follow it ("is not a
 * full path, beginning with /", "is not there", "is not a file", "may be
 * changed by others than its owner, and would run as this program"). */
int settings_library_refusal(const char *path, char *why, size_t size);
/* A JSON number as an int32: NaN gives 0, values beyond the range give its
 * ends, the rest are truncated toward zero. */
int32_t settings_number_to_int(double value);

#endif
