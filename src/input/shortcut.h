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

#include <cstddef>
#include <cstdint>

#include <allegro5/allegro.h>

#define SHORTCUT_ACTIONS 96       /* rows of the action table; an index of 96 means none */
#define SHORTCUT_NAMED_MAX 64     /* named bindings */
#define SHORTCUT_DEVELOP_MAX 256  /* develop keys */
#define SHORTCUT_DEVELOP_DEFAULTS 13
#define SHORTCUT_MODS 7           /* Shift 1, Ctrl 2, Alt 4 */
#define SHORTCUT_MOD_SHIFT 1      /* the same bits as ALLEGRO_KEYMOD_SHIFT, _CTRL and _ALT */
#define SHORTCUT_MOD_CTRL 2
#define SHORTCUT_MOD_ALT 4

/* Scopes of the actions. */
#define SHORTCUT_SCOPE_EVERYWHERE 0
#define SHORTCUT_SCOPE_BROWSER 1
#define SHORTCUT_SCOPE_LOUPE 2
#define SHORTCUT_SCOPE_DEVELOP 3
#define SHORTCUT_SCOPE_MOUSE 4

/* Indexes of the actions the program names in code. */
#define SHORTCUT_QUIT 0
#define SHORTCUT_CANCEL 4
#define SHORTCUT_WORKSPACE_1 5   /* workspace-1; workspace n of the list answers to 4 + n */
#define SHORTCUT_WORKSPACE_KEYS 9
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

/* What a key was found to belong to (shortcut_find_conflict). */
struct SHORTCUT_HIT {
    int32_t what;   /* 0 nothing, 1 an action, 2 a named binding, 3 a develop key */
    int32_t action; /* the action's index, SHORTCUT_ACTIONS for none */
    const void *entry; /* the SHORTCUT_NAMED or SHORTCUT_DEVELOP entry, or NULL */
};

#define SHORTCUT_HIT_NONE 0
#define SHORTCUT_HIT_ACTION 1
#define SHORTCUT_HIT_NAMED 2
#define SHORTCUT_HIT_DEVELOP 3
#define SHORTCUT_KEY_NAME_SIZE 24 /* buffer of shortcut_key_name */
#define SHORTCUT_KEY_MAX 226      /* highest key code with a name */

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
/* The index of the action with that id, -1 for none or NULL. */
int shortcut_action_find(const char *id);
/* Whether the event is a key of the action with that id (shortcut_event_is
 * by id; 0 for an unknown id). */
int shortcut_event_is_id(const SHORTCUTS *shortcuts, const char *id, const ALLEGRO_EVENT *event);
/* The action's scope, 0 above 95. */
int shortcut_action_scope(int index);
/* 1 for a valid index whose action is not a mouse gesture. */
int shortcut_action_has_key(int index);
/* 1 when the event is a key-character event whose key and modifiers
 * (masked with 7) equal one of the action's two keys exactly; 0 for any
 * other event, a NULL event or record, or an index above 95. */
int shortcut_event_is(const SHORTCUTS *shortcuts, int index, const ALLEGRO_EVENT *event);
/* 1 for a valid index whose action also fires with more Shift or Ctrl. */
int shortcut_action_takes_extra(int index);
/* "Everywhere", "Browser", "Loupe", "Develop", "Mouse", "Export presets"
 * for 0..5, "" otherwise. */
const char *shortcut_scope_name(int scope);
/* Writes the indexes of the actions of scope, in table order, into out
 * (at most capacity); how many. 0 for a NULL array or a capacity below 1. */
int shortcut_actions_in_scope(int scope, int *out, int capacity);
/* The key's name into buffer (SHORTCUT_KEY_NAME_SIZE bytes): "A", "0",
 * "Numpad 5", "F7", "Page Up", ... or "Key %d" for a code without one. */
void shortcut_key_name(int key, char *buffer);
/* "Ctrl+", "Shift+", "Alt+" for the bits set, then the key's name; "" for
 * key 0. */
void shortcut_key_text(int key, int mods, char *buffer, size_t size);
/* 1 with "first or second", or the one key that exists; 0 (buffer left
 * alone) when both are empty. */
int shortcut_binding_text(const SHORTCUT_BINDING *binding, char *buffer, size_t size);
/* The gesture of a mouse action, else its keys' text, else "unbound" ("" for
 * an index above 95); returns buffer. */
const char *shortcut_action_keys_text(const SHORTCUTS *shortcuts, int index, char *buffer, size_t size);
/* The emptied buffer gets the keys of the named binding or develop key of
 * that name or id: 1, or 0 when there is none or it has no key. */
