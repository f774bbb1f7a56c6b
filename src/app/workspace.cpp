/* workspace: the built-in layouts and the operations on the saved ones
 * (see workspace.h). UI thread. */
#include "workspace.h"

#include <cstdio>
#include <cstring>

#include "app/app_settings.h"

// Two tables are read as one list: these constants first, then the saved records in the settings,
// whose list index is their slot plus WORKSPACE_BUILTINS. Capture copies the live layout into a
// record and apply copies a record back, both through workspace_sanitise, while save is a capture
// stored in a slot. The rows here are positional, so they depend on the field order of WORKSPACE.
static const WORKSPACE BUILTINS[WORKSPACE_BUILTINS] = {
    {"Browse", 0.14f, 0.62f, 0.78f, 0, 0, 1, 3, "", 0, 0, 35},
    {"Develop", 0.14f, 0.26f, 0.76f, 1, 0, 0, 3, "", 0, 0, 35},
    {"Browse, no preview", 0.14f, 0.62f, 0.78f, 0, 0, 1, 3, "", 0, 1, 35},
};

static int saved_count(const APP_SETTINGS *s)
{
    // A count outside the array is held to it, -1 read as 0 and 20 as 16, so that loops and
    // indexes built on it stay inside workspaces.
    if (!s || s->workspace_count < 0) return 0;
    return s->workspace_count > WORKSPACE_SAVED_MAX ? WORKSPACE_SAVED_MAX : s->workspace_count;
}

static int is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/* The name without white space at either end into out (48 bytes): its
 * length, or -1 when it is empty or 48 bytes or longer. */
static int trim_name(const char *name, char *out)
{
    if (!name) return -1;
    while (is_space(*name)) name++;
    size_t n = strlen(name);
    while (n > 0 && is_space(name[n - 1])) n--;
    // A name of blanks alone has shrunk to n = 0 here; 47 bytes is the longest that leaves room
    // for the NUL.
    if (n == 0 || n >= WORKSPACE_NAME_SIZE) return -1;
    memcpy(out, name, n);
    out[n] = '\0';
    return (int)n;
}

void workspace_columns_rule(float *folders, float *thumbs, float *panel)
{
    /* written so that a value that is not a number fails each test */
    if (!(*folders > 0.02f && *folders <= 0.4f)) *folders = 0.14f;
    // The order matters, as each divider is tested against the one just settled. Folders 0.30 with
    // thumbs 0.32 fails 0.35, so thumbs becomes 0.48; a panel of 0.50 is then below 0.58 and
    // becomes 0.78.
    if (!(*thumbs >= *folders + 0.05f && *thumbs <= 0.7f)) *thumbs = *folders + 0.18f;
    if (!(*panel >= *thumbs + 0.1f && *panel <= 0.98f)) *panel = 0.78f;
}

int workspace_count(const APP_SETTINGS *s)
{
    return WORKSPACE_BUILTINS + saved_count(s);
}

int workspace_is_builtin(int index)
{
    return index >= 0 && index < WORKSPACE_BUILTINS;
}

int workspace_get(const APP_SETTINGS *s, int index, WORKSPACE *out)
{
    // Without settings the count is 3, so an index that would read s->workspaces is refused here.
    if (!out || index < 0 || index >= workspace_count(s)) return -1;
    *out = index < WORKSPACE_BUILTINS ? BUILTINS[index] : s->workspaces[index - WORKSPACE_BUILTINS];
    return 0;
}

int workspace_find(const APP_SETTINGS *s, const char *name)
{
    char want[WORKSPACE_NAME_SIZE];
    if (trim_name(name, want) < 0) return -1;
    for (int i = 0; i < WORKSPACE_BUILTINS; i++)
        if (strcmp(BUILTINS[i].name, want) == 0) return i;
    // The comparison is bounded because a stored name may fill its 48 bytes without a NUL.
    for (int i = 0; i < saved_count(s); i++)
        if (strncmp(s->workspaces[i].name, want, WORKSPACE_NAME_SIZE) == 0) return WORKSPACE_BUILTINS + i;
    return -1;
}

