/* ui_confirm: the Confirm window and its notice queue (see ui_confirm.h).
 * Owns the window's widgets, the pending answer and the queue; UI thread
 * only, file-static state zeroed by the build. Never runs a callback except
 * from one of its three buttons, or the refusal of a question that keeps
 * what is there when the window is closed another way. */
#include "ui_confirm.h"

#include <allegro5/allegro_font.h>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_shell.h"

struct NOTICE {
    char title[UI_CONFIRM_TITLE_SIZE];
    char text[UI_CONFIRM_TEXT_SIZE];
};

static struct {
    int built;
    int window, line[2], ok, cancel, second, field, list;
    int items; /* rows in the list, 0 when it is not in use */
    UI_CONFIRM_TEXT_FN on_text;
    UI_CONFIRM_FN on_confirm, on_second;
    UI_CONFIRM_FN on_refuse; /* a question that keeps what is there: every answer but the confirm button */
    void *user;
    NOTICE queue[UI_CONFIRM_QUEUE]; /* entry 0 the oldest */
    int waiting;
} cf = {0, -1, {-1, -1}, -1, -1, -1, -1, -1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, {}, 0};

#define WIDTH 400.0f
#define GAP 10.0f  /* c */
#define ROW 24.0f  /* d */
#define BUTTON_W 110.0f

static int usable(APP_STATE *app)
{
    return cf.built && app && app->gui && app->display;
}

static float titlebar(APP_STATE *app)
{
    Q_GUI_WINDOW *w = q_gui_get_window(app->gui, cf.window);
    return w && !(w->flags & Q_GUI_WINDOW_NO_TITLEBAR) ? w->titlebar_h : 0.0f;
}

/* Forgets the pending answer. */
static void forget_answer(void)
{
    cf.on_text = nullptr;
    cf.on_confirm = cf.on_second = cf.on_refuse = nullptr;
    cf.user = nullptr;
}

/* The clicks of the three buttons: the one way a question is answered. */
static void on_button(int widget_id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!cf.built || !app) return;
    UI_CONFIRM_TEXT_FN on_text = cf.on_text;
    UI_CONFIRM_FN on_confirm = cf.on_confirm, on_second = cf.on_second, on_refuse = cf.on_refuse;
    void *answer_user = cf.user;
    char text[UI_CONFIRM_TEXT_SIZE] = "";
    if (on_text) snprintf(text, sizeof text, "%s", q_gui_textarea_get_text(app->gui, cf.field));
    q_gui_close_window(app->gui, cf.window);
    q_gui_mark_dirty(app->gui);
    forget_answer();
    /* a callback may ask the next question at once */
    if (widget_id == cf.ok) {
        if (on_text)
            on_text(app, text, answer_user);
        else if (on_confirm)
            on_confirm(app, answer_user);
    } else if (widget_id == cf.second) {
        if (on_second) on_second(app, answer_user);
    } else if (widget_id == cf.cancel) {
        if (on_refuse) on_refuse(app, answer_user);
    }
}

/* Closes the window without an answer (Escape, its close box): a question
 * that keeps what is there is refused, any other is dropped. */
static void close_unanswered(APP_STATE *app)
{
    UI_CONFIRM_FN on_refuse = cf.on_refuse;
    void *answer_user = cf.user;
    q_gui_close_window(app->gui, cf.window);
    q_gui_mark_dirty(app->gui);
    if (!on_refuse) return;
    forget_answer();
    on_refuse(app, answer_user);
}

static void on_close_box(int window, void *user)
{
    (void)window;
    APP_STATE *app = (APP_STATE *)user;
    if (cf.built && app && app->gui) close_unanswered(app);
}

static void on_pick(int widget_id, int index, int selected, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!cf.built || !app || !selected) return;
    const char *text = q_gui_listbox_get_item_text(app->gui, widget_id, index);
    if (!text) return;
    q_gui_textarea_set_text(app->gui, cf.field, text);
    q_gui_mark_dirty(app->gui);
}

