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
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalog/catalog.h"
#include "q_gui.h"
#include "ui/ui_browser.h"

struct APP_STATE;

#define BROWSER_MAX_COLLECTIONS 64
#define BROWSER_MAX_OPEN_STACKS 64
#define BROWSER_RESULT_LIMIT 5000    /* rows of a query over every folder */
#define BROWSER_LIST_LIMIT 64        /* names a camera or lens list holds after its "Any" item */

/* What the grid keeps of one catalog row: CATALOG_ENTRY's numbers, and its
 * texts in one block of their own length. A CATALOG_ENTRY is some 3.8 KB
 * of fixed text fields, mostly empty, and a big folder's grid held two
 * arrays of them; this is about 140 bytes and the texts.
 * browser_entry_expand gives the whole record back. */
struct BROWSER_ENTRY {
    int64_t id;                      /* files.id */
    int64_t folder_id;               /* folders.id */
    const char *path;                /* in texts (or a constant ""), as CATALOG_ENTRY's path */
    const char *name;                /* in texts (or a constant ""): file name within the folder */
    int64_t size;                    /* bytes */
    int64_t mtime;                   /* seconds since 1970 */
    int32_t rating;                  /* 0..5 */
    int32_t label;                   /* colour label 0..5, 0 none */
    int32_t flag;                    /* 1 pick, 0 none, -1 reject */
    int32_t indexed;                 /* 1 once the camera facts were stored */
    double iso;                      /* ISO speed */
    double aperture;                 /* f-number */
    double shutter;                  /* exposure time, seconds */
    double focal;                    /* focal length, millimetres */
    int32_t width, height;           /* pixels */
    int64_t captured;                /* capture time, seconds since 1970; 0 absent */
    int32_t captured_ms;             /* 0..999 within the capture second */
    int32_t version;                 /* 0 the file itself, 1.. its virtual copies */
    int64_t stack_id;                /* 0 not stacked, else the id of the stack's top row */
    char *texts;                     /* owned, NULL none: path, name, make, model, lens, title, caption and
                                        keywords, each ended by a NUL */
};

/* One grid entry. */
struct BROWSER_ITEM {
    BROWSER_ENTRY entry;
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
    BROWSER_ITEM *spare;       /* the array before the last refresh's, no thumbnail or text left: the next one fills it */
    size_t spare_capacity;
    int rows_sorted;           /* browser_find_row's index is of the entries as they are */
    unsigned hidden_count;
    int cursor, anchor, chosen_count, range_base_saved;
    int refresh_generation;
    /* layout */
    int grid_visible, strip_fits, caption_dates;
    /* folder */
    char folder[1024];
    int64_t folder_id;
    /* what the last opening of the folder could not examine: the folder's
     * own trouble (errno, 0 none; kind 1 it cannot be searched, 2 its
     * listing was not read whole, 3 it cannot be listed at all) and the names it lists whose files
     * cannot be examined, with their errno (NULL when there are none) */
    int folder_error, folder_error_kind;
    std::unordered_map<std::string, int> *unreadable;
    BROWSER_FOLDER *folders;
    int folder_count, folder_capacity;
    /* collections */
    CATALOG_COLLECTION collections[BROWSER_MAX_COLLECTIONS];
    int collection_count, collections_loaded;
    /* the camera and lens lists of the open folder wait for the first
     * idle turn in which index work is no longer held (start-up) */
    int cameras_due;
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
    char status[1536];       /* one line about what is shown: a file name whole, escaped as it shows */
    size_t status_name_at;   /* where the cursor's file name stands in it, */
    size_t status_name_len;  /* and its bytes; 0 when it names none */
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
/* Logs at debug level where the tree's rows, the "Remove..." button and
 * the grid's first cells are on the display, when they moved. */
void browser_log_probe(void);
/* The name of an entry as the grid and the status line show it: the file
 * name's display form (ui_text_name: bytes that are not UTF-8 escaped, a
 * long name given way in its middle) within 127 bytes, or 100 and
 * " (copy N)" for a virtual copy, the whole piece within room bytes. */
void browser_shown_name(const BROWSER_ENTRY *entry, size_t room, char *out, size_t size);
double browser_now(void);              /* wall-clock seconds */
/* Frees the thumbnails and the entries' texts of count items, and the array. */
void browser_free_items(BROWSER_ITEM *items, int count);
/* Makes to the row from (its old texts freed): 0, or -1 without memory
 * (logged), to unchanged. */
int browser_entry_set(BROWSER_ENTRY *to, const CATALOG_ENTRY *from);
/* The whole catalog record of an entry. */
void browser_entry_expand(const BROWSER_ENTRY *from, CATALOG_ENTRY *to);
/* Frees an entry's texts; its path and name become "". */
void browser_entry_clear(BROWSER_ENTRY *entry);
/* Frees the entries, the spare array, and empties both. */
void browser_drop_entries(void);
/* The index of the entry of a row id, -1 when none shows it: a binary
 * search of an index made again after the entries changed (whoever
 * changes the array clears rows_sorted). */
int browser_find_row(int64_t id);

/* ui_browser_query.cpp */
void browser_forget_index_requests(void);
/* ui_browser_request_index for a row by its id, indexed flag and path. */
void browser_request_index(APP_STATE *app, int64_t id, int indexed, const char *path);

/* ui_browser_tree.cpp */
int browser_tree_changed_on_disk(APP_STATE *app);
void browser_free_folders(void);
/* The errno that kept the file of an entry of the open folder from being
 * examined when the folder was opened; 0 when it was examined or is of
 * another folder. */
int browser_unreadable(const BROWSER_ENTRY *entry);
/* The open folder's own trouble as a sentence without its full stop ("this
 * folder cannot be searched: permission denied"), first letter capital
 * when capital is set; 0 and "" when there is none. */
int browser_folder_trouble(char *out, size_t size, int capital);
/* An errno as the interface says it: the system's text, first letter small. */
void browser_error_text(int error, char *out, size_t size);
/* Forgets what the last opening could not examine. */
void browser_forget_unreadable(void);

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

/* ui_browser_select.cpp: what a question named. A question of the browser
 * keeps the photograph versions it names when it is asked, and its answer
 * acts on those, wherever the grid, the cursor or the choice has gone in
 * the meantime. */
struct BROWSER_NAMED {
    int64_t id;          /* the catalog row */
    std::string path;
    int32_t version;
    int64_t size, mtime; /* as the grid knew the file */
};
/* The entries at these grid indices, in that order. */
std::vector<BROWSER_NAMED> browser_named(const std::vector<int> &indices);
/* The grid index of a photograph version, -1 when the grid does not show it. */
int browser_find_entry(const char *path, int version);

/* ui_browser_export.cpp: the refusal of ui_browser_refuse_held for these
 * files: 1 (told) when a task of kind_mask still needs one of them. */
int browser_refuse_paths(APP_STATE *app, const char *title, uint32_t kind_mask, const std::vector<std::string> &paths);

#endif
