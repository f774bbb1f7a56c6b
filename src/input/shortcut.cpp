/* shortcut: the action table, the default bindings and key matching (see
 * shortcut.h). The table is constant; UI thread. */
#include "shortcut.h"

#include <cstdio>
#include <cstring>

// S, C and A are single bits, so C | S means Ctrl and Shift together. These one-letter macros stay
// defined to the end of the file, where the matching code uses S, C and A as well, so a variable
// or parameter below must not take one of these letters as its name.
#define S ALLEGRO_KEYMOD_SHIFT
#define C ALLEGRO_KEYMOD_CTRL
#define A ALLEGRO_KEYMOD_ALT

// A row's scope decides only the list it appears in. The conflict search does not look at it, so a
// key used in the loupe is also refused for a browser action.
#define E SHORTCUT_SCOPE_EVERYWHERE
#define B SHORTCUT_SCOPE_BROWSER
#define L SHORTCUT_SCOPE_LOUPE
#define D SHORTCUT_SCOPE_DEVELOP
#define M SHORTCUT_SCOPE_MOUSE

// The ## keeps k from being expanded, so a letter can be a key and a modifier in one call: KEY(S,
// C | S) becomes ALLEGRO_KEY_S with Ctrl and Shift, although S alone is the Shift macro. The two
// zeros leave the second slot empty.
#define KEY(k, m) {ALLEGRO_KEY_##k, (m), 0, 0}
#define KEYS(k, m, k2, m2) {ALLEGRO_KEY_##k, (m), ALLEGRO_KEY_##k2, (m2)}
// A key of 0 marks an empty slot, which the matching code passes over. Rows with NONE and no
// gesture can still be given a key; rows with a gesture cannot.
#define NONE {0, 0, 0, 0}