int ui_confirm_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (cf.built) {
        q_log(LOG_ERR, "ui_confirm_build called twice");
        return -1;
    }
    memset(&cf, 0, sizeof cf);
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale;
    cf.window = ui_shell_popup_window(ctx, "Confirm", WIDTH * s, 102.0f * s, UI_POPUP_CONTENT_H, on_close_box, app);
    cf.line[0] = q_gui_add_label(ctx, cf.window, "", GAP * s, 10.0f * s, 380.0f * s, ROW * s, 0);
    /* the second line is a paragraph: a long notice wraps instead of being cut at the edge */
    cf.line[1] = q_gui_add_label(ctx, cf.window, "", GAP * s, 34.0f * s, 380.0f * s, ROW * s, 3);
    cf.second = q_gui_add_button(ctx, cf.window, "", 10.0f * s, 68.0f * s, BUTTON_W * s, ROW * s, 1, on_button, app);
    cf.cancel = q_gui_add_button(ctx, cf.window, "Cancel", 160.0f * s, 68.0f * s, BUTTON_W * s, ROW * s, 1,
                                 on_button, app);
    cf.ok = q_gui_add_button(ctx, cf.window, "OK", 280.0f * s, 68.0f * s, BUTTON_W * s, ROW * s, 1, on_button, app);
    cf.field = q_gui_add_textarea(ctx, cf.window, GAP * s, 68.0f * s, 380.0f * s, ROW * s, 0, 255, nullptr, nullptr);
    cf.list = q_gui_add_listbox(ctx, cf.window, GAP * s, 68.0f * s, 380.0f * s, ROW * s, 1, on_pick, app);
    if (cf.window < 0 || cf.line[0] < 0 || cf.line[1] < 0 || cf.second < 0 || cf.cancel < 0 || cf.ok < 0 ||
        cf.field < 0 || cf.list < 0) {
        cf.window = cf.line[0] = cf.line[1] = cf.second = cf.cancel = cf.ok = cf.field = cf.list = -1;
        return -1;
    }
    q_gui_widget_set_tooltip(ctx, cf.cancel, "Leave everything as it is");
    q_gui_widget_set_visible(ctx, cf.field, 0);
    q_gui_widget_set_visible(ctx, cf.list, 0);
    q_gui_close_window(ctx, cf.window);
    cf.built = 1;
    return 0;
}

/* The width a button's label needs, padding on both sides included; 0
 * without a font. */
static float label_need(APP_STATE *app, int button)
{
    Q_GUI_CTX *ctx = app->gui;
    const char *label = q_gui_button_get_label(ctx, button);
    const ALLEGRO_FONT *font = ctx->default_font;
    if (!font || !label || !label[0]) return 0.0f;
    return (float)al_get_text_width(font, label) + 2.0f * ctx->style.label_padding + 1.0f;
}

/* A text line of the given width: one line as it stands while it fits,
 * else a paragraph wrapped to the width and as tall as its lines; its
 * height. */
static float fit_line(APP_STATE *app, int line, float y, float w, float d)
{
    Q_GUI_CTX *ctx = app->gui;
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, line);
    Q_GUI_LABEL_DATA *ld = wgt ? (Q_GUI_LABEL_DATA *)wgt->data : nullptr;
    if (!ld) return d;
    ld->align = 0;
    q_gui_widget_set_rect(ctx, line, GAP * app->ui_scale, y, w, d);
    if (q_gui_label_fits(ctx, line, nullptr, nullptr)) return d;
    ld->align = 3;
    float need_h = 0;
    q_gui_label_fits(ctx, line, nullptr, &need_h);
    const float h = need_h > d ? ceilf(need_h) : d;
    q_gui_widget_set_rect(ctx, line, GAP * app->ui_scale, y, w, h);
    return h;
}

/* Places the lines, the list, the field and the buttons for one question,
 * its texts already set, and sizes and centres the window. The window is
 * 400 wide and a line 24 high unless a text needs more: a button grows to
 * its label (and the window with the buttons), a line too long for the
 * width wraps and grows down. */
static void place(APP_STATE *app, int with_field)
{
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale, c = GAP * s, d = ROW * s;
    /* the buttons from the right: the confirm button, "Cancel", and the
     * second one at the left edge */
    const float min_w = BUTTON_W * s;
    float bw[3] = {min_w, min_w, min_w}; /* confirm, cancel, second */
    const int buttons[3] = {cf.ok, cf.cancel, cf.second};
    for (int i = 0; i < 3; i++) {
        if (!q_gui_widget_is_visible(ctx, buttons[i])) continue; /* a label left from an earlier question */
        const float need = label_need(app, buttons[i]);
        if (need > bw[i]) bw[i] = need;
    }
    const float row = bw[0] + bw[1] + c + bw[2] + 40.0f * s; /* 40 between the second button and Cancel keeps them apart */
    const float w = row + 2 * c > WIDTH * s ? row + 2 * c : WIDTH * s, inner = w - 2 * c;
    const float h0 = fit_line(app, cf.line[0], 10.0f * s, inner, d);
    const float h1 = fit_line(app, cf.line[1], 10.0f * s + h0, inner, d);
    const float e = 2 * c + h0 + h1;
    const int rows = with_field ? (cf.items < UI_CONFIRM_ROWS ? cf.items : UI_CONFIRM_ROWS) : 0;
    const float g = rows * d;
    const float field_y = g > 0 ? e + g + c : e;
    const float buttons_y = with_field ? field_y + d + c : e;
    /* the window first: resizing it moves the widgets with it */
    const float h = buttons_y + d + c + titlebar(app);
    const float x = (ctx->display_w - w) / 2.0f, y = (ctx->display_h - h) / 2.0f;
    q_gui_window_set_rect(ctx, cf.window, x > 0 ? x : 0, y > 0 ? y : 0, w, h);
    fit_line(app, cf.line[0], 10.0f * s, inner, d);
    fit_line(app, cf.line[1], 10.0f * s + h0, inner, d);
    if (g > 0) q_gui_widget_set_rect(ctx, cf.list, c, e, inner, g);
    q_gui_widget_set_visible(ctx, cf.list, g > 0);
    q_gui_widget_set_rect(ctx, cf.field, c, field_y, inner, d);
    q_gui_widget_set_visible(ctx, cf.field, with_field);
    q_gui_widget_set_rect(ctx, cf.second, 10.0f * s, buttons_y, bw[2], d);
    q_gui_widget_set_rect(ctx, cf.cancel, w - c - bw[0] - c - bw[1], buttons_y, bw[1], d);
    q_gui_widget_set_rect(ctx, cf.ok, w - c - bw[0], buttons_y, bw[0], d);
}