void workspace_sanitise(WORKSPACE *w)
{
    if (!w) return;
    workspace_columns_rule(&w->folders, &w->thumbs, &w->panel);
    w->fold_folders = w->fold_folders != 0;
    w->fold_thumbs = w->fold_thumbs != 0;
    w->fold_panel = w->fold_panel != 0;
    w->fold_preview = w->fold_preview != 0;
    // 0 is kept as the mark for "leave the grid's size"; other values outside the range, such as 5
    // or 120, become 35.
    if (w->grid_size != 0 && (w->grid_size < 10 || w->grid_size > 100)) w->grid_size = 35;
    w->name[sizeof w->name - 1] = '\0';
    w->panel_order[sizeof w->panel_order - 1] = '\0';
}

void workspace_apply(APP_SETTINGS *s, const WORKSPACE *workspace)
{
    if (!s || !workspace) return;
    // Working on a copy leaves the caller's record, perhaps a saved one, as it was.
    WORKSPACE w = *workspace;
    workspace_sanitise(&w);
    s->folders = w.folders;
    s->thumbs = w.thumbs;
    s->panel = w.panel;
    s->fold_folders = w.fold_folders;
    s->fold_thumbs = w.fold_thumbs;
    s->fold_panel = w.fold_panel;
    s->fold_preview = w.fold_preview;
    s->panel_sections = w.panel_sections;
    snprintf(s->panel_order, sizeof s->panel_order, "%s", w.panel_order);
    s->panel_hidden = w.panel_hidden;
    if (w.grid_size != 0) s->grid_size = w.grid_size;
}

void workspace_capture(const APP_SETTINGS *s, const char *name, WORKSPACE *out)
{
    if (!out) return;
    // With NULL settings the zeros go through the sanitiser too, giving dividers 0.14, 0.32 and
    // 0.78 and a grid size still 0.
    memset(out, 0, sizeof *out);
    snprintf(out->name, sizeof out->name, "%s", name ? name : "");
    if (s) {
        out->folders = s->folders;
        out->thumbs = s->thumbs;
        out->panel = s->panel;
        out->fold_folders = s->fold_folders;
        out->fold_thumbs = s->fold_thumbs;
        out->fold_panel = s->fold_panel;
        out->fold_preview = s->fold_preview;
        out->grid_size = s->grid_size;
        out->panel_sections = s->panel_sections;
        // Copies the full size of the destination, so the settings' panel_order must be at least
        // that large; workspace_sanitise then ends the text.
        memcpy(out->panel_order, s->panel_order, sizeof out->panel_order);
        out->panel_hidden = s->panel_hidden;
    }
    workspace_sanitise(out);
}

int workspace_save(APP_SETTINGS *s, const char *name)
{
    char trimmed[WORKSPACE_NAME_SIZE];
    if (!s || trim_name(name, trimmed) < 0) return -1;
    for (const WORKSPACE &b : BUILTINS)
        if (strcmp(b.name, trimmed) == 0) return -1;
    const int count = saved_count(s);
    int slot = -1;
    for (int i = 0; i < count; i++)
        if (strncmp(s->workspaces[i].name, trimmed, WORKSPACE_NAME_SIZE) == 0) slot = i; /* the last of them */
    if (slot < 0) {
        // A full list refuses only new names; replacing a saved one still works.
        if (count >= WORKSPACE_SAVED_MAX) return -1;
        slot = count;
        // Written from the bounded count, so a stored -1 becomes 1 after the first save.
        s->workspace_count = count + 1;
    }
    WORKSPACE w;
    workspace_capture(s, trimmed, &w);
    s->workspaces[slot] = w;
    return WORKSPACE_BUILTINS + slot;
}

int workspace_delete(APP_SETTINGS *s, int index)
{
    // Taken before s is tested, which works because saved_count answers 0 for NULL.
    const int count = saved_count(s);
    if (!s || index < WORKSPACE_BUILTINS || index >= WORKSPACE_BUILTINS + count) return -1;
    const int slot = index - WORKSPACE_BUILTINS;
    // With 5 saved and slot 1 removed, 3 records move up; for the last slot the size is 0 and
    // nothing moves.
    memmove(&s->workspaces[slot], &s->workspaces[slot + 1], (size_t)(count - slot - 1) * sizeof(WORKSPACE));
    // Clears the last record, which the move has left standing twice.
    memset(&s->workspaces[count - 1], 0, sizeof(WORKSPACE));
    s->workspace_count = count - 1;
    return 0;
}