// A row's position is the action's index, and bindings[i] in SHORTCUTS belongs to ACTIONS[i], so
// moving a row changes the number of the actions behind it. The fields are id, label, scope,
// extra, default binding and gesture. With extra at 1 the action also fires when Shift or Ctrl is
// held beyond its binding; a gesture text marks a mouse action. The row count must agree with
// SHORTCUT_ACTIONS, since the loops visit that many rows.
static const SHORTCUT_ACTION ACTIONS[SHORTCUT_ACTIONS] = {
    {"quit", "Quit", E, 0, KEY(Q, C), NULL},
    {"export", "Export...", E, 0, KEY(E, C), NULL},
    {"external-edit", "Edit in an external editor", E, 0, KEY(E, C | S), NULL},
    {"sync-settings", "Sync settings...", E, 0, KEY(S, C | S), NULL},
    {"cancel", "Close a dialog, or go back", E, 0, KEY(ESCAPE, 0), NULL},
    {"workspace-1", "Workspace 1", E, 0, KEY(1, C), NULL},
    {"workspace-2", "Workspace 2", E, 0, KEY(2, C), NULL},
    {"workspace-3", "Workspace 3", E, 0, KEY(3, C), NULL},
    {"workspace-4", "Workspace 4", E, 0, KEY(4, C), NULL},
    {"workspace-5", "Workspace 5", E, 0, KEY(5, C), NULL},
    {"workspace-6", "Workspace 6", E, 0, KEY(6, C), NULL},
    {"workspace-7", "Workspace 7", E, 0, KEY(7, C), NULL},
    {"workspace-8", "Workspace 8", E, 0, KEY(8, C), NULL},
    {"workspace-9", "Workspace 9", E, 0, KEY(9, C), NULL},
    {"fold-preview", "Fold or unfold the preview", E, 0, KEY(L, 0), NULL},
    {"cursor-left", "Previous frame", B, 1, KEY(LEFT, 0), NULL},
    {"cursor-right", "Next frame", B, 1, KEY(RIGHT, 0), NULL},
    {"cursor-up", "One row up", B, 1, KEY(UP, 0), NULL},
    {"cursor-down", "One row down", B, 1, KEY(DOWN, 0), NULL},
    {"page-up", "A few rows up", B, 1, KEY(PGUP, 0), NULL},
    {"page-down", "A few rows down", B, 1, KEY(PGDN, 0), NULL},
    {"first", "First frame", B, 1, KEY(HOME, 0), NULL},
    {"last", "Last frame", B, 1, KEY(END, 0), NULL},
    {"open-in-loupe", "Open in the loupe", B, 0, KEYS(ENTER, 0, PAD_ENTER, 0), NULL},
    {"rate-0", "Clear the rating", B, 0, KEYS(0, 0, PAD_0, 0), NULL},
    {"rate-1", "One star", B, 0, KEYS(1, 0, PAD_1, 0), NULL},
    {"rate-2", "Two stars", B, 0, KEYS(2, 0, PAD_2, 0), NULL},
    {"rate-3", "Three stars", B, 0, KEYS(3, 0, PAD_3, 0), NULL},
    {"rate-4", "Four stars", B, 0, KEYS(4, 0, PAD_4, 0), NULL},
    {"rate-5", "Five stars", B, 0, KEYS(5, 0, PAD_5, 0), NULL},
    {"label-red", "Red label", B, 0, KEY(6, 0), NULL},
    {"label-yellow", "Yellow label", B, 0, KEY(7, 0), NULL},
    {"label-green", "Green label", B, 0, KEY(8, 0), NULL},
    {"label-blue", "Blue label", B, 0, KEY(9, 0), NULL},
    {"label-purple", "Purple label", B, 0, KEY(MINUS, 0), NULL},
    {"flag-pick", "Pick", B, 0, KEY(P, 0), NULL},
    {"flag-reject", "Reject", B, 0, KEY(X, 0), NULL},
    {"flag-clear", "Clear the flag", B, 0, KEY(U, 0), NULL},
    {"copy-settings", "Copy every adjustment", E, 0, KEY(C, C), NULL},
    {"paste-settings", "Paste onto the selection, or the photograph in the loupe", E, 0, KEYS(P, C, V, C), NULL},
    {"paste-settings-all", "Paste onto every frame shown", E, 0, KEYS(P, C | S, V, C | S), NULL},
    {"copy-settings-parts", "Copy some of the adjustments...", E, 0, KEY(C, C | S), NULL},
    {"compare", "Compare the selected frames side by side", B, 0, KEY(C, 0), NULL},
    {"stack", "Stack the selected frames under the one under the cursor", B, 0, KEY(G, C), NULL},
    {"unstack", "Take the chosen frames out of their stacks", B, 0, KEY(G, C | S), NULL},
    {"stack-toggle", "Open out or fold the stack under the cursor", B, 0, KEY(T, 0), NULL},
    {"select-all", "Select every frame shown", B, 0, KEY(A, C), NULL},
    {"select-none", "Select none of them", B, 0, KEY(A, C | S), NULL},
    {"select-frame", "Select the frame under the cursor alone", B, 0, KEY(SPACE, 0), NULL},
    {"toggle-selection", "Add the frame under the cursor to the selection, or take it out", B, 0, KEY(SPACE, C),
     NULL},
    {"hdr-merge", "Merge the selection to HDR", B, 0, KEY(H, C | S), NULL},
    {"timelapse", "A timelapse of the selection", B, 0, KEY(T, C | S), NULL},
    {"image-stack", "Stack the selected frames into one photograph", B, 0, KEY(K, C | S), NULL},
    {"delete", "Delete the chosen frames", B, 0, KEY(DELETE, 0), NULL},
    {"zoom-fit", "Fit the image in the window", L, 0, KEY(Z, 0), NULL},
    {"zoom-actual", "Actual pixels", L, 0, KEY(A, 0), NULL},
    {"zoom-in", "Zoom in", L, 0, KEYS(EQUALS, C, PAD_PLUS, 0), NULL},
    {"zoom-out", "Zoom out", L, 0, KEYS(MINUS, C, PAD_MINUS, 0), NULL},
    {"show-before", "Show it as the camera shot it", L, 0, KEY(B, 0), NULL},
    {"split-view", "Before and after: split line, side by side, off", L, 0, KEY(Y, 0), NULL},
    {"clip-warning", "Show clipped highlights in red and shadows in blue", L, 0, KEY(J, 0), NULL},
    {"crop-toggle", "Crop tool on or off", L, 0, KEY(R, 0), NULL},
    {"soft-proof", "Soft proof on or off", L, 0, KEY(S, 0), NULL},
    {"undo", "Undo", L, 0, KEY(Z, C), NULL},
    {"redo", "Redo", L, 0, KEYS(Y, C, Z, C | S), NULL},
    {"back-to-grid", "Back to the grid", L, 0, KEY(G, 0), NULL},
    {"auto-exposure", "Auto exposure on or off", D, 0, KEY(E, A), NULL},
    {"auto-adjust", "Auto adjust on or off", D, 0, KEY(E, S | A), NULL},
    {"ai-auto", "AI Auto on or off", D, 0, NONE, NULL},
    {"pick-white", "Pick white: the next click sets the white balance", D, 0, KEY(W, A), NULL},
    {"turn-left", "Turn a quarter counter clockwise", D, 0, NONE, NULL},
    {"turn-right", "Turn a quarter clockwise", D, 0, NONE, NULL},
    {"mirror", "Mirror left to right", D, 0, NONE, NULL},
    {"flip", "Mirror top to bottom", D, 0, NONE, NULL},
    {"reset-adjustments", "Reset every adjustment", D, 0, NONE, NULL},
    {"detach-preview", "Detach the photograph, or bring it back", D, 0, NONE, NULL},
    {"section-next", "Next section of the panel", D, 0, KEY(N, A), NULL},
    {"section-prev", "Previous section of the panel", D, 0, KEY(N, S | A), NULL},
    {"focus-panel", "Keyboard to the panel's first slider", D, 0, NONE, NULL},
    {"cycle-highlight-mode", "Next highlight mode", D, 0, NONE, NULL},
    {"cycle-tone-mapper", "Next tone mapper", D, 0, NONE, NULL},
    {"lens-auto", "Automatic lens correction on or off", D, 0, NONE, NULL},
    {"mouse-pick", "Choose a frame", M, 0, NONE, "Click a thumbnail"},
    {"mouse-scroll", "Scroll the grid", M, 0, NONE, "Wheel over the grid"},
    {"mouse-grid-size", "Thumbnails larger or smaller", M, 0, NONE, "Ctrl and the wheel over the grid"},
    {"mouse-open", "Open in the loupe", M, 0, NONE, "Double click a thumbnail"},
    {"mouse-pan", "Pan the photograph", M, 0, NONE, "Drag with the left button"},
    {"mouse-zoom", "Zoom around the pointer", M, 0, NONE, "Wheel over the loupe"},
    {"mouse-crop", "Draw the crop", M, 0, NONE, "Left drag, crop tool on"},
    {"mouse-local-place", "Place a correction", M, 0, NONE, "Click, Local controls showing"},
    {"mouse-local-move", "Move one, or its source", M, 0, NONE, "Drag a correction"},
    {"mouse-local-remove", "Remove a correction", M, 0, NONE, "Right click it"},
    {"mouse-slider-reset", "Put a slider back", M, 0, NONE, "Double click it"},
    {"mouse-crop-move", "Move the crop", M, 0, NONE, "Drag inside it"},
    {"mouse-crop-edge", "Resize the crop", M, 0, NONE, "Drag a border or a corner"},
    {"mouse-menu", "The menu for what is chosen, or for the photograph", M, 0, NONE,
     "Right click a thumbnail or the photograph"},
};