static void set_lines(APP_STATE *app, const char *first_line, const char *second_line)
{
    q_gui_label_set_text(app->gui, cf.line[0], first_line ? first_line : "");
    q_gui_label_set_text(app->gui, cf.line[1], second_line ? second_line : "");
}

static void set_second(APP_STATE *app, const char *second_label)
{
    q_gui_button_set_label(app->gui, cf.second, second_label ? second_label : "");
    q_gui_widget_set_visible(app->gui, cf.second, second_label != nullptr);
}

/* Centres again from the current size, opens, raises and focuses. */
static void show(APP_STATE *app, int focus)
{
    Q_GUI_CTX *ctx = app->gui;
    Q_GUI_WINDOW *w = q_gui_get_window(ctx, cf.window);
    if (w) {
        float x = (ctx->display_w - w->w) / 2.0f, y = (ctx->display_h - w->h) / 2.0f;
        q_gui_window_set_rect(ctx, cf.window, x > 0 ? x : 0, y > 0 ? y : 0, w->w, w->h);
    }
    q_gui_open_window(ctx, cf.window);
    q_gui_raise_window(ctx, cf.window);
    q_gui_set_focus(ctx, focus);
    q_gui_mark_dirty(ctx);
    /* for what drives the program from outside: where the answer is */
    float x, y, bw, bh;
    if (q_gui_widget_screen_rect(ctx, cf.ok, &x, &y, &bw, &bh))
        q_log(LOG_DEBUG, "confirm button %.0f %.0f %.0f %.0f: %s", x, y, bw, bh,
              q_gui_label_get_text(ctx, cf.line[0]));
}

/* The common part of the questions with buttons only. */
static void ask(APP_STATE *app, const char *first_line, const char *second_line, const char *confirm_label,
                UI_CONFIRM_FN confirm, void *user, const char *second_label, UI_CONFIRM_FN second,
                UI_CONFIRM_FN refused)
{
    cf.on_confirm = confirm;
    cf.user = user;
    cf.on_second = second_label ? second : nullptr;
    cf.on_refuse = refused;
    cf.on_text = nullptr;
    cf.items = 0;
    set_lines(app, first_line, second_line);
    q_gui_button_set_label(app->gui, cf.ok, confirm_label ? confirm_label : "OK");
    set_second(app, second_label);
    q_gui_widget_set_visible(app->gui, cf.cancel, 1);
    place(app, 0);
    /* a question that keeps what is there has that for its answer to Enter */
    show(app, refused ? cf.cancel : cf.ok);
}

void ui_confirm_ask(APP_STATE *app, const char *first_line, const char *second_line, const char *confirm_label,
                    UI_CONFIRM_FN confirm, void *user, const char *second_label, UI_CONFIRM_FN second)
{
    if (!usable(app)) return;
    ask(app, first_line, second_line, confirm_label, confirm, user, second_label, second, nullptr);
}

void ui_confirm_ask_keeping(APP_STATE *app, const char *first_line, const char *second_line,
                            const char *confirm_label, UI_CONFIRM_FN confirm, UI_CONFIRM_FN refused, void *user)
{
    if (!usable(app)) return;
    ask(app, first_line, second_line, confirm_label, confirm, user, nullptr, nullptr, refused);
}

/* The common part of the text and choice prompts, the list already filled. */
static void ask_for_text(APP_STATE *app, const char *first_line, const char *second_line, const char *initial,
                         const char *confirm_label, UI_CONFIRM_TEXT_FN on_text, void *user)
{
    cf.on_text = on_text;
    cf.user = user;
    cf.on_confirm = cf.on_second = cf.on_refuse = nullptr;
    set_lines(app, first_line, second_line);
    q_gui_button_set_label(app->gui, cf.ok, confirm_label ? confirm_label : "OK");
    q_gui_widget_set_visible(app->gui, cf.second, 0);
    q_gui_widget_set_visible(app->gui, cf.cancel, 1);
    q_gui_textarea_set_text(app->gui, cf.field, initial ? initial : "");
    place(app, 1);
    show(app, cf.field);
}

