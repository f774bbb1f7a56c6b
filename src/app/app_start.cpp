/* app_start: start-up steps (see app_start.h). UI thread, except
 * request_mask. */
#include "app_start.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "app/download_settings.h"
#include "app/velt_fonts.h"
#include "app/velt_jobs.h"
#include "app/velt_paths.h"
#include "archive/archive.h"
#include "cache/cache.h"
#include "camera/camera_icc.h"
#include "camera/dcp.h"
#include "catalog/catalog.h"
#include "lens/lens.h"
#include "model/model.h"
#include "output/output.h"
#include "pipe/pipe_develop.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_log.h"
#include "raw/img_open.h"
#include "raw/raw_dng.h"
#include "stack/stack.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_text.h"

#define DOC_SYSTEM_FOLDER "/usr/share/fonts/truetype/dejavu/%s"

// ---- fonts and scale ----

ALLEGRO_FONT *load_doc_face(const char *file, int px)
{
    char name[4096], path[4096];
    if (!file || snprintf(name, sizeof name, "fonts/%s", file) >= (int)sizeof name) return NULL;
    if (data_path(path, sizeof path, name) == 0) {
        ALLEGRO_FONT *font = al_load_ttf_font(path, px, 0);
        if (font) return font;
    }
    if (snprintf(path, sizeof path, DOC_SYSTEM_FOLDER, file) >= (int)sizeof path) return NULL;
    return al_load_ttf_font(path, px, 0);
}

void load_doc_faces(APP_STATE *app)
{
    const int px = app->font_px;
    app->doc_faces[DOC_FACE_REGULAR] = app->font;
    app->doc_faces[DOC_FACE_BOLD] = load_doc_face("DejaVuSans-Bold.ttf", px);
    app->doc_faces[DOC_FACE_ITALIC] = load_doc_face("DejaVuSans-Oblique.ttf", px);
    app->doc_faces[DOC_FACE_BOLD_ITALIC] = load_doc_face("DejaVuSans-BoldOblique.ttf", px);
    app->doc_faces[DOC_FACE_MONO] = load_doc_face("DejaVuSansMono.ttf", px);
    app->doc_faces[DOC_FACE_H1] = load_doc_face("DejaVuSans-Bold.ttf", (3 * px + 1) / 2);
    app->doc_faces[DOC_FACE_H2] = load_doc_face("DejaVuSans-Bold.ttf", (6 * px + 2) / 5);
    app->doc_faces[DOC_FACE_H3] = load_doc_face("DejaVuSans-Bold.ttf", (11 * px + 5) / 10);
    if (!app->doc_faces[DOC_FACE_BOLD])
        q_log(LOG_WARNING, "no bold face for the documentation, is data/fonts installed next to the binary? the "
                           "manual will read without emphasis");
}

static void free_doc_faces(APP_STATE *app)
{
    for (int i = DOC_FACE_BOLD; i < APP_DOC_FACES; i++) {
        if (!app->doc_faces[i]) continue;
        q_gui_forget_font(app->doc_faces[i]);
        al_destroy_font(app->doc_faces[i]);
    }
    memset(app->doc_faces, 0, sizeof app->doc_faces);
}

int apply_ui_scale(APP_STATE *app, ALLEGRO_FONT **first_font)
{
    Q_GUI_CTX *gui = app->gui;
    /* Xlib reports the backbuffer at the display's size, so the display
     * gives 1 there and the desktop's own setting tells the scale */
    float dpi_scale = q_gui_detect_dpi_scale(gui, app->display);
    if (dpi_scale <= 1.0f) dpi_scale = platform_desktop_scale();
    const float ui_scale = velt_ui_scale(96.0f * dpi_scale, app->ui_size);
    const int px = velt_font_px(ui_scale);
    ALLEGRO_FONT *font = velt_font_at(px);
    if (!font) {
        q_log(LOG_ERR, "cannot load any interface font");
        return -1;
    }
    app->ui_scale = ui_scale;
    app->font_px = px;
    free_doc_faces(app);
    if (app->font && app->font != font) {
        q_gui_forget_font(app->font);
        al_destroy_font(app->font);
    }
    app->font = font;
    load_doc_faces(app);
    q_gui_set_default_font(gui, font);
    const Q_GUI_STYLE def = q_gui_default_style();
    gui->style.tooltip_max_w = 520.0f * ui_scale;
    gui->style.scrollbar_size = 12.0f * ui_scale;
    gui->style.scrollbar_thumb_min = def.scrollbar_thumb_min * ui_scale;
    gui->style.scrollbar_thumb_padding = def.scrollbar_thumb_padding * ui_scale;
    gui->style.scrollbar_thumb_corner_r = def.scrollbar_thumb_corner_r * ui_scale;
    if (first_font && *first_font && *first_font != font) {
        q_gui_forget_font(*first_font);
        al_destroy_font(*first_font);
        *first_font = NULL;
    }
    q_log(LOG_NOTICE, "ui scale %.2f (dpi scale %.2f), font %d px", ui_scale, dpi_scale, px);
    return 0;
}