// Default keys of the develop sliders, first slot only. They are stored without a conflict check,
// so a new row has to be compared with ACTIONS by hand. Alt is what keeps the arrow and page keys
// here apart from the cursor and page actions: those accept extra Shift and Ctrl, but not Alt. Up
// moves the cursor, Alt+Up raises the exposure.
static const struct {
    const char *id;
    int32_t key, mods;
} DEVELOP_DEFAULTS[SHORTCUT_DEVELOP_DEFAULTS] = {
    {"slider-up:exposure", ALLEGRO_KEY_UP, A},
    {"slider-down:exposure", ALLEGRO_KEY_DOWN, A},
    {"slider-reset:exposure", ALLEGRO_KEY_0, A},
    {"slider-up:temp", ALLEGRO_KEY_RIGHT, A},
    {"slider-down:temp", ALLEGRO_KEY_LEFT, A},
    {"slider-up:tint", ALLEGRO_KEY_RIGHT, S | A},
    {"slider-down:tint", ALLEGRO_KEY_LEFT, S | A},
    {"slider-up:contrast", ALLEGRO_KEY_UP, S | A},
    {"slider-down:contrast", ALLEGRO_KEY_DOWN, S | A},
    {"slider-up:highlights", ALLEGRO_KEY_PGUP, A},
    {"slider-down:highlights", ALLEGRO_KEY_PGDN, A},
    {"slider-up:shadows", ALLEGRO_KEY_PGUP, S | A},
    {"slider-down:shadows", ALLEGRO_KEY_PGDN, S | A},
};

// Indexed directly by the result code in shortcut_error_text, so the order must follow the codes;
// code 5 gives "that key already does something here".
static const char *const ERROR_TEXTS[] = {
    "no error",
    "there is no such action",
    "no shortcuts have been saved yet",
    "the shortcuts could not be read or written",
    "the shortcut file is not in the expected format",
    "that key already does something here",
    "that is a mouse action and has no key",
    "there is no room for another develop key",
};

// Rebuilds the whole struct from the two constant tables. Whatever it held before is lost, so
// saved bindings have to be applied after this call, not before it.
void shortcut_defaults(SHORTCUTS *sc)
{
    if (!sc) return;
    // Empties the named list and also leaves the second slot of the develop entries without a key,
    // as the loop below fills only the first.
    memset(sc, 0, sizeof *sc);
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) sc->bindings[i] = ACTIONS[i].binding;
    for (int i = 0; i < SHORTCUT_DEVELOP_DEFAULTS; i++) {
        SHORTCUT_DEVELOP *d = &sc->develop[i];
        // The copy has no bound of its own: an id in DEVELOP_DEFAULTS must fit the id field
        // together with its NUL.
        strcpy(d->id, DEVELOP_DEFAULTS[i].id);
        d->binding.key = DEVELOP_DEFAULTS[i].key;
        d->binding.mods = DEVELOP_DEFAULTS[i].mods;
    }
    sc->develop_count = SHORTCUT_DEVELOP_DEFAULTS;
}

// Named shortcuts go as well, since shortcut_defaults zeroes the struct before it fills it.
void shortcut_reset(SHORTCUTS *sc)
{
    if (sc) shortcut_defaults(sc);
}

// The range check that the small accessors share. The -1 of a failed shortcut_action_find ends up
// as NULL here.
const SHORTCUT_ACTION *shortcut_action(int index)
{
    return index >= 0 && index < SHORTCUT_ACTIONS ? &ACTIONS[index] : NULL;
}

// An index out of range gives "" and not NULL, so the result can be compared or printed without a
// test.
const char *shortcut_action_id(int index)
{
    const SHORTCUT_ACTION *a = shortcut_action(index);
    return a ? a->id : "";
}

