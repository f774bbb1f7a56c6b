/* selftest_photo: the self test's operations over the open photograph and
 * the adjustment panel: making sure a photograph fit to judge is open,
 * finding the first RAW file shown, judging a photograph's brightness, and
 * turning the panel until a control is in view, and setting aside what
 * slows the drag tests' renders (see selftest.h).
 *
 * The photographs shown are the browser's folder's, in natural name order.
 * UI thread; the only state is the once-a-run flag of the photograph
 * check. */
#include "selftest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <allegro5/allegro.h>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "q_gui.h"
#include "q_natural.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

#define BRIGHT_TARGET 256  /* long edge of the judged copy */
#define TRIED_AT_MOST 16   /* photographs of the grid tried for a better one */
#define SCROLL_TURNS 60    /* wheel turns of selftest_scroll_to */

static int checked_once = 0;

/* The photographs the browser's folder shows, in natural name order. */
static std::vector<std::string> shown_photographs(void)
{
    std::vector<std::string> out;
    const char *folder = ui_browser_folder();
    if (!folder || !folder[0]) return out;
    DIR *dir = opendir(folder);
    if (!dir) return out;
    std::vector<std::string> names;
    while (const struct dirent *e = readdir(dir))
        if (e->d_name[0] != '.' && img_kind_of_path(e->d_name) != IMG_KIND_UNKNOWN) names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return str_natcmp(a.c_str(), b.c_str()) < 0; });
    const size_t n = strlen(folder);
    const std::string base = std::string(folder) + (n && folder[n - 1] == '/' ? "" : "/");
    for (const std::string &name : names) out.push_back(base + name);
    return out;
}

int selftest_frame_of(const char *path)
{
    const int n = path ? ui_browser_count() : 0;
    for (int i = 0; i < n; i++) {
        const char *p = ui_browser_item_path(i);
        if (p && strcmp(p, path) == 0) return i;
    }
    return -1;
}

const char *selftest_first_raw(APP_STATE *app)
{
    (void)app;
    static std::string found;
    for (const std::string &path : shown_photographs()) {
        if (img_kind_of_path(path.c_str()) != IMG_KIND_RAW) continue;
        found = path;
        return found.c_str();
    }
    const char *cursor = ui_browser_cursor_path();
    if (cursor && cursor[0]) return cursor;
    return nullptr;
}

int selftest_brightness(const char *path, double *mean)
{
    if (!path) return 0;
    PIPE_IMAGE *base = nullptr;
    RAW_IMAGE *raw = img_open_binned(path, BRIGHT_TARGET, &base, nullptr, 0);
    if (!raw) return 0;
    int ok = 0;
    if (raw->flip == 0 && base) {
        EDIT_PARAMS edit;
        edit_params_init(&edit);
        int status = -1;
        PIPE_IMAGE *out = pipe_develop_edit(raw, base, &edit, &status);
        if (out && status == 0) {
            const size_t count = (size_t)out->width * out->height * 3;
            double sum = 0;
            for (size_t i = 0; i < count; i++) {
                float v = pipe_output_srgb_encode(out->rgb[i]);
                sum += v < 0.0f ? 0.0 : v > 1.0f ? 1.0 : v;
            }
            const double m = count ? sum / (double)count : 0.0;
            if (mean) *mean = m;
            ok = m >= 0.1 && m <= 0.8;
        }
        pipe_image_free(&out);
    }
    pipe_image_free(&base);
    raw_image_free(&raw);
    return ok;
}

/* 1 when the command line named a folder. */
static int named_a_folder(const APP_STATE *app)
{
    struct stat sb;
    return app->options.path[0] && stat(app->options.path, &sb) == 0 && S_ISDIR(sb.st_mode);
}

int selftest_first_two(APP_STATE *app, const char *name, char *a, char *b, size_t size)
{
    ui_browser_tick(app);
    const char *list[2] = {nullptr, nullptr};
    if (ui_browser_list_paths(list, 2) < 2 || !list[0] || !list[1]) {
        printf("%s: SKIP, the folder has fewer than two photographs\n", name);
        fflush(stdout);
        return 0;
    }
    snprintf(a, size, "%s", list[0]);
    snprintf(b, size, "%s", list[1]);
    return 1;
}

