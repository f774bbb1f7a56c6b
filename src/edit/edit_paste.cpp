/* edit_paste: applies a copy mask to two edits (pasting, syncing, presets,
 * section copies) and keeps the automatic modes honest: a mode whose values
 * a paste or a hand change overwrote is switched off, or, when the paste
 * itself switched it on, left on and marked pending so that it is worked
 * out afresh for the photograph.
 *
 * Works on the caller's records only; no state, no locks, no allocation,
 * nothing logged. Every paste ends by sanitising the destination, so the
 * regions and plug-in slots it copies are taken as they stand in the source.
 * Counts are bounded by the arrays' capacity, so unsanitised edits are safe
 * to hand in. */
#include "edit_params.h"
#include "edit_int.h"

#include <cstring>

// ---- automatic modes ----

/* The Auto adjust values beyond exposure and black point, in snapshot
 * order. */
static const size_t adjust_offsets[] = {
    offsetof(EDIT_PARAMS, temperature),        offsetof(EDIT_PARAMS, tint),
    offsetof(EDIT_PARAMS, highlight_recovery), offsetof(EDIT_PARAMS, highlight_boost),
    offsetof(EDIT_PARAMS, fill_light),         offsetof(EDIT_PARAMS, shadow_darken),
    offsetof(EDIT_PARAMS, contrast),           offsetof(EDIT_PARAMS, vibrance),
};

static float field_at(const EDIT_PARAMS *e, size_t offset)
{
    float v;
    memcpy(&v, (const char *)e + offset, sizeof(v));
    return v;
}

/* The values whose change tells which automatic modes were overridden. */
struct AUTO_SNAPSHOT {
    float exposure, black_point;
    float adjust[sizeof(adjust_offsets) / sizeof(adjust_offsets[0])];
    EDIT_CURVE curves[3]; /* red, green, blue */
};

static void auto_snapshot(const EDIT_PARAMS *e, AUTO_SNAPSHOT *s)
{
    s->exposure = e->exposure;
    s->black_point = e->black_point;
    for (size_t i = 0; i < sizeof(adjust_offsets) / sizeof(adjust_offsets[0]); i++)
        s->adjust[i] = field_at(e, adjust_offsets[i]);
    memcpy(s->curves, &e->curves[1], sizeof(s->curves));
}

/* A different count, or a different x or y of a point in use. */
static int curves_differ(const EDIT_CURVE *a, const EDIT_CURVE *b)
{
    if (a->count != b->count) return 1;
    int n = edit_bound_count(a->count, EDIT_MAX_CURVE_POINTS);
    for (int i = 0; i < n; i++)
        if (a->x[i] != b->x[i] || a->y[i] != b->y[i]) return 1;
    return 0;
}

/* The modes whose values differ; floats compared exactly, so a NaN differs
 * from everything. */
static unsigned int snapshots_differ(const AUTO_SNAPSHOT *a, const AUTO_SNAPSHOT *b)
{
    unsigned int changed = 0;
    if (a->exposure != b->exposure || a->black_point != b->black_point) {
        changed = EDIT_AUTO_EXPOSURE | EDIT_AUTO_ADJUST;
    } else {
        for (size_t i = 0; i < sizeof(a->adjust) / sizeof(a->adjust[0]); i++) {
            if (a->adjust[i] != b->adjust[i]) {
                changed = EDIT_AUTO_ADJUST;
                break;
            }
        }
    }
    for (int c = 0; c < 3; c++) {
        if (curves_differ(&a->curves[c], &b->curves[c])) {
            changed |= EDIT_AUTO_AI;
            break;
        }
    }
    return changed;
}

static unsigned int auto_changed(const EDIT_PARAMS *a, const EDIT_PARAMS *b)
{
    AUTO_SNAPSHOT sa, sb;
    auto_snapshot(a, &sa);
    auto_snapshot(b, &sb);
    return snapshots_differ(&sa, &sb);
}

unsigned int edit_params_auto_changed(const EDIT_PARAMS *a, const EDIT_PARAMS *b)
{
    if (!a || !b) return 0;
    return auto_changed(a, b);
}

unsigned int edit_params_drop_changed_auto(const EDIT_PARAMS *before, EDIT_PARAMS *edit)
{
    if (!before || !edit) return 0;
    unsigned int changed = auto_changed(before, edit) & edit->auto_mode & ~edit->auto_pending;
    edit->auto_mode &= ~changed;
    return changed;
}

