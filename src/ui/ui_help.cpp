/* ui_help: the Help window (see ui_help.h). Owns the window's file-static
 * state: the widget ids, the page shown and the generated keys page, which
 * lives until the keys page is shown again. UI thread only. Reads the key
 * bindings, never changes them.
 *
 * Sections: the keys page; the window. */
#include "ui/ui_help.h"

#include <allegro5/allegro.h>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "input/shortcut.h"
#include "q_common.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_adjust.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"

#define KEYS_TITLE "Your keys, as bound"
#define KEYS_TEXT_SIZE 136     /* bytes of one keys text; longer ones are cut */
#define DESCRIPTION_SIZE 128   /* bytes of one develop key's description */
#define ROW_ROOM 129           /* a row may start only this far before the page's end */
#define SCOPES 6               /* Everywhere .. Export presets */
#define HELP_W 860.0f          /* the window's own width, times the scale */
#define HELP_H 560.0f          /* its own content height, times the scale */

namespace {

struct HELP_WINDOW {
    int built;
    int window, list, view, close;
    int page;        /* the page shown, -1 before the first */
    char *keys_page; /* the generated page last shown; owned */
    float give; /* pixels the window is narrower than its own width, for a narrower display */
};

HELP_WINDOW hw = {0, -1, -1, -1, -1, -1, nullptr, 0};

/* Size of the generated page; tests shrink it to reach the end quickly. */
size_t page_size = HELP_KEYS_PAGE_SIZE;

// ---- the keys page ----

/* One page being written: the buffer, its size, the write position and
 * whether it is full. */
struct PAGE {
    char *text;
    size_t size, pos;
    int full;
};

void page_full(PAGE *p)
{
    if (!p->full) q_log(LOG_ERR, "the shortcut page does not fit in %d bytes", (int)p->size);
    p->full = 1;
}

/* Appends text (cell: a table cell's escaping); 0 once a write has reached
 * the end of the buffer (logged). */
int put(PAGE *p, const char *text, int cell)
{
    if (p->full) return 0;
    ui_help_md_append(p->text, p->size, &p->pos, text, cell);
    if (p->pos + 2 >= p->size) page_full(p);
    return !p->full;
}

/* One table row "| first | second |" and its line end; 0 when the page is
 * full, or has no room left for another row (logged). */
int row(PAGE *p, const char *first, const char *second)
{
    if (!(put(p, "| ", 0) && put(p, first, 1) && put(p, " | ", 0) && put(p, second, 1) && put(p, " |\n", 0)))
        return 0;
    if (p->pos > p->size - ROW_ROOM) page_full(p);
    return !p->full;
}

/* The heading and table head of a scope's section. */
int section(PAGE *p, int scope)
{
    return put(p, "\n## ", 0) && put(p, shortcut_scope_name(scope), 0) &&
           put(p, "\n\n| Action | Keys |\n|---|---|\n", 0);
}

/* The develop keys that have a key and a description, after the Develop
 * actions (with the section's heading when it has none yet): 0 when the
 * page is full. */
int develop_rows(PAGE *p, const SHORTCUTS *keys, int *headed)
{
    for (int i = 0; i < keys->develop_count && i < SHORTCUT_DEVELOP_MAX; i++) {
        const SHORTCUT_DEVELOP *d = &keys->develop[i];
        char text[KEYS_TEXT_SIZE], description[DESCRIPTION_SIZE];
        if (!shortcut_binding_text(&d->binding, text, sizeof text)) continue;
        if (!ui_adjust_describe_key(d->id, description, sizeof description)) continue;
        if (!*headed) {
            if (!section(p, SHORTCUT_SCOPE_DEVELOP)) return 0;
            *headed = 1;
        }
        if (!row(p, description, text)) return 0;
    }
    return 1;
}

// ---- the window ----

void on_list(int, int index, int selected, void *user)
{
    if (selected && index >= 0 && index < HELP_PAGE_COUNT) ui_help_show_page(static_cast<APP_STATE *>(user), index);
}

void on_close(int, void *user)
{
    ui_help_hide(static_cast<APP_STATE *>(user));
}

bool ready(const APP_STATE *app)
{
    return hw.built && app && app->gui;
}

/* Places the widgets for a window give pixels narrower than its own width
 * (a display narrower than it): the page gives up all of it (its text is
 * wrapped to its width) and Close moves left by it, so that it ends where
 * it ends in a window of the full width, short of its edge. */
void place_widgets(Q_GUI_CTX *ctx, float s, float give)
{
    q_gui_widget_set_rect(ctx, hw.list, 6 * s, 6 * s, 236 * s, 518 * s);
    q_gui_widget_set_rect(ctx, hw.view, 248 * s, 6 * s, 606 * s - give, 518 * s);
    q_gui_widget_set_rect(ctx, hw.close, 774 * s - give, 530 * s, 80 * s, 24 * s);
}

} // namespace