int selftest_ensure_photograph(APP_STATE *app)
{
    if (!app || !ui_develop_is_open()) return 0;
    if (!selftest_wait_develop(app)) return 0;
    if (checked_once || !named_a_folder(app)) return 1;
    checked_once = 1;
    double mean = 0;
    if (selftest_brightness(ui_develop_path(), &mean)) return 1;
    const std::vector<std::string> shown = shown_photographs();
    for (size_t i = 0; i < shown.size() && i < TRIED_AT_MOST; i++) {
        if (!selftest_brightness(shown[i].c_str(), &mean)) continue;
        printf("%s: on frame %zu, %.2f bright\n", "selftest", i, mean);
        fflush(stdout);
        return selftest_open_photograph(app, shown[i].c_str()) == 0;
    }
    return 1;
}

int selftest_scroll_to(APP_STATE *app, int widget)
{
    if (!app || !app->gui) return 0;
    for (int turn = 0; turn < SCROLL_TURNS; turn++) {
        if (app->relayout) ui_shell_layout(app);
        if (app->display) draw_frame(app);
        const Q_GUI_WINDOW *win = q_gui_get_window(app->gui, ui_adjust_window());
        float x, y, w, h;
        if (!win || widget < 0 || !q_gui_widget_screen_rect(app->gui, widget, &x, &y, &w, &h)) return 0;
        const float top = win->y, bottom = win->y + win->h;
        if (y >= top && y + h <= bottom - 2.0f) return 1;
        ALLEGRO_EVENT e;
        memset(&e, 0, sizeof e);
        e.type = ALLEGRO_EVENT_MOUSE_AXES;
        e.mouse.x = (int)(x - 3.0f);
        e.mouse.y = (int)(top + win->h / 2.0f);
        e.mouse.dz = y < top ? 1 : -1;
        selftest_send_mouse(app, &e);
    }
    return 0;
}

// ---- quick renders for the drag tests ----

static constexpr int QUICK_EDGE = 960; /* the smallest loupe preview the settings offer */

void selftest_set_aside(APP_STATE *app, SELFTEST_ASIDE *off, int plugins_off)
{
    memset(off, 0, sizeof *off);
    off->edge = ui_develop_preview_edge();
    if (const EDIT_PARAMS *e = ui_develop_edit()) {
        std::unique_ptr<EDIT_PARAMS> copy(new EDIT_PARAMS(*e));
        for (int i = 0; plugins_off && i < copy->plugin_count && i < EDIT_MAX_PLUGINS; i++)
            if (copy->plugins[i].id[0] && copy->plugins[i].enabled) {
                copy->plugins[i].enabled = 0;
                off->plugins_on |= 1u << i;
            }
        if (copy->noise_luminance >= 0.0f || copy->noise_chroma >= 0.0f) {
            off->noise = 1;
            off->luminance = copy->noise_luminance;
            off->chroma = copy->noise_chroma;
            copy->noise_luminance = copy->noise_chroma = -1.0f; /* off */
        }
        if (off->plugins_on || off->noise) {
            ui_develop_change(app, copy.get(), 0);
            ui_adjust_refresh(app);
        }
    }
    /* without a render of its own (no app): the change above and every
     * later one render at this edge */
    if (off->edge > QUICK_EDGE) ui_develop_set_preview_edge(nullptr, QUICK_EDGE);
}

void selftest_put_back(APP_STATE *app, const SELFTEST_ASIDE *off)
{
    if (off->edge > QUICK_EDGE) ui_develop_set_preview_edge(nullptr, off->edge); /* the next change renders */
    const EDIT_PARAMS *e = ui_develop_edit();
    if ((!off->plugins_on && !off->noise) || !e) return;
    std::unique_ptr<EDIT_PARAMS> copy(new EDIT_PARAMS(*e));
    for (int i = 0; i < copy->plugin_count && i < EDIT_MAX_PLUGINS; i++)
        if ((off->plugins_on >> i & 1u) && copy->plugins[i].id[0]) copy->plugins[i].enabled = 1;
    if (off->noise) {
        copy->noise_luminance = off->luminance;
        copy->noise_chroma = off->chroma;
    }
    ui_develop_change(app, copy.get(), 0);
    ui_adjust_refresh(app);
}