// Compares byte for byte, so case counts. The -1 for an unknown id may be passed on to the
// functions that take an index; they reject it.
int shortcut_action_find(const char *id)
{
    if (!id) return -1;
    for (int i = 0; i < SHORTCUT_ACTIONS; i++)
        if (strcmp(ACTIONS[i].id, id) == 0) return i;
    return -1;
}

// Looks the id up in the table on each call and then asks for an exact match, so extra Shift or
// Ctrl is not accepted here even for the actions that allow it. An unknown id gives 0.
int shortcut_event_is_id(const SHORTCUTS *shortcuts, const char *id, const ALLEGRO_EVENT *event)
{
    return shortcut_event_is(shortcuts, shortcut_action_find(id), event);
}

const char *shortcut_action_label(int index)
{
    const SHORTCUT_ACTION *a = shortcut_action(index);
    return a ? a->label : "";
}

// An index out of range gives 0, which shortcut_scope_name shows as "Everywhere"; a caller that
// must tell the two apart checks the index first.
int shortcut_action_scope(int index)
{
    const SHORTCUT_ACTION *a = shortcut_action(index);
    return a ? a->scope : 0;
}

// Tells whether the action may have a key, not whether it has one: "ai-auto" gives 1 although it
// starts unbound.
int shortcut_action_has_key(int index)
{
    const SHORTCUT_ACTION *a = shortcut_action(index);
    return a && !a->gesture;
}

// The exact test: the modifiers held must equal those of the slot. Shift+Left does not match
// "cursor-left" here, while shortcut_event_matches accepts it and reports the Shift.
int shortcut_event_is(const SHORTCUTS *sc, int index, const ALLEGRO_EVENT *event)
{
    if (!sc || !event || index < 0 || index >= SHORTCUT_ACTIONS) return 0;
    // Allegro fills in the modifiers only for key-character events, not for key-down ones. It also
    // repeats these events while a key is held, so a held key matches again and again.
    if (event->type != ALLEGRO_EVENT_KEY_CHAR) return 0;
    int key = event->keyboard.keycode;
    // Bits outside SHORTCUT_MODS are dropped on both sides, so they cannot spoil the comparison.
    int mods = (int)(event->keyboard.modifiers & SHORTCUT_MODS);
    const SHORTCUT_BINDING *b = &sc->bindings[index];
    // The test for a non-zero key keeps an empty slot from matching an event whose keycode is 0.
    if (b->key && b->key == key && (b->mods & SHORTCUT_MODS) == mods) return 1;
    if (b->key2 && b->key2 == key && (b->mods2 & SHORTCUT_MODS) == mods) return 1;
    return 0;
}

const char *shortcut_error_text(int code)
{
    // The bound is taken from the table, so a text added at its end is reached without a change
    // here.
    if (code < 0 || code >= (int)(sizeof ERROR_TEXTS / sizeof *ERROR_TEXTS)) return "unknown error";
    return ERROR_TEXTS[code];
}

// ---- names and texts ----

int shortcut_action_takes_extra(int index)
{
    // Set for the cursor, page, first and last rows, the ones that move through the frames.
    const SHORTCUT_ACTION *a = shortcut_action(index);
    return a && a->extra;
}

const char *shortcut_scope_name(int scope)
{
    // Indexed by the scope's number, so the order must follow the SHORTCUT_SCOPE_ values. The 6
    // below is the length of this list and has to grow with it.
    static const char *const NAMES[] = {"Everywhere", "Browser", "Loupe", "Develop", "Mouse", "Export presets"};
    return scope >= 0 && scope < 6 ? NAMES[scope] : "";
}

// Writes indices in table order and stops without a sign when out is full; room for
// SHORTCUT_ACTIONS entries is enough for each scope.
int shortcut_actions_in_scope(int scope, int *out, int capacity)
{
    if (!out || capacity < 1) return 0;
    int n = 0;
    for (int i = 0; i < SHORTCUT_ACTIONS && n < capacity; i++)
        if (ACTIONS[i].scope == scope) out[n++] = i;
    return n;
}

// Names for key codes that shortcut_key_name cannot work out by arithmetic; codes 1 to 58 are
// handled there and need no row. The search is linear, so the rows need not be in order.
static const struct {
    int code;
    const char *name;
} KEY_NAMES[] = {
    {59, "Escape"},        {60, "~"},           {61, "-"},          {62, "="},          {63, "Backspace"},
    {64, "Tab"},           {65, "["},           {66, "]"},          {67, "Enter"},      {68, ";"},
    {69, "'"},             {70, "Backslash"},   {71, "Backslash 2"}, {72, ","},         {73, "."},
    {74, "/"},             {75, "Space"},       {76, "Insert"},     {77, "Delete"},     {78, "Home"},
    {79, "End"},           {80, "Page Up"},     {81, "Page Down"},  {82, "Left"},       {83, "Right"},
    {84, "Up"},            {85, "Down"},        {86, "Numpad /"},   {87, "Numpad *"},   {88, "Numpad -"},
    {89, "Numpad +"},      {90, "Numpad ."},    {91, "Numpad Enter"}, {103, "Numpad ="}, {92, "Print Screen"},
    {93, "Pause"},         {104, "Backquote"},  {99, "@"},          {100, "^"},         {101, "Colon 2"},
    {105, "Semicolon 2"},  {223, "Menu"},       {224, "Scroll Lock"},
};