char *build_keys_page(APP_STATE *app)
{
    q_check(app, return nullptr);
    PAGE p = {nullptr, page_size, 0, 0};
    q_calloc(p.text, char, p.size);
    if (!p.text) return nullptr;
    put(&p, "# " KEYS_TITLE "\n\nWhat every action is bound to at this moment. Change any of it in View > Shortcuts.\n",
        0);
    const SHORTCUTS *keys = &app->shortcuts;
    for (int scope = 0; scope < SCOPES; scope++) {
        int actions[SHORTCUT_ACTIONS];
        const int n = shortcut_actions_in_scope(scope, actions, SHORTCUT_ACTIONS);
        int headed = 0;
        for (int i = 0; i < n; i++) {
            if (!headed && !section(&p, scope)) return p.text;
            headed = 1;
            char text[KEYS_TEXT_SIZE];
            shortcut_action_keys_text(keys, actions[i], text, sizeof text);
            if (!row(&p, shortcut_action_label(actions[i]), text)) return p.text;
        }
        if (scope == SHORTCUT_SCOPE_DEVELOP && !develop_rows(&p, keys, &headed)) return p.text;
    }
    return p.text;
}

int ui_help_build(APP_STATE *app)
{
    if (hw.built) {
        q_log(LOG_ERR, "ui_help_build called twice");
        return -1;
    }
    if (!app || !app->gui) return -1;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    const int window = ui_shell_popup_window(ctx, "Help", HELP_W * s, HELP_H * s, UI_POPUP_CONTENT_H, on_close, app);
    if (window < 0) return -1;
    const int list = q_gui_add_listbox(ctx, window, 6 * s, 6 * s, 236 * s, 518 * s, 1, on_list, app);
    if (list >= 0) {
        q_gui_widget_set_tooltip(ctx, list, "Pick a page");
        for (int i = 0; i < HELP_PAGE_COUNT; i++)
            if (q_gui_listbox_add_item(ctx, list, ui_help_page_title(i)) < 0) return -1;
    }
    /* the documentation faces; the interface font stands in for the body
     * face where they were never loaded */
    Q_GUI_MARKDOWN_FONTS fonts = {app->doc_faces[DOC_FACE_REGULAR] ? app->doc_faces[DOC_FACE_REGULAR] : app->font,
                                  app->doc_faces[DOC_FACE_BOLD],
                                  app->doc_faces[DOC_FACE_ITALIC],
                                  app->doc_faces[DOC_FACE_BOLD_ITALIC],
                                  app->doc_faces[DOC_FACE_MONO],
                                  app->doc_faces[DOC_FACE_H1],
                                  app->doc_faces[DOC_FACE_H2],
                                  app->doc_faces[DOC_FACE_H3]};
    const int view = q_gui_add_markdownview(ctx, window, 248 * s, 6 * s, 606 * s, 518 * s,
                                            fonts.regular ? &fonts : nullptr);
    const int close = q_gui_add_button(ctx, window, "Close", 774 * s, 530 * s, 80 * s, 24 * s, 1, on_close, app);
    if (list < 0 || view < 0 || close < 0) return -1;
    q_gui_widget_set_tooltip(ctx, close, "Close this window");
    q_gui_close_window(ctx, window);
    hw.window = window;
    hw.list = list;
    hw.view = view;
    hw.close = close;
    hw.page = -1;
    hw.give = 0;
    hw.built = 1;
    return 0;
}

void ui_help_show(APP_STATE *app)
{
    ui_help_show_titled(app, nullptr);
}

void ui_help_show_titled(APP_STATE *app, const char *title)
{
    if (!ready(app)) return;
    int page = 0;
    for (int i = 0; title && i < HELP_PAGE_COUNT; i++)
        if (strcmp(ui_help_page_title(i), title) == 0) {
            page = i;
            break;
        }
    ui_help_show_page(app, page);
    ui_help_recentre(app);
    q_gui_open_window(app->gui, hw.window);
    q_gui_raise_window(app->gui, hw.window);
    q_gui_focus_window(app->gui, hw.window);
    q_gui_mark_dirty(app->gui);
}

