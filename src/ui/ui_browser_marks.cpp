/* ui_browser_marks: rating, colour label and pick flag of the photographs
 * the grid acts on (the chosen entries, or the cursor entry when none is
 * chosen). The marks of one key or one menu command go to the catalog in
 * one transaction; a grid entry takes a new value only once the catalog
 * has it, and the XMP file is written (when the settings ask) only for a
 * rating or a label, never for a flag alone. A mark the catalog could not
 * keep is said on the status line with the catalog's cause. UI thread
 * only; never touches a photograph's file. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "catalog/catalog.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_browser_int.h"

namespace {

/* What one row asks and what the catalog accepted. */
struct MARK_ROW {
    int index;
    int rating, label, flag; /* -1, -1, UI_BROWSER_KEEP_FLAG: unchanged */
    int accepted;
};

int flag_given(int flag)
{
    return flag > UI_BROWSER_KEEP_FLAG;
}

/* What the rows ask for, in the words of the status line: "rating",
 * "label", "flag", or "marks" when they ask for more than one kind. */
const char *marks_noun(const MARK_ROW *rows, int count)
{
    int rating = 0, label = 0, flag = 0;
    for (int i = 0; i < count; i++) {
        rating |= rows[i].rating >= 0;
        label |= rows[i].label >= 0;
        flag |= flag_given(rows[i].flag);
    }
    if (rating + label + flag > 1) return "marks";
    return rating ? "rating" : label ? "label" : "flag";
}

/* The status line when the catalog did not keep what was asked: the kind
 * of mark, how many photographs when only some were kept, and the cause
 * the catalog met (a full disk, a read-only one, ...). */
void say_not_kept(APP_STATE *app, const MARK_ROW *rows, int count, int done, int code)
{
    const char *noun = marks_noun(rows, count);
    const char *verb = strcmp(noun, "marks") == 0 ? "were" : "was";
    char text[APP_STATUS_SIZE];
    if (done > 0)
        snprintf(text, sizeof text, "the %s of %d of %d photographs could not be kept: %.160s", noun, count - done,
                 count, catalog_cause(code));
    else if (strcmp(verb, "were") == 0)
        snprintf(text, sizeof text, "the marks could not be kept: %.200s", catalog_cause(code));
    else
        snprintf(text, sizeof text, "the %s could not be kept: %.200s", noun, catalog_cause(code));
    app_state_set_status(app, text);
}

/* Writes the rows' marks in one catalog transaction and, once committed,
 * copies the accepted ones into the grid and writes their XMP files. The
 * number of rows whose every given mark the catalog took; 0 when the
 * transaction could not begin or was rolled back. Whatever was not kept is
 * said on the status line with its cause. */
int mark_rows(APP_STATE *app, MARK_ROW *rows, int count)
{
    CATALOG *catalog = app->catalog;
    int code = catalog_begin(catalog);
    if (code != CATALOG_OK) {
        q_log(LOG_ERR, "marks: the catalog is busy; nothing was marked");
        say_not_kept(app, rows, count, 0, code);
        return 0;
    }
    int failed = CATALOG_OK; /* the first refusal's code */
    for (int i = 0; i < count; i++) {
        MARK_ROW *r = &rows[i];
        const int64_t id = bs.items[r->index].entry.id;
        int rc = CATALOG_OK;
        if (r->rating >= 0) rc = catalog_set_rating(catalog, id, r->rating);
        if (rc == CATALOG_OK && r->label >= 0) rc = catalog_set_label(catalog, id, r->label);
        if (rc == CATALOG_OK && flag_given(r->flag)) rc = catalog_set_flag(catalog, id, r->flag);
        r->accepted = rc == CATALOG_OK;
        if (rc != CATALOG_OK && failed == CATALOG_OK) failed = rc;
    }
    code = catalog_commit(catalog);
    if (code != CATALOG_OK) {
        q_log(LOG_ERR, "marks: the catalog could not keep the marks of %d photographs", count);
        say_not_kept(app, rows, count, 0, code);
        return 0;
    }
    int done = 0;
    for (int i = 0; i < count; i++) {
        const MARK_ROW *r = &rows[i];
        if (!r->accepted) continue;
        CATALOG_ENTRY *e = &bs.items[r->index].entry;
        if (r->rating >= 0) e->rating = r->rating;
        if (r->label >= 0) e->label = r->label;
        if (flag_given(r->flag)) e->flag = r->flag;
        if (r->rating >= 0 || r->label >= 0) app_state_maybe_write_xmp(app, e->path, NULL);
        done++;
    }
    if (done < count) say_not_kept(app, rows, count, done, failed);
    return done;
}

