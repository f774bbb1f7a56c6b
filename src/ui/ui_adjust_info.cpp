/* ui_adjust_info: the panel's Info section - fourteen lines of what the
 * open photograph's file says about itself, read from its RAW_IMAGE, and
 * the ten fields of the descriptive metadata the program keeps in the
 * photograph's sidecar (title, caption, keywords, place, who took it,
 * copyright and a corrected capture time), with the keywords field's
 * suggestions from the catalog.
 *
 * UI thread only. The photograph's file is never changed: what is typed
 * goes into its PHOTO_META through the develop view, which writes the
 * sidecar. A refresh never rewrites the field that has the keyboard focus,
 * so a text half typed survives the refreshes that follow each render. */
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/app_state.h"
#include "catalog/catalog.h"
#include "meta/meta.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "raw/img_kind.h"
#include "raw/raw.h"
#include "ui/ui_adjust_int.h"
#include "ui/ui_develop.h"
#include "ui/ui_text.h"

/* "path#version" of the photograph the fields were last filled for: the
 * focused field keeps its text only while the same photograph is open. */
static char loaded_key[1100];

static const char *const PROGRAMS[9] = {"",         "manual",   "program",  "aperture priority", "shutter priority",
                                        "creative", "action",   "portrait", "landscape"};
static const char *const METERINGS[7] = {"", "average", "centre weighted", "spot", "multi spot", "pattern", "partial"};

/* "%Y-%m-%d %H:%M:%S" of a clock reading (a capture time) into out (32
 * bytes); 0, or -1 (out empty) when there is no such time. */
static int local_text(int64_t seconds, char out[32])
{
    out[0] = 0;
    struct tm tm;
    if (seconds == 0 || meta_clock_fields(seconds, &tm) != 0) return -1;
    if (strftime(out, 32, "%Y-%m-%d %H:%M:%S", &tm) == 0) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

void ui_adjust_info_line(const RAW_IMAGE *raw, const PHOTO_META *meta, int n, char out[ADJUST_INFO_LINE_SIZE])
{
    const size_t size = ADJUST_INFO_LINE_SIZE;
    out[0] = 0;
    if (!raw) return;
    switch (n) {
    case 0:
        /* whole: the label shortens it in its middle to its room, and its
         * tooltip shows it whole */
        ui_text_name(raw->path[0] ? platform_basename(raw->path) : raw->file_name, size - 1, out, size);
        break;
    case 1:
        if (raw->width && raw->height) snprintf(out, size, "%ux%u", raw->width, raw->height);
        break;
    case 2:
        if (raw->make[0] || raw->model[0]) {
            char make[21], model[41];
            snprintf(make, sizeof make, "%.20s", raw->make);
            snprintf(model, sizeof model, "%.40s", raw->model);
            ui_text_camera(make, model, out, size);
        }
        break;
    case 3: snprintf(out, size, "%.70s", raw->lens[0] ? raw->lens : "lens not recorded"); break;
    case 4:
        if (raw->focal_length > 0) snprintf(out, size, "%.0f mm", raw->focal_length);
        break;
    case 5:
        if (raw->shutter > 0 && raw->shutter < 1)
            snprintf(out, size, "1/%.0f s  f/%.1f  ISO %.0f", 1.0 / raw->shutter, raw->aperture, raw->iso);
        else if (raw->shutter >= 1)
            snprintf(out, size, "%.1f s  f/%.1f  ISO %.0f", raw->shutter, raw->aperture, raw->iso);
        break;
    case 6: {
        char when[32];
        if (local_text(raw->capture_time, when) != 0) break;
        if (meta && meta->captured != 0) snprintf(out, size, "camera said %s", when);
        else snprintf(out, size, "%s", when);
        break;
    }
    case 7: {
        const int p = raw->exposure_program, m = raw->metering_mode;
        const char *program = p >= 1 && p <= 8 ? PROGRAMS[p] : "";
        const char *metering = m >= 1 && m <= 6 ? METERINGS[m] : "";
        snprintf(out, size, "%s%s%s", program, program[0] && metering[0] ? ", " : "", metering);
        break;
    }
    case 8:
        if (raw->software[0]) snprintf(out, size, "firmware %.50s", raw->software);
        break;
    case 9:
        if (raw->body_serial[0]) snprintf(out, size, "body %.50s", raw->body_serial);
        break;
    case 10:
        if (raw->has_gps)
            snprintf(out, size, "position %.5f %c, %.5f %c, %.0f m", raw->latitude < 0 ? -raw->latitude : raw->latitude,
                     raw->latitude < 0 ? 'S' : 'N', raw->longitude < 0 ? -raw->longitude : raw->longitude,
                     raw->longitude < 0 ? 'W' : 'E', raw->altitude);
        break;
    case 11:
        if (raw->artist[0]) snprintf(out, size, "artist %.60s", raw->artist);
        break;
    case 12:
        if (raw->copyright[0]) snprintf(out, size, "copyright %.60s", raw->copyright);
        break;
    case 13: {
        /* only what the RAW decoder reads is looked up in its camera list:
         * a JPEG, a TIFF or a FITS frame says nothing of that list */
        const IMG_KIND kind = img_kind_of_path(raw->path[0] ? raw->path : raw->file_name);
        const int decoded = !raw->developed && (kind == IMG_KIND_RAW || kind == IMG_KIND_UNKNOWN);
        if (raw->profile_name[0]) snprintf(out, size, "colour profile %.60s", raw->profile_name);
        else
            snprintf(out, size, "colour from the decoder%s",
                     raw->camera_known || !decoded ? "" : ", which does not list this body");
        break;
    }
    default: break;
    }
}

void ui_adjust_refresh_info_lines(APP_STATE *app)
{
    const ADJUST_PANEL &p = adjust_panel;
    if (!app || !app->gui || !p.built) return;
    const RAW_IMAGE *raw = ui_develop_raw();
    const PHOTO_META *meta = ui_develop_meta();
    for (int n = 0; n < ADJ_INFO_LABELS; n++) {
        char text[ADJUST_INFO_LINE_SIZE];
        ui_adjust_info_line(raw, meta, n, text);
        q_gui_label_set_text(app->gui, p.info_label[n], text);
    }
}

/* The field's text unless it has the keyboard focus on the photograph it
 * was filled for. */
static void fill(Q_GUI_CTX *ctx, int field, const char *text, int same_photograph)
{
    if (same_photograph && q_gui_get_focus(ctx) == field) return;
    q_gui_textarea_set_text(ctx, field, text ? text : "");
}

void ui_adjust_load_metadata(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!app || !app->gui || !p.built) return;
    Q_GUI_CTX *ctx = app->gui;
    const int saved = p.refreshing;
    p.refreshing = 1;
    const PHOTO_META *meta = ui_develop_meta();
    char key[sizeof loaded_key];
    const char *path = ui_develop_path();
    snprintf(key, sizeof key, "%.1080s#%d", path ? path : "", ui_develop_version());
    const int same = strcmp(key, loaded_key) == 0;
    snprintf(loaded_key, sizeof loaded_key, "%s", key);
    static char keywords[2080]; /* file scope: the joined keywords */
    keywords[0] = 0;
    if (meta) meta_keywords_text(meta, keywords, sizeof keywords);
    const char *texts[META_TAKEN] = {
        meta ? meta->title : "",    meta ? meta->caption : "", keywords,
        meta ? meta->location : "", meta ? meta->city : "",    meta ? meta->state : "",
        meta ? meta->country : "",  meta ? meta->artist : "",  meta ? meta->copyright : "",
    };
    for (int k = 0; k < META_TAKEN; k++) fill(ctx, p.meta[k], texts[k], same);
    const RAW_IMAGE *raw = ui_develop_raw();
    const int64_t when = meta_capture_time(meta, raw ? raw->capture_time : 0);
    char text[32];
    local_text(when, text);
    snprintf(p.taken_text, sizeof p.taken_text, "%s", text);
    fill(ctx, p.meta[META_TAKEN], p.taken_text, same);
    p.refreshing = saved;
    ui_adjust_refresh_info_lines(app);
}

