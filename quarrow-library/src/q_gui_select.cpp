/* q_gui_select: what the text-bearing widgets share about selections: the
 * clipboard seam (the foundation clipboard when it is ready, else
 * Allegro's), the owners of the label and syntax-view selections that a
 * press elsewhere drops, and the single publisher of the primary
 * selection, which offers the current selection to other programs once
 * per distinct text.
 *
 * Owns nothing beyond the call: every text copied is freed before return.
 * Never publishes a masked text area's text (every X client may read the
 * primary selection).
 *
 * UI thread only; no lock. */
#include <cstdlib>
#include <cstring>

#include "q_clipboard.h"
#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

// ---- the clipboard ----

void _qgui_clip_set(ALLEGRO_DISPLAY *display, int selection, const char *text)
{
    if (q_clipboard_available())
        q_clipboard_set(selection, text);
    else if (selection == 0 && display)
        al_set_clipboard_text(display, text);
}

char *_qgui_clip_get(int selection)
{
    if (!q_clipboard_available()) return NULL;
    char *text = q_clipboard_get(selection);
    if (!text) return NULL;
    const size_t n = strlen(text);
    char *out = (char *)al_malloc(n + 1);
    if (out) memcpy(out, text, n + 1);
    free(text);
    return out;
}

// ---- selection owners ----

void _selection_owners_drop(Q_GUI_CTX *ctx, int keep_label)
{
    if (ctx->label_sel_owner >= 0 && ctx->label_sel_owner != keep_label) {
        Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->label_sel_owner);
        if (wgt && wgt->kind == Q_GUI_KIND_LABEL && wgt->data) {
            Q_GUI_LABEL_DATA *ld = (Q_GUI_LABEL_DATA *)wgt->data;
            ld->sel_start = ld->sel_end = -1;
            ld->selecting = 0;
        }
        ctx->label_sel_owner = -1;
    }
    _syntax_selection_drop(ctx); /* its ends too, not only the owner */
}

// ---- the primary selection ----

/* The selected bytes of the label holding a selection, as a new string; NULL
 * when there is none. */
static char *label_selection(Q_GUI_CTX *ctx)
{
    Q_GUI_WIDGET *wgt = ctx->label_sel_owner >= 0 ? q_gui_get_widget(ctx, ctx->label_sel_owner) : NULL;
    if (!wgt || wgt->kind != Q_GUI_KIND_LABEL || !wgt->data) return NULL;
    const Q_GUI_LABEL_DATA *ld = (const Q_GUI_LABEL_DATA *)wgt->data;
    if (ld->sel_start < 0 || ld->sel_end < 0 || ld->sel_start == ld->sel_end) return NULL;
    const size_t len = strlen(ld->text);
    size_t a = (size_t)ld->sel_start, b = (size_t)ld->sel_end;
    if (a > len) a = len;
    if (b > len) b = len;
    if (a > b) {
        size_t t = a;
        a = b;
        b = t;
    }
    if (a == b) return NULL;
    char *out = (char *)_gui_calloc_at(b - a + 1, 1, "out", "char", __FILE__, __func__, __LINE__);
    if (out) memcpy(out, ld->text + a, b - a);
    return out;
}

/* The focused text area's selection (never a masked one's). */
static char *textarea_selection(Q_GUI_CTX *ctx, Q_GUI_WIDGET *focus)
{
    const Q_GUI_TEXTAREA_DATA *td = (const Q_GUI_TEXTAREA_DATA *)focus->data;
    if (td->mask_char || td->sel_start == td->sel_end) return NULL;
    size_t a = td->sel_start < td->sel_end ? td->sel_start : td->sel_end;
    size_t b = td->sel_start < td->sel_end ? td->sel_end : td->sel_start;
    if (b > td->len) b = td->len;
    if (a >= b) return NULL;
    char *out = (char *)_gui_calloc_at(b - a + 1, 1, "out", "char", __FILE__, __func__, __LINE__);
    if (out) memcpy(out, td->text + a, b - a);
    (void)ctx;
    return out;
}

static uint64_t fnv1a64(const char *s, size_t n)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; i++) {
        h ^= (unsigned char)s[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

void _qgui_publish_primary_selection(Q_GUI_CTX *ctx)
{
    if (!ctx || !(ctx->input_display || ctx->display) || !q_clipboard_available()) return;
    char *text = label_selection(ctx);
    if (!text && ctx->syntax_sel_owner >= 0) text = q_gui_syntaxview_get_selected_text(ctx, ctx->syntax_sel_owner);
    Q_GUI_WIDGET *focus = ctx->focused >= 0 ? q_gui_get_widget(ctx, ctx->focused) : NULL;
    if (!text && focus && focus->data) {
        if (focus->kind == Q_GUI_KIND_MARKDOWN)
            text = q_gui_markdownview_get_selection(ctx, focus->id);
        else if (focus->kind == Q_GUI_KIND_TEXTAREA)
            text = textarea_selection(ctx, focus);
    }
    if (!text) return;
    const size_t n = strlen(text);
    const uint64_t h = fnv1a64(text, n);
    /* each publication starts a helper process: only a new text is worth one */
    if (n > 0 && !(ctx->primary_published && ctx->primary_hash == h && ctx->primary_len == n) &&
        q_clipboard_set(1, text) == 0) {
        ctx->primary_published = 1;
        ctx->primary_hash = h;
        ctx->primary_len = n;
    }
    free(text);
}