/* The acted-on entries' indices in grid order: the chosen ones, or the
 * cursor's alone when none is chosen. A new array the caller frees (NULL
 * when there is none or without memory); *count gets its length. */
int *acted_on(int *count)
{
    *count = 0;
    const int n = bs.chosen_count > 0 ? bs.chosen_count : 1;
    int *out = (int *)malloc(sizeof(int) * (size_t)n);
    if (!out) return NULL;
    if (bs.chosen_count > 0) {
        for (int i = 0; i < bs.item_count && *count < n; i++)
            if (bs.items[i].chosen) out[(*count)++] = i;
    } else if (bs.cursor >= 0 && bs.cursor < bs.item_count) {
        out[(*count)++] = bs.cursor;
    }
    if (*count == 0) {
        free(out);
        return NULL;
    }
    return out;
}

/* Marks the listed entries with the same values: the number accepted. */
int mark_list(APP_STATE *app, const int *indices, int count, int rating, int label, int flag)
{
    MARK_ROW *rows = (MARK_ROW *)calloc((size_t)count, sizeof(MARK_ROW));
    if (!rows) return 0;
    for (int i = 0; i < count; i++) rows[i] = MARK_ROW{indices[i], rating, label, flag, 0};
    const int done = mark_rows(app, rows, count);
    free(rows);
    return done;
}

void after_marks(void)
{
    ui_browser_update_status();
    browser_redraw();
}

int nothing_given(int rating, int label, int flag)
{
    return rating < 0 && label < 0 && !flag_given(flag);
}

} // namespace

int ui_browser_mark_chosen(APP_STATE *app, int rating, int label, int flag)
{
    if (!app || !app->catalog || bs.item_count <= 0 || nothing_given(rating, label, flag)) return 0;
    int count = 0;
    int *indices = acted_on(&count);
    if (!indices) return 0;
    const int done = mark_list(app, indices, count, rating, label, flag);
    free(indices);
    if (done > 0) after_marks();
    return done;
}

int ui_browser_mark_entry(APP_STATE *app, int index, int rating, int label, int flag, int toggle)
{
    if (!app || !app->catalog || index < 0 || index >= bs.item_count) return 0;
    if (nothing_given(rating, label, flag)) return 1;
    const CATALOG_ENTRY *e = &bs.items[index].entry;
    if (toggle && label >= 0 && label == e->label) label = 0;
    if (toggle && flag_given(flag) && flag == e->flag) flag = 0;
    MARK_ROW row{index, rating, label, flag, 0};
    const int done = mark_rows(app, &row, 1);
    if (done > 0) browser_redraw();
    return done;
}

int ui_browser_mark_toggle(APP_STATE *app, int rating, int label, int flag)
{
    if (!app || !app->catalog || bs.cursor < 0 || bs.cursor >= bs.item_count) return 0;
    const BROWSER_ITEM *cursor = &bs.items[bs.cursor];
    if (bs.chosen_count <= 1 || !cursor->chosen) {
        const int done = ui_browser_mark_entry(app, bs.cursor, rating, label, flag, 1);
        ui_browser_update_status();
        return done;
    }
    if (nothing_given(rating, label, flag)) return 0;
    /* the toggles are decided once, against the cursor entry */
    if (label >= 0 && label == cursor->entry.label) label = 0;
    if (flag_given(flag) && flag == cursor->entry.flag) flag = 0;
    int count = 0;
    int *indices = acted_on(&count);
    if (!indices) return 0;
    const int done = mark_list(app, indices, count, rating, label, flag);
    free(indices);
    if (done == 0) return 0;
    after_marks();
    return 1;
}