/* Copies a field's text into a record's text of size bytes (cut whole). */
static void take(Q_GUI_CTX *ctx, int field, char *into, size_t size)
{
    const char *text = q_gui_textarea_get_text(ctx, field);
    snprintf(into, size, "%s", text ? text : "");
}

void ui_adjust_store_metadata(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    const PHOTO_META *held = ui_develop_meta();
    if (!app || !app->gui || !p.built || p.refreshing || !held) return;
    Q_GUI_CTX *ctx = app->gui;
    PHOTO_META copy = *held;
    take(ctx, p.meta[META_TITLE], copy.title, 256);
    take(ctx, p.meta[META_CAPTION], copy.caption, 1024);
    take(ctx, p.meta[META_PLACE], copy.location, 256);
    take(ctx, p.meta[META_CITY], copy.city, 256);
    take(ctx, p.meta[META_STATE], copy.state, 256);
    take(ctx, p.meta[META_COUNTRY], copy.country, 256);
    take(ctx, p.meta[META_ARTIST], copy.artist, 256);
    take(ctx, p.meta[META_COPYRIGHT], copy.copyright, 256);
    const char *keywords = q_gui_textarea_get_text(ctx, p.meta[META_KEYWORDS]);
    meta_keywords_set_text(&copy, keywords ? keywords : "");

    const char *taken = q_gui_textarea_get_text(ctx, p.meta[META_TAKEN]);
    if (!taken) taken = "";
    const RAW_IMAGE *raw = ui_develop_raw();
    if (raw && strcmp(taken, p.taken_text) != 0) {
        int64_t when = 0;
        if (!taken[0]) {
            meta_set_capture_time(&copy, raw->capture_time, 0);
            p.taken_text[0] = 0;
        } else if (meta_time_parse_local(taken, &when) == 0) {
            meta_set_capture_time(&copy, raw->capture_time, when);
            snprintf(p.taken_text, sizeof p.taken_text, "%s", taken);
        } /* a text that does not parse is looked at again next time */
    }
    const int64_t before = held->captured;
    ui_develop_set_meta(app, &copy);
    if (copy.captured != before) ui_adjust_refresh_info_lines(app);
}

void ui_adjust_keyword_suggest(const char *word, Q_GUI_SUGGEST *suggestions, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    while (word && (*word == ' ' || *word == ';')) word++;
    if (!word || !word[0] || !suggestions || !app || !app->catalog) return;
    char items[32][CATALOG_KEYWORD];
    size_t count = 0;
    if (catalog_keywords(app->catalog, word, items, 32, &count) != 0) return; /* the word is matched there, never put into SQL */
    for (size_t i = 0; i < count && i < 32; i++) q_gui_suggest_add(suggestions, items[i]);
}

int ui_adjust_meta_field(int k)
{
    return adjust_panel.built && k >= 0 && k < ADJ_META_FIELDS ? adjust_panel.meta[k] : -1;
}

int ui_adjust_info_label(int n)
{
    return adjust_panel.built && n >= 0 && n < ADJ_INFO_LABELS ? adjust_panel.info_label[n] : -1;
}