// Takes no size: buffer must hold SHORTCUT_KEY_NAME_SIZE bytes. Key 0 would come out as "Key 0",
// which is why shortcut_key_text deals with an empty slot before it calls this.
void shortcut_key_name(int key, char *buffer)
{
    if (!buffer) return;
    // Letters, digits, numpad digits and function keys each form a run of codes without gaps, so
    // the name follows from the distance to the run's start: 5 gives 'A' + 4, "E"; 30 gives "3";
    // 40 gives "Numpad 3"; 50 gives "F4".
    if (key >= 1 && key <= 26) {
        snprintf(buffer, SHORTCUT_KEY_NAME_SIZE, "%c", 'A' + key - 1);
    } else if (key >= 27 && key <= 36) {
        snprintf(buffer, SHORTCUT_KEY_NAME_SIZE, "%c", '0' + key - 27);
    } else if (key >= 37 && key <= 46) {
        snprintf(buffer, SHORTCUT_KEY_NAME_SIZE, "Numpad %c", '0' + key - 37);
    } else if (key >= 47 && key <= 58) {
        snprintf(buffer, SHORTCUT_KEY_NAME_SIZE, "F%d", key - 46);
    } else {
        for (const auto &k : KEY_NAMES)
            if (k.code == key) {
                snprintf(buffer, SHORTCUT_KEY_NAME_SIZE, "%s", k.name);
                return;
            }
        // A code without a name still gets a text of its own, so a binding to it does not look
        // empty.
        snprintf(buffer, SHORTCUT_KEY_NAME_SIZE, "Key %d", key);
    }
}

// The modifiers come out in a fixed order whatever the order of the bits: E with C | S reads
// "Ctrl+Shift+E". A text too long for size is cut.
void shortcut_key_text(int key, int mods, char *buffer, size_t size)
{
    if (!buffer || size == 0) return;
    // Done before the key test, so an empty slot yields "". shortcut_binding_text relies on that
    // to see which of its two slots are in use.
    buffer[0] = '\0';
    if (key == 0) return;
    char name[SHORTCUT_KEY_NAME_SIZE];
    shortcut_key_name(key, name);
    snprintf(buffer, size, "%s%s%s%s", (mods & C) ? "Ctrl+" : "", (mods & S) ? "Shift+" : "",
             (mods & A) ? "Alt+" : "", name);
}

// Returns 0 and leaves buffer as it was when both slots are empty; callers that need a string then
// clear the buffer first or write their own text.
int shortcut_binding_text(const SHORTCUT_BINDING *b, char *buffer, size_t size)
{
    if (!b || !buffer || size == 0 || (!b->key && !b->key2)) return 0;
    char first[64], second[64];
    shortcut_key_text(b->key, b->mods, first, sizeof first);
    shortcut_key_text(b->key2, b->mods2, second, sizeof second);
    // Either slot can be the only one in use, since the first may be cleared while the second
    // stays. With both, "paste-settings" reads "Ctrl+P or Ctrl+V" by default.
    if (first[0] && second[0])
        snprintf(buffer, size, "%s or %s", first, second);
    else
        snprintf(buffer, size, "%s", first[0] ? first : second);
    return 1;
}

// Returns buffer itself so that the call can stand inside another call's arguments. An index out
// of range leaves "", which differs from the "unbound" of an action that has no key.
const char *shortcut_action_keys_text(const SHORTCUTS *sc, int index, char *buffer, size_t size)
{
    if (!buffer || size == 0) return buffer;
    buffer[0] = '\0';
    const SHORTCUT_ACTION *a = shortcut_action(index);
    if (!a) return buffer;
    if (a->gesture)
        snprintf(buffer, size, "%s", a->gesture);
    else if (!sc || !shortcut_binding_text(&sc->bindings[index], buffer, size))
        snprintf(buffer, size, "unbound");
    return buffer;
}

// The loop is held to SHORTCUT_NAMED_MAX as well as to the count, so a count that is too large
// does not lead past the array. The result points into sc and may show another entry after
// shortcut_remove_named, which moves the last one.
static const SHORTCUT_NAMED *named_entry(const SHORTCUTS *sc, const char *name)
{
    if (!sc || !name) return NULL;
    for (int i = 0; i < sc->named_count && i < SHORTCUT_NAMED_MAX; i++)
        if (strcmp(sc->named[i].name, name) == 0) return &sc->named[i];
    return NULL;
}

// Works as named_entry does, on the develop list. An id found here may have both slots empty: that
// is how a default that was switched off is kept.
static const SHORTCUT_DEVELOP *develop_entry(const SHORTCUTS *sc, const char *id)
{
    if (!sc || !id) return NULL;
    for (int i = 0; i < sc->develop_count && i < SHORTCUT_DEVELOP_MAX; i++)
        if (strcmp(sc->develop[i].id, id) == 0) return &sc->develop[i];
    return NULL;
}

