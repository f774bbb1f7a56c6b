/* shortcut: every key the program answers to, in one record (SHORTCUTS):
 * two keys for each of the 96 actions of a constant table (the last 14 are
 * mouse gestures, listed so one window shows everything, and have no key),
 * keys given to export presets by name, and the develop keys named by a
 * text id. The record lives in the application state.
 *
 * Keys are Allegro key codes (0 none); modifiers are Allegro's bits of
 * which only Shift 1, Ctrl 2 and Alt 4 count: every comparison and stored
 * value masks them with 7, so AltGr, the system keys and the lock keys
 * never count. UI thread only; the table is constant. */
#ifndef SHORTCUT_H
#define SHORTCUT_H

#include <cstdint>

#include <allegro5/allegro.h>

#define SHORTCUT_ACTIONS 96       /* rows of the action table; an index of 96 means none */
#define SHORTCUT_NAMED_MAX 64     /* named bindings */
#define SHORTCUT_DEVELOP_MAX 256  /* develop keys */
#define SHORTCUT_DEVELOP_DEFAULTS 13
#define SHORTCUT_MODS 7           /* Shift 1, Ctrl 2, Alt 4 */

/* Scopes of the actions. */
#define SHORTCUT_SCOPE_EVERYWHERE 0
#define SHORTCUT_SCOPE_BROWSER 1
#define SHORTCUT_SCOPE_LOUPE 2
#define SHORTCUT_SCOPE_DEVELOP 3
#define SHORTCUT_SCOPE_MOUSE 4

/* Indexes of the actions the program names in code. */
#define SHORTCUT_QUIT 0
#define SHORTCUT_CANCEL 4
#define SHORTCUT_BACK_TO_GRID 65

/* Error codes; shortcut_error_text gives their texts. */
#define SHORTCUT_OK 0            /* "no error" */
#define SHORTCUT_NO_ACTION 1     /* "there is no such action" */
#define SHORTCUT_NOT_SAVED 2     /* "no shortcuts have been saved yet" */
#define SHORTCUT_IO 3            /* "the shortcuts could not be read or written" */
#define SHORTCUT_BAD_FORMAT 4    /* "the shortcut file is not in the expected format" */
#define SHORTCUT_TAKEN 5         /* "that key already does something here" */
#define SHORTCUT_MOUSE 6         /* "that is a mouse action and has no key" */
#define SHORTCUT_FULL 7          /* "there is no room for another develop key" */

/* The two keys of one thing. */
struct SHORTCUT_BINDING {
    int32_t key;   /* first key, 0 none */
    int32_t mods;  /* its modifier bits, 0..7 */
    int32_t key2;  /* second key, 0 none */
    int32_t mods2; /* its modifier bits */
};

/* Keys given to an export preset by its name. */
struct SHORTCUT_NAMED {
    char name[64];
    SHORTCUT_BINDING binding;
};

/* Keys given to a develop-panel operation named by an id
 * ("slider-up:exposure"). */
struct SHORTCUT_DEVELOP {
    char id[80];
    SHORTCUT_BINDING binding;
};

struct SHORTCUTS {
    SHORTCUT_BINDING bindings[SHORTCUT_ACTIONS];  /* by action index */
    SHORTCUT_NAMED named[SHORTCUT_NAMED_MAX];     /* the first named_count in use */
    int32_t named_count;                          /* 0..64 */
    SHORTCUT_DEVELOP develop[SHORTCUT_DEVELOP_MAX]; /* the first develop_count in use */
    int32_t develop_count;                        /* 0..256 */
};

/* One row of the constant action table. */
struct SHORTCUT_ACTION {
    const char *id;          /* stable id in shortcuts.json */
    const char *label;       /* what the shortcuts window shows */
    int32_t scope;           /* SHORTCUT_SCOPE_* */
    int32_t extra;           /* 1: also fires with more Shift or Ctrl than its key has */
    SHORTCUT_BINDING binding; /* the default keys */
    const char *gesture;     /* a mouse action's gesture, else NULL */
};

/* Clears the whole record, copies every action's default keys and sets the
 * 13 default develop keys (no named bindings). NULL does nothing. */
void shortcut_defaults(SHORTCUTS *shortcuts);
/* shortcut_defaults for a record that is not NULL. */
void shortcut_reset(SHORTCUTS *shortcuts);
/* The table row of an action; NULL above 95. */
const SHORTCUT_ACTION *shortcut_action(int index);
/* The action's id or label, "" above 95. */
const char *shortcut_action_id(int index);
const char *shortcut_action_label(int index);
/* The action's scope, 0 above 95. */
int shortcut_action_scope(int index);
/* 1 for a valid index whose action is not a mouse gesture. */
int shortcut_action_has_key(int index);
/* 1 when the event is a key-character event whose key and modifiers
 * (masked with 7) equal one of the action's two keys exactly; 0 for any
 * other event, a NULL event or record, or an index above 95. */
int shortcut_event_is(const SHORTCUTS *shortcuts, int index, const ALLEGRO_EVENT *event);
/* The text of an error code, "unknown error" outside the list. */
const char *shortcut_error_text(int code);
/* Fills the record from shortcuts.json over the defaults: SHORTCUT_OK, or
 * an error code with the defaults left in place (SHORTCUT_NOT_SAVED when
 * there is no file yet). */
int shortcut_load(SHORTCUTS *shortcuts);

#endif