// ---- catalog and module settings ----

/* Why the start has no catalog: a catalog result code, 0 when it opened
 * or was not tried. UI thread. */
static int catalog_code = CATALOG_OK;

int app_catalog_code(void)
{
    return catalog_code;
}

void open_catalog(APP_STATE *app)
{
    char path[4096];
    if (user_data_path(path, sizeof path, "catalog.db") != 0) {
        q_log(LOG_ERR, "no usable data directory, the browser will not remember anything");
        catalog_code = CATALOG_ERR_OPEN;
        return;
    }
    int code = 0;
    app->catalog = catalog_open(path, &code);
    catalog_code = app->catalog ? CATALOG_OK : code ? code : CATALOG_ERR_OPEN;
    if (app->catalog) {
        q_log(LOG_NOTICE, "catalog: %s", path);
        /* rows an older version kept under a link's spelling of a folder
         * join the folder's own, once */
        archive_settle_links(app->catalog);
    } else {
        q_log(LOG_ERR, "catalog: %s (%s)", catalog_strerror(code), path);
    }
}

/* What the start refused of the files settings.json names to be loaded
 * or run (the runtime file, curl's program, the DNG converter), told on
 * screen once the windows are up: a notice's title and words each. */
#define START_REFUSALS 3
static struct {
    const char *title;
    char text[UI_CONFIRM_TEXT_SIZE];
} refused[START_REFUSALS];
static int refused_count;

/* The program settings.json names under key, as an absolute path into out
 * (settings_program_or_default): "" for the default one also when group
 * or others may write it, which would run as this program, refused as the
 * runtime file is: logged, and told in a notice titled title that names it
 * as what and says where another is set. */
static const char *program_checked(const char *key, const char *value, const char *title, const char *what,
                                   const char *where, char *out, size_t size)
{
    char why[128];
    if (settings_program_path(value, out, size) == 0 && out[0] && !settings_library_refusal(out, why, sizeof why) &&
        refused_count < START_REFUSALS) {
        refused[refused_count].title = title;
        snprintf(refused[refused_count].text, sizeof refused[0].text,
                 "settings.json names %.60s as %s, but it %.70s. It is not run; %s sets another.", value, what, why,
                 where);
        refused_count++;
    }
    return settings_program_or_default(key, value, out, size);
}

void app_configure_modules(APP_STATE *app)
{
    const APP_SETTINGS *s = &app->settings;
    MODEL_SETTINGS models;
    model_runtime_settings_defaults(&models);
    snprintf(models.backend, sizeof models.backend, "%.63s", s->models_backend);
    models.device = s->models_device;
    models.threads = s->models_threads;
    models.optimise = s->models_optimise;
    models.log_level = s->models_log_level;
    /* the runtime library is loaded as code: only a file no one else can change */
    char why[128];
    refused_count = 0;
    if (!settings_library_refusal(s->models_library, why, sizeof why)) {
        q_log(LOG_ERR, "models: %s is not an absolute file that only its owner can change; it is not loaded",
              s->models_library);
        refused[refused_count].title = "The runtime file was not loaded";
        snprintf(refused[refused_count].text, sizeof refused[0].text,
                 "settings.json names %.60s as the ONNX Runtime file, but it %.70s. It is not loaded; View > "
                 "Libraries... sets another.",
                 s->models_library, why);
        refused_count++;
    }
    else if (s->models_library[0])
        q_log(LOG_NOTICE, "models: the runtime library set is %s", s->models_library);
    if (settings_library_usable(s->models_library))
        snprintf(models.library, sizeof models.library, "%.1023s", s->models_library);
    model_runtime_configure(&models);
    lens_db_set_path(s->lensfun_dir, s->lensfun_strict);
    img_open_set_intent(s->icc_intent_embedded, s->icc_bpc);
    camera_icc_set_intent(s->icc_intent_camera, s->icc_bpc);
    proof_set_black_point(s->icc_bpc);
    char curl[sizeof s->curl_program], converter[sizeof s->dng_converter];
    download_settings_set(program_checked("curl_program", s->curl_program, "The curl program was not run",
                                          "the curl program", "View > Libraries...", curl, sizeof curl),
                          s->download_timeout, s->download_proxy);
    if (app->catalog && s->catalog_sync_full) catalog_set_sync_full(app->catalog, 1);
    if (s->cache_dir[0])
        thumb_cache_set_dir(s->cache_dir);
    else
        thumb_cache_init();
    raw_dng_init();
    if (camera_icc_available() && camera_icc_init() != 0)
        q_log(LOG_ERR, "camera ICC profiles are unavailable: their lock could not be made");
    if (dcp_init() != 0) q_log(LOG_ERR, "DCP camera profiles are unavailable: their lock could not be made");
    raw_dng_set_converter(program_checked("dng_converter", s->dng_converter, "The DNG converter was not run",
                                          "the DNG converter", "View > Settings...", converter, sizeof converter));
    jobs_set_thumb_developed(s->thumb_developed);
    jobs_set_demosaic(s->demosaic_view, s->demosaic_export);
    pipe_set_highlight_levels(s->gamut_compress);
    ui_develop_set_preview_edge(app, s->loupe_edge);
}