// An entry whose keys were cleared gives 0 and "", the same as a name that is not in the list.
int shortcut_named_text(const SHORTCUTS *sc, const char *name, char *buffer, size_t size)
{
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    const SHORTCUT_NAMED *e = named_entry(sc, name);
    return e ? shortcut_binding_text(&e->binding, buffer, size) : 0;
}

// Reads the current list alone. A slider with no entry gives 0 even if DEVELOP_DEFAULTS has a key
// for it.
int shortcut_develop_text(const SHORTCUTS *sc, const char *id, char *buffer, size_t size)
{
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    const SHORTCUT_DEVELOP *e = develop_entry(sc, id);
    return e ? shortcut_binding_text(&e->binding, buffer, size) : 0;
}

// ---- matching events ----

/* The key and modifiers of a key-character event; 0 for anything else. */
static int event_key(const ALLEGRO_EVENT *event, int *mods)
{
    // *mods is not written on this path, so callers set it to 0 beforehand. They also read a
    // returned 0 as "no key", which keeps empty slots from matching.
    if (!event || event->type != ALLEGRO_EVENT_KEY_CHAR) return 0;
    *mods = (int)(event->keyboard.modifiers & SHORTCUT_MODS);
    return event->keyboard.keycode;
}

// Masks only the slot's modifiers; mods must have been masked by the caller, as event_key and
// shortcut_find_conflict do.
static int slot_is(int key, int mods, int slot_key, int slot_mods)
{
    return slot_key != 0 && slot_key == key && (slot_mods & SHORTCUT_MODS) == mods;
}

/* The extra-modifier rule: m holds every bit of d, the same Alt bit, and
 * perhaps Shift or Ctrl bits that d lacks. */
static int extra_fits(int m, int d)
{
    // With d = 0, Ctrl+Shift fits and Alt does not, as the Alt bits differ. With d = Ctrl,
    // Ctrl+Shift fits but Shift alone does not, because the required Ctrl is absent.
    return (m & A) == (d & A) && (m & d & (S | C)) == (d & (S | C));
}

// The matching test that honours the extra flag. Slots are tried in order and the first that fits
// ends the search: if one action had Left in the first slot and Shift+Left in the second,
// Shift+Left would be answered by the first slot, with Shift reported as extra.
int shortcut_event_matches(const SHORTCUTS *sc, int index, const ALLEGRO_EVENT *event, int *extra)
{
    // Cleared ahead of the other tests, so the caller reads 0 after a failed or an exact match
    // too.
    if (extra) *extra = 0;
    int m = 0;
    const int key = event_key(event, &m);
    if (!sc || !key || index < 0 || index >= SHORTCUT_ACTIONS) return 0;
    const SHORTCUT_BINDING *b = &sc->bindings[index];
    const int slots[2][2] = {{b->key, b->mods & SHORTCUT_MODS}, {b->key2, b->mods2 & SHORTCUT_MODS}};
    for (const auto &slot : slots) {
        if (slot[0] == 0 || slot[0] != key) continue;
        const int d = slot[1];
        if (m == d) return 1;
        if (ACTIONS[index].extra && extra_fits(m, d)) {
            // Only what is held beyond the slot: Shift+Right on "cursor-right" (d = 0) reports
            // Shift, and with a slot of Ctrl+Right, Ctrl+Shift+Right would report Shift alone.
            if (extra) *extra = m & (S | C) & ~d;
            return 1;
        }
    }
    return 0;
}

// Modifiers must agree exactly, as the extra rule belongs to actions alone. The name returned lies
// inside sc, so it has to be used or copied before the list changes.
const char *shortcut_named_for_event(const SHORTCUTS *sc, const ALLEGRO_EVENT *event)
{
    int m = 0;
    const int key = event_key(event, &m);
    if (!sc || !key) return NULL;
    for (int i = 0; i < sc->named_count && i < SHORTCUT_NAMED_MAX; i++) {
        const SHORTCUT_BINDING *b = &sc->named[i].binding;
        if (slot_is(key, m, b->key, b->mods) || slot_is(key, m, b->key2, b->mods2)) return sc->named[i].name;
    }
    return NULL;
}

// Looks at the develop entries only; whether an action or a named shortcut takes the same event is
// for the caller to ask. The id returned lies inside sc.
const char *shortcut_develop_for_event(const SHORTCUTS *sc, const ALLEGRO_EVENT *event)
{
    int m = 0;
    const int key = event_key(event, &m);
    if (!sc || !key) return NULL;
    for (int i = 0; i < sc->develop_count && i < SHORTCUT_DEVELOP_MAX; i++) {
        const SHORTCUT_BINDING *b = &sc->develop[i].binding;
        if (slot_is(key, m, b->key, b->mods) || slot_is(key, m, b->key2, b->mods2)) return sc->develop[i].id;
    }
    return NULL;
}

// Slot 0 is the first key and slot 1 the second. *key and *mods are written only when the result
// is 1; an empty slot counts as no binding.
int shortcut_develop_binding(const SHORTCUTS *sc, const char *id, int slot, int *key, int *mods)
{
    const SHORTCUT_DEVELOP *e = develop_entry(sc, id);
    if (!e || slot < 0 || slot > 1) return 0;
    const int k = slot ? e->binding.key2 : e->binding.key;
    const int m = slot ? e->binding.mods2 : e->binding.mods;
    if (!k) return 0;
    if (key) *key = k;
    if (mods) *mods = m & SHORTCUT_MODS;
    return 1;
}

