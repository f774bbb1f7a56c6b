/* ui_meta: the File metadata window (see ui_meta.h). Owns the window's
 * file-static state: the built flag and the ids of the window, its
 * Markdown view and its two buttons. UI thread only.
 *
 * Sections: the page, the window.
 *
 * Every text of the page but its fixed words comes from the photograph's
 * file, so every piece passes through the Markdown escaping, a value that
 * holds an address ("://") is written as code so that no autolink makes it
 * live, and the view's link callback opens nothing. Reads the file only. */
#include "ui/ui_meta.h"

#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "meta/meta.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_help.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"

/* Data rows of one table: the Markdown reader keeps Q_MARKDOWN_MAX_ITEMS
 * cells of a table, the header's two included, and drops the rest; a
 * longer group goes on in a new table under the same heading. */
#define META_TABLE_ROWS (Q_MARKDOWN_MAX_ITEMS / 2 - 1)
#define META_TABLE_HEAD "| Tag | Value |\n|---|---|\n"

namespace {

struct META_WINDOW {
    int built;
    int window;   /* the window's id */
    int view;     /* the Markdown view */
    int copy_all; /* "Copy all" */
    int close;    /* "Close" */
};

META_WINDOW mw = {0, -1, -1, -1, -1};

// ---- the page ----

void put(char *buf, size_t *pos, const char *text)
{
    ui_help_md_append(buf, META_PAGE_SIZE, pos, text, 0);
}

/* One table cell. A text the escaping leaves unwrapped but that holds
 * "://" is wrapped in backticks here, closed even at the buffer's end as
 * the escaping closes its own (it stops 2 bytes short, room for the
 * backtick and the terminator). */
void put_cell(char *buf, size_t *pos, const char *text)
{
    if (!strstr(text, "://") || strpbrk(text, "*_`[]~")) {
        ui_help_md_append(buf, META_PAGE_SIZE, pos, text, 1);
        return;
    }
    if (*pos >= META_PAGE_SIZE - 2) return;
    buf[(*pos)++] = '`';
    buf[*pos] = '\0';
    ui_help_md_append(buf, META_PAGE_SIZE, pos, text, 1); /* no backtick inside: '|' to '/' only */
    buf[(*pos)++] = '`';
    buf[*pos] = '\0';
}

/* The page of the file at path (null or empty: no photograph) into buf of
 * META_PAGE_SIZE bytes. */
void write_page(const char *path, char *buf)
{
    size_t pos = 0;
    buf[0] = '\0';
    if (!path || !path[0]) {
        put(buf, &pos, "# No photograph\n\nOpen a photograph, or put the grid's cursor on one, and ask again.");
        return;
    }
    put(buf, &pos, "# ");
    put_cell(buf, &pos, platform_basename(path));
    put(buf, &pos, "\n");
    META_DUMP dump;
    if (meta_dump_read(path, &dump) != 0) {
        put(buf, &pos, "\nThe file could not be read.\n");
        return;
    }
    const char *group = nullptr;
    int table_rows = 0; /* data rows of the table being written */
    for (int i = 0; i < dump.count; i++) {
        const META_DUMP_ROW *row = &dump.rows[i];
        if (!group || strcmp(group, row->group) != 0) {
            put(buf, &pos, "\n## ");
            put(buf, &pos, row->group);
            put(buf, &pos, "\n\n" META_TABLE_HEAD);
            group = row->group;
            table_rows = 0;
        } else if (table_rows == META_TABLE_ROWS) {
            put(buf, &pos, "\n" META_TABLE_HEAD);
            table_rows = 0;
        }
        table_rows++;
        put(buf, &pos, "| ");
        put_cell(buf, &pos, row->tag);
        put(buf, &pos, " | ");
        if (row->value[0])
            put_cell(buf, &pos, row->value);
        else
            put(buf, &pos, "(empty)");
        put(buf, &pos, " |\n");
    }
    if (dump.count > 0 && strcmp(dump.rows[dump.count - 1].group, "File") == 0)
        put(buf, &pos, "\nThis file carries no EXIF and no XMP.\n");
    if (dump.truncated) put(buf, &pos, "\nThere are more tags than this window lists.\n");
    meta_dump_free(&dump);
}

// ---- the window ----

/* Outside text may hold links: this view follows none. */
void on_link(int, const char *, void *) {}

void on_copy_all(int, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    q_gui_markdownview_select_all(app->gui, mw.view);
    q_gui_markdownview_copy_selection(app->gui, mw.view);
    q_gui_mark_dirty(app->gui);
}

void on_close(int, void *user)
{
    ui_meta_hide(static_cast<APP_STATE *>(user));
}

bool ready(APP_STATE *app)
{
    return mw.built && app && app->gui;
}

} // namespace

