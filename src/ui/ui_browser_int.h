/* ui_browser_int: the browser's private state, shared by its source files
 * (ui_browser.cpp: build, layout and the plain queries; ui_browser_query.cpp:
 * the catalog query, filters and status text; ui_browser_tree.cpp: the
 * folder tree and opening a folder; ui_browser_grid.cpp: drawing cells and
 * thumbnails; ui_browser_tick.cpp: the idle turn and job results). One
 * instance, file-level, touched only on the UI thread, except the
 * sidecar-changed word, which a writer thread may set. */
#ifndef UI_BROWSER_INT_H
#define UI_BROWSER_INT_H

#include <allegro5/allegro.h>
#include <atomic>
#include <cstdint>
#include <unordered_set>

#include "catalog/catalog.h"
#include "q_gui.h"
#include "ui/ui_browser.h"

struct APP_STATE;

#define BROWSER_MAX_COLLECTIONS 64
#define BROWSER_MAX_OPEN_STACKS 64
#define BROWSER_RESULT_LIMIT 5000    /* rows of a query over every folder */
#define BROWSER_LIST_LIMIT 64        /* names a camera or lens list holds after its "Any" item */

/* One grid entry. */
struct BROWSER_ITEM {
    CATALOG_ENTRY entry;
    ALLEGRO_BITMAP *thumb;     /* owned, may be NULL */
    int requested;             /* a thumbnail is on its way or was answered */
    int64_t thumb_stamp;       /* edit hash when requested */
    int no_preview;            /* the last thumbnail job brought no picture */
    int stale;                 /* the thumbnail shown is of an older edit */
    int chosen;
    int chosen_before_range;
    int stack_count;           /* on a stack's top: rows of its stack shown by the query */
    int collapsed;             /* a stack top whose members are folded away */
    uint64_t shown_at;         /* frame counter when last drawn (thumbnail budget) */
};

/* One folder known to the tree. */
struct BROWSER_FOLDER {
    char path[1024];
    int node;
    int64_t mtime;             /* its time when its subfolders were listed, in ns; 0 never */
    int64_t listed_at;         /* when they were listed, in ns */
};

struct BROWSER_STATE {
    int built;
    int window;
    Q_GUI_CTX *ctx;
    APP_STATE *app;
    /* widgets */
    int scope_combo, rating_combo, label_combo, flag_combo, camera_combo, lens_combo;
    int iso_field, aperture_field, shutter_field, search_field, clear_button;
    int size_label, size_slider, grid, new_button, remove_button;
    Q_GUI_TREE *tree;
    /* grid content */
    BROWSER_ITEM *items;
    int item_count;
    size_t item_capacity;      /* entries items has room for (a refresh reuses it) */
    BROWSER_ITEM *spare;       /* the array before the last refresh's, no thumbnail left: the next one fills it */
    size_t spare_capacity;
    unsigned hidden_count;
    int cursor, anchor, chosen_count, range_base_saved;
    int refresh_generation;
    /* layout */
    int grid_visible, strip_fits, caption_dates;
    /* folder */
    char folder[1024];
    int64_t folder_id;
    BROWSER_FOLDER *folders;
    int folder_count, folder_capacity;
    /* collections */
    CATALOG_COLLECTION collections[BROWSER_MAX_COLLECTIONS];
    int collection_count, collections_loaded;
    /* stacks */
    int64_t open_stacks[BROWSER_MAX_OPEN_STACKS];
    int open_stack_count;
    /* indexing */
    std::unordered_set<int64_t> *index_requested;
    int index_requested_generation;
    int index_changed;
    double next_index_refresh;
    /* loupe follow */
    char follow_path[1024];
    int follow_version;
    /* other */
    char status[256];
    int reading;
    int32_t cache_task;
    int edit_saved;
    int pending_autos;
    /* thumbnail bytes held, and the frame counter of the drawing */
    uint64_t thumb_bytes;
    uint64_t frame;
};

extern BROWSER_STATE bs;
extern double browser_last_poll;              /* seconds of the last tree poll; outlives the build */
extern std::atomic<int> browser_sidecar_changed;

/* ui_browser.cpp */
void browser_apply_cell_size(void);
void browser_scroll_to_cursor(void);
void browser_redraw(void);
double browser_now(void);              /* wall-clock seconds */
void browser_free_items(BROWSER_ITEM *items, int count);
/* Frees the entries, the spare array, and empties both. */
void browser_drop_entries(void);

/* ui_browser_query.cpp */
void browser_forget_index_requests(void);

/* ui_browser_tree.cpp */
int browser_tree_changed_on_disk(APP_STATE *app);
void browser_free_folders(void);

/* ui_browser_select.cpp: the grid's mouse callback */
void browser_grid_mouse(int grid_id, size_t index, int button, float x, float y, void *user);

/* ui_browser_grid.cpp */
void browser_grid_draw_cell(int grid_id, size_t index, float x, float y, float w, float h, void *user);
void browser_grid_draw_background(int grid_id, float x, float y, float w, float h, void *user);
void browser_grid_visible_range(int grid_id, size_t first, size_t end, void *user);
void browser_take_thumb(APP_STATE *app, BROWSER_ITEM *item, JOB_RESULT *result);
/* Gives the status line why the cursor photograph has no preview, once
 * each time the cursor comes to such a photograph. */
void browser_say_cursor_reason(APP_STATE *app);
int browser_mark_edited(void);
void browser_drop_thumb(BROWSER_ITEM *item);

#endif