int shortcut_named_text(const SHORTCUTS *shortcuts, const char *name, char *buffer, size_t size);
int shortcut_develop_text(const SHORTCUTS *shortcuts, const char *id, char *buffer, size_t size);
/* Like shortcut_event_is, but an action with the extra flag also fires with
 * Shift or Ctrl held beyond its key's own (the Alt bit must agree); *extra
 * (may be NULL) gets those further Shift and Ctrl bits. */
int shortcut_event_matches(const SHORTCUTS *shortcuts, int index, const ALLEGRO_EVENT *event, int *extra);
/* The name of the first named binding, or the id of the first develop key,
 * whose key the event is exactly; NULL for none. */
const char *shortcut_named_for_event(const SHORTCUTS *shortcuts, const ALLEGRO_EVENT *event);
const char *shortcut_develop_for_event(const SHORTCUTS *shortcuts, const ALLEGRO_EVENT *event);
/* 1 with the key and modifiers of slot 0 or 1 of develop key id, 0 when it
 * has none there. */
int shortcut_develop_binding(const SHORTCUTS *shortcuts, const char *id, int slot, int *key, int *mods);
/* 1 when key with mods is taken by an action (other than skip_action, and
 * with the extra rule), a named binding or a develop key (other than the
 * ones named skip_name), with *hit (may be NULL) telling which; else 0,
 * also for a NULL record or key 0. */
int shortcut_find_conflict(const SHORTCUTS *shortcuts, int key, int mods, int skip_action, const char *skip_name,
                           SHORTCUT_HIT *hit);
/* Gives slot 0 or 1 of action index the key (0 clears it). SHORTCUT_OK;
 * SHORTCUT_NO_ACTION for a bad index, slot or record; SHORTCUT_MOUSE;
 * SHORTCUT_TAKEN when the key, or for an action with the extra flag any of
 * its further Shift and Ctrl forms, belongs to something else, with that
 * action's index in *conflict (may be NULL; SHORTCUT_ACTIONS when it is a
 * named binding or develop key). A refusal changes nothing. */
int shortcut_bind(SHORTCUTS *shortcuts, int index, int slot, int key, int mods, int *conflict);
/* The same for the named binding of an export preset (names of 1..63
 * bytes; a new name is appended, SHORTCUT_NO_ACTION when 64 exist). */
int shortcut_bind_named(SHORTCUTS *shortcuts, const char *name, int slot, int key, int mods);
/* The same for a develop key (ids of 1..79 bytes; SHORTCUT_FULL when 256
 * exist). Clearing a default id that has no entry appends one without keys,
 * so the default stays off once saved. */
int shortcut_bind_develop(SHORTCUTS *shortcuts, const char *id, int slot, int key, int mods);
/* 1 when the named binding of that name was removed (the last takes its
 * place), else 0. */
int shortcut_remove_named(SHORTCUTS *shortcuts, const char *name);
/* 1 when id is one of the 13 default develop ids, with its default key and
 * modifiers in *key and *mods (may be NULL). */
int shortcut_develop_default(const char *id, int *key, int *mods);
/* The text of an error code, "unknown error" outside the list. */
const char *shortcut_error_text(int code);

/* shortcuts.json: */

/* Fills the record from shortcuts.json over the defaults. SHORTCUT_OK;
 * SHORTCUT_NO_ACTION for a NULL record; SHORTCUT_NOT_SAVED when there is
 * no file yet; SHORTCUT_IO when it cannot be read (or is over 256 KiB);
 * SHORTCUT_BAD_FORMAT when it is not JSON or its version is missing or
 * newer. On any failure the record holds the defaults. Defaults whose key
 * the file gives to something else lose it (logged at info level); keys
 * the file gives twice stay with the first (logged). */
int shortcut_load(SHORTCUTS *shortcuts);
/* Writes what differs from the defaults to shortcuts.json (atomically,
 * mode 0600): SHORTCUT_OK, SHORTCUT_NO_ACTION for NULL, SHORTCUT_IO. */
int shortcut_save(const SHORTCUTS *shortcuts);
/* The two above without the file: the record from the defaults and text
 * (SHORTCUT_OK, SHORTCUT_BAD_FORMAT, SHORTCUT_IO without memory), and the
 * file's text for the record (free it with cJSON_free; NULL for NULL or
 * without memory). */
int shortcut_from_text(const char *text, SHORTCUTS *shortcuts);
char *shortcut_to_text(const SHORTCUTS *shortcuts);

#endif
