/* workspace: a named layout of the main window (column dividers, folded
 * columns, grid size, the adjustment panel's sections). The settings keep
 * the saved ones; this header holds the record they are kept in. UI thread
 * only; plain values, copied whole. */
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

#endif