// Answers from the constant table, whatever the current binding is. With NULL for both outputs it
// serves shortcut_bind_develop as a test of whether an id has a default.
int shortcut_develop_default(const char *id, int *key, int *mods)
{
    if (!id) return 0;
    for (const auto &d : DEVELOP_DEFAULTS)
        if (strcmp(d.id, id) == 0) {
            if (key) *key = d.key;
            if (mods) *mods = d.mods;
            return 1;
        }
    return 0;
}

// ---- conflicts and binding ----

/* The first non-mouse action other than skip that takes key with m by the
 * action test, or SHORTCUT_ACTIONS. */
static int action_taking(const SHORTCUTS *sc, int key, int m, int skip)
{
    // Scopes are left out on purpose of the comparison: one key serves one action in the whole
    // program. SHORTCUT_ACTIONS, one past the last index, stands for "none", and passed as skip it
    // leaves no action out.
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        if (i == skip || ACTIONS[i].gesture) continue;
        const SHORTCUT_BINDING *b = &sc->bindings[i];
        const int slots[2][2] = {{b->key, b->mods & SHORTCUT_MODS}, {b->key2, b->mods2 & SHORTCUT_MODS}};
        // An action with extra also occupies the forms it would accept: with "cursor-left" on
        // plain Left, Ctrl+Left is taken too, but Alt+Left is free.
        for (const auto &slot : slots)
            if (slot[0] && slot[0] == key && (slot[1] == m || (ACTIONS[i].extra && extra_fits(m, slot[1]))))
                return i;
    }
    return SHORTCUT_ACTIONS;
}

// Searches the actions, then the named shortcuts, then the develop entries, and reports the first
// hit. The skip arguments leave out the entry being rebound, so giving it a key it already has is
// no conflict. skip_name is tried against both lists. The entry pointer in hit points into sc.
int shortcut_find_conflict(const SHORTCUTS *sc, int key, int mods, int skip_action, const char *skip_name,
                           SHORTCUT_HIT *hit)
{
    // The action field holds SHORTCUT_ACTIONS unless an action is the one in the way;
    // shortcut_bind hands this value on as its conflict.
    if (hit) *hit = {SHORTCUT_HIT_NONE, SHORTCUT_ACTIONS, NULL};
    if (!sc || key == 0) return 0;
    const int m = mods & SHORTCUT_MODS;
    const int action = action_taking(sc, key, m, skip_action);
    if (action < SHORTCUT_ACTIONS) {
        if (hit) *hit = {SHORTCUT_HIT_ACTION, action, NULL};
        return 1;
    }
    for (int i = 0; i < sc->named_count && i < SHORTCUT_NAMED_MAX; i++) {
        const SHORTCUT_NAMED *e = &sc->named[i];
        if (skip_name && strcmp(e->name, skip_name) == 0) continue;
        if (slot_is(key, m, e->binding.key, e->binding.mods) || slot_is(key, m, e->binding.key2, e->binding.mods2)) {
            if (hit) *hit = {SHORTCUT_HIT_NAMED, SHORTCUT_ACTIONS, e};
            return 1;
        }
    }
    for (int i = 0; i < sc->develop_count && i < SHORTCUT_DEVELOP_MAX; i++) {
        const SHORTCUT_DEVELOP *e = &sc->develop[i];
        if (skip_name && strcmp(e->id, skip_name) == 0) continue;
        if (slot_is(key, m, e->binding.key, e->binding.mods) || slot_is(key, m, e->binding.key2, e->binding.mods2)) {
            if (hit) *hit = {SHORTCUT_HIT_DEVELOP, SHORTCUT_ACTIONS, e};
            return 1;
        }
    }
    return 0;
}

// An emptied slot loses its modifiers too, so it is all zeros whichever way it was cleared.
static void set_slot(SHORTCUT_BINDING *b, int slot, int key, int mods)
{
    if (slot == 0) {
        b->key = key;
        b->mods = key ? mods & SHORTCUT_MODS : 0;
    } else {
        b->key2 = key;
        b->mods2 = key ? mods & SHORTCUT_MODS : 0;
    }
}