void ui_confirm_ask_text(APP_STATE *app, const char *first_line, const char *second_line, const char *initial,
                         const char *confirm_label, UI_CONFIRM_TEXT_FN on_text, void *user)
{
    if (!usable(app)) return;
    cf.items = 0;
    q_gui_listbox_clear(app->gui, cf.list);
    ask_for_text(app, first_line, second_line, initial, confirm_label, on_text, user);
}

void ui_confirm_ask_choice(APP_STATE *app, const char *first_line, const char *second_line, const char *initial,
                           const char *const *items, int count, const char *confirm_label,
                           UI_CONFIRM_TEXT_FN on_text, void *user)
{
    if (!usable(app)) return;
    cf.items = 0;
    q_gui_listbox_clear(app->gui, cf.list);
    for (int i = 0; items && i < count; i++)
        if (items[i] && q_gui_listbox_add_item(app->gui, cf.list, items[i]) >= 0) cf.items++;
    ask_for_text(app, first_line, second_line, initial, confirm_label, on_text, user);
}

void ui_confirm_tell(APP_STATE *app, const char *first_line, const char *second_line, const char *second_label,
                     UI_CONFIRM_FN second)
{
    if (!usable(app)) return;
    cf.on_second = second_label ? second : nullptr;
    cf.on_confirm = cf.on_refuse = nullptr;
    cf.on_text = nullptr;
    cf.user = nullptr;
    cf.items = 0;
    set_lines(app, first_line, second_line);
    q_gui_button_set_label(app->gui, cf.ok, "OK");
    set_second(app, second_label);
    place(app, 0);
    show(app, cf.ok);
    q_gui_widget_set_visible(app->gui, cf.cancel, 0);
}

/* Takes the oldest waiting notice out of the queue and shows it. */
static void show_next(APP_STATE *app)
{
    if (cf.waiting <= 0) return;
    NOTICE n = cf.queue[0];
    memmove(&cf.queue[0], &cf.queue[1], (size_t)(cf.waiting - 1) * sizeof cf.queue[0]);
    cf.waiting--;
    ui_confirm_ask(app, n.title, n.text, "OK", nullptr, nullptr, nullptr, nullptr);
    q_gui_widget_set_visible(app->gui, cf.cancel, 0);
}

void ui_confirm_notify(APP_STATE *app, const char *title, const char *text)
{
    q_log(LOG_NOTICE, "told: %s; %s", title ? title : "", text ? text : "");
    if (!cf.built || !app || !app->gui) return;
    if (cf.waiting == UI_CONFIRM_QUEUE) {
        memmove(&cf.queue[0], &cf.queue[1], (UI_CONFIRM_QUEUE - 1) * sizeof cf.queue[0]);
        cf.waiting--;
    }
    NOTICE *n = &cf.queue[cf.waiting++];
    snprintf(n->title, sizeof n->title, "%s", title ? title : "");
    snprintf(n->text, sizeof n->text, "%s", text ? text : "");
    if (!q_gui_window_is_open(app->gui, cf.window)) show_next(app);
}

void ui_confirm_pump(APP_STATE *app)
{
    if (!usable(app) || q_gui_window_is_open(app->gui, cf.window)) return;
    show_next(app);
}

void ui_confirm_hide(APP_STATE *app)
{
    if (!cf.built || !app || !app->gui) return;
    close_unanswered(app);
}

int ui_confirm_is_open(APP_STATE *app)
{
    return cf.built && app && app->gui && q_gui_window_is_open(app->gui, cf.window);
}

int ui_confirm_is_asking(APP_STATE *app, UI_CONFIRM_FN confirm)
{
    return confirm && ui_confirm_is_open(app) && cf.on_confirm == confirm;
}

int ui_confirm_waiting(void)
{
    return cf.built ? cf.waiting : 0;
}

int ui_confirm_window(void)
{
    return cf.built ? cf.window : -1;
}

int ui_confirm_ok_button(void)
{
    return cf.built ? cf.ok : -1;
}

int ui_confirm_second_button(void)
{
    return cf.built ? cf.second : -1;
}

int ui_confirm_cancel_button(void)
{
    return cf.built ? cf.cancel : -1;
}

int ui_confirm_text_field(void)
{
    return cf.built ? cf.field : -1;
}

int ui_confirm_list(void)
{
    return cf.built ? cf.list : -1;
}

int ui_confirm_line_label(int which)
{
    if (!cf.built) return -1;
    return which == 0 ? cf.line[0] : cf.line[1];
}
