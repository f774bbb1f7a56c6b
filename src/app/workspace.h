/* workspace: a named layout of the main window (column dividers, folded
 * columns, grid size, the adjustment panel's sections). Three are built in
 * and never change; the settings record keeps up to 16 saved ones and the
 * live layout a workspace is applied to and saved from. The list the
 * functions index is the built-ins (0..2), then the saved ones (3 + i).
 *
 * UI thread only; plain values, copied whole. Never saves the settings
 * file: the caller does. */
#ifndef APP_WORKSPACE_H
#define APP_WORKSPACE_H

#include <cstdint>

#define WORKSPACE_NAME_SIZE 48   /* bytes of a name, NUL included */
#define WORKSPACE_ORDER_SIZE 192 /* bytes of a panel order, NUL included */
#define WORKSPACE_SAVED_MAX 16   /* saved workspaces the settings hold */

struct WORKSPACE {
    char name[WORKSPACE_NAME_SIZE];          /* 1..47 characters, no blanks at either end */
    float folders;                           /* divider after the folder column, fraction of the width */
    float thumbs;                            /* divider after the thumbnail grid, fraction */
    float panel;                             /* divider before the adjustment panel, fraction */
    int32_t fold_folders;                    /* 1: the folder column is folded away */
    int32_t fold_thumbs;                     /* 1: the grid is folded away */
    int32_t fold_panel;                      /* 1: the adjustment panel is folded away */
    int32_t panel_sections;                  /* open sections of the panel, one bit each */
    char panel_order[WORKSPACE_ORDER_SIZE];  /* the panel's section order, "" the default */
    int32_t panel_hidden;                    /* hidden sections of the panel, one bit each */
    int32_t fold_preview;                    /* 1: the photograph's column is folded away */
    int32_t grid_size;                       /* cell size, per cent of the thumbnails, 10..100; 0 leaves it */
};

#define WORKSPACE_BUILTINS 3      /* "Browse", "Develop", "Browse, no preview" */

struct APP_SETTINGS;

/* 3 plus the saved count (held to 0..16); 3 for NULL settings. */
int workspace_count(const APP_SETTINGS *settings);
/* 1 for the built-in indexes 0..2. */
int workspace_is_builtin(int index);
/* 0 with a copy of workspace index in *out; -1 for a NULL out, a negative
 * index or one past the list (without settings only the built-ins). */
int workspace_get(const APP_SETTINGS *settings, int index, WORKSPACE *out);
/* Index of the workspace whose name equals name once its blanks at either
 * end are taken off (case counts; built-ins first), or -1. */
int workspace_find(const APP_SETTINGS *settings, const char *name);
/* Puts a sanitised copy's layout into the live settings (a grid_size of 0
 * leaves the grid's size). NULL does nothing. */
void workspace_apply(APP_SETTINGS *settings, const WORKSPACE *workspace);
/* Saves the live layout under name (trimmed, 1..47 bytes, not a built-in
 * name): an existing saved one of that name is replaced in place, else a
 * new one is appended. Its list index, or -1 (then nothing changed). */
int workspace_save(APP_SETTINGS *settings, const char *name);
/* Takes saved workspace index out, moving the later ones up: 0, or -1 for
 * a built-in or an index past the list. */
int workspace_delete(APP_SETTINGS *settings, int index);
/* Brings every value into its range in place; NULL does nothing. */
void workspace_sanitise(WORKSPACE *workspace);
/* Fills *out from the live settings under name (cut to 47 bytes), then
 * sanitises it. */
void workspace_capture(const APP_SETTINGS *settings, const char *name, WORKSPACE *out);
/* The column rule shared by the settings and the workspaces: folders above
 * 0.02 and at most 0.4 (else 0.14); thumbs from folders + 0.05 to 0.7
 * (else folders + 0.18); panel from thumbs + 0.1 to 0.98 (else 0.78). */
void workspace_columns_rule(float *folders, float *thumbs, float *panel);

#endif
