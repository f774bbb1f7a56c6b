/* edit_compare: equality of two edits, the default-edit tests and the
 * labels of undo steps.
 *
 * Two edits are equal when their sanitised copies agree in every field that
 * means something and survives the JSON form. Sanitising makes a record
 * byte-canonical (no NaN, no -0.0, zeros past every count and text
 * terminator, an unpicked colour_range zeroed); the comparable copy then
 * also clears the run-time flags and writes one fixed value into the values
 * that are inert and that the JSON form leaves out:
 * - a lens correction that is the identity (edit_lens_init's and the
 *   sanitised all-zero record's are different bytes), so an untouched
 *   photograph never looks edited;
 * - a region's geometry its kind does not use, its range_smooth while the
 *   range is the full 0..1, its colour_amount while no colour is picked,
 *   so an edit read back from its sidecar equals the one that was saved.
 * After that, field-by-field equality with exact float comparison is the
 * same as comparing the bytes. The copies live on the stack (about 90 KiB
 * each); nothing is allocated. Any thread, on the caller's records. */
#include "edit_params.h"

#include <cstdio>
#include <cstring>

// ---- equality ----

/* The geometry a region of this kind does not use is set to zero. */
static void region_inert_geometry(EDIT_REGION *r)
{
    switch (r->kind) {
    case EDIT_REGION_LINEAR:
        r->rx = r->ry = r->angle = r->feather = 0.0f;
        break;
    case EDIT_REGION_RADIAL:
        r->x1 = r->y1 = 0.0f;
        break;
    default: /* brush, subject, sky, background: the feather only */
        r->x0 = r->y0 = r->x1 = r->y1 = 0.0f;
        r->rx = r->ry = r->angle = 0.0f;
        break;
    }
}

void edit_params_canonical(const EDIT_PARAMS *in, EDIT_PARAMS *out)
{
    if (!in || !out) return;
    if (in != out) memcpy(out, in, sizeof(*out));
    edit_params_sanitise(out);
    out->quick_render = 0;
    for (int i = 0; i < out->layer_count; i++) out->layers[i].show_marker = 0;
    for (int i = 0; i < out->region_count; i++) {
        EDIT_REGION *r = &out->regions[i];
        r->show_mask = 0;
        region_inert_geometry(r);
        if (r->range_low == 0.0f && r->range_high == 1.0f) r->range_smooth = 0.0f;
        if (!r->colour_range_on) r->colour_amount = 0.0f;
    }
    if (edit_lens_is_identity(&out->lens)) edit_lens_init(&out->lens);
}

int edit_params_equal(const EDIT_PARAMS *a, const EDIT_PARAMS *b)
{
    if (!a || !b) return 0;
    EDIT_PARAMS ca, cb;
    edit_params_canonical(a, &ca);
    edit_params_canonical(b, &cb);
    return memcmp(&ca, &cb, sizeof(ca)) == 0 ? 1 : 0;
}

int edit_params_is_default(const EDIT_PARAMS *edit)
{
    if (!edit) return 0;
    static const EDIT_PARAMS zero = {};
    return edit_params_equal(edit, &zero);
}

int edit_params_item_is_default(const EDIT_PARAMS *edit, unsigned int item)
{
    if (!edit || item >= EDIT_COPY_ITEM_COUNT) return 0;
    static const EDIT_PARAMS zero = {};
    EDIT_PARAMS copy;
    memcpy(&copy, edit, sizeof(copy));
    edit_copy_item_apply(item, &zero, &copy);
    return edit_params_equal(&copy, edit);
}

// ---- change descriptions ----

/* Whether item i differs between the two edits. An item with a copy
 * function differs when pasting it alone from before changes after; any
 * other item when its bytes differ. */
static int item_differs(unsigned int i, const EDIT_PARAMS *before, const EDIT_PARAMS *after)
{
    const EDIT_COPY_ITEM *item = &edit_copy_items[i];
    if (!item->copy)
        return memcmp((const char *)before + item->offset, (const char *)after + item->offset, item->length) != 0;
    EDIT_COPY_MASK mask;
    edit_copy_mask_clear(&mask);
    edit_copy_mask_set(&mask, (int)i, 1);
    EDIT_PARAMS copy;
    memcpy(&copy, after, sizeof(copy));
    edit_params_paste(before, &copy, &mask, NULL);
    return !edit_params_equal(&copy, after);
}

/* With no copyable item changed: the regions, then the plug-ins decide. */
static const char *describe_rest(const EDIT_PARAMS *before, const EDIT_PARAMS *after)
{
    int nb = before->region_count, na = after->region_count;
    nb = nb < 0 ? 0 : nb > EDIT_MAX_REGIONS ? EDIT_MAX_REGIONS : nb;
    na = na < 0 ? 0 : na > EDIT_MAX_REGIONS ? EDIT_MAX_REGIONS : na;
    if (na > nb) return "New region";
    if (na < nb) return "Region removed";
    if (na > 0 && memcmp(before->regions, after->regions, sizeof(EDIT_REGION) * (size_t)na) != 0)
        return "Region";
    /* after with before's plug-ins: equal to after when they are unchanged. */
    EDIT_PARAMS copy;
    memcpy(&copy, after, sizeof(copy));
    copy.plugin_count = before->plugin_count;
    memcpy(copy.plugins, before->plugins, sizeof(copy.plugins));
    return edit_params_equal(&copy, after) ? "Edit" : "Plugins";
}

int edit_params_describe_change(const EDIT_PARAMS *before, const EDIT_PARAMS *after, char *out, size_t size)
{
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!before || !after) return 0;
    int first = -1, count = 0;
    for (unsigned int i = 0; i < EDIT_COPY_ITEM_COUNT; i++) {
        if (!item_differs(i, before, after)) continue;
        if (first < 0) first = (int)i;
        count++;
    }
    if (count == 0) {
        snprintf(out, size, "%s", describe_rest(before, after));
        return 0;
    }
    const EDIT_COPY_ITEM *item = &edit_copy_items[first];
    char label[EDIT_COPY_KEY_SIZE];
    if (item->group && strcmp(item->group, item->label) != 0)
        snprintf(label, sizeof(label), "%s %s", item->group, item->label);
    else
        snprintf(label, sizeof(label), "%s", item->label);
    if (count > 1)
        snprintf(out, size, "%s and %d more", label, count - 1);
    else
        snprintf(out, size, "%s", label);
    return count;
}