// Clearing a slot needs no conflict search and succeeds even if the slot was empty. A key is
// stored only after the search finds it free, so a refused call leaves the binding unchanged. The
// action's own other slot is not searched, as its index is skipped.
int shortcut_bind(SHORTCUTS *sc, int index, int slot, int key, int mods, int *conflict)
{
    if (conflict) *conflict = SHORTCUT_ACTIONS;
    if (!sc || index < 0 || index >= SHORTCUT_ACTIONS || slot < 0 || slot > 1) return SHORTCUT_NO_ACTION;
    if (ACTIONS[index].gesture) return SHORTCUT_MOUSE;
    if (key == 0) {
        set_slot(&sc->bindings[index], slot, 0, 0);
        return SHORTCUT_OK;
    }
    const int f = mods & SHORTCUT_MODS;
    // The Shift and Ctrl bits that the action would accept beyond f. For an action with extra and
    // a plain key these are both bits, and the loop tries Ctrl+Shift, each of the two alone, and
    // none. With Shift already in f only Ctrl is left, so two forms are tried. Without extra, x is
    // 0 and f alone is tested.
    const int x = ACTIONS[index].extra ? (S | C) & ~f : 0;
    /* every further Shift and Ctrl form would fire this action too */
    for (int s = x;; s = (s - 1) & x) {
        SHORTCUT_HIT hit;
        if (shortcut_find_conflict(sc, key, f | s, index, NULL, &hit)) {
            // SHORTCUT_ACTIONS here means that a named shortcut or a develop key holds the
            // combination, not an action.
            if (conflict) *conflict = hit.action;
            return SHORTCUT_TAKEN;
        }
        // Must come after the test of s = 0, the plain form, and before the step: (0 - 1) & x is x
        // again, so the loop would start over without end.
        if (s == 0) break;
    }
    set_slot(&sc->bindings[index], slot, key, f);
    return SHORTCUT_OK;
}

// A name that would not fit is refused instead of cut, since named_entry would not find a
// shortened name again and a second entry would be added at the next call.
int shortcut_bind_named(SHORTCUTS *sc, const char *name, int slot, int key, int mods)
{
    if (!sc || !name || !name[0] || strlen(name) >= sizeof sc->named[0].name || slot < 0 || slot > 1)
        return SHORTCUT_NO_ACTION;
    // The cast only takes off the const that the shared lookup adds; sc itself is writable here.
    SHORTCUT_NAMED *e = (SHORTCUT_NAMED *)named_entry(sc, name);
    // The entry stays in the list with its name even when both slots are empty;
    // shortcut_remove_named takes it out. For an unknown name there is nothing to clear, and
    // nothing is added.
    if (key == 0) {
        if (e) set_slot(&e->binding, slot, 0, 0);
        return SHORTCUT_OK;
    }
    // Comes before the entry is made, so a refused key leaves no empty entry behind.
    // SHORTCUT_ACTIONS as the index to skip means that all actions with keys are searched.
    if (shortcut_find_conflict(sc, key, mods, SHORTCUT_ACTIONS, name, NULL)) return SHORTCUT_TAKEN;
    if (!e) {
        if (sc->named_count >= SHORTCUT_NAMED_MAX) return SHORTCUT_NO_ACTION;
        e = &sc->named[sc->named_count++];
        // Leaves the other slot empty, as set_slot below writes only one of the two.
        memset(e, 0, sizeof *e);
        snprintf(e->name, sizeof e->name, "%s", name);
    }
    set_slot(&e->binding, slot, key, mods);
    return SHORTCUT_OK;
}

// Follows shortcut_bind_named except when a key is cleared: a slider that has a default but no
// entry gets one without keys, so the list can tell "switched off" from "not mentioned". An id
// with neither a default nor an entry adds nothing.
int shortcut_bind_develop(SHORTCUTS *sc, const char *id, int slot, int key, int mods)
{
    if (!sc || !id || !id[0] || strlen(id) >= sizeof sc->develop[0].id || slot < 0 || slot > 1)
        return SHORTCUT_NO_ACTION;
    SHORTCUT_DEVELOP *e = (SHORTCUT_DEVELOP *)develop_entry(sc, id);
    if (key == 0) {
        if (e) {
            set_slot(&e->binding, slot, 0, 0);
        } else if (shortcut_develop_default(id, NULL, NULL) && sc->develop_count < SHORTCUT_DEVELOP_MAX) {
            /* an entry without keys keeps the default off once saved */
            e = &sc->develop[sc->develop_count++];
            memset(e, 0, sizeof *e);
            snprintf(e->id, sizeof e->id, "%s", id);
        }
        return SHORTCUT_OK;
    }
    // The id is passed as the name to skip, so the slider's own two slots do not count as a
    // conflict.
    if (shortcut_find_conflict(sc, key, mods, SHORTCUT_ACTIONS, id, NULL)) return SHORTCUT_TAKEN;
    if (!e) {
        if (sc->develop_count >= SHORTCUT_DEVELOP_MAX) return SHORTCUT_FULL;
        e = &sc->develop[sc->develop_count++];
        memset(e, 0, sizeof *e);
        snprintf(e->id, sizeof e->id, "%s", id);
    }
    set_slot(&e->binding, slot, key, mods);
    return SHORTCUT_OK;
}

// Fills the gap with the last entry instead of shifting the rest, so the order of the list may
// change and an index or pointer kept from before may mean another entry. Removing the last entry
// copies it onto itself and then clears it. A name that is not found, or a NULL argument, gives 0.
int shortcut_remove_named(SHORTCUTS *sc, const char *name)
{
    const SHORTCUT_NAMED *e = named_entry(sc, name);
    if (!e) return 0;
    const int i = (int)(e - sc->named);
    sc->named[i] = sc->named[sc->named_count - 1];
    memset(&sc->named[sc->named_count - 1], 0, sizeof sc->named[0]);
    sc->named_count--;
    return 1;
}