// ---- the mask requester ----

void request_mask(const char *path, int mask_kind, void *app)
{
    (void)app;
    if (jobs_submit_mask(path, mask_kind) != 0)
        q_log(LOG_ERR, "masks: the mask for %s could not be queued", path ? path : "");
}

// ---- the first folder or photograph ----

int path_is_folder(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int named_photograph_path(const char *path, char *out, size_t size)
{
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!path || !path[0]) return -1;
    const char *name = platform_basename(path);
    if (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return -1;
    char folder[PATH_MAX];
    if (name == path)
        snprintf(folder, sizeof folder, ".");
    else if (platform_dirname(path, folder, sizeof folder) != 0)
        return -1;
    char resolved[PATH_MAX];
    if (!realpath(folder, resolved)) return -1;
    const int n = snprintf(out, size, "%s%s%s", resolved, strcmp(resolved, "/") == 0 ? "" : "/", name);
    if (n < 0 || (size_t)n >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

/* Tells on screen that the program runs without its catalog, and why:
 * every folder it offers would otherwise fail to open unsaid. */
static void tell_no_catalog(APP_STATE *app)
{
    char text[UI_CONFIRM_TEXT_SIZE];
    if (catalog_code == CATALOG_ERR_NEWER)
        snprintf(text, sizeof text,
                 "catalog.db was written by a newer version of Veltrano and is left as it is. Folders cannot be "
                 "opened with this version: start the newer one, or move catalog.db aside to begin a new catalog.");
    else
        snprintf(text, sizeof text, "catalog.db could not be opened (%s). Folders cannot be opened until it can; "
                 "the log says why.", catalog_strerror(catalog_code));
    ui_confirm_notify(app, "The catalog could not be opened", text);
}

void open_initial_path(APP_STATE *app)
{
    if (!app->catalog && catalog_code != CATALOG_OK) tell_no_catalog(app);
    for (int i = 0; i < refused_count; i++) ui_confirm_notify(app, refused[i].title, refused[i].text);
    const char *path = app->options.path;
    if (path[0]) {
        if (path_is_folder(path)) {
            /* without a catalog the browser has said why itself */
            if (ui_browser_open_folder(app, path) < 0 && app->catalog)
                app_state_set_status(app, "that folder could not be read");
            app->view = 0;
            return;
        }
        char folder[4096];
        if (stack_is_frames_file(path)) {
            /* a video (or a SER file) is not a photograph: its frames are
             * stacked into one; its folder is shown and the status line
             * says where to go */
            char name[96], line[192];
            snprintf(line, sizeof line, "%s: a video: stack it from File > Image stack from a file...",
                     ui_text_file_name(path, 80, name, sizeof name));
            if (platform_dirname(path, folder, sizeof folder) == 0 && path_is_folder(folder))
                ui_browser_open_folder(app, folder);
            app->view = 0;
            app_state_set_status(app, line);
            return;
        }
        /* the photograph as its folder lists it (its folder's links
         * resolved), so that the browser's cursor lands on it, the loupe
         * keeps it and the catalog knows it under its folder's own path */
        char named[4096];
        const char *photo = named_photograph_path(path, named, sizeof named) == 0 ? named : path;
        if (ui_develop_open(app, photo) != 0) {
            app_state_set_status(app, ui_develop_title());
            return;
        }
        ui_adjust_refresh(app);
        if (platform_dirname(photo, folder, sizeof folder) == 0) ui_browser_open_folder(app, folder);
        app->view = 1;
        return;
    }
    const char *last = app->settings.last_folder;
    if (last[0] && path_is_folder(last) && ui_browser_open_folder(app, last) < 0)
        q_log(LOG_NOTICE, "the folder from last time could not be read: %s", last);
}