void edit_params_copy_auto_results(const EDIT_PARAMS *src, EDIT_PARAMS *dst, unsigned int modes)
{
    if (!src || !dst) return;
    modes &= EDIT_AUTO_EXPOSURE | EDIT_AUTO_ADJUST | EDIT_AUTO_AI;
    if (modes & (EDIT_AUTO_EXPOSURE | EDIT_AUTO_ADJUST)) {
        dst->exposure = src->exposure;
        dst->black_point = src->black_point;
    }
    if (modes & EDIT_AUTO_ADJUST) {
        for (size_t off : adjust_offsets) memcpy((char *)dst + off, (const char *)src + off, sizeof(float));
    }
    if (modes & EDIT_AUTO_AI) memmove(&dst->curves[1], &src->curves[1], 3 * sizeof(EDIT_CURVE));
    dst->auto_mode = (dst->auto_mode & ~modes) | (src->auto_mode & modes);
    dst->auto_pending = (dst->auto_pending & ~modes) | (src->auto_pending & modes);
    edit_params_sanitise(dst);
}

const char *edit_auto_mode_name(unsigned int bit)
{
    switch (bit) {
    case EDIT_AUTO_EXPOSURE: return "Auto exposure";
    case EDIT_AUTO_ADJUST: return "Auto adjust";
    case EDIT_AUTO_AI: return "AI Auto";
    default: return "";
    }
}

// ---- plug-in slots ----

/* Exact comparison with an id buffer that may be unterminated. */
static int slot_is(const EDIT_PLUGIN_SLOT *slot, const char *id, size_t len)
{
    return strnlen(slot->id, sizeof(slot->id)) == len && memcmp(slot->id, id, len) == 0;
}

/* Index of the k-th slot (from 0) with the id among the first `used`, or -1. */
static int nth_slot(const EDIT_PARAMS *e, int used, const char *id, size_t len, int k)
{
    for (int i = 0; i < used; i++)
        if (slot_is(&e->plugins[i], id, len) && k-- == 0) return i;
    return -1;
}

static int count_slots(const EDIT_PARAMS *e, int used, const char *id, size_t len)
{
    int n = 0;
    for (int i = 0; i < used; i++) n += slot_is(&e->plugins[i], id, len);
    return n;
}

/* Pastes one mask entry: which parts of the slots of one plug-in id. */
static void paste_plugin_entry(const EDIT_PARAMS *src, EDIT_PARAMS *dst, const EDIT_COPY_PLUGIN *entry,
                               EDIT_SLOT_FILL fill)
{
    char id[EDIT_PLUGIN_ID_SIZE];
    size_t len = strnlen(entry->id, sizeof(entry->id) - 1);
    memcpy(id, entry->id, len);
    id[len] = '\0';

    int src_used = edit_bound_count(src->plugin_count, EDIT_MAX_PLUGINS);
    int n = len > 0 ? count_slots(src, src_used, id, len) : 0;

    if (entry->state) {
        /* The destination keeps no more slots of the id than the source has:
         * pasting the state of a plug-in the source lacks removes it. */
        for (;;) {
            int used = edit_bound_count(dst->plugin_count, EDIT_MAX_PLUGINS);
            int have = count_slots(dst, used, id, len);
            if (len == 0 || have <= n) break;
            edit_plugin_remove(dst, nth_slot(dst, used, id, len, have - 1));
        }
    }
    if (n == 0) return;
    if (!entry->state && !entry->values && !entry->texts && !entry->colors) return;

    for (int k = 0; k < n; k++) {
        const EDIT_PLUGIN_SLOT *s = &src->plugins[nth_slot(src, src_used, id, len, k)];
        int used = edit_bound_count(dst->plugin_count, EDIT_MAX_PLUGINS);
        int index = nth_slot(dst, used, id, len, k);
        if (index < 0) {
            if (dst->plugin_count >= EDIT_MAX_PLUGINS) continue; /* full: this one does not fit */
            index = used;
            EDIT_PLUGIN_SLOT *slot = &dst->plugins[index];
            if (fill) {
                memset(slot, 0, sizeof(*slot));
                memcpy(slot->id, id, len);
                fill(slot);
                slot->enabled = s->enabled;
            } else {
                memcpy(slot, s, sizeof(*slot));
            }
            dst->plugin_count = index + 1;
        }
        EDIT_PLUGIN_SLOT *d = &dst->plugins[index];
        if (entry->state) d->enabled = s->enabled;
        int nv = edit_bound_count(s->value_count, EDIT_MAX_PLUGIN_VALUES);
        for (int v = 0; v < nv; v++) {
            if (!(entry->values & (1u << v))) continue;
            d->values[v] = s->values[v];
            if (v >= d->value_count) d->value_count = v + 1;
        }
        int nt = edit_bound_count(s->text_count, EDIT_MAX_PLUGIN_TEXTS);
        for (int t = 0; t < nt; t++) {
            if (!(entry->texts & (1u << t))) continue;
            memcpy(d->texts[t], s->texts[t], EDIT_PLUGIN_TEXT_SIZE);
            if (d->text_count < t + 1) d->text_count = t + 1;
        }
        int nc = edit_bound_count(s->color_count, EDIT_MAX_PLUGIN_COLORS);
        for (int c = 0; c < nc; c++) {
            if (!(entry->colors & (1u << c))) continue;
            memcpy(d->colors[c], s->colors[c], sizeof(d->colors[c]));
            if (d->color_count < c + 1) d->color_count = c + 1;
        }
    }
}