int ui_meta_build(APP_STATE *app)
{
    if (mw.built) {
        q_log(LOG_ERR, "ui_meta_build called twice");
        return -1;
    }
    if (!app || !app->gui) return -1;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale;
    const int window = ui_shell_popup_window(ctx, "File metadata", 720 * s, 560 * s, UI_POPUP_CONTENT_H, on_close, app);
    if (window < 0) return -1;

    Q_GUI_MARKDOWN_FONTS fonts = {};
    const Q_GUI_MARKDOWN_FONTS *use = nullptr;
    if (app->doc_faces[DOC_FACE_REGULAR]) {
        fonts = {app->doc_faces[DOC_FACE_REGULAR], app->doc_faces[DOC_FACE_BOLD], app->doc_faces[DOC_FACE_ITALIC],
                 app->doc_faces[DOC_FACE_BOLD_ITALIC], app->doc_faces[DOC_FACE_MONO], app->doc_faces[DOC_FACE_H1],
                 app->doc_faces[DOC_FACE_H2], app->doc_faces[DOC_FACE_H3]};
        use = &fonts;
    }
    const int view = q_gui_add_markdownview(ctx, window, 6 * s, 6 * s, 708 * s, 518 * s, use);
    const int copy_all =
        q_gui_add_button(ctx, window, "Copy all", 6 * s, 530 * s, 90 * s, 24 * s, 1, on_copy_all, app);
    const int close = q_gui_add_button(ctx, window, "Close", 634 * s, 530 * s, 80 * s, 24 * s, 1, on_close, app);
    if (view < 0 || copy_all < 0 || close < 0) return -1;
    q_gui_markdownview_set_link_callback(ctx, view, on_link, nullptr);
    q_gui_widget_set_tooltip(ctx, copy_all, "Copy every tag to the clipboard");
    q_gui_widget_set_tooltip(ctx, close, "Close this window");
    q_gui_close_window(ctx, window);
    mw = {1, window, view, copy_all, close};
    return 0;
}

void build_page(APP_STATE *app, const char *path)
{
    if (!ready(app)) return;
    Q_GUI_CTX *ctx = app->gui;
    char *page = nullptr;
    q_realloc(page, char, META_PAGE_SIZE); /* not zeroed: the writing keeps it terminated */
    if (page) {
        write_page(path, page);
        q_gui_markdownview_set_text(ctx, mw.view, page);
        free(page);
    } else {
        q_gui_markdownview_set_text(ctx, mw.view, "# Out of memory\n");
    }
    q_gui_markdownview_set_scroll(ctx, mw.view, 0);
    ui_place_centre(app, mw.window);
    q_gui_open_window(ctx, mw.window);
    q_gui_raise_window(ctx, mw.window);
    q_gui_focus_window(ctx, mw.window);
    q_gui_mark_dirty(ctx);
}

void ui_meta_show_current(APP_STATE *app)
{
    if (!ready(app)) return;
    const char *open = ui_develop_path();
    build_page(app, app->view == 1 && open ? open : ui_browser_cursor_path());
}

void ui_meta_hide(APP_STATE *app)
{
    if (!ready(app)) return;
    q_gui_close_window(app->gui, mw.window);
    q_gui_mark_dirty(app->gui);
}

int ui_meta_is_open(APP_STATE *app)
{
    return ready(app) && q_gui_window_is_open(app->gui, mw.window);
}

void ui_meta_recentre(APP_STATE *app)
{
    if (ready(app)) ui_place_centre(app, mw.window);
}

int ui_meta_window(void)
{
    return mw.built ? mw.window : -1;
}

int ui_meta_widget(int which)
{
    if (!mw.built) return -1;
    switch (which) {
    case META_VIEW: return mw.view;
    case META_COPY_ALL: return mw.copy_all;
    case META_CLOSE: return mw.close;
    default: return -1;
    }
}

void _ui_meta_forget(void)
{
    mw = {0, -1, -1, -1, -1};
}