int ui_help_show_page(APP_STATE *app, int index)
{
    if (!ready(app) || index < 0 || index >= HELP_PAGE_COUNT) return 0;
    const char *text = "";
    if (index == HELP_KEYS_PAGE) {
        if (hw.keys_page) Free(hw.keys_page);
        hw.keys_page = build_keys_page(app);
        if (hw.keys_page) text = hw.keys_page;
    } else if (const HELP_PAGE *page = ui_help_page_at(index)) {
        if (page->body) text = page->body;
    }
    q_gui_markdownview_set_text(app->gui, hw.view, text);
    q_gui_listbox_set_selected(app->gui, hw.list, index, 1);
    hw.page = index;
    q_gui_mark_dirty(app->gui);
    return 1;
}

int ui_help_select_page(APP_STATE *app, int index)
{
    if (!ready(app) || index < 0 || index > HELP_KEYS_PAGE) return 0;
    return ui_help_show_page(app, index);
}

void ui_help_hide(APP_STATE *app)
{
    if (!ready(app)) return;
    q_gui_close_window(app->gui, hw.window);
    q_gui_mark_dirty(app->gui);
}

int ui_help_is_open(APP_STATE *app)
{
    return ready(app) && q_gui_window_is_open(app->gui, hw.window);
}

int ui_help_window(void)
{
    return hw.built ? hw.window : -1;
}

void ui_help_recentre(APP_STATE *app)
{
    if (!ready(app)) return;
    Q_GUI_CTX *ctx = app->gui;
    const Q_GUI_WINDOW *win = q_gui_get_window(ctx, hw.window);
    if (!win) return;
    /* A display shorter than the window cuts it to its height, and it
     * scrolls down beside a bar that must cover none of its widgets, which
     * end at 854: at 144 dpi the window (1290 x 840 and its title on a
     * display of 1280 x 800) would so be wider than the display and
     * scroll sideways by a pixel or so. On a display narrower than the
     * window needs, its page gives way instead, by at most half its
     * width; a display narrower still cuts it. */
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f, full = HELP_W * s;
    const float title = (win->flags & Q_GUI_WINDOW_NO_TITLEBAR) ? 0.0f : win->titlebar_h;
    float dw = ctx->display_w, dh = ctx->display_h;
    if (!(dw > 0 && dh > 0) && app->display) {
        dw = (float)al_get_display_width(app->display);
        dh = (float)al_get_display_height(app->display);
    }
    float needs = full;
    if (dh > 0 && HELP_H * s + title > dh) needs = fmaxf(needs, ceilf(854 * s + ctx->style.scrollbar_size));
    const float give = dw > 0 && dw < needs ? fminf(ceilf(needs - dw), 303 * s) : 0.0f;
    if (give != hw.give) {
        hw.give = give;
        place_widgets(ctx, s, give);
    }
    ui_place_centre_sized(app, hw.window, full - give, HELP_H * s + title);
}

int ui_help_page_count(void)
{
    return HELP_PAGE_COUNT;
}

const char *ui_help_page_title(int index)
{
    if (index == HELP_KEYS_PAGE) return KEYS_TITLE;
    return index >= 0 && index < HELP_COMPILED_PAGES ? ui_help_pages[index].title : nullptr;
}

const HELP_PAGE *ui_help_page_at(int index)
{
    return index >= 0 && index < HELP_COMPILED_PAGES ? &ui_help_pages[index] : nullptr;
}

const char *ui_help_text(APP_STATE *app)
{
    return ready(app) ? q_gui_markdownview_get_text(app->gui, hw.view) : nullptr;
}

size_t ui_help_text_length(APP_STATE *app)
{
    const char *text = ui_help_text(app);
    return text ? strlen(text) : 0;
}

int ui_help_widget(int which)
{
    if (!hw.built) return -1;
    switch (which) {
    case HELP_LIST: return hw.list;
    case HELP_VIEW: return hw.view;
    case HELP_CLOSE: return hw.close;
    default: return -1;
    }
}

int ui_help_page_shown(void)
{
    return hw.built ? hw.page : -1;
}

void _ui_help_set_page_size(size_t size)
{
    page_size = size > ROW_ROOM ? size : HELP_KEYS_PAGE_SIZE;
}

void _ui_help_forget(void)
{
    if (hw.keys_page) Free(hw.keys_page);
    hw = {0, -1, -1, -1, -1, -1, nullptr, 0};
}
