/* shortcut: the action table, the default bindings and key matching (see
 * shortcut.h). The table is constant; UI thread. */
#include "shortcut.h"

#include <cstring>

#define S ALLEGRO_KEYMOD_SHIFT
#define C ALLEGRO_KEYMOD_CTRL
#define A ALLEGRO_KEYMOD_ALT

#define E SHORTCUT_SCOPE_EVERYWHERE
#define B SHORTCUT_SCOPE_BROWSER
#define L SHORTCUT_SCOPE_LOUPE
#define D SHORTCUT_SCOPE_DEVELOP
#define M SHORTCUT_SCOPE_MOUSE

#define KEY(k, m) {ALLEGRO_KEY_##k, (m), 0, 0}
#define KEYS(k, m, k2, m2) {ALLEGRO_KEY_##k, (m), ALLEGRO_KEY_##k2, (m2)}
#define NONE {0, 0, 0, 0}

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

void shortcut_defaults(SHORTCUTS *sc)
{
    if (!sc) return;
    memset(sc, 0, sizeof *sc);
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) sc->bindings[i] = ACTIONS[i].binding;
    for (int i = 0; i < SHORTCUT_DEVELOP_DEFAULTS; i++) {
        SHORTCUT_DEVELOP *d = &sc->develop[i];
        strcpy(d->id, DEVELOP_DEFAULTS[i].id);
        d->binding.key = DEVELOP_DEFAULTS[i].key;
        d->binding.mods = DEVELOP_DEFAULTS[i].mods;
    }
    sc->develop_count = SHORTCUT_DEVELOP_DEFAULTS;
}

void shortcut_reset(SHORTCUTS *sc)
{
    if (sc) shortcut_defaults(sc);
}

const SHORTCUT_ACTION *shortcut_action(int index)
{
    return index >= 0 && index < SHORTCUT_ACTIONS ? &ACTIONS[index] : NULL;
}

const char *shortcut_action_id(int index)
{
    const SHORTCUT_ACTION *a = shortcut_action(index);
    return a ? a->id : "";
}

const char *shortcut_action_label(int index)
{
    const SHORTCUT_ACTION *a = shortcut_action(index);
    return a ? a->label : "";
}

int shortcut_action_scope(int index)
{
    const SHORTCUT_ACTION *a = shortcut_action(index);
    return a ? a->scope : 0;
}

int shortcut_action_has_key(int index)
{
    const SHORTCUT_ACTION *a = shortcut_action(index);
    return a && !a->gesture;
}

int shortcut_event_is(const SHORTCUTS *sc, int index, const ALLEGRO_EVENT *event)
{
    if (!sc || !event || index < 0 || index >= SHORTCUT_ACTIONS) return 0;
    if (event->type != ALLEGRO_EVENT_KEY_CHAR) return 0;
    int key = event->keyboard.keycode;
    int mods = (int)(event->keyboard.modifiers & SHORTCUT_MODS);
    const SHORTCUT_BINDING *b = &sc->bindings[index];
    if (b->key && b->key == key && (b->mods & SHORTCUT_MODS) == mods) return 1;
    if (b->key2 && b->key2 == key && (b->mods2 & SHORTCUT_MODS) == mods) return 1;
    return 0;
}

const char *shortcut_error_text(int code)
{
    if (code < 0 || code >= (int)(sizeof ERROR_TEXTS / sizeof *ERROR_TEXTS)) return "unknown error";
    return ERROR_TEXTS[code];
}