// ---- pasting ----

/* The copy-table items of the three automatic modes. */
static const struct {
    int item;
    unsigned int bit;
} auto_items[] = {{2, EDIT_AUTO_EXPOSURE}, {3, EDIT_AUTO_ADJUST}, {21, EDIT_AUTO_AI}};

static void paste(const EDIT_PARAMS *src, EDIT_PARAMS *dst, const EDIT_COPY_MASK *mask, EDIT_SLOT_FILL fill)
{
    AUTO_SNAPSHOT before, after;
    auto_snapshot(dst, &before);

    for (unsigned int i = 0; i < EDIT_COPY_ITEM_COUNT; i++)
        if (edit_copy_mask_get(mask, (int)i)) edit_copy_item_apply(i, src, dst);
    /* The modes that this paste carries over switched on. */
    unsigned int pasted_on = 0;
    for (const auto &a : auto_items)
        if (edit_copy_mask_get(mask, a.item) && (src->auto_mode & a.bit)) pasted_on |= a.bit;

    if (mask->take_regions) {
        int n = edit_bound_count(src->region_count, EDIT_MAX_REGIONS), kept = 0;
        for (int r = 0; r < n; r++)
            if (mask->regions & (1u << r)) memcpy(&dst->regions[kept++], &src->regions[r], sizeof(EDIT_REGION));
        dst->region_count = kept;
    }

    if (mask->plugins_replace) {
        dst->plugin_count = src->plugin_count;
        memcpy(dst->plugins, src->plugins, sizeof(dst->plugins));
    } else {
        int entries = edit_bound_count(mask->plugin_count, EDIT_MAX_PLUGINS);
        for (int e = 0; e < entries; e++) paste_plugin_entry(src, dst, &mask->plugins[e], fill);
    }

    auto_snapshot(dst, &after);
    unsigned int changed = snapshots_differ(&before, &after);
    dst->auto_pending |= pasted_on & dst->auto_mode & changed;
    dst->auto_mode &= ~(changed & ~pasted_on);
    edit_params_sanitise(dst);
}

/* Pasting an edit into itself reads from a copy, so that the regions and
 * slots it selects are not overwritten while they are read. Kept apart so
 * that the copy's 90 KiB are on the stack only on this path. */
static void __attribute__((noinline)) paste_from_copy(const EDIT_PARAMS *src, EDIT_PARAMS *dst,
                                                      const EDIT_COPY_MASK *mask, EDIT_SLOT_FILL fill)
{
    EDIT_PARAMS copy;
    memcpy(&copy, src, sizeof(copy));
    paste(&copy, dst, mask, fill);
}

void edit_params_paste(const EDIT_PARAMS *src, EDIT_PARAMS *dst, const EDIT_COPY_MASK *mask, EDIT_SLOT_FILL fill)
{
    if (!src || !dst || !mask) return;
    if (src == dst)
        paste_from_copy(src, dst, mask, fill);
    else
        paste(src, dst, mask, fill);
}

void edit_params_copy_sections(const EDIT_PARAMS *src, EDIT_PARAMS *dst, int sections)
{
    if (!src || !dst || sections == 0) return;
    EDIT_COPY_MASK mask;
    edit_copy_mask_from_sections(&mask, sections);
    edit_params_paste(src, dst, &mask, NULL);
}
