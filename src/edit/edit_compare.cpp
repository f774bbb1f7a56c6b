/* edit_compare: equality of two edits and the default-edit test.
 *
 * Two edits are equal when their sanitised copies agree in every field but
 * the run-time flags (quick_render, a spot's show_marker, a region's
 * show_mask). Sanitising makes a record byte-canonical (no NaN, no -0.0,
 * zeros past every count and text terminator, an unpicked colour_range
 * zeroed), so after the run-time flags are cleared field-by-field equality
 * with exact float comparison is the same as comparing the bytes. The two
 * copies live on the stack (about 90 KiB each); nothing is allocated. */
#include "edit_params.h"

#include <cstring>

/* Sanitised copy with the flags that never count cleared. */
static void comparable_copy(const EDIT_PARAMS *in, EDIT_PARAMS *out)
{
    memcpy(out, in, sizeof(*out));
    edit_params_sanitise(out);
    out->quick_render = 0;
    for (int i = 0; i < out->layer_count; i++) out->layers[i].show_marker = 0;
    for (int i = 0; i < out->region_count; i++) out->regions[i].show_mask = 0;
}

int edit_params_equal(const EDIT_PARAMS *a, const EDIT_PARAMS *b)
{
    if (!a || !b) return 0;
    EDIT_PARAMS ca, cb;
    comparable_copy(a, &ca);
    comparable_copy(b, &cb);
    return memcmp(&ca, &cb, sizeof(ca)) == 0 ? 1 : 0;
}

int edit_params_is_default(const EDIT_PARAMS *edit)
{
    if (!edit) return 0;
    static const EDIT_PARAMS zero = {};
    return edit_params_equal(edit, &zero);
}
