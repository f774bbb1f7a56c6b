/* layout_check: the plug-in header compiled as C, as plug-ins compile it.
 * The header's own static assertions pin the layouts in this translation
 * unit too; the function reports the C compiler's sizes and offsets so the
 * C++ test can compare them with its own. */
#include <stddef.h>

#include "velt_plugin/velt_plugin.h"

/* Fills out with sizes and offsets in a fixed order; returns the count. */
int velt_plugin_layout_c(size_t *out, int max)
{
    const size_t values[] = {
        sizeof(VELT_PLUGIN),        offsetof(VELT_PLUGIN, apply),         offsetof(VELT_PLUGIN, overlay),
        offsetof(VELT_PLUGIN, color_count), offsetof(VELT_PLUGIN, pack_count), offsetof(VELT_PLUGIN, color_params),
        offsetof(VELT_PLUGIN, toggle_params), offsetof(VELT_PLUGIN, max_instances), sizeof(VELT_PLUGIN_CALL),
        sizeof(VELT_PLUGIN_HOST),   sizeof(VELT_PLUGIN_TEXT_STYLE),       sizeof(VELT_PLUGIN_TEXT),
        sizeof(VELT_PLUGIN_PARAM),  sizeof(VELT_PLUGIN_COLOR),            sizeof(VELT_PLUGIN_PACK),
        sizeof(VELT_PLUGIN_IMAGE),  sizeof(VELT_PLUGIN_RECT),
    };
    int n = (int)(sizeof values / sizeof values[0]);
    for (int i = 0; i < n && i < max; i++) out[i] = values[i];
    return n;
}
