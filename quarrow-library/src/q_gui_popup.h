/* q_gui_popup: pop-up menus, a tree of entries (items, submenus,
 * separators) under a root, opened at a point of the display. Each open
 * level is a window of its own in the pop-up band holding one custom
 * widget that draws the level and takes its mouse events; hovering a
 * submenu opens it beside its level, pressing an item closes the whole menu
 * and reports the item's id to the pick callback. Entries can be hidden,
 * disabled and checked after the menu is built, so one menu serves many
 * situations.
 *
 * A level's window is made on its first opening and reused afterwards:
 * windows cannot be removed from a context, so a menu is built once and
 * reopened, never built per click.
 *
 * The popup record is the caller's (q_gui_popup_new, q_gui_popup_free);
 * free it before the context. UI thread only; on_pick runs inside
 * q_gui_process_event (or q_gui_popup_open_submenu). */
#ifndef Q_GUI_POPUP_H
#define Q_GUI_POPUP_H

#include "q_gui.h"

struct Q_GUI_POPUP;
typedef void (*Q_GUI_POPUP_PICK_CB)(Q_GUI_POPUP *popup, int id, void *user);

/* (popup, entry index): the user pointer of a level widget's callbacks. */
struct POPUP_LEVEL_REF {
    Q_GUI_POPUP *popup;
    int index;
};

#define Q_GUI_POPUP_ROOT 0
#define Q_GUI_POPUP_ITEM 1
#define Q_GUI_POPUP_SUBMENU 2
#define Q_GUI_POPUP_SEPARATOR 3

/* One entry. The fields from check_w on belong to the root and submenus,
 * whose children form a level. */
struct Q_GUI_POPUP_ENTRY {
    int kind;              /* Q_GUI_POPUP_ROOT .. _SEPARATOR */
    int parent;            /* index of the root or submenu holding it; -1 for the root */
    char *label;           /* own copy or NULL; the root's is the menu's title */
    char *tooltip;         /* own copy or NULL; the level widget's tooltip while hovered */
    int id;                /* reported to on_pick */
    int visible;           /* 1 */
    int enabled;           /* 1 */
    int checked;           /* draws a tick */
    int checkable;         /* reserves the check column of its level */
    float check_w;         /* check column: 14 x scale when a laid-out child is checkable, else 0 */
    int window;            /* the level's window, -1 until its first opening */
    int widget;            /* the level's custom widget, -1 */
    POPUP_LEVEL_REF *ref;  /* made once with the window; owned */
    int hovered;           /* position in children of the child under the pointer, -1 */
    int open_child;        /* entry index of the submenu opened from this level, -1 */
    int *children;         /* entry indices of the laid-out children; owned */
    int count;             /* laid-out children */
    float *child_y;        /* top of each laid-out child from the level's top; owned */
    int arrow;             /* a laid-out child is a submenu (the arrow column is kept) */
    float w, h;            /* the level's size, display pixels */
    float x, y;            /* its display position */
};

struct Q_GUI_POPUP {
    Q_GUI_CTX *ctx;
    float scale;                 /* factor of every measure; > 0 */
    Q_GUI_POPUP_PICK_CB on_pick;
    void *user;
    Q_GUI_POPUP_ENTRY *entries;  /* entry 0 is the root; owned */
    int count, capacity;         /* the capacity starts at 16 and doubles */
};

/* A new menu with only its root, or NULL (a NULL context or on_pick logs the
 * argument check; a failed entry array logs "popup: out of memory for an
 * entry"). scale <= 0 means 1. */
Q_GUI_POPUP *q_gui_popup_new(Q_GUI_CTX *ctx, float scale, Q_GUI_POPUP_PICK_CB on_pick, void *user);
/* The title shown above the root level's entries; NULL or "" removes it. */
void q_gui_popup_set_title(Q_GUI_POPUP *popup, const char *text);
/* Entries under parent (the root, 0, or a submenu's index); the new entry's
 * index, or -1 for a bad parent or no memory. Empty texts are kept as NULL. */
int q_gui_popup_add_item(Q_GUI_POPUP *popup, int parent, const char *label, int id, const char *tooltip);
int q_gui_popup_add_submenu(Q_GUI_POPUP *popup, int parent, const char *label, const char *tooltip);
int q_gui_popup_add_separator(Q_GUI_POPUP *popup, int parent);
/* Any entry but the root; seen at the next opening of its level. */
void q_gui_popup_set_visible(Q_GUI_POPUP *popup, int index, int visible);
void q_gui_popup_set_enabled(Q_GUI_POPUP *popup, int index, int enabled);
/* Items only: makes the item checkable and sets its tick. */
void q_gui_popup_set_checked(Q_GUI_POPUP *popup, int index, int checked);
/* Closes every open level, then opens the root level at the display point
 * (moved so that it fits the display). 0, or -1 (NULL popup, nothing visible
 * to show, or its window could not be made). */
int q_gui_popup_open(Q_GUI_POPUP *popup, float x, float y);
void q_gui_popup_close(Q_GUI_POPUP *popup);
int q_gui_popup_is_open(const Q_GUI_POPUP *popup);
/* 1 when the menu is open and the point lies on its root level or on a level
 * of the chain of opened submenus. */
int q_gui_popup_contains(const Q_GUI_POPUP *popup, float x, float y);
/* The level window of the root or a submenu entry (-1 before its first
 * opening, for other entries or a bad index). */
int q_gui_popup_window(const Q_GUI_POPUP *popup, int index);
/* Activates a laid-out entry of an open level as a press would: a submenu
 * opens, an item is chosen. 1 when something happened, else 0. */
int q_gui_popup_open_submenu(Q_GUI_POPUP *popup, int index);
/* Closes every level, detaches the level widgets (hidden, without
 * callbacks), frees the menu and sets *popup to NULL. The level windows
 * stay in the context, closed. */
void q_gui_popup_free(Q_GUI_POPUP **popup);

#endif
