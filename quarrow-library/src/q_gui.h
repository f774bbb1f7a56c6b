/* q_gui: the library's retained-mode GUI toolkit over Allegro 5.
 *
 * A Q_GUI_CTX owns every window (Q_GUI_WINDOW) and, through the windows,
 * every widget (Q_GUI_WIDGET); callers name both by int id and never keep
 * pointers into the context across calls. Window ids and widget ids come
 * from two counters that start at 1 and are never reused; -1 means "none"
 * wherever an id is stored or returned.
 *
 * What this header offers, by file:
 *   q_gui.cpp         the context, windows, z-order bands, cursor, redraw flag
 *   q_gui_widget.cpp  the widget record and registry, focus, hover, double click
 *   q_gui_theme.cpp   themes (three colour states) and the style (every metric)
 *   q_gui_paint.cpp   text measuring and fitting (the painters are in q_gui_int.h)
 *   q_gui_canvas.cpp  display size, virtual canvas, resize policies, DPI scale
 *   q_gui_draw.cpp    drawing the main display and the detached windows
 *   q_gui_native.cpp  windows detached into native displays of their own
 *   q_gui_event.cpp   Allegro events: routing, pointer, focus, keys, wheel
 *   q_gui_gesture.cpp what windows do with the mouse themselves (title bar,
 *                     moving, resizing, scrollbars) and the display-wide bars
 *   q_gui_button.cpp  buttons, checkboxes and images
 *   q_gui_label.cpp   labels and the layout of their text
 *   q_gui_slider.cpp  sliders, scrollbars, progress bars and split panes
 *   q_gui_custom.cpp  custom widgets, drawn and handled by their owners
 *   q_gui_suggest.cpp a text area's suggestion list
 *   q_gui_markdownview.cpp  Markdown views
 *   q_gui_select.cpp  the clipboard, the owners of label and syntax-view
 *                     selections, and the primary selection
 *   q_gui_tree.cpp    the tree, a composite over a list box
 *   q_gui_sectionlist.cpp the section list, collapsible sections of widgets
 *   q_gui_hexview.cpp hex views; q_gui_syntax.cpp syntax views
 *   q_gui_datagrid.cpp data grids
 *   q_gui_layout.cpp  the theme and layout files, layout keys
 *   q_gui_tab.cpp     tab panels and key/value tables (composites)
 * The add-ons built on custom widgets have headers of their own: the cell
 * grid (q_gui_grid.h), pop-up menus (q_gui_popup.h), the colour picker and
 * eyedropper (q_gui_color.h), the curve editor (q_gui_curve.h) and the
 * colour wheel (q_gui_colorwheel.h).
 *
 * Conventions every function keeps:
 * - The context comes first. A NULL context, or a context without its window
 *   list, logs the check "if( !(%s) ) assert at line %d of %s" at debug level
 *   (LOG_DEBUG) and the function returns its failure value: nothing, 0, -1 or
 *   NULL as its result says. Nothing aborts.
 * - An id that names nothing is ignored by setters and answered with 0, -1 or
 *   NULL by queries; only the functions whose comment names a message log.
 * - Results: queries answer 0/1 (or the value asked for), adders the new id
 *   or -1. The theme and layout files and the detached-window calls answer 0
 *   for success and -1 for failure, as their comments say; this differs from
 *   the 1/0 of the rest of the foundation library on purpose.
 * - Setters neither call callbacks nor set the redraw flag, except where the
 *   comment says so; adding windows and widgets and moving them set it.
 *   Screens call q_gui_mark_dirty after their own changes.
 * - Fixed text fields (titles, captions, keys) keep at most their size less
 *   one byte and are cut before a UTF-8 character that would not fit whole.
 * - Every text kept, measured or drawn is well-formed UTF-8: a byte that is
 *   no part of a character is kept and shown as "\xhh" (q_gui_text_safe).
 * - Lengths are display pixels, or virtual-canvas units while a virtual
 *   canvas is set. The toolkit never scales by the DPI scale: the program
 *   multiplies its own sizes, the style's metrics and its font sizes.
 *
 * Ownership: fonts, bitmaps, cursors, the event queue and the main display
 * handed to the toolkit stay the caller's. Thread: the UI thread only; there
 * is no lock anywhere in the toolkit. */
#ifndef Q_GUI_H
#define Q_GUI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <cstdint>

#include "q_hash.h"
#include "q_list.h"
#include "q_markdown.h"

// ---- constants ----

#define Q_GUI_TEXT_FIELD 128 /* bytes of a title, caption or layout key, NUL included */

/* Z-order modes. Bands, bottom first: always behind (2) < fixed (3, ordered
 * by z value, smallest lowest) < normal (0) < always on top (1) < pop-up (4).
 * A mode outside 0..4 found in a window sorts as normal. */
#define Q_GUI_ZORDER_NORMAL 0
#define Q_GUI_ZORDER_ALWAYS_ON_TOP 1
#define Q_GUI_ZORDER_ALWAYS_BEHIND 2
#define Q_GUI_ZORDER_FIXED 3
#define Q_GUI_ZORDER_POPUP 4

/* Window state bits. Event processing owns 0x4 to 0x100 but 0x40. */
#define Q_GUI_WIN_OPEN 0x1            /* shown */
#define Q_GUI_WIN_MINIMISED 0x2       /* rolled up to its title bar */
#define Q_GUI_WIN_MOVING 0x4          /* being moved by its title bar */
#define Q_GUI_WIN_RESIZING 0x8        /* being resized by its grip */
#define Q_GUI_WIN_VTHUMB_DRAG 0x10    /* vertical content thumb dragged */
#define Q_GUI_WIN_HTHUMB_DRAG 0x20    /* horizontal content thumb dragged */
#define Q_GUI_WIN_MAXIMISED 0x40      /* fills the display (or the canvas) */
#define Q_GUI_WIN_VBAR_HOVER 0x80     /* pointer over the vertical content bar */
#define Q_GUI_WIN_HBAR_HOVER 0x100    /* pointer over the horizontal content bar */

/* Window flag bits (q_gui_window_set_flags replaces them all). */
#define Q_GUI_WINDOW_SCROLL 0x10          /* content scrollbars when the widgets overflow */
#define Q_GUI_WINDOW_RESIZE_GRIP 0x20     /* a resize grip in the bottom-right corner */
#define Q_GUI_WINDOW_NO_MOVE 0x40         /* the title bar does not move the window */
#define Q_GUI_WINDOW_NO_TITLEBAR 0x80     /* no title bar: its height counts as 0 everywhere */
#define Q_GUI_WINDOW_MINIMIZE_BUTTON 0x100
#define Q_GUI_WINDOW_MAXIMIZE_BUTTON 0x200
#define Q_GUI_WINDOW_CLOSE_BUTTON 0x400
#define Q_GUI_WINDOW_VSCROLL_ONLY 0x800   /* vertical content scrolling only */

/* Autofit bits (q_gui_window_set_autofit). */
#define Q_GUI_AUTOFIT_WIDTH 0x1
#define Q_GUI_AUTOFIT_HEIGHT 0x2
#define Q_GUI_AUTOFIT_GROW_LEFT 0x4       /* keep the right edge */
#define Q_GUI_AUTOFIT_GROW_UP 0x8         /* keep the bottom edge */
#define Q_GUI_AUTOFIT_CENTER 0x10         /* centre on the anchor point */

/* Detach flag bits of a window kept in a native display of its own. */
#define Q_GUI_DETACH_RESIZABLE 0x1
#define Q_GUI_DETACH_FOLLOW 0x2           /* widgets follow the native size */
#define Q_GUI_DETACH_FRAMELESS 0x4        /* no system frame; the toolkit title bar stays */

/* Title-bar buttons, as numbered in tb_hover, tb_pressed, tb_bitmaps and
 * q_gui_window_button_rect. */
#define Q_GUI_TB_NONE 0
#define Q_GUI_TB_MINIMIZE 1
#define Q_GUI_TB_MAXIMIZE 2
#define Q_GUI_TB_CLOSE 3

/* Widget state bits, kept by event processing (0x4 also by the focus calls). */
#define Q_GUI_STATE_HOVER 0x1     /* the pointer is over it */
#define Q_GUI_STATE_PRESSED 0x2   /* the left button went down on it and is held */
#define Q_GUI_STATE_FOCUSED 0x4   /* it has the keyboard focus */
#define Q_GUI_STATE_DRAGGING 0x8  /* a captured drag of it is in progress */

/* Widget kinds; each kind's data record is named after it. */
#define Q_GUI_KIND_BUTTON 1        /* Q_GUI_BUTTON_DATA */
#define Q_GUI_KIND_SLIDER 2        /* Q_GUI_SLIDER_DATA */
#define Q_GUI_KIND_TEXTAREA 3      /* Q_GUI_TEXTAREA_DATA */
#define Q_GUI_KIND_CHECKBOX 4      /* Q_GUI_CHECKBOX_DATA */
#define Q_GUI_KIND_SCROLLBAR 5     /* Q_GUI_SCROLLBAR_DATA */
#define Q_GUI_KIND_LISTBOX 6       /* Q_GUI_LISTBOX_DATA */
#define Q_GUI_KIND_RADIOLIST 7     /* Q_GUI_RADIOLIST_DATA */
#define Q_GUI_KIND_COMBOBOX 8      /* Q_GUI_COMBOBOX_DATA */
#define Q_GUI_KIND_IMAGE 9         /* Q_GUI_IMAGE_DATA */
#define Q_GUI_KIND_LABEL 10        /* Q_GUI_LABEL_DATA */
#define Q_GUI_KIND_DROPMENU 11     /* Q_GUI_DROPMENU_DATA */
#define Q_GUI_KIND_SPLITPANE 12    /* Q_GUI_SPLITPANE_DATA */
#define Q_GUI_KIND_HEXVIEW 13      /* Q_GUI_HEXVIEW_DATA */
#define Q_GUI_KIND_SYNTAXVIEW 14   /* Q_GUI_SYNTAXVIEW_DATA */
#define Q_GUI_KIND_DATAGRID 15     /* Q_GUI_DATAGRID_DATA */
#define Q_GUI_KIND_PROGRESSBAR 16  /* Q_GUI_PROGRESSBAR_DATA */
#define Q_GUI_KIND_CUSTOM 17       /* Q_GUI_CUSTOM_DATA */
#define Q_GUI_KIND_MARKDOWN 18     /* Q_GUI_MARKDOWNVIEW_DATA */
#define Q_GUI_KIND_COUNT 18

/* Types of a Q_GUI_MOUSE_EVENT. */
#define Q_GUI_MOUSE_PRESS 1
#define Q_GUI_MOUSE_RELEASE 2
#define Q_GUI_MOUSE_MOTION 3
#define Q_GUI_MOUSE_DRAG 4    /* motion while the left button, pressed on the widget, is held */
#define Q_GUI_MOUSE_WHEEL 5

/* Display resize modes and window resize policies. */
#define Q_GUI_RESIZE_FIXED 0               /* windows keep their rectangles */
#define Q_GUI_RESIZE_ADAPTIVE 1            /* windows follow their policies */
#define Q_GUI_RESIZE_POLICY_NONE 0         /* never moved or sized */
#define Q_GUI_RESIZE_POLICY_MOVE 1         /* the position follows the display */
#define Q_GUI_RESIZE_POLICY_SCALE 2        /* position and size follow; widgets scale */

// ---- records ----

/* Colours of one look for three interaction states. A painter given a state
 * takes the _active colours for bit 0x2 (pressed), else the _hover colours
 * for bit 0x1, else the _normal ones. */
struct Q_GUI_THEME {
    ALLEGRO_COLOR bg_normal, bg_hover, bg_active;             /* fills */
    ALLEGRO_COLOR border_normal, border_hover, border_active; /* outlines */
    ALLEGRO_COLOR text_normal, text_hover, text_active;       /* texts */
    float border_thickness;                                   /* outline, units, >= 0 */
    float corner_rx, corner_ry;                               /* corner radii, units */
    ALLEGRO_COLOR selection_color;                            /* fill of selected text */
};

/* Every metric and colour the painters use besides the themes; one per
 * context, public: the program may set any field directly. Lengths are in
 * units of the drawing transform. */
struct Q_GUI_STYLE {
    float titlebar_h;                     /* title-bar height of new windows */
    float min_win_w, min_win_h;           /* smallest size of new windows */
    float title_padding;                  /* title text x offset from the window's left edge */
    float title_max_w_reserve;            /* kept free right of the title, besides the buttons */
    float tb_btn_size;                    /* title-bar button side; <= 0: title-bar height - 4 */
    float tb_btn_spacing;                 /* gap between title-bar buttons */
    float tb_btn_right_margin;            /* gap right of the rightmost button */
    float tb_btn_glyph_thickness;         /* line thickness of the button glyphs */
    float scrollbar_size;                 /* thickness of window and widget scrollbars */
    float scrollbar_thumb_min;            /* their shortest thumb */
    float scrollbar_thumb_padding;        /* their thumb inset across the bar */
    float scrollbar_thumb_corner_r;       /* their thumb corner radius; 0: square */
    ALLEGRO_COLOR scrollbar_track_color;
    ALLEGRO_COLOR scrollbar_thumb_color;
    float global_scrollbar_size;          /* the display-wide scrollbars: thickness */
    float global_scrollbar_thumb_min;
    float global_scrollbar_thumb_padding;
    float global_scrollbar_thumb_corner_r;
    float global_scrollbar_border_thickness;
    ALLEGRO_COLOR global_scrollbar_track_color;
    ALLEGRO_COLOR global_scrollbar_thumb_color;
    ALLEGRO_COLOR global_scrollbar_thumb_border_color;
    float grip_size;                      /* resize grip */
    float grip_line_thickness;
    ALLEGRO_COLOR grip_color;
    float slider_track_size;              /* sliders */
    float slider_track_corner_r;
    float slider_track_border_thickness;
    float slider_handle_min_r;
    float slider_handle_edge_offset;
    float slider_handle_border_thickness;
    float slider_value_label_offset;
    float tooltip_delay;                  /* seconds at rest before a tooltip; <= 0: none */
    ALLEGRO_COLOR tooltip_bg_color;
    ALLEGRO_COLOR tooltip_border_color;
    ALLEGRO_COLOR tooltip_text_color;
    float tooltip_max_w;                  /* widest tooltip text; <= 0: the display limits it */
    float textarea_padding;               /* text areas and Markdown views */
    float textarea_cursor_width;
    float textarea_cursor_blink_period;   /* seconds */
    float checkbox_max_size;              /* checkboxes */
    float checkbox_mark_margin;
    float checkbox_mark_thickness;
    float checkbox_label_gap;
    float checkbox_label_offset;
    float radio_circle_min_r;             /* radio lists */
    float radio_circle_border_thickness;
    float radio_inner_offset;
    float radio_label_gap;
    float listbox_default_item_height;    /* row height of new list boxes */
    float radiolist_default_item_height;  /* row height of new radio lists */
    int combobox_max_visible;             /* rows of a new combo box's open list */
    int dropmenu_max_visible;             /* rows of a new drop-down menu's open list */
    float item_text_padding;              /* left inset of row texts */
    float item_selection_inset;           /* horizontal inset of a row's highlight */
    float item_height_pad;                /* added to the font line height for a row */
    float dropdown_arrow_reserve;         /* width kept for a drop-down arrow */
    float dropdown_arrow_thickness;
    float dropdown_arrow_half_h;
    float dropdown_arrow_half_w;
    float dropdown_border_thickness;      /* outline of open lists */
    int shape_mode;                       /* 1 rounded, 0 square, other: each widget's own */
    float label_padding;                  /* labels */
    float link_underline_thickness;
    ALLEGRO_COLOR link_color_normal;
    ALLEGRO_COLOR link_color_hover;
    float scroll_step;                    /* content scrolled per wheel notch over a window */
    float global_scroll_step;             /* display scrolled per wheel notch */
    float combobox_max_dropdown_width;    /* widest open combo list; <= 0: the display */
};

/* A saved window geometry waiting for the window of its title. */
struct Q_GUI_PENDING_GEOM {
    char title[Q_GUI_TEXT_FIELD];
    float x, y, w, h;       /* rectangle; w or h <= 0 keeps the size the caller gives */
    int state;              /* saved state bits 0x43; 0x42 are restored */
    unsigned char consumed; /* taken by a window already */
};

/* A saved split-pane or data-grid state waiting for its widget's key. */
struct Q_GUI_PENDING_WIDGET {
    char title[Q_GUI_TEXT_FIELD]; /* the window's title */
    char key[Q_GUI_TEXT_FIELD];   /* the widget's layout key */
    int kind;                     /* Q_GUI_KIND_SPLITPANE or Q_GUI_KIND_DATAGRID */
    float ratio;                  /* split pane */
    int ncols;                    /* data grid: 0..64 */
    int order[64];
    int visible[64];
    float width[64];
    unsigned char applied;
};

/* A sub-rectangle a painter records for event processing (a widget's own
 * scrollbars), in the coordinates windows are placed in (the display's, or
 * the virtual canvas's; a detached window's display's own), with the
 * pointer-inside flag that event processing keeps. */
struct Q_GUI_ZONE {
    float x, y, w, h;
    int in; /* the pointer is inside */
};

/* One widget. Its rectangle is relative to its window's content origin:
 * (window x - window scroll_x, window y + title-bar height - window
 * scroll_y), the title-bar height being 0 without a title bar. */
/* The measurements of one short text a widget paints at every frame (its
 * label), kept by the widget in front of the process-wide text-measure
 * cache so a screen of many labels does not evict itself there. Keyed by
 * the bytes, the font, its line height and the measuring epoch; the
 * toolkit's painters alone read and write it. */
struct Q_GUI_TEXT_MEMO {
    const ALLEGRO_FONT *font;  /* measured with; NULL: nothing kept */
    int line_height;           /* that font's line height then */
    unsigned epoch;            /* the text-measure epoch then */
    float width;               /* al_get_text_width */
    int bbox[4];               /* al_get_text_dimensions x, y, w, h */
    unsigned char width_valid, bbox_valid, cut_valid;
    float cut_limit;           /* the width the cut below was made for */
    int cut_bytes;             /* bytes kept before "..." within cut_limit */
    char text[32];             /* the bytes, terminated (texts under 32 bytes) */
};

struct Q_GUI_WIDGET {
    int id;                   /* from the context's widget counter */
    int kind;                 /* Q_GUI_KIND_* */
    float x, y, w, h;         /* relative to the content origin; w, h >= 0 */
    int state;                /* Q_GUI_STATE_* bits */
    Q_GUI_ZONE zone_a;        /* first painted sub-rectangle (lists: vertical bar) */
    Q_GUI_ZONE zone_b;        /* second (lists: horizontal bar) */
    int visible;              /* drawn and hit-tested when non-zero */
    int enabled;              /* takes input when non-zero */
    Q_GUI_THEME theme;        /* own copy */
    ALLEGRO_FONT *font;       /* NULL: the context's default font; not owned */
    void *data;               /* the kind's data record; owned */
    char *tooltip;            /* own copy, or NULL */
    char key[Q_GUI_TEXT_FIELD]; /* layout key; empty: not stored */
    float rel_x, rel_y, rel_w, rel_h; /* rectangle as fractions of the window's w and h */
    Q_GUI_TEXT_MEMO memo;     /* its label's measurements between paints */
    int tooltip_beside;       /* 1: the hint goes beside the widget, not under the pointer */
};

typedef void (*Q_GUI_WINDOW_CB)(int window_id, void *user);

/* One window: a rectangle with an optional title bar, its widgets and its
 * looks. The rectangle includes the title bar. */
struct Q_GUI_WINDOW {
    int id;
    char title[Q_GUI_TEXT_FIELD];     /* also the window's key in the layout file */
    char caption[Q_GUI_TEXT_FIELD];   /* shown instead of the title when not empty */
    int wheel_scrollbar;              /* scrollbar widget the wheel drives over it, -1 none */
    float x, y, w, h;                 /* display (or canvas) coordinates */
    float titlebar_h;                 /* the style's titlebar_h at creation */
    int state;                        /* Q_GUI_WIN_* bits */
    int flags;                        /* Q_GUI_WINDOW_* bits */
    LIST *widgets;                    /* Q_GUI_WIDGET*, creation order; owns them */
    Q_GUI_THEME theme;
    ALLEGRO_FONT *font;               /* title font; NULL: the default font */
    float drag_dx, drag_dy;           /* pointer offset during a move or resize */
    float min_w, min_h;               /* smallest size */
    float scroll_y, scroll_x;         /* content scroll offsets */
    float content_h, content_w;       /* lowest bottom and rightmost right edge of the widgets */
    float content_margin;             /* room a scrolling window keeps under its lowest widget */
    int z_order;                      /* Q_GUI_ZORDER_* */
    int z_value;                      /* order within the fixed band */
    ALLEGRO_BITMAP *bg_bitmap;        /* body background; not owned */
    ALLEGRO_BITMAP *title_bitmap;     /* title-bar background; not owned */
    int bg_mode;                      /* 1 stretched, 2 natural size centred, else fit centred */
    int autofit_flags;                /* Q_GUI_AUTOFIT_* bits */
    float autofit_border;             /* margin kept around the widgets */
    float autofit_x, autofit_y;       /* anchor point */
    int resize_policy;                /* Q_GUI_RESIZE_POLICY_* */
    float norm_x, norm_y, norm_w, norm_h; /* rectangle as fractions of the reference size */
    int tb_hover;                     /* Q_GUI_TB_* under the pointer */
    int tb_pressed;                   /* Q_GUI_TB_* being pressed */
    float restore_x, restore_y, restore_w, restore_h; /* rectangle before maximising */
    Q_GUI_THEME tb_btn_theme;         /* minimise and maximise buttons */
    Q_GUI_THEME tb_close_theme;       /* close button */
    ALLEGRO_BITMAP *tb_bitmaps[3][3]; /* [button - 1][normal, hover, pressed]; not owned */
    Q_GUI_WINDOW_CB on_minimize;
    void *minimize_data;
    Q_GUI_WINDOW_CB on_maximize;
    void *maximize_data;
    Q_GUI_WINDOW_CB on_close;
    void *close_data;
    Q_GUI_WINDOW_CB on_content_draw;  /* after the window is drawn, while open and not rolled up */
    void *content_draw_data;
    ALLEGRO_DISPLAY *native_display;  /* its own display while detached, else NULL */
    int detach_flags;                 /* Q_GUI_DETACH_* */
    int native;                       /* belongs in a native display (also while closed) */
    int native_hidden;                /* closed while detached; the display goes at the next pass */
    float attached_x, attached_y, attached_w, attached_h; /* rectangle before detaching */
    int attached_flags;               /* flags before detaching */
    float native_w, native_h;         /* last native display size, 0 none */
    int native_pos_x, native_pos_y;   /* last native desktop position, INT_MIN none */
    int drag_mouse_x, drag_mouse_y;   /* desktop positions at the start of a frameless drag */
    int drag_win_x, drag_win_y;
    int native_dragging;
    int native_halted;                /* drawing halted and acknowledged */
    int native_set_x, native_set_y;   /* desktop position the toolkit last gave its display, INT_MIN none */
    int native_seen_x, native_seen_y; /* what Allegro read back right then (stale until it learns better) */
};

/* The root of the toolkit: every window, every widget by id, and the state
 * that lives between two events. */
struct Q_GUI_CTX {
    LIST *windows;                    /* Q_GUI_WINDOW*, z-order (first = bottom); owns them */
    HASH_TABLE *widgets;              /* "%d" id -> Q_GUI_WIDGET*, not owned */
    int next_widget_id;
    int next_window_id;
    ALLEGRO_FONT *default_font;       /* not owned */
    Q_GUI_THEME theme;                /* copied into new windows and widgets */
    int focused;                      /* widget with the keyboard focus, -1 */
    int mouse_x, mouse_y;             /* last pointer position, display pixels */
    int mouse_down;                   /* left button held */
    int mouse_down_prev;              /* mouse_down before the last left-button event */
    int cursor_applied_id;            /* Allegro system cursor in force */
    ALLEGRO_MOUSE_CURSOR *cursor_applied_custom; /* custom cursor in force, or NULL */
    int cursor_request_id;            /* system cursor last asked for */
    ALLEGRO_MOUSE_CURSOR *cursor_request_custom;
    int last_click_widget;            /* widget of the last left press, -1 */
    double last_click_time;           /* seconds, the toolkit clock */
    int last_click_x, last_click_y;   /* position of that press; -10000 none */
    int double_clicked;               /* widget double-clicked by this event, -1 */
    double double_click_time;         /* longest interval, seconds; 0 turns double clicks off */
    int double_click_radius;          /* largest distance, pixels */
    int tooltip_widget;               /* widget whose tooltip timer runs, -1 */
    double hover_since;
    double hint_frame_since;          /* the rest a frame was drawn for once its hint was due; -1 none */
    int hover_x, hover_y;
    int open_combobox;                /* combo box whose list is open, -1 */
    int captured;                     /* widget holding the pointer in a drag, -1 */
    int open_dropmenu;                /* open drop-down menu, -1 */
    int suggest_owner;                /* text area whose suggestion list is open, -1 */
    float display_w, display_h;       /* told by q_gui_set_display_size */
    int display_size_set;
    int display_size_warned;
    float scroll_x, scroll_y;         /* global scroll of the whole canvas */
    float extent_w, extent_h;         /* right-most and bottom-most edge of the open windows */
    float dpi_scale;                  /* stored for the program; 0.25..8 */
    float virtual_w, virtual_h;       /* virtual canvas; 0 none */
    float virtual_scale;              /* display pixels per canvas unit */
    float virtual_off_x, virtual_off_y; /* display position of the canvas origin */
    int vbar_drag, hbar_drag;         /* a global scrollbar thumb is dragged */
    Q_GUI_STYLE style;
    ALLEGRO_DISPLAY *display;         /* the main display; not owned */
    int label_sel_owner;              /* label holding the primary selection, -1 */
    int syntax_sel_owner;             /* syntax view holding it, -1 */
    int resize_mode;                  /* Q_GUI_RESIZE_FIXED or _ADAPTIVE */
    float ref_w, ref_h;               /* reference display size of the adaptive mode */
    Q_GUI_THEME tb_btn_theme;         /* copied into new windows */
    Q_GUI_THEME tb_close_theme;
    Q_GUI_PENDING_GEOM *pending_layout; /* owned */
    int pending_layout_count;
    Q_GUI_PENDING_WIDGET *pending_widgets; /* owned */
    int pending_widgets_count;
    ALLEGRO_EVENT_QUEUE *event_queue; /* where native displays register; not owned */
    ALLEGRO_DISPLAY *event_display;   /* native display of the pass in progress, NULL main */
    ALLEGRO_DISPLAY *input_display;   /* display of the last input event */
    int dirty;                        /* the frame must be redrawn */
    double redraw_until;              /* keep redrawing until this time */
    int over_window;                  /* the pointer was over a window at the last motion */
    int modifiers;                    /* 1 LCtrl, 2 RCtrl, 4 LShift, 8 RShift, 16 Alt, 32 AltGr */
    void *x11;                        /* own Xlib connection for desktop facts, opened on first need; owned */
    /* the primary selection last published (q_gui_select.cpp): one is
     * published again only when its text differs */
    uint64_t primary_hash;            /* FNV-1a of its bytes */
    size_t primary_len;
    int primary_published;            /* 0 until the first */
};

/* What a custom widget's mouse callback is handed (valid during the call
 * only). */
struct Q_GUI_MOUSE_EVENT {
    int type;      /* Q_GUI_MOUSE_PRESS .. Q_GUI_MOUSE_WHEEL */
    int button;    /* 1 left, 2 right; 0 for motion and wheel */
    float x;       /* pointer from the widget's left edge, window units */
    float y;       /* pointer from the widget's top edge */
    int wheel;     /* notches of a wheel event (positive away from the user), else 0 */
    int modifiers; /* ALLEGRO_KEYMOD_SHIFT, _CTRL, _ALT, _ALTGR bits held */
};

/* What q_gui_text_bounds answers: al_get_text_dimensions' box. */
struct Q_GUI_TEXT_BOUNDS {
    int x, y, w, h;
};

// ---- records of the basic kinds (buttons to custom widgets) ----

#define Q_GUI_LABEL_TEXT 4096 /* bytes of a label's text or link, NUL included */
#define Q_GUI_KEY_SCOPE 8     /* widget ids a scoped key binding may list */

/* Glyphs a button shows instead of its label. */
#define Q_GUI_GLYPH_NONE 0
#define Q_GUI_GLYPH_UP 1      /* filled triangles pointing up, down, left, right */
#define Q_GUI_GLYPH_DOWN 2
#define Q_GUI_GLYPH_LEFT 3
#define Q_GUI_GLYPH_RIGHT 4
#define Q_GUI_GLYPH_PLUS 5
#define Q_GUI_GLYPH_MINUS 6
#define Q_GUI_GLYPH_CROSS 7
#define Q_GUI_GLYPH_RESTORE 8 /* two overlapping squares */

typedef void (*Q_GUI_CLICK_CB)(int widget_id, void *user);
typedef void (*Q_GUI_TOGGLE_CB)(int widget_id, int checked, void *user);
typedef void (*Q_GUI_LINK_CB)(int widget_id, const char *link, void *user);
typedef void (*Q_GUI_VALUE_CB)(int widget_id, double value, void *user);   /* slider value, scrollbar position */
typedef void (*Q_GUI_RATIO_CB)(int widget_id, float ratio, void *user);
typedef void (*Q_GUI_CUSTOM_DRAW_CB)(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user);
typedef int (*Q_GUI_CUSTOM_MOUSE_CB)(int widget_id, const Q_GUI_MOUSE_EVENT *event, void *user);
typedef void (*Q_GUI_CUSTOM_DESTROY_CB)(void *draw_user);

/* Kind 1: a push, toggle, skinned or glyph button with an optional key
 * binding. Bitmaps are the caller's. */
struct Q_GUI_BUTTON_DATA {
    char label[Q_GUI_TEXT_FIELD];  /* shown without a glyph */
    ALLEGRO_BITMAP *bitmap_normal; /* skin of type 2 */
    ALLEGRO_BITMAP *bitmap_hover;  /* optional */
    ALLEGRO_BITMAP *bitmap_pressed; /* optional */
    int type;                      /* 0 square box, 1 rounded, 2 skinned; others draw as 0 */
    int glyph;                     /* Q_GUI_GLYPH_*, 0..8 */
    int toggle;                    /* 1: stays pressed in or out */
    int toggled;                   /* 1: pressed in (toggle mode) */
    int key;                       /* bound ALLEGRO_KEY_*, 0 none */
    int key_mods;                  /* ALLEGRO_KEYMOD_* bits & 0x47 required; 0 any */
    int key_scoped;                /* 1: only with the focus on it or on a key_scope widget */
    int key_scope[Q_GUI_KEY_SCOPE]; /* widget ids; ends at the first -1 */
    double flash_until;            /* seconds of the toolkit clock until which it looks pressed */
    Q_GUI_CLICK_CB on_click;
    void *user;
};

/* Kind 4. */
struct Q_GUI_CHECKBOX_DATA {
    char label[Q_GUI_TEXT_FIELD];  /* right of the box */
    int checked;                   /* 0 or 1 */
    ALLEGRO_BITMAP *bitmap_box;    /* skins, optional */
    ALLEGRO_BITMAP *bitmap_checked;
    ALLEGRO_BITMAP *bitmap_hover;
    Q_GUI_TOGGLE_CB on_toggle;     /* the user flipped it */
    void *user;
};

/* Kind 10: static text, aligned, shortened or wrapped, maybe a link. */
struct Q_GUI_LABEL_DATA {
    char text[Q_GUI_LABEL_TEXT];   /* no carriage returns; line feeds separate lines */
    char link[Q_GUI_LABEL_TEXT];   /* non-empty: the label is a link */
    int align;                     /* 0 left, 1 centred, 2 right, 3 wrapped paragraph; others as 0 */
    int ellipsis_mode;             /* how a line too wide gives way: a Q_GUI_FIT_* mode */
    float scroll_y;                /* pixels a wrapped label is scrolled */
    int sel_start, sel_end;        /* byte offsets of the mouse selection, -1 none */
    int selecting;                 /* a selection drag is in progress */
    ALLEGRO_BITMAP *bitmap;        /* background, optional */
    Q_GUI_LINK_CB on_link;
    void *link_user;
};

/* Kind 9. */
struct Q_GUI_IMAGE_DATA {
    ALLEGRO_BITMAP *bitmap;        /* may be NULL */
    int mode;                      /* 1 stretched, 2 natural size centred, else fitted centred */
};

/* Kind 2: a double in [min, max], snapped to step. */
struct Q_GUI_SLIDER_DATA {
    double min, max;
    double value;                  /* kept in [min, max] by the setters */
    double step;                   /* <= 0: continuous */
    double increment;              /* one key or wheel notch; 0: the effective increment */
    int mode;                      /* 0 plain, 1 percent (0..100, "%.0f%%") */
    int orientation;               /* 0 horizontal (min left), 1 vertical (min at the bottom) */
    ALLEGRO_BITMAP *bitmap_track;  /* skins, optional */
    ALLEGRO_BITMAP *bitmap_fill;
    ALLEGRO_BITMAP *bitmap_handle;
    ALLEGRO_BITMAP *bitmap_handle_hover;
    ALLEGRO_BITMAP *bitmap_handle_pressed;
    Q_GUI_VALUE_CB on_change;      /* the user changed the value */
    void *user;
    char format[32];               /* printf format of one double; empty: the mode's */
    int show_value;                /* the value label is drawn */
    int has_default;
    double default_value;          /* a double click restores it */
};

/* Kind 5. */
struct Q_GUI_SCROLLBAR_DATA {
    int orientation;               /* 1 vertical, else horizontal */
    double content;                /* > 0 */
    double view;                   /* > 0 */
    double pos;                    /* in [0, max(0, content - view)] */
    double step;                   /* one wheel notch; 0: (content - view) / 20, at least 1 */
    int shape;                     /* 1 asks for a rounded thumb */
    ALLEGRO_BITMAP *bitmap_track;  /* skins, optional */
    ALLEGRO_BITMAP *bitmap_thumb;
    ALLEGRO_BITMAP *bitmap_thumb_hover;
    ALLEGRO_BITMAP *bitmap_thumb_pressed;
    Q_GUI_VALUE_CB on_scroll;      /* the user moved the thumb */
    void *user;
};

/* Kind 16: display only, created disabled. */
struct Q_GUI_PROGRESSBAR_DATA {
    float fraction;                /* 0..1 */
    char text[Q_GUI_LABEL_TEXT];   /* drawn centred; empty: none */
};

/* Kind 12: a divider the user drags; the program lays its panes out. */
struct Q_GUI_SPLITPANE_DATA {
    int orientation;               /* 0 side by side (vertical divider), 1 stacked */
    float ratio;                   /* divider at ratio x w (or h) */
    float min_ratio, max_ratio;    /* 0.05 and 0.95 at creation */
    float band_half;               /* half the grab band; the bar drawn is this thick */
    Q_GUI_RATIO_CB on_ratio;       /* the user dragged it */
    void *user;
};

/* Kind 17: drawn and handled by its owner. */
struct Q_GUI_CUSTOM_DATA {
    Q_GUI_CUSTOM_DRAW_CB on_draw;  /* NULL: nothing drawn */
    void *draw_user;               /* to on_draw and on_destroy */
    Q_GUI_CUSTOM_MOUSE_CB on_mouse;
    void *mouse_user;
    Q_GUI_CUSTOM_DESTROY_CB on_destroy; /* once, before the record goes */
};

// ---- the context (q_gui.cpp) ----

/* A new context over the font every widget and window without its own uses,
 * with the default theme and style; NULL (logged) without a font or memory.
 * The caller frees it with q_gui_destroy_ctx. */
Q_GUI_CTX *q_gui_new_ctx(ALLEGRO_FONT *default_font);
/* Resets the clipboard service (q_clipboard_quit), destroys the native
 * displays, every window and widget, the pending layout and the text
 * measurements, frees the context and sets *ctx to NULL. */
void q_gui_destroy_ctx(Q_GUI_CTX **ctx);
/* Stores the font, recomputes every window's content extent with it and
 * forgets the text measurements. 1, or 0 without a context or font. */
int q_gui_set_default_font(Q_GUI_CTX *ctx, ALLEGRO_FONT *font);
/* Asks for a redraw; a NULL context is ignored without a message. */
void q_gui_mark_dirty(Q_GUI_CTX *ctx);
/* 1 when the frame must be drawn: no context, the redraw flag, a redraw
 * deadline not yet passed, or a focused text area (its caret blinks). */
int q_gui_needs_redraw(Q_GUI_CTX *ctx);
/* Asks for a cursor: a custom one, or (custom NULL) an Allegro system cursor
 * id. Nothing changes while the left button is held; Allegro is called only
 * when the cursor in force changes, on the input display (else the main
 * display). */
void q_gui_set_cursor(Q_GUI_CTX *ctx, int system_cursor_id, ALLEGRO_MOUSE_CURSOR *custom);
/* The system cursor id in force (1 without a context) and, when out is
 * given, the custom cursor in force (or NULL). */
int q_gui_get_cursor(Q_GUI_CTX *ctx, ALLEGRO_MOUSE_CURSOR **out);
/* 1 when a combo-box list or a drop-down menu is open. */
int q_gui_menu_is_open(Q_GUI_CTX *ctx);
/* Closes an open combo-box list and an open drop-down menu without a pick
 * (suggestion lists stay); sets the redraw flag when one was open. */
void q_gui_close_menus(Q_GUI_CTX *ctx);

// ---- windows (q_gui.cpp) ----

/* A new open window, placed at the top of its band; a pending saved geometry
 * of the same title is applied. The id, or -1 (the id is consumed even when
 * the window's widget list cannot be made). Sets the redraw flag. */
int q_gui_add_window(Q_GUI_CTX *ctx, const char *title, float x, float y, float w, float h);
/* q_gui_add_window with the style's smallest window size. */
int q_gui_add_window_at(Q_GUI_CTX *ctx, const char *title, float x, float y);
/* The window record, lent until the context is destroyed; NULL when none. */
Q_GUI_WINDOW *q_gui_get_window(Q_GUI_CTX *ctx, int window_id);
/* Hides the window; a focused widget in it loses the focus. A detached
 * window's native display goes at the next q_gui_draw_detached, and the
 * window stays meant as native. */
void q_gui_close_window(Q_GUI_CTX *ctx, int window_id);
/* Shows the window; one closed while detached is detached again (with its
 * detach flags, size and place) when the context has an event queue. */
void q_gui_open_window(Q_GUI_CTX *ctx, int window_id);
/* Flips the open bit only. */
void q_gui_toggle_window(Q_GUI_CTX *ctx, int window_id);
int q_gui_window_is_open(Q_GUI_CTX *ctx, int window_id);
/* Flips (minimize) or clears (restore) the rolled-up bit; a frameless
 * detached window's display is fitted to its title bar or back. */
void q_gui_minimize_window(Q_GUI_CTX *ctx, int window_id);
void q_gui_restore_window(Q_GUI_CTX *ctx, int window_id);
int q_gui_window_is_minimised(Q_GUI_CTX *ctx, int window_id);
/* Toggles: fills the display (or the virtual canvas) from (0, 0), or goes
 * back to the exact rectangle it had. A frameless detached window maximises
 * its native display instead: through the window manager when one runs and
 * says it can, else by hand over the monitor it is on. */
void q_gui_maximize_window(Q_GUI_CTX *ctx, int window_id);
int q_gui_window_is_maximised(Q_GUI_CTX *ctx, int window_id);
/* Top (raise) or bottom (lower) of the window's band; raise acts on normal
 * and pop-up windows, lower on normal ones. Neither sets the redraw flag. */
void q_gui_raise_window(Q_GUI_CTX *ctx, int window_id);
void q_gui_lower_window(Q_GUI_CTX *ctx, int window_id);
/* Sets the mode and z value and re-sorts. A mode outside 0..4 logs at error
 * level "q_gui_window_set_zorder: unknown z_mode %d for window %d (expected
 * Q_GUI_ZORDER_NORMAL, ...), falling back to Q_GUI_ZORDER_NORMAL" and is
 * stored as normal. */
void q_gui_window_set_zorder(Q_GUI_CTX *ctx, int window_id, int mode, int value);
int q_gui_window_get_zorder(Q_GUI_CTX *ctx, int window_id);
int q_gui_window_get_zvalue(Q_GUI_CTX *ctx, int window_id);
/* The highest window that is open and not rolled up, or -1. */
int q_gui_get_topmost_open_window(Q_GUI_CTX *ctx);
void q_gui_window_set_flags(Q_GUI_CTX *ctx, int window_id, int flags);
int q_gui_window_get_flags(Q_GUI_CTX *ctx, int window_id);
/* The room a window whose content scrolls keeps under its lowest widget,
 * so that scrolled to its end that widget stands clear of the window's
 * foot (0 at first; negative values count as 0). */
void q_gui_window_set_content_margin(Q_GUI_CTX *ctx, int window_id, float margin);
/* Title-bar text instead of the title (NULL or "" shows the title again);
 * a detached window's native title follows. */
void q_gui_window_set_caption(Q_GUI_CTX *ctx, int window_id, const char *text);
/* The scrollbar widget the wheel drives over the window (not checked). */
void q_gui_window_set_wheel_scrollbar(Q_GUI_CTX *ctx, int window_id, int scrollbar_id);
/* Each replaces the callback and its user pointer. */
void q_gui_window_set_close_callback(Q_GUI_CTX *ctx, int window_id, Q_GUI_WINDOW_CB cb, void *user);
void q_gui_window_set_content_draw_callback(Q_GUI_CTX *ctx, int window_id, Q_GUI_WINDOW_CB cb, void *user);
void q_gui_window_set_minimize_callback(Q_GUI_CTX *ctx, int window_id, Q_GUI_WINDOW_CB cb, void *user);
void q_gui_window_set_maximize_callback(Q_GUI_CTX *ctx, int window_id, Q_GUI_WINDOW_CB cb, void *user);
void q_gui_window_set_tb_btn_theme(Q_GUI_CTX *ctx, int window_id, const Q_GUI_THEME *theme);
void q_gui_window_set_tb_close_theme(Q_GUI_CTX *ctx, int window_id, const Q_GUI_THEME *theme);
/* Bitmaps of one title-bar button (Q_GUI_TB_MINIMIZE..CLOSE); others ignored. */
void q_gui_window_set_tb_button_bitmaps(Q_GUI_CTX *ctx, int window_id, int button,
                                        ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover,
                                        ALLEGRO_BITMAP *pressed);
/* Body and title-bar bitmaps with the body's mode; an unknown id logs at
 * warning level "q_gui_window_set_bitmaps: window %d not found". */
void q_gui_window_set_bitmaps(Q_GUI_CTX *ctx, int window_id, ALLEGRO_BITMAP *body,
                              ALLEGRO_BITMAP *title_bar, int body_mode);
/* Moves and sizes the window (w, h at least 1); widgets follow their
 * relative rectangles on both axes. An axis whose size stays as it was
 * keeps its widgets where they are, to the bit (a window only moved, or
 * centred again, never nudges a widget by a rounding). Sets the redraw
 * flag. */
void q_gui_window_set_rect(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h);
/* The same, with widgets following only on the axes asked (scale_x,
 * scale_y non-zero); on the other axes their relative rectangles are
 * recomputed instead. */
void q_gui_window_set_rect_axes(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                                int scale_x, int scale_y);
/* Stores the autofit bits, border and the current position as anchor; an
 * unknown id logs at error level "q_gui_window_set_autofit: window %d not
 * found". */
void q_gui_window_set_autofit(Q_GUI_CTX *ctx, int window_id, int flags, float border);
/* Sizes the window around its visible widgets by its autofit bits (run by
 * every drawing pass). */
void q_gui_window_apply_autofit(Q_GUI_CTX *ctx, int window_id);
/* Sizes the window around all its widgets plus 20 units; keeps its place. */
void q_gui_window_fit_content(Q_GUI_CTX *ctx, int window_id);
/* The rectangle of a title-bar button: 1, or 0 when the window, its title
 * bar or that button is missing. Outputs may be NULL. */
int q_gui_window_button_rect(Q_GUI_CTX *ctx, int window_id, int button, float *x, float *y,
                             float *w, float *h);

// ---- widgets (q_gui_widget.cpp) ----

/* The widget record, lent until the context is destroyed; NULL when none. */
Q_GUI_WIDGET *q_gui_get_widget(Q_GUI_CTX *ctx, int widget_id);
void q_gui_widget_set_visible(Q_GUI_CTX *ctx, int widget_id, int visible);
int q_gui_widget_is_visible(Q_GUI_CTX *ctx, int widget_id);
void q_gui_widget_set_enabled(Q_GUI_CTX *ctx, int widget_id, int enabled);
int q_gui_widget_is_enabled(Q_GUI_CTX *ctx, int widget_id);
/* Moves and sizes the widget (w, h at least 0) and recomputes its relative
 * rectangle. Sets the redraw flag. */
void q_gui_widget_set_rect(Q_GUI_CTX *ctx, int widget_id, float x, float y, float w, float h);
/* Copies the theme into this widget only. */
void q_gui_widget_set_theme(Q_GUI_CTX *ctx, int widget_id, const Q_GUI_THEME *theme);
/* The widget's display rectangle: 1 when it lies in an open window, else 0
 * with the outputs untouched. Outputs may be NULL. */
int q_gui_widget_screen_rect(Q_GUI_CTX *ctx, int widget_id, float *x, float *y, float *w, float *h);
/* Gives the focus to any widget (-1: to none) and raises its window when
 * that is open and normal or pop-up. An unknown id logs at error level
 * "q_gui_set_focus: widget %d not found" and leaves nothing focused. */
void q_gui_set_focus(Q_GUI_CTX *ctx, int widget_id);
/* Raises the window and focuses its first visible, enabled widget of a
 * focus-taking kind (slider, text area, checkbox, scrollbar, list box, radio
 * list, combo box, drop-down menu, data grid, Markdown view), else none. */
void q_gui_focus_window(Q_GUI_CTX *ctx, int window_id);
int q_gui_get_focus(Q_GUI_CTX *ctx);
/* 1 when the focused widget consumes this Allegro key code, so the program
 * should not treat it as a shortcut. */
int q_gui_focus_takes_key(Q_GUI_CTX *ctx, int keycode);
/* The first hovered or pressed widget from the top window down, or -1. */
int q_gui_hovered_widget(Q_GUI_CTX *ctx);
/* The widget the event being processed double-clicked, or -1. */
int q_gui_double_clicked_widget(Q_GUI_CTX *ctx);
int q_gui_was_double_click(Q_GUI_CTX *ctx, int widget_id);
/* <= 0 stores 0, which turns double clicks off. */
void q_gui_set_double_click_time(Q_GUI_CTX *ctx, double seconds);
/* Negative stores 0. */
void q_gui_set_double_click_radius(Q_GUI_CTX *ctx, int pixels);
/* The widget's layout key (empty when none), or NULL when it is missing. */
const char *q_gui_widget_get_key(Q_GUI_CTX *ctx, int widget_id);

/* Frees the old tooltip and keeps a copy of text when it is not empty;
 * every kind. */
void q_gui_widget_set_tooltip(Q_GUI_CTX *ctx, int widget_id, const char *text);
/* 1: the widget's hint is shown beside it (right of it, else left of it
 * when the display has no room there) at the pointer's height, so that it
 * never covers the widget's own rows, as a menu's entries; 0: below the
 * pointer (the default). */
void q_gui_widget_set_tooltip_beside(Q_GUI_CTX *ctx, int widget_id, int beside);

// ---- buttons, checkboxes, images (q_gui_button.cpp) ----
/* Adders return the new widget id, or -1 (NULL context, unknown window, no
 * memory). Texts longer than their fields are cut before a character that
 * would not fit whole. Setters on an id of another kind do nothing; the
 * bitmap setters log at warning level "...: widget %d is not a <kind>". */

/* type: 0 square, 1 rounded, 2 skinned. label NULL: empty. */
int q_gui_add_button(Q_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                     int type, Q_GUI_CLICK_CB on_click, void *user);
/* A type 2 button with its three skins. */
int q_gui_add_button_bitmap(Q_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                            ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover, ALLEGRO_BITMAP *pressed,
                            Q_GUI_CLICK_CB on_click, void *user);
int q_gui_add_toggle_button(Q_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                            int type, int toggled, Q_GUI_CLICK_CB on_click, void *user);
/* Type 2 and the three skins. */
void q_gui_button_set_bitmaps(Q_GUI_CTX *ctx, int button_id, ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover,
                              ALLEGRO_BITMAP *pressed);
/* NULL is ignored. */
void q_gui_button_set_label(Q_GUI_CTX *ctx, int button_id, const char *label);
/* The label, or NULL when the widget is missing or not a button. */
const char *q_gui_button_get_label(Q_GUI_CTX *ctx, int button_id);
/* The window's first button (in creation order) whose label is exactly
 * label (whole and case-sensitive), or -1; -1 for a NULL label or an
 * unknown window. */
int q_gui_window_find_button(Q_GUI_CTX *ctx, int window_id, const char *label);
/* Q_GUI_GLYPH_* 0..8, and sets the redraw flag; other values are ignored. */
void q_gui_button_set_glyph(Q_GUI_CTX *ctx, int button_id, int glyph);
int q_gui_button_get_glyph(Q_GUI_CTX *ctx, int button_id);
/* Switching toggle mode off also releases the button. */
void q_gui_button_set_toggle(Q_GUI_CTX *ctx, int button_id, int on);
void q_gui_button_set_toggled(Q_GUI_CTX *ctx, int button_id, int on);
int q_gui_button_is_toggled(Q_GUI_CTX *ctx, int button_id);
/* Binds an ALLEGRO_KEY_* (0: none) with the modifiers it needs (masked to
 * Shift, Ctrl, Alt, AltGr; 0: any); the scope stays as it was. */
void q_gui_button_set_key(Q_GUI_CTX *ctx, int button_id, int key, int mods);
/* The same, acting only while the focus is on the button or on one of the
 * count widget ids (at most Q_GUI_KEY_SCOPE are kept). */
void q_gui_button_set_key_scoped(Q_GUI_CTX *ctx, int button_id, int key, int mods, const int *ids, int count);

int q_gui_add_checkbox(Q_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                       int checked, Q_GUI_TOGGLE_CB on_toggle, void *user);
int q_gui_checkbox_is_checked(Q_GUI_CTX *ctx, int checkbox_id);
/* No callback. */
void q_gui_checkbox_set_checked(Q_GUI_CTX *ctx, int checkbox_id, int on);
/* NULL is ignored. */
void q_gui_checkbox_set_label(Q_GUI_CTX *ctx, int checkbox_id, const char *label);
const char *q_gui_checkbox_get_label(Q_GUI_CTX *ctx, int checkbox_id);
void q_gui_checkbox_set_bitmaps(Q_GUI_CTX *ctx, int checkbox_id, ALLEGRO_BITMAP *box, ALLEGRO_BITMAP *checked,
                                ALLEGRO_BITMAP *hover);

/* mode: 1 stretched, 2 natural size centred, else fitted with its aspect. */
int q_gui_add_image(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, ALLEGRO_BITMAP *bitmap,
                    int mode);
void q_gui_image_set_bitmap(Q_GUI_CTX *ctx, int image_id, ALLEGRO_BITMAP *bitmap);

// ---- labels (q_gui_label.cpp) ----

/* align: 0 left, 1 centred, 2 right, 3 wrapped paragraph. */
int q_gui_add_label(Q_GUI_CTX *ctx, int window_id, const char *text, float x, float y, float w, float h, int align);
/* A label that is a link to link (NULL: none yet); on_link gets it when
 * the user presses the label. The toolkit only hands the link over; a
 * caller showing outside text opens web links only (q_markdown_url_is_web,
 * then q_open_with_default). */
int q_gui_add_link_label(Q_GUI_CTX *ctx, int window_id, const char *text, const char *link, float x, float y,
                         float w, float h, int align, Q_GUI_LINK_CB on_link, void *link_user);
/* Keeps at most 4095 bytes (whole characters, a byte of none as "\xhh"),
 * then drops every carriage return; NULL empties it. The selection and the
 * scroll are kept. */
void q_gui_label_set_text(Q_GUI_CTX *ctx, int label_id, const char *text);
const char *q_gui_label_get_text(Q_GUI_CTX *ctx, int label_id);
void q_gui_label_set_link(Q_GUI_CTX *ctx, int label_id, const char *link);
/* How a line too wide for the label gives way: a Q_GUI_FIT_* mode (1 to
 * 4 are stored, anything else as 0). A label in any mode but 0 tells that
 * it shortens its text on purpose: a name in its middle, a message at its
 * end. */
void q_gui_label_set_ellipsis_mode(Q_GUI_CTX *ctx, int label_id, int mode);
int q_gui_label_get_ellipsis_mode(Q_GUI_CTX *ctx, int label_id);
void q_gui_label_set_bitmap(Q_GUI_CTX *ctx, int label_id, ALLEGRO_BITMAP *bitmap);
/* 1 when the text fits the label's rectangle (within half a unit), else 0;
 * need_w and need_h (either may be NULL) get the size it needs, 0 when
 * there is nothing to measure. A wrapped text too long to be laid out
 * whole never fits. 1 for a NULL context, another kind, an empty text or
 * no font. */
int q_gui_label_fits(Q_GUI_CTX *ctx, int label_id, float *need_w, float *need_h);

// ---- sliders, scrollbars, progress bars, split panes (q_gui_slider.cpp) ----

/* mode 1 takes the range 0..100; value is clamped into the range. */
int q_gui_add_slider(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min, double max,
                     double value, int mode, Q_GUI_VALUE_CB on_change, void *user);
/* The same, vertical: the minimum at the bottom. */
int q_gui_add_vslider(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min, double max,
                      double value, int mode, Q_GUI_VALUE_CB on_change, void *user);
double q_gui_slider_get_value(Q_GUI_CTX *ctx, int slider_id);
/* Snapped to the step and clamped into the range. */
void q_gui_slider_set_value(Q_GUI_CTX *ctx, int slider_id, double value);
/* Stored as given (not ordered); the value is snapped again. */
void q_gui_slider_set_range(Q_GUI_CTX *ctx, int slider_id, double min, double max);
/* A step > 0 snaps the value again at once; <= 0 is continuous. */
void q_gui_slider_set_step(Q_GUI_CTX *ctx, int slider_id, double step);
void q_gui_slider_set_increment(Q_GUI_CTX *ctx, int slider_id, double increment);
/* What one key press or wheel notch moves: the increment, else the step,
 * else a twentieth of the range, else 1. */
double q_gui_slider_get_increment(Q_GUI_CTX *ctx, int slider_id);
void q_gui_slider_set_default(Q_GUI_CTX *ctx, int slider_id, double value);
/* 1 with *out (when given) set when the slider has a default. */
int q_gui_slider_get_default(Q_GUI_CTX *ctx, int slider_id, double *out);
/* The value label's printf format: exactly one %f, %e or %g conversion
 * (flags, width, precision; "%%" for a percent sign), at most 31 bytes.
 * NULL, "" or any other format restores the mode's own. */
void q_gui_slider_set_format(Q_GUI_CTX *ctx, int slider_id, const char *format);
void q_gui_slider_set_show_value(Q_GUI_CTX *ctx, int slider_id, int on);
/* The width the value label beside the slider needs; 0 when hidden. */
float q_gui_slider_value_label_width(Q_GUI_CTX *ctx, int slider_id);
/* The handle's centre along the track (from the left, or from the top of a
 * vertical slider) and its radius; 1, or 0 for no slider. */
int q_gui_slider_handle_geometry(Q_GUI_CTX *ctx, int slider_id, float *pos, float *radius);
void q_gui_slider_set_bitmaps(Q_GUI_CTX *ctx, int slider_id, ALLEGRO_BITMAP *track, ALLEGRO_BITMAP *fill,
                              ALLEGRO_BITMAP *handle, ALLEGRO_BITMAP *handle_hover,
                              ALLEGRO_BITMAP *handle_pressed);

/* orientation 1 vertical; sizes <= 0 become 1. */
int q_gui_add_scrollbar(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int orientation,
                        int shape, double content, double view, Q_GUI_VALUE_CB on_scroll, void *user);
double q_gui_scrollbar_get_pos(Q_GUI_CTX *ctx, int scrollbar_id);
/* Clamped into [0, max(0, content - view)]. */
void q_gui_scrollbar_set_pos(Q_GUI_CTX *ctx, int scrollbar_id, double pos);
void q_gui_scrollbar_set_step(Q_GUI_CTX *ctx, int scrollbar_id, double step);
/* Sizes <= 0 become 1; the position is clamped again. */
void q_gui_scrollbar_set_sizes(Q_GUI_CTX *ctx, int scrollbar_id, double content, double view);
void q_gui_scrollbar_set_bitmaps(Q_GUI_CTX *ctx, int scrollbar_id, ALLEGRO_BITMAP *track, ALLEGRO_BITMAP *thumb,
                                 ALLEGRO_BITMAP *thumb_hover, ALLEGRO_BITMAP *thumb_pressed);

/* Created disabled: it never takes the pointer and is drawn veiled. */
int q_gui_add_progressbar(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h);
/* Clamped to 0..1. */
void q_gui_progressbar_set_fraction(Q_GUI_CTX *ctx, int progressbar_id, float fraction);
float q_gui_progressbar_get_fraction(Q_GUI_CTX *ctx, int progressbar_id);
void q_gui_progressbar_set_text(Q_GUI_CTX *ctx, int progressbar_id, const char *text);

/* orientation 1 stacks the panes; ratio clamped to 0.05..0.95. */
int q_gui_add_splitpane(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int orientation,
                        float ratio, Q_GUI_RATIO_CB on_ratio, void *user);
/* 0.5 for no split pane. */
float q_gui_splitpane_get_ratio(Q_GUI_CTX *ctx, int splitpane_id);
void q_gui_splitpane_set_ratio(Q_GUI_CTX *ctx, int splitpane_id, float ratio);
/* Limits within 0..1, lo at most hi; the ratio is brought inside. */
void q_gui_splitpane_set_limits(Q_GUI_CTX *ctx, int splitpane_id, float lo, float hi);
/* The thickness of the grab band around the divider (12 by default). */
float q_gui_splitpane_band(Q_GUI_CTX *ctx, int splitpane_id);
/* The split pane whose grab band lies under the point (in the coordinates
 * windows are placed in) and is not covered by a later widget, or -1. */
int q_gui_splitpane_at(Q_GUI_CTX *ctx, float x, float y);

// ---- custom widgets (q_gui_custom.cpp) ----

/* A widget its owner draws (on_draw may be NULL) and handles. */
int q_gui_add_custom(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, Q_GUI_CUSTOM_DRAW_CB on_draw,
                     void *draw_user);
/* NULL removes the callback. */
void q_gui_custom_set_mouse(Q_GUI_CTX *ctx, int custom_id, Q_GUI_CUSTOM_MOUSE_CB on_mouse, void *mouse_user);
/* Called once with draw_user when the widget goes with its context. */
void q_gui_custom_set_destroy(Q_GUI_CTX *ctx, int custom_id, Q_GUI_CUSTOM_DESTROY_CB on_destroy);

// ---- tree and section list (q_gui_tree.cpp, q_gui_sectionlist.cpp) ----
/* Two composites: records owned by the caller over ordinary widgets owned by
 * their window. Calls with a NULL record, a NULL text or an index out of
 * range do nothing or answer -1 (0 for flags). */

#define Q_GUI_TREE_MAX_NODES 2048
#define Q_GUI_TREE_TEXT 128        /* bytes of a node's text, NUL included */
#define Q_GUI_TREE_STATE_PATHS 512 /* expanded paths a saved state keeps */
#define Q_GUI_TREE_SEP '\x1f'      /* joins the texts of a node's path */

typedef void (*Q_GUI_TREE_CB)(int node, void *user);
/* position: 0 before the target, 1 onto it, 2 after it. */
typedef void (*Q_GUI_TREE_DROP_CB)(int dragged, int target, int position, void *user);

struct Q_GUI_TREE_NODE {
    char text[Q_GUI_TREE_TEXT]; /* whole characters, at most 127 bytes */
    int parent;                 /* node index, -1 for a root */
    int expanded;               /* its children are shown */
    int depth;                  /* 0 for a root, parent's + 1 */
    int has_children;           /* another node has it as parent */
    intptr_t value;             /* the caller's */
    int lazy;                   /* may have children not loaded yet */
    int loaded;                 /* on_fill was called for it */
};

/* A hierarchy of text nodes shown as the rows of one single-selection list
 * box, indented by depth and marked expanded ("v "), collapsed ("> ") or
 * leaf ("  "). Node indices are positions in creation order; removing nodes
 * renumbers the later ones. One fixed block, no allocation per node. */
struct Q_GUI_TREE {
    Q_GUI_CTX *ctx;
    int listbox;                 /* the list box showing the rows */
    int window;                  /* its window */
    Q_GUI_TREE_NODE nodes[Q_GUI_TREE_MAX_NODES];
    int node_count;
    int row_node[Q_GUI_TREE_MAX_NODES]; /* node of each list row; rows past the last are not mapped */
    int row_count;               /* rows mapped */
    Q_GUI_TREE_CB on_select;     /* after a row click was handled */
    void *select_data;
    Q_GUI_TREE_CB on_fill;       /* once per lazy node, at its first expansion; adds its children */
    void *fill_data;
    Q_GUI_TREE_DROP_CB on_drop;  /* a dragged node dropped on another */
    void *drop_data;
    int drag_node;               /* node being dragged, -1 */
    int press_node;              /* node under the left press that may start a drag, -1 */
    int drop_target;             /* node under the pointer during a drag, -1 */
    int drop_pos;                /* 0 before, 1 onto, 2 after the target */
    int dragging;                /* the pointer moved 4 pixels or more since the press */
    float press_x, press_y;      /* pointer at the press */
    int was_down;                /* left button at the previous drag update */
};

/* Which nodes were open, by their paths, so that the state survives
 * rebuilding the nodes. Filled by q_gui_tree_save_state; the strings are
 * owned by the record until q_gui_tree_state_free. */
struct Q_GUI_TREE_STATE {
    char *paths[Q_GUI_TREE_STATE_PATHS]; /* paths of expanded nodes, index order */
    int count;
    char *selected;                      /* path of the selected node, NULL none */
    int first_visible;                   /* the list box's first row shown */
    float hscroll;                       /* its horizontal scroll */
};

/* A tree over a new list box in the window; NULL (a NULL context silently,
 * no memory or no list box with a message). Free it with q_gui_tree_free
 * (the list box stays in its window). */
Q_GUI_TREE *q_gui_tree_create(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                              Q_GUI_TREE_CB on_select, void *user);
void q_gui_tree_free(Q_GUI_TREE **tree);
/* The new node's index, or -1 (full at 2048 nodes, bad parent, NULL text).
 * Every change below rebuilds the rows. */
int q_gui_tree_add_node(Q_GUI_TREE *tree, const char *text, int parent, intptr_t value);
/* Removes the node and its whole subtree; the selection stays on the node
 * it was on, or is dropped when that node went. */
void q_gui_tree_remove_node(Q_GUI_TREE *tree, int node);
/* No nodes, no rows; the callbacks stay. */
void q_gui_tree_clear(Q_GUI_TREE *tree);
void q_gui_tree_set_text(Q_GUI_TREE *tree, int node, const char *text);
void q_gui_tree_set_lazy(Q_GUI_TREE *tree, int node, int lazy);
void q_gui_tree_set_fill_callback(Q_GUI_TREE *tree, Q_GUI_TREE_CB on_fill, void *user);
/* Opens the node (a lazy one is filled first; one that gets no children
 * becomes a leaf). */
void q_gui_tree_expand_node(Q_GUI_TREE *tree, int node);
/* What a click on its row does, without on_select. */
void q_gui_tree_toggle_node(Q_GUI_TREE *tree, int node);
/* Opens its ancestors, selects its row and scrolls it to the top as far as
 * possible; no callback. */
void q_gui_tree_select_node(Q_GUI_TREE *tree, int node);
int q_gui_tree_get_selected(Q_GUI_TREE *tree);
int q_gui_tree_find_value(Q_GUI_TREE *tree, intptr_t value);
/* The texts from its root down joined by Q_GUI_TREE_SEP; 0, or -1 when an
 * argument is bad or it does not fit size bytes. */
int q_gui_tree_node_path(Q_GUI_TREE *tree, int node, char *buffer, size_t size);
int q_gui_tree_find_path(Q_GUI_TREE *tree, const char *path);
void q_gui_tree_refresh(Q_GUI_TREE *tree);
/* 0, or -1 for NULL arguments. The record is overwritten, not freed. */
int q_gui_tree_save_state(Q_GUI_TREE *tree, Q_GUI_TREE_STATE *state);
/* Expands the saved paths level by level (filling lazy nodes), then selects
 * and scrolls as saved. */
void q_gui_tree_restore_state(Q_GUI_TREE *tree, const Q_GUI_TREE_STATE *state);
void q_gui_tree_state_free(Q_GUI_TREE_STATE *state);
/* Drag and drop of nodes onto nodes: q_gui_tree_update_drag once per
 * processed event, q_gui_tree_draw_drop_marker after the window is drawn. */
void q_gui_tree_set_drop_callback(Q_GUI_TREE *tree, Q_GUI_TREE_DROP_CB on_drop, void *user);
void q_gui_tree_update_drag(Q_GUI_TREE *tree);
void q_gui_tree_draw_drop_marker(Q_GUI_TREE *tree);

#define Q_GUI_SECTIONS 16          /* sections of a list */
#define Q_GUI_SECTION_MEMBERS 128  /* widgets of a section */

typedef void (*Q_GUI_SECTION_CB)(int section, int collapsed, void *user);

struct Q_GUI_SECTION {
    char name[64];                          /* at most 63 bytes */
    int header;                             /* its header button, -1 when it could not be made */
    int members[Q_GUI_SECTION_MEMBERS];     /* widget ids in the order added */
    float offsets[Q_GUI_SECTION_MEMBERS];   /* each below the section's content top */
    int member_hidden[Q_GUI_SECTION_MEMBERS];
    int count;
    int collapsed;                          /* only the header shows */
    float content_h;                        /* largest offset + height of the shown members */
};

/* Up to 16 collapsible sections stacked in one window, each a header button
 * ("+ name" collapsed, "- name" expanded) over up to 128 member widgets the
 * caller made in that window. Every change lays the list out again from
 * its top: headers take the list's x and width, members keep theirs and
 * move vertically. None of these calls sets the redraw flag. */
struct Q_GUI_SECTIONLIST {
    Q_GUI_CTX *ctx;
    int window;
    float x, y;                    /* top-left */
    float w;                       /* header width */
    float header_h;                /* header height */
    float gap;                     /* after a header and after an expanded section's content */
    Q_GUI_SECTION sections[Q_GUI_SECTIONS];
    int section_count;
    float first_indent;            /* the first shown header starts this much right and is this much narrower */
    int order[Q_GUI_SECTIONS];     /* section indices from top to bottom */
    int hidden[Q_GUI_SECTIONS];    /* header and members hidden */
    Q_GUI_SECTION_CB on_toggle;    /* after a header click toggled a section */
    void *toggle_data;
};

Q_GUI_SECTIONLIST *q_gui_sectionlist_create(Q_GUI_CTX *ctx, int window_id, float x, float y, float w,
                                            float header_h, float gap, Q_GUI_SECTION_CB on_toggle, void *user);
void q_gui_sectionlist_free(Q_GUI_SECTIONLIST **list);
/* The new section's index (its header placed at y), or -1 past 16. */
int q_gui_sectionlist_add_section(Q_GUI_SECTIONLIST *list, const char *name, float y, int collapsed);
/* The widget keeps its place below the header as it is now. 0, or -1 (a
 * full section logs "section %s is full (%d members), widget %d not added"). */
int q_gui_sectionlist_add_widget(Q_GUI_SECTIONLIST *list, int section, int widget_id);
void q_gui_sectionlist_set_offset(Q_GUI_SECTIONLIST *list, int section, int widget_id, float offset);
/* Hiding takes effect at once, showing at the next layout. */
void q_gui_sectionlist_set_member_hidden(Q_GUI_SECTIONLIST *list, int section, int widget_id, int hidden);
/* x and y always; w and header_h when > 0, gap when >= 0; no layout. */
void q_gui_sectionlist_set_geometry(Q_GUI_SECTIONLIST *list, float x, float y, float w, float header_h, float gap);
void q_gui_sectionlist_set_first_indent(Q_GUI_SECTIONLIST *list, float indent);
void q_gui_sectionlist_relayout(Q_GUI_SECTIONLIST *list);
/* The given indices in turn (bad and repeated ones skipped), then the rest
 * ascending; NULL or count <= 0 gives the creation order. */
void q_gui_sectionlist_set_order(Q_GUI_SECTIONLIST *list, const int *indices, int count);
int q_gui_sectionlist_get_order(Q_GUI_SECTIONLIST *list, int position);
void q_gui_sectionlist_set_hidden(Q_GUI_SECTIONLIST *list, int section, int hidden);
int q_gui_sectionlist_is_hidden(Q_GUI_SECTIONLIST *list, int section);
/* No on_toggle call. */
void q_gui_sectionlist_set_collapsed(Q_GUI_SECTIONLIST *list, int section, int collapsed);
int q_gui_sectionlist_is_collapsed(Q_GUI_SECTIONLIST *list, int section);
/* The y just below the laid-out list. */
float q_gui_sectionlist_bottom(Q_GUI_SECTIONLIST *list);
int q_gui_sectionlist_count(Q_GUI_SECTIONLIST *list);

// ---- themes and style (q_gui_theme.cpp) ----

Q_GUI_THEME q_gui_default_theme(void);
Q_GUI_THEME q_gui_default_tb_btn_theme(void);
Q_GUI_THEME q_gui_default_tb_close_theme(void);
/* The fields in that order; selection_color is always rgba(50, 100, 200, 120). */
Q_GUI_THEME q_gui_make_theme(ALLEGRO_COLOR bg_normal, ALLEGRO_COLOR bg_hover, ALLEGRO_COLOR bg_active,
                             ALLEGRO_COLOR border_normal, ALLEGRO_COLOR border_hover,
                             ALLEGRO_COLOR border_active, ALLEGRO_COLOR text_normal,
                             ALLEGRO_COLOR text_hover, ALLEGRO_COLOR text_active,
                             float border_thickness, float corner_rx, float corner_ry);
Q_GUI_STYLE q_gui_default_style(void);
/* Installs the theme in the context only, and derives from it the style's
 * scrollbar colours and the title-bar themes' text colours. Windows and
 * widgets keep their copies until q_gui_propagate_theme. */
void q_gui_set_theme(Q_GUI_CTX *ctx, Q_GUI_THEME theme);
/* Copies the context's three themes into every window and its theme into
 * every widget, overwriting themes set on single ones. */
void q_gui_propagate_theme(Q_GUI_CTX *ctx);
/* Stores 1 for 1, else 0. */
void q_gui_set_shape_mode(Q_GUI_CTX *ctx, int mode);
/* The stored mode; 1 without a context. */
int q_gui_get_shape_mode(Q_GUI_CTX *ctx);

// ---- text measuring and fitting (q_gui_paint.cpp) ----

/* text as the toolkit hands it to a font: text itself when it is
 * well-formed UTF-8, else its copy in buf (size bytes) with every byte
 * that is no part of a character written as "\xhh" (q_utf8_escape, cut
 * before a character or escape that would not fit). Allegro reads such
 * bytes wrongly: it ends a text at the first of them, and one that decodes
 * past U+10FFFF (F4 90 80 80 to F4 BF BF BF) holds every measure and
 * drawing of the text in a loop for ever. Every text the toolkit keeps
 * (labels, titles, items, tooltips, fields, views) and every text its
 * measures, fits and cuts are given passes here; a painter of the program
 * measures and draws a text it did not write itself through
 * q_gui_text_width and q_gui_draw_text. NULL text: NULL; NULL buf or size 0
 * with a text to escape: "". Any thread. */
const char *q_gui_text_safe(const char *text, char *buf, size_t size);
/* The width of text in font (cached under 32 bytes), passed through
 * q_gui_text_safe (an ill-formed text measured on the first 4095 bytes of
 * its escaped form); 0 without font or text. UI thread. */
float q_gui_text_width(const ALLEGRO_FONT *font, const char *text);
/* al_draw_text of text passed through q_gui_text_safe as above; nothing
 * without font or text. UI thread. */
void q_gui_draw_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR colour, float x, float y, int flags, const char *text);
/* al_get_text_dimensions without the measurement cache; all zero without a
 * font or text. */
Q_GUI_TEXT_BOUNDS q_gui_text_bounds(const ALLEGRO_FONT *font, const char *text);
/* How a text too wide or too long gives way. */
#define Q_GUI_FIT_END 0    /* the end: "abc..." */
#define Q_GUI_FIT_START 1  /* the start: "...xyz" */
#define Q_GUI_FIT_PATH 2   /* leading path components: ".../dir/file" */
#define Q_GUI_FIT_MIDDLE 3 /* a name: its middle, "abc...xyz", so its start and its end both show */
#define Q_GUI_FIT_MESSAGE 4 /* a message that may run long: the end, like Q_GUI_FIT_END, on purpose */
/* Writes into dst (size bytes) the text fitted to max_w by one of the modes
 * above (any other value: Q_GUI_FIT_END). Whole UTF-8 characters only. 0
 * when the text fits unchanged, 1 when shortened, -1 for a NULL dst, size
 * <= 4, or no font or text (dst is then empty when it exists). */
int q_gui_text_fit(const ALLEGRO_FONT *font, const char *text, float max_w, int mode, char *dst,
                   size_t size);
/* Copies text into dst (size bytes, at least 4) whole when it fits, else
 * with whole UTF-8 characters given way by mode (Q_GUI_FIT_MIDDLE: its
 * middle, any other: its end) and "..." in their place, so that a text cut
 * to a buffer always says it was. For texts composed before any font
 * measures them: a name within a message, a message within a record. A
 * text that is not well-formed is cut in its q_gui_text_safe form. 0 when
 * it fitted, 1 when shortened, -1 for a NULL or too small dst, or no memory
 * for that form (dst is then empty when it exists). A NULL text copies as
 * "". Any thread. */
int q_gui_text_cut(const char *text, int mode, char *dst, size_t size);
/* Forgets every cached text measurement of the font (NULL: of all fonts).
 * The program calls it before it destroys a font, since a new font may be
 * given the address of the old one. */
void q_gui_forget_font(const ALLEGRO_FONT *font);

// ---- display size, virtual canvas, resize policies, DPI (q_gui_canvas.cpp) ----

/* The display's size in pixels; called at start-up and on every resize.
 * Adaptive mode lays the windows out again; otherwise a virtual canvas is
 * fitted again. */
void q_gui_set_display_size(Q_GUI_CTX *ctx, float w, float h);
/* The main display (the target put back after native displays). */
void q_gui_set_display(Q_GUI_CTX *ctx, ALLEGRO_DISPLAY *display);
/* Draws the GUI as a w x h canvas scaled uniformly into the display and
 * centred; both <= 0 switch it off. Exactly one > 0 logs at error level
 * "q_gui_set_virtual_size: both dimensions must be > 0 (got w=%.1f,
 * h=%.1f); virtual canvas not changed" and changes nothing. */
void q_gui_set_virtual_size(Q_GUI_CTX *ctx, float w, float h);
/* Fits the canvas again: scale max(0.01, min(dw / vw, dh / vh)), centred. */
void q_gui_update_transform(Q_GUI_CTX *ctx);
/* A display point in canvas units (unchanged without a canvas). Outputs may
 * be NULL. */
void q_gui_screen_to_virtual(Q_GUI_CTX *ctx, float sx, float sy, float *vx, float *vy);
/* Q_GUI_RESIZE_FIXED or _ADAPTIVE; adaptive switches the canvas off and
 * takes the current display size as the reference. */
void q_gui_set_resize_mode(Q_GUI_CTX *ctx, int mode);
int q_gui_get_resize_mode(Q_GUI_CTX *ctx);
void q_gui_window_set_resize_policy(Q_GUI_CTX *ctx, int window_id, int policy);
int q_gui_window_get_resize_policy(Q_GUI_CTX *ctx, int window_id);
/* Makes the current display size the reference and records the window's
 * rectangle against it. */
void q_gui_window_update_normalized(Q_GUI_CTX *ctx, int window_id);
/* Lays the attached windows out for a w x h display by their policies. */
void q_gui_apply_adaptive_resize(Q_GUI_CTX *ctx, float w, float h);
/* Stored for the program (clamped to 0.25..8); the toolkit never scales by it. */
void q_gui_set_dpi_scale(Q_GUI_CTX *ctx, float scale);
/* The stored scale; 1 without a context. */
float q_gui_get_dpi_scale(Q_GUI_CTX *ctx);
/* Backbuffer size over display size (1 when either is unknown or the ratio
 * is below 0.5, at most 8), stored and returned. Without a display: 1,
 * nothing stored. The desktop's own DPI setting is the program's (its UI
 * scale), not this. */
float q_gui_detect_dpi_scale(Q_GUI_CTX *ctx, ALLEGRO_DISPLAY *display);

// ---- drawing (q_gui_draw.cpp) ----

/* Draws the main display's part of the GUI into the current target bitmap:
 * every open window that is not detached, bottom first, the open lists, the
 * display-wide scrollbars and the tooltip; then clears the redraw flag. The
 * target's transform is put back; the program clears the backbuffer before
 * and flips after. While the program never called q_gui_set_display_size,
 * the target's size is taken as the display size (logged once at notice
 * level). */
void q_gui_draw(Q_GUI_CTX *ctx);
/* Draws and flips the native display of every open detached window, after
 * first destroying the displays of windows closed while detached (their
 * attached rectangle and flags come back). The target bitmap current on
 * entry is current again on return. */
void q_gui_draw_detached(Q_GUI_CTX *ctx);
/* The display-wide scrollbars the main display shows for its open windows
 * now: 1 for the vertical one, 2 for the horizontal one (or both), 0 for
 * none. Their rectangles (x, y, w, h) go into vbar and hbar (either may be
 * NULL) in the coordinates windows are placed in, at the display-wide
 * scroll of the last drawing. */
int q_gui_display_scrollbars(Q_GUI_CTX *ctx, float vbar[4], float hbar[4]);
/* The box the tooltip of the widget under the pointer is drawn in on the
 * main display (pointer and box in display pixels), whether or not its
 * delay has passed: 1 with the box, 0 when that widget has no tooltip to
 * show there, lies under another window (so it is never drawn) or there
 * is no font. */
int q_gui_tooltip_rect(Q_GUI_CTX *ctx, float *x, float *y, float *w, float *h);
/* The box a widget's text is drawn in, in its window's content coordinates
 * (before scrolling), as the painters place it: the text of a label (not a
 * wrapped one; the block of its lines), a checkbox's label, a progress
 * bar's text, an empty one-line text area's placeholder, a button's label,
 * a closed combo box's selected item, a drop-down menu's label. box = x, y, w, h
 * (the ink of one line, a line's height for a bar or a placeholder);
 * *shortened (may be NULL) 1 when the text is drawn cut with "...". 1 with
 * the box, 0 when the widget draws no such text or has no window or font. */
int q_gui_widget_text_box(Q_GUI_CTX *ctx, int widget_id, float box[4], int *shortened);
/* The hint the widget shows when the pointer rests on it, into out (size
 * bytes): the whole text when q_gui_widget_text_box finds it shortened,
 * then, on a line of its own, the widget's tooltip (the whole text is not
 * repeated when the tooltip holds it). While the pointer rests on the open
 * list of a combo box or drop-down menu, only the whole text of the row
 * there when that row is shortened. 1 when there is one, else 0 and out
 * empty. */
int q_gui_widget_hint(Q_GUI_CTX *ctx, int widget_id, char *out, size_t size);

// ---- detached native windows (q_gui_native.cpp) ----
/* A detached window lives in an Allegro display of its own, registered with
 * the context's event queue; its rectangle is then in that display's pixels
 * and sits at (0, 0). These calls answer 0 for success and -1 for failure. */

/* The queue native displays register with; the program sets it at start-up,
 * before any window is detached. Not owned. */
void q_gui_set_event_queue(Q_GUI_CTX *ctx, ALLEGRO_EVENT_QUEUE *queue);
ALLEGRO_EVENT_QUEUE *q_gui_get_event_queue(Q_GUI_CTX *ctx);
/* Moves the window into a new native display (Q_GUI_DETACH_* flags). A
 * framed display replaces the title bar (the window gets
 * Q_GUI_WINDOW_NO_TITLEBAR and loses its height); a frameless one keeps it.
 * The display opens at the size and desktop place the window last had as a
 * native window. Detaching a detached window only stores the flags. Errors
 * (error level): "q_gui_window_detach: no window with id %d", "...: no event
 * queue set, call q_gui_set_event_queue first", "...: al_create_display(%d,
 * %d) failed for window %d"; the window is then unchanged. */
int q_gui_window_detach(Q_GUI_CTX *ctx, int window_id, int detach_flags);
/* Destroys the native display (its size and place are remembered) and gives
 * the window back its attached rectangle and flags; open bit and z-order
 * stay. A window without a display just stops being meant as native. An
 * unknown id logs "q_gui_window_attach: no window with id %d". */
int q_gui_window_attach(Q_GUI_CTX *ctx, int window_id);
/* 1 when the window has a native display. */
int q_gui_window_is_detached(Q_GUI_CTX *ctx, int window_id);
ALLEGRO_DISPLAY *q_gui_window_get_display(Q_GUI_CTX *ctx, int window_id);
/* The window whose native display this is, else -1 (also for NULL and for
 * the main display). */
int q_gui_window_from_display(Q_GUI_CTX *ctx, ALLEGRO_DISPLAY *display);
int q_gui_count_detached(Q_GUI_CTX *ctx);
/* Gives the native display its icons (one, or several sizes). Errors (error
 * level): "q_gui_window_set_native_icons: num_icons must be >= 1", "...:
 * window %d is not detached"; NULL icons: the "icons" check. */
int q_gui_window_set_native_icons(Q_GUI_CTX *ctx, int window_id, ALLEGRO_BITMAP **icons, int num_icons);
/* 1 when the window's native display has halted drawing or is minimised by
 * the window manager. */
int q_gui_window_native_is_hidden(Q_GUI_CTX *ctx, int window_id);

// ---- events (q_gui_event.cpp) ----

/* Feeds one Allegro event to the toolkit: 1 when the GUI used it, else 0
 * (the program then acts on it itself). Every keyboard, mouse, touch and
 * display event may be given, of the main display or of a detached
 * window's native display; other events are answered 0. Window and widget
 * callbacks run inside this call, after the new state is stored; they must
 * not remove windows or widgets. A detached window's close, resize and
 * drawing-halt events are taken here (the close callback, else closing).
 * NULL context or event: the argument check and 0. */
int q_gui_process_event(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *event);
/* 1 when the last pointer position lies on an open window of the main
 * display (a rolled-up one by its title bar), else 0; open lists and the
 * display-wide scrollbars do not count. NULL context: the check and 0. */
int q_gui_wants_mouse(Q_GUI_CTX *ctx);
/* The modifier keys held, as ALLEGRO_KEYMOD_SHIFT, _CTRL, _ALT and _ALTGR
 * bits (either Ctrl or either Shift gives the bit); 0 without a context. */
int q_gui_get_keymod(Q_GUI_CTX *ctx);

// ---- list boxes, radio lists, combo boxes, drop-down menus (q_gui_listbox.cpp, q_gui_combo.cpp) ----
/* Each operation looks the widget up by id; an unknown id, a widget of
 * another kind or one without data makes it do nothing and answer its
 * failure value (0, -1 or an empty text). None of them calls a callback;
 * only the adders, q_gui_listbox_set_hscroll and the drop-down menu's
 * opening and closing set the redraw flag. */

#define Q_GUI_ITEM_TEXT 128 /* bytes of an item's text, NUL included */

/* One entry of a list box, radio list or combo box. */
struct Q_GUI_LISTITEM {
    char text[Q_GUI_ITEM_TEXT]; /* whole characters only; NULL gives "" */
    int selected;               /* list boxes only */
};

typedef void (*Q_GUI_LISTBOX_CB)(int widget_id, int index, int selected, void *user);
typedef void (*Q_GUI_SELECT_CB)(int widget_id, int index, void *user);
typedef void (*Q_GUI_OPEN_CB)(int widget_id, void *user);
typedef void (*Q_GUI_PICK_CB)(int widget_id, int index, int tag, void *user);

/* Kind 6. */
struct Q_GUI_LISTBOX_DATA {
    Q_GUI_LISTITEM *items;          /* rows in display order; owned */
    size_t count, capacity;
    int selection_mode;             /* 0 none, 1 single, 2 multiple */
    int first_visible;              /* top row shown */
    float hscroll;                  /* horizontal offset, >= 0 */
    int hscroll_drag;               /* the horizontal thumb is dragged */
    int shorten;                    /* 1: a row too wide ends in "...", its hint holding it whole; no sideways bar */
    float item_height;              /* row height; each paint writes the effective one back */
    ALLEGRO_BITMAP *bg_bitmap, *item_bitmap, *selected_bitmap; /* skins, not owned */
    Q_GUI_LISTBOX_CB on_select;     /* the user selected or toggled a row */
    void *user;
    int hover_index;                /* row under the pointer, -1 */
    /* The widest row's text width, kept between paints: measured again only
     * when the rows' texts, the font, its line height or the measuring
     * epoch (q_gui_forget_font) changed. */
    unsigned items_gen;             /* bumped by every change of the rows' texts */
    unsigned widest_gen;            /* items_gen when widest_w was measured */
    unsigned widest_epoch;          /* the text-measure epoch then */
    const ALLEGRO_FONT *widest_font; /* measured in; NULL: not measured yet */
    int widest_line_h;              /* that font's line height then */
    float widest_w;                 /* pixels, without padding; 0 no text */
};

/* Kind 7. */
struct Q_GUI_RADIOLIST_DATA {
    Q_GUI_LISTITEM *items;          /* options; owned */
    size_t count, capacity;
    int selected;                   /* -1 none */
    int first_visible;
    float item_height;
    ALLEGRO_BITMAP *bg_bitmap, *item_bitmap, *selected_bitmap;
    Q_GUI_SELECT_CB on_select;
    void *user;
};

int q_gui_add_listbox(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int selection_mode,
                      Q_GUI_LISTBOX_CB on_select, void *user);
int q_gui_add_radiolist(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                        Q_GUI_SELECT_CB on_select, void *user);
/* The new row's index, or -1 when the rows cannot grow. */
int q_gui_listbox_add_item(Q_GUI_CTX *ctx, int listbox_id, const char *text);
/* 0, or -1 for an index out of range. */
int q_gui_listbox_remove_item(Q_GUI_CTX *ctx, int listbox_id, int index);
void q_gui_listbox_clear(Q_GUI_CTX *ctx, int listbox_id);
int q_gui_listbox_get_count(Q_GUI_CTX *ctx, int listbox_id);
const char *q_gui_listbox_get_item_text(Q_GUI_CTX *ctx, int listbox_id, int index);
/* The first selected row, -1 when none. */
int q_gui_listbox_get_selected(Q_GUI_CTX *ctx, int listbox_id);
int q_gui_listbox_is_selected(Q_GUI_CTX *ctx, int listbox_id, int index);
/* A single-selection list deselects every row before selecting one. */
void q_gui_listbox_set_selected(Q_GUI_CTX *ctx, int listbox_id, int index, int selected);
int q_gui_listbox_get_scroll(Q_GUI_CTX *ctx, int listbox_id);
void q_gui_listbox_set_scroll(Q_GUI_CTX *ctx, int listbox_id, int first_row);
float q_gui_listbox_get_hscroll(Q_GUI_CTX *ctx, int listbox_id);
/* Negative or NaN stores 0; sets the redraw flag. */
void q_gui_listbox_set_hscroll(Q_GUI_CTX *ctx, int listbox_id, float offset);
/* The width the widest row needs, padding included; 0 with no text or font. */
float q_gui_listbox_content_width(Q_GUI_CTX *ctx, int listbox_id);
/* on 1: a row too wide for the list is drawn shortened at its end with
 * "...", and the hint of the pointer resting on it holds it whole
 * (q_gui_widget_hint), rather than the list scrolling sideways; 0 (as
 * made): a sideways bar reaches the rest. */
void q_gui_listbox_set_shorten(Q_GUI_CTX *ctx, int listbox_id, int on);
/* Logs at warning level "q_gui_listbox_set_bitmaps: widget %d is not a listbox". */
void q_gui_listbox_set_bitmaps(Q_GUI_CTX *ctx, int listbox_id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *item,
                               ALLEGRO_BITMAP *selected);
int q_gui_radiolist_add_item(Q_GUI_CTX *ctx, int radiolist_id, const char *text);
void q_gui_radiolist_clear(Q_GUI_CTX *ctx, int radiolist_id);
int q_gui_radiolist_get_selected(Q_GUI_CTX *ctx, int radiolist_id);
/* -1 or an index below the count; anything else is ignored. */
void q_gui_radiolist_set_selected(Q_GUI_CTX *ctx, int radiolist_id, int index);
/* Logs at warning level "q_gui_radiolist_set_bitmaps: widget %d is not a radiolist". */
void q_gui_radiolist_set_bitmaps(Q_GUI_CTX *ctx, int radiolist_id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *item,
                                 ALLEGRO_BITMAP *selected);

/* Kind 8. */
struct Q_GUI_COMBOBOX_DATA {
    Q_GUI_LISTITEM *items;          /* owned */
    size_t count, capacity;
    int selected;                   /* -1 none */
    int open;                       /* the list is open */
    int list_first;                 /* first row of the open list */
    int list_hover;                 /* highlighted row, -1 */
    float item_height;              /* open list's rows: the widget's height at creation */
    int max_visible;                /* most rows the open list shows */
    ALLEGRO_BITMAP *bg_bitmap, *hover_bitmap, *selected_bitmap; /* skins, not owned */
    Q_GUI_SELECT_CB on_select;      /* the user picked an item */
    void *user;
    int flags;                      /* Q_GUI_COMBO_* */
};
#define Q_GUI_COMBO_WIDE 0x1        /* the open list widens to its widest item */
#define Q_GUI_COMBO_UP 0x2          /* the open list goes above when there is room */

/* One entry of a drop-down menu. */
struct Q_GUI_DROPMENU_ENTRY {
    char text[Q_GUI_ITEM_TEXT];
    int dynamic;                    /* cleared by q_gui_dropmenu_clear_dynamic */
    int tag;                        /* passed back on a pick */
    Q_GUI_PICK_CB on_pick;
    void *user;
    int separator_after;            /* a line between this entry and the next */
};

/* Kind 11. */
struct Q_GUI_DROPMENU_DATA {
    char label[Q_GUI_ITEM_TEXT];
    Q_GUI_DROPMENU_ENTRY *entries;  /* owned */
    size_t count, capacity;
    int open;
    int first;                      /* first entry of the open list */
    int hover;                      /* highlighted entry, -1 */
    int max_visible;
    float item_height;
    ALLEGRO_BITMAP *list_bitmap, *hover_bitmap; /* skins, not owned */
    Q_GUI_OPEN_CB on_open;          /* every opening, before the list is drawn */
    void *user;
    int flags;                      /* Q_GUI_DROPMENU_UP */
};
#define Q_GUI_DROPMENU_UP 0x1

int q_gui_add_combobox(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       Q_GUI_SELECT_CB on_select, void *user);
int q_gui_combobox_add_item(Q_GUI_CTX *ctx, int combobox_id, const char *text);
/* The selection and the highlight follow their items; 0, or -1 out of range. */
int q_gui_combobox_remove_item(Q_GUI_CTX *ctx, int combobox_id, int index);
void q_gui_combobox_clear(Q_GUI_CTX *ctx, int combobox_id);
int q_gui_combobox_get_count(Q_GUI_CTX *ctx, int combobox_id);
const char *q_gui_combobox_get_item_text(Q_GUI_CTX *ctx, int combobox_id, int index);
int q_gui_combobox_get_selected(Q_GUI_CTX *ctx, int combobox_id);
/* -1 or an index below the count; anything else is ignored. */
void q_gui_combobox_set_selected(Q_GUI_CTX *ctx, int combobox_id, int index);
void q_gui_combobox_set_flags(Q_GUI_CTX *ctx, int combobox_id, int flags);
/* Logs at warning level "q_gui_combobox_set_bitmaps: widget %d is not a combobox". */
void q_gui_combobox_set_bitmaps(Q_GUI_CTX *ctx, int combobox_id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *hover,
                                ALLEGRO_BITMAP *selected);

int q_gui_add_dropmenu(Q_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                       Q_GUI_OPEN_CB on_open, void *user);
void q_gui_dropmenu_set_label(Q_GUI_CTX *ctx, int dropmenu_id, const char *text);
int q_gui_dropmenu_add_entry(Q_GUI_CTX *ctx, int dropmenu_id, const char *text, int tag, Q_GUI_PICK_CB on_pick,
                             void *user);
/* An entry q_gui_dropmenu_clear_dynamic removes. */
int q_gui_dropmenu_add_dynamic_entry(Q_GUI_CTX *ctx, int dropmenu_id, const char *text, int tag,
                                     Q_GUI_PICK_CB on_pick, void *user);
/* Marks the last entry; its index, or -1 when there is none. */
int q_gui_dropmenu_add_separator(Q_GUI_CTX *ctx, int dropmenu_id);
void q_gui_dropmenu_clear_dynamic(Q_GUI_CTX *ctx, int dropmenu_id);
void q_gui_dropmenu_clear(Q_GUI_CTX *ctx, int dropmenu_id);
/* NULL or an index out of range is ignored. */
void q_gui_dropmenu_set_entry_text(Q_GUI_CTX *ctx, int dropmenu_id, int index, const char *text);
int q_gui_dropmenu_get_count(Q_GUI_CTX *ctx, int dropmenu_id);
/* Opening closes an open combo list and another open menu, then calls
 * on_open; 1 when opened, else 0. Another kind logs at error level
 * "q_gui_dropmenu_set_open: %d is not a dropmenu". Sets the redraw flag. */
int q_gui_dropmenu_set_open(Q_GUI_CTX *ctx, int dropmenu_id, int open);
int q_gui_dropmenu_is_open(Q_GUI_CTX *ctx, int dropmenu_id);
float q_gui_dropmenu_list_width(Q_GUI_CTX *ctx, int dropmenu_id);
void q_gui_dropmenu_set_flags(Q_GUI_CTX *ctx, int dropmenu_id, int flags);
/* Logs at warning level "q_gui_dropmenu_set_bitmaps: widget %d is not a dropmenu". */
void q_gui_dropmenu_set_bitmaps(Q_GUI_CTX *ctx, int dropmenu_id, ALLEGRO_BITMAP *list, ALLEGRO_BITMAP *hover);

// ---- text areas (q_gui_textarea.cpp) ----

typedef void (*Q_GUI_TEXT_CB)(int widget_id, const char *text, void *user);

/* What a suggestion provider is handed to answer with; valid only while
 * the provider runs. */
struct Q_GUI_SUGGEST {
    Q_GUI_CTX *ctx;
    int textarea_id;
};
/* The provider: query is the token typed so far (at most 127 bytes); it
 * answers with q_gui_suggest_add calls and must not keep the handle. */
typedef void (*Q_GUI_SUGGEST_CB)(const char *query, Q_GUI_SUGGEST *handle, void *user);
#define Q_GUI_SUGGEST_MAX 64  /* suggestions held */
#define Q_GUI_SUGGEST_ROWS 8  /* rows the list shows */

/* Kind 3: editable UTF-8 text of a fixed capacity, one line or wrapped
 * lines. Positions are byte offsets into text. */
struct Q_GUI_TEXTAREA_DATA {
    char *text;                     /* NUL-terminated; size bytes, never reallocated; owned */
    size_t len;                     /* bytes in use */
    size_t size;                    /* max_len + 1 */
    size_t max_len;                 /* the most bytes an edit may leave */
    int multiline;
    size_t cursor;                  /* caret */
    size_t sel_start;               /* anchor of the selection */
    size_t sel_end;                 /* moving end; empty when equal to sel_start */
    int scroll_y;                   /* multi-line: pixels scrolled */
    float scroll_x;                 /* single line: pixels scrolled */
    int scroll_locked;              /* the wheel scrolled: painting does not follow the caret */
    double last_input;              /* toolkit clock of the last key or click; the caret blinks from it */
    ALLEGRO_BITMAP *bitmap;         /* drawn instead of the background; not owned */
    char mask_char;                 /* non-zero: shown for every byte (password fields) */
    char *placeholder;              /* shown while empty; owned, NULL none */
    Q_GUI_TEXT_CB on_change;        /* after every change by the keyboard or the clipboard */
    void *on_change_user;
    /* suggestions (q_gui_suggest.cpp) */
    Q_GUI_SUGGEST_CB suggest_cb;    /* the provider; NULL: no suggestions */
    void *suggest_user;
    char suggest_separators[8];     /* token separators, at most 7 */
    Q_GUI_LISTITEM *suggest_items;  /* Q_GUI_SUGGEST_MAX, from the first refresh; owned */
    int suggest_count;              /* suggestions held */
    int suggest_hover;              /* highlighted row, -1 none */
    int suggest_first;              /* first row shown */
    int suggest_open;               /* the list shows */
    char suggest_query[Q_GUI_ITEM_TEXT]; /* the query last asked; "" none */
};

/* capacity 0 means 4095 bytes. */
int q_gui_add_textarea(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int multiline,
                       size_t capacity, Q_GUI_TEXT_CB on_change, void *user);
/* "" (never NULL) for another kind. */
const char *q_gui_textarea_get_text(Q_GUI_CTX *ctx, int textarea_id);
/* Keeps the whole characters of text that fit the capacity (NULL: empty;
 * a byte of no character as "\xhh"), drops every carriage return and puts
 * the caret at the end; the selection is cut to the new length. No
 * callback. The new length. */
size_t q_gui_textarea_set_text(Q_GUI_CTX *ctx, int textarea_id, const char *text);
/* These three log at warning level "<function>: widget %d is not a textarea". */
void q_gui_textarea_set_bitmap(Q_GUI_CTX *ctx, int textarea_id, ALLEGRO_BITMAP *bitmap);
void q_gui_textarea_set_mask_char(Q_GUI_CTX *ctx, int textarea_id, char c);
void q_gui_textarea_set_placeholder(Q_GUI_CTX *ctx, int textarea_id, const char *text);
size_t q_gui_textarea_get_length(Q_GUI_CTX *ctx, int textarea_id);
int q_gui_textarea_has_selection(Q_GUI_CTX *ctx, int textarea_id);
/* Both ends limited to the length; the caret goes to end. */
void q_gui_textarea_set_selection(Q_GUI_CTX *ctx, int textarea_id, size_t anchor, size_t end);
/* Multi-line: scrolls to the last line. */
void q_gui_textarea_scroll_to_end(Q_GUI_CTX *ctx, int textarea_id);
/* Multi-line: centres the line holding byte pos. */
void q_gui_textarea_scroll_to(Q_GUI_CTX *ctx, int textarea_id, size_t pos);

// ---- text suggestions (q_gui_suggest.cpp) ----

/* Closes the text area's list, then stores the provider, its user pointer
 * and the separators (NULL: none; the first 7 characters are kept). A NULL
 * provider also frees the suggestions. Another kind logs at warning level
 * "q_gui_textarea_set_suggest: widget %d is not a textarea". */
void q_gui_textarea_set_suggest(Q_GUI_CTX *ctx, int textarea_id, Q_GUI_SUGGEST_CB provider, const char *separators,
                                void *user);
/* The provider's answer: appends text (its first 127 bytes, whole
 * characters) as the next suggestion; 1, or 0 when nothing was added (no
 * handle or text area, an empty text, 64 held already, the same text held
 * already). */
int q_gui_suggest_add(Q_GUI_SUGGEST *handle, const char *text);
int q_gui_textarea_suggest_is_open(Q_GUI_CTX *ctx, int textarea_id);
/* The suggestions the open list offers; 0 while it is closed or for
 * another kind. */
int q_gui_textarea_has_suggestions(Q_GUI_CTX *ctx, int textarea_id);
void q_gui_textarea_suggest_close(Q_GUI_CTX *ctx, int textarea_id);

// ---- Markdown views (q_gui_markdownview.cpp) ----
/* Kind 18: a read-only, scrolling Markdown text laid out and drawn by the
 * library's Markdown renderer, with a mouse selection of its plain text
 * (the text as shown, without markup; selection ends are byte offsets
 * into it) and links that call back.
 *
 * Links carry outside text (help pages, metadata): the view only hands the
 * link's target to the callback. Callers open web links only, checked with
 * q_markdown_url_is_web, through q_open_with_default. */

/* The eight fonts a view hands the renderer: regular (required; its line
 * height is the view's), bold, italic, bold italic, mono, headings 1-3. */
typedef Q_MARKDOWN_FONTS Q_GUI_MARKDOWN_FONTS;

struct Q_GUI_MARKDOWNVIEW_DATA {
    char *text;                     /* the Markdown text; owned */
    Q_GUI_MARKDOWN_FONTS fonts;     /* not owned */
    Q_MARKDOWN_STYLE style;         /* colours, spacing, parse options */
    float scroll_y;                 /* pixels from the top */
    float content_h;                /* laid-out height at the last layout */
    float layout_w;                 /* width of the last layout; -1 before the first */
    int dirty;                      /* lay out again at the next paint */
    int auto_colours;               /* colours follow the widget theme at every paint */
    Q_GUI_LINK_CB link_cb;          /* a link clicked: (id, target, user) */
    void *link_user;
    size_t sel_anchor;              /* plain-text byte offsets */
    size_t sel_end;                 /* the selection is empty when both are equal */
    int selecting;                  /* a mouse drag extends the selection */
    char *plain;                    /* cached plain text; owned, NULL not built */
    size_t plain_len;
    int plain_flags;                /* the parse options plain was built with */
    char *pressed_link;             /* target under the last left press; owned */
};

/* fonts may be NULL (all NULL: the default font is used when drawn). The
 * id, or -1. Sets the redraw flag. */
int q_gui_add_markdownview(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                           const Q_GUI_MARKDOWN_FONTS *fonts);
/* Keeps a copy (NULL: ""), scrolls to the top, drops the selection; when
 * the copy cannot be made nothing changes. Sets the redraw flag. */
void q_gui_markdownview_set_text(Q_GUI_CTX *ctx, int view_id, const char *text);
/* The text, owned by the view; NULL for another kind. */
const char *q_gui_markdownview_get_text(Q_GUI_CTX *ctx, int view_id);
/* NULL is ignored. Sets the redraw flag. */
void q_gui_markdownview_set_fonts(Q_GUI_CTX *ctx, int view_id, const Q_GUI_MARKDOWN_FONTS *fonts);
/* The view's style to change in place; from then on its colours are the
 * caller's, no longer the theme's. Sets the redraw flag. */
Q_MARKDOWN_STYLE *q_gui_markdownview_get_style(Q_GUI_CTX *ctx, int view_id);
/* Negative stores 0; the next paint cuts it to the last page. Sets the
 * redraw flag. */
void q_gui_markdownview_set_scroll(Q_GUI_CTX *ctx, int view_id, float y);
float q_gui_markdownview_get_scroll(Q_GUI_CTX *ctx, int view_id);
/* The height of the last layout. */
float q_gui_markdownview_get_content_height(Q_GUI_CTX *ctx, int view_id);
void q_gui_markdownview_set_link_callback(Q_GUI_CTX *ctx, int view_id, Q_GUI_LINK_CB callback, void *user);
/* The plain text, owned by the view; NULL when it cannot be built. */
const char *q_gui_markdownview_get_plain_text(Q_GUI_CTX *ctx, int view_id);
/* The selection's ends in order (outputs may be NULL); 1 when it is not
 * empty. */
int q_gui_markdownview_get_selection_range(Q_GUI_CTX *ctx, int view_id, size_t *low, size_t *high);
/* A new copy of the selected plain text for the caller to free; NULL when
 * the selection is empty. */
char *q_gui_markdownview_get_selection(Q_GUI_CTX *ctx, int view_id);
/* Both ends cut to the plain text's length. Sets the redraw flag. */
void q_gui_markdownview_set_selection(Q_GUI_CTX *ctx, int view_id, size_t anchor, size_t end);
void q_gui_markdownview_select_all(Q_GUI_CTX *ctx, int view_id);
/* Selects the word (ASCII letters, digits, underscore and every byte of
 * 0x80 or more) at plain-text offset pos, or the word just before it; else
 * the one byte there. Sets the redraw flag. */
void q_gui_markdownview_select_word(Q_GUI_CTX *ctx, int view_id, size_t pos);
/* Puts the selected plain text on the clipboard; 1 when there was a
 * selection. */
int q_gui_markdownview_copy_selection(Q_GUI_CTX *ctx, int view_id);
// ---- hex views and syntax views (q_gui_hexview.cpp, q_gui_syntax.cpp) ----
/* Two read-mostly viewers. Lookups, argument checks and failure values as
 * for the list kinds; nothing here sets the redraw flag or calls a
 * callback. The bytes and the text are the widget's own copies. */

typedef void (*Q_GUI_HEXEDIT_CB)(int widget_id, unsigned char *data, size_t size, void *user);

/* Kind 13: offset, hexadecimal and printable columns, 16 bytes a row, with
 * a nibble cursor for editing. */
struct Q_GUI_HEXVIEW_DATA {
    unsigned char *data;      /* the bytes (owned), NULL when empty */
    size_t size;              /* bytes shown */
    size_t capacity;          /* bytes allocated: 64, then doubled by edits */
    int bytes_per_row;        /* 16; below 1 counts as 16 */
    int first_row;            /* first row shown */
    int editable;             /* the keyboard edits the bytes */
    size_t cursor;            /* edit cursor, 0..size */
    int low_nibble;           /* 0 high nibble, 1 low nibble of the cursor's byte */
    Q_GUI_HEXEDIT_CB on_edit; /* after every change of the bytes by the keyboard */
    void *edit_user;
};

/* Kind 14: a text highlighted line by line in one of six modes. */
#define Q_GUI_SYNTAX_PLAIN 0
#define Q_GUI_SYNTAX_HTTP 1
#define Q_GUI_SYNTAX_JSON 2
#define Q_GUI_SYNTAX_MARKUP 3
#define Q_GUI_SYNTAX_YAML 4
#define Q_GUI_SYNTAX_JAVASCRIPT 5
#define Q_GUI_SYNTAX_DIFF 6
struct Q_GUI_SYNTAXVIEW_DATA {
    char *text;               /* owned, NULL when empty */
    size_t length;            /* bytes */
    int mode;                 /* Q_GUI_SYNTAX_*; other values plain */
    int first_line;           /* first line shown */
    float scroll_x;           /* horizontal scroll, pixels */
    int hbar_drag;            /* the horizontal thumb is dragged */
    int sel_anchor;           /* byte offset where the selection began, -1 none */
    int sel_end;              /* byte offset where it ends, -1 none; [min, max) */
    int selecting;            /* a selection drag is in progress */
    int lines_valid;          /* line_count and header_end are up to date */
    int line_count;           /* 1 + line feeds; 0 for no text */
    int header_end;           /* first empty line (or lone CR), INT_MAX none */
    int width_valid;          /* content_w is up to date for width_font */
    float content_w;          /* widest line + 2 x textarea_padding, 0 for no text */
    ALLEGRO_FONT *width_font; /* the font content_w was measured with; not owned */
};

int q_gui_add_hexview(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h);
/* Replaces the bytes with a copy of n bytes (NULL or 0: empty); cursor,
 * nibble and scroll go back to 0. A failed copy logs the allocation and
 * leaves the view empty. */
void q_gui_hexview_set_data(Q_GUI_CTX *ctx, int hexview_id, const void *bytes, size_t n);
/* The bytes (valid until the next edit or set) and their count through n. */
const unsigned char *q_gui_hexview_get_data(Q_GUI_CTX *ctx, int hexview_id, size_t *n);
size_t q_gui_hexview_get_size(Q_GUI_CTX *ctx, int hexview_id);
void q_gui_hexview_set_editable(Q_GUI_CTX *ctx, int hexview_id, int on);
void q_gui_hexview_set_callback(Q_GUI_CTX *ctx, int hexview_id, Q_GUI_HEXEDIT_CB on_edit, void *edit_user);
/* At most the size; the high nibble. */
void q_gui_hexview_set_cursor(Q_GUI_CTX *ctx, int hexview_id, size_t offset);
size_t q_gui_hexview_get_cursor(Q_GUI_CTX *ctx, int hexview_id);

int q_gui_add_syntaxview(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int mode);
/* Replaces the text (NULL or "": empty) and drops scroll, selection and
 * the measured lines and width. */
void q_gui_syntaxview_set_text(Q_GUI_CTX *ctx, int syntaxview_id, const char *text);
const char *q_gui_syntaxview_get_text(Q_GUI_CTX *ctx, int syntaxview_id);
void q_gui_syntaxview_set_mode(Q_GUI_CTX *ctx, int syntaxview_id, int mode);
int q_gui_syntaxview_get_line_count(Q_GUI_CTX *ctx, int syntaxview_id);
/* Both ends clamped to the text; a non-empty selection makes the view the
 * one Ctrl+C copies from. */
void q_gui_syntaxview_set_selection(Q_GUI_CTX *ctx, int syntaxview_id, int anchor, int end);
void q_gui_syntaxview_select_all(Q_GUI_CTX *ctx, int syntaxview_id);
/* A new copy of the selected bytes, or NULL; the caller frees it. */
char *q_gui_syntaxview_get_selected_text(Q_GUI_CTX *ctx, int syntaxview_id);
/* Scrolls so that the byte at offset shows, its line near the middle. */
void q_gui_syntaxview_scroll_to(Q_GUI_CTX *ctx, int syntaxview_id, int offset);
float q_gui_syntaxview_content_width(Q_GUI_CTX *ctx, int syntaxview_id);
float q_gui_syntaxview_get_scroll_x(Q_GUI_CTX *ctx, int syntaxview_id);
/* Negative stores 0; drawing clamps it further. */
void q_gui_syntaxview_set_scroll_x(Q_GUI_CTX *ctx, int syntaxview_id, float x);

// ---- data grids (q_gui_datagrid.cpp) ----
/* Kind 15: a header of column titles over rows of text cells; columns can
 * be resized, hidden and reordered; rows sorted by a column, selected one
 * or many at a time and coloured. Lookups, argument checks and failure
 * values as for the list kinds; only q_gui_add_datagrid sets the redraw
 * flag and only q_gui_datagrid_set_selected_row calls a callback. */

typedef void (*Q_GUI_GRID_ROW_CB)(int widget_id, int row, void *user);
typedef void (*Q_GUI_GRID_CONTEXT_CB)(int widget_id, int row, int x, int y, void *user);
typedef void (*Q_GUI_GRID_RESIZED_CB)(int widget_id, void *user);

struct Q_GUI_DATAGRID_COL {
    char title[Q_GUI_TEXT_FIELD]; /* header text */
    float width;                  /* pixels: as added (80 when not above 0), later at least 16 */
    int visible;                  /* 0: takes no room */
};

struct Q_GUI_DATAGRID_DATA {
    Q_GUI_DATAGRID_COL *cols;     /* by column index; owned */
    size_t ncols, cols_capacity;  /* capacity 4, then doubled */
    size_t *order;                /* order[p]: column shown at position p; NULL: natural order */
    int resize_col;               /* column whose width is dragged, -1 */
    float resize_start_x, resize_start_w;
    Q_GUI_GRID_RESIZED_CB on_resized; /* a column-resize drag ended */
    char **cells;                 /* row-major, ncols a row; owned copies */
    size_t nrows, rows_capacity;  /* capacity 16, then doubled (exactly nrows after a sort) */
    int sort_col;                 /* column of the last sort request, -1 */
    int sort_dir;                 /* 1 ascending, -1 descending */
    int current;                  /* current row, -1 */
    int multi_select;             /* 0: only current counts; 1: row_sel counts */
    unsigned char *row_sel;       /* rows_capacity flags, allocated on first need; may be NULL */
    int anchor;                   /* start of the last range selected, -1 */
    ALLEGRO_COLOR *row_color;     /* rows_capacity colours, allocated on first use; may be NULL */
    unsigned char *row_has_color; /* with row_color */
    int first_row;                /* first row shown */
    float hscroll;                /* pixels */
    int hscroll_drag;             /* the horizontal thumb is dragged */
    Q_GUI_GRID_ROW_CB on_select;  /* a row became current by the mouse, a key or set_selected_row */
    Q_GUI_GRID_CONTEXT_CB on_context; /* a right press on a row, pointer in whole pixels */
    void *user;                   /* to all three callbacks */
    float header_h;               /* header height at the last paint (the resize cursor's band) */
};

int q_gui_add_datagrid(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       Q_GUI_GRID_ROW_CB on_select, void *user);
/* Refused (-1) while the grid has rows; the column's index. */
int q_gui_datagrid_add_column(Q_GUI_CTX *ctx, int grid_id, const char *title, float width);
int q_gui_datagrid_get_column_count(Q_GUI_CTX *ctx, int grid_id);
/* "" out of range. */
const char *q_gui_datagrid_get_column_title(Q_GUI_CTX *ctx, int grid_id, int column);
void q_gui_datagrid_set_column_visible(Q_GUI_CTX *ctx, int grid_id, int column, int visible);
int q_gui_datagrid_get_column_visible(Q_GUI_CTX *ctx, int grid_id, int column);
/* At least 16. */
void q_gui_datagrid_set_column_width(Q_GUI_CTX *ctx, int grid_id, int column, float width);
float q_gui_datagrid_get_column_width(Q_GUI_CTX *ctx, int grid_id, int column);
/* The column shown at a display position, -1 out of range. */
int q_gui_datagrid_get_column_at(Q_GUI_CTX *ctx, int grid_id, int position);
/* The column at display position from goes to position to. */
void q_gui_datagrid_move_column(Q_GUI_CTX *ctx, int grid_id, int from, int to);
void q_gui_datagrid_set_resize_callback(Q_GUI_CTX *ctx, int grid_id, Q_GUI_GRID_RESIZED_CB cb);
/* item_text_padding + the widths of the visible columns. */
float q_gui_datagrid_content_width(Q_GUI_CTX *ctx, int grid_id);
/* texts: ncols texts (NULL entries and a NULL array give empty cells);
 * refused (-1) without columns; the row's index. */
int q_gui_datagrid_add_row(Q_GUI_CTX *ctx, int grid_id, const char *const *texts);
void q_gui_datagrid_clear_rows(Q_GUI_CTX *ctx, int grid_id);
int q_gui_datagrid_get_row_count(Q_GUI_CTX *ctx, int grid_id);
/* By column index; NULL out of range. */
const char *q_gui_datagrid_get_cell(Q_GUI_CTX *ctx, int grid_id, int row, int column);
int q_gui_datagrid_get_scroll(Q_GUI_CTX *ctx, int grid_id);
void q_gui_datagrid_set_scroll(Q_GUI_CTX *ctx, int grid_id, int row);
float q_gui_datagrid_get_hscroll(Q_GUI_CTX *ctx, int grid_id);
void q_gui_datagrid_set_hscroll(Q_GUI_CTX *ctx, int grid_id, float offset);
int q_gui_datagrid_get_selected_row(Q_GUI_CTX *ctx, int grid_id);
/* -1 clears; a row in range becomes current and on_select is called. */
void q_gui_datagrid_set_selected_row(Q_GUI_CTX *ctx, int grid_id, int row);
void q_gui_datagrid_set_multi_select(Q_GUI_CTX *ctx, int grid_id, int on);
int q_gui_datagrid_is_row_selected(Q_GUI_CTX *ctx, int grid_id, int row);
/* Writes at most max selected rows in ascending order and returns how many
 * are selected (which can exceed max). */
int q_gui_datagrid_get_selected_rows(Q_GUI_CTX *ctx, int grid_id, int *rows, int max);
void q_gui_datagrid_set_row_selected(Q_GUI_CTX *ctx, int grid_id, int row, int selected);
void q_gui_datagrid_clear_selection(Q_GUI_CTX *ctx, int grid_id);
void q_gui_datagrid_set_context_callback(Q_GUI_CTX *ctx, int grid_id, Q_GUI_GRID_CONTEXT_CB cb);
void q_gui_datagrid_set_row_color(Q_GUI_CTX *ctx, int grid_id, int row, ALLEGRO_COLOR colour);
void q_gui_datagrid_clear_row_color(Q_GUI_CTX *ctx, int grid_id, int row);
/* 1 and the colour when the row has one, else 0. */
int q_gui_datagrid_get_row_color(Q_GUI_CTX *ctx, int grid_id, int row, ALLEGRO_COLOR *out);
void q_gui_datagrid_clear_row_colors(Q_GUI_CTX *ctx, int grid_id);
/* Sorts the rows by one column, stably: negative direction descending.
 * Texts of digits only compare as numbers of any length, others by their
 * bytes with ASCII letters folded. Drops the selection and the current
 * row. A column out of range or fewer than two rows only records the
 * request. */
void q_gui_datagrid_sort(Q_GUI_CTX *ctx, int grid_id, int column, int direction);
/* 1 with the last request; 0 with -1 and 1 written on failure. */
int q_gui_datagrid_get_sort(Q_GUI_CTX *ctx, int grid_id, int *column, int *direction);

// ---- theme and layout files (q_gui_layout.cpp) ----
/* JSON files of the look (theme and style) and of the arrangement (every
 * window's place, state and native placement, and the split panes and data
 * grids that carry a layout key). Written whole through a temporary file;
 * all four answer 0 for success and -1 for failure. Numbers read from a
 * file are checked (finite, clamped to their field's range) before use. */
int q_gui_save_theme_json(Q_GUI_CTX *ctx, const char *filepath);
/* The theme goes into the context and every window's and widget's copy;
 * the style field by field. Missing keys leave their values alone. */
int q_gui_load_theme_json(Q_GUI_CTX *ctx, const char *filepath);
int q_gui_save_layout_json(Q_GUI_CTX *ctx, const char *filepath);
/* Applies saved windows to the windows of the same title (positions scaled
 * from the saved display size to the current one) and keeps the rest as
 * pending geometry and pending widget state for windows and keys to come. */
int q_gui_load_layout_json(Q_GUI_CTX *ctx, const char *filepath);
/* Sets the widget's layout key (at most 127 bytes; NULL empty) and applies
 * a pending saved state of that key, kind and window title once. */
void q_gui_widget_set_key(Q_GUI_CTX *ctx, int widget_id, const char *key);

// ---- tab panels and key/value tables (q_gui_tab.cpp) ----
/* Two composites over ordinary widgets: records owned by the caller,
 * widgets owned by their window. NULL records and indices out of range
 * make the calls do nothing or answer -1. */

#define Q_GUI_TAB_MAX 16
#define Q_GUI_KVTABLE_MAX 128

typedef void (*Q_GUI_TAB_CB)(int tab, void *user);
typedef void (*Q_GUI_KVROW_CB)(int row, void *user);

/* A row of up to 16 tab buttons, each maybe tied to a window that choosing
 * the tab opens (the other tabs' windows close). */
struct Q_GUI_TAB_PANEL {
    Q_GUI_CTX *ctx;
    int window;                   /* holds the buttons */
    int buttons[Q_GUI_TAB_MAX];   /* button ids, -1 */
    int panels[Q_GUI_TAB_MAX];    /* window of each tab, -1 none */
    int count;
    int active;                   /* -1 before the first tab */
    float x, y;                   /* first button; tab i at x + i * button_w */
    float button_w, button_h;
    Q_GUI_TAB_CB on_change;       /* after a tab button was clicked */
    void *change_data;
};

/* One row slot: its widgets and whether it holds a row. Freed slots keep
 * their widgets, hidden, for reuse. */
struct Q_GUI_KVTABLE_ROW {
    int key_area, value_area, desc_area; /* text areas, capacities 256, 1024, 256 */
    int enabled_box;              /* "On" checkbox */
    int remove_button;            /* "x" */
    int up_button, down_button, dup_button; /* row tools */
    int used;
};

/* An editor of up to 128 key/value rows in columns, laid out from its
 * window's size. */
struct Q_GUI_KVTABLE {
    Q_GUI_CTX *ctx;
    int window;
    Q_GUI_KVTABLE_ROW rows[Q_GUI_KVTABLE_MAX]; /* slots in creation order */
    int slot_count;               /* slots made */
    int row_count;                /* slots in use */
    float row_h;                  /* row pitch before scaling */
    float margin;                 /* left and top margin before scaling */
    float header_gap;             /* header labels to the first row: 20 */
    float ref_w, ref_h;           /* the window's size at creation, 0 none */
    int key_label, value_label, desc_label, on_label;
    int add_button;               /* "+" below the rows */
    Q_GUI_KVROW_CB on_remove;     /* after a row was removed by its "x" */
    void *remove_data;
    int show_value, show_desc, show_enabled; /* 1 at creation */
    int row_tools;                /* "Move up", "Move down", "Duplicate" */
    char *key_placeholder, *value_placeholder; /* own copies, NULL none */
    float y_offset;               /* added to the top margin */
    float ratios[3];              /* shares of the text columns */
    int columns;                  /* text columns at the last layout */
    int split1, split2;           /* split panes between the text columns */
};

Q_GUI_TAB_PANEL *q_gui_tab_create(Q_GUI_CTX *ctx, int window_id, float x, float y, float button_w, float button_h,
                                  Q_GUI_TAB_CB on_change, void *user);
/* The new tab's index, or -1 (NULL label, 16 tabs already). */
int q_gui_tab_add(Q_GUI_TAB_PANEL *panel, const char *label);
void q_gui_tab_set_panel(Q_GUI_TAB_PANEL *panel, int tab, int window_id);
/* Presses the tab's button in, opens its window and closes the others'. */
void q_gui_tab_select(Q_GUI_TAB_PANEL *panel, int tab);
int q_gui_tab_get_active(Q_GUI_TAB_PANEL *panel);
/* Sizes <= 0 keep the old ones; the buttons are placed again. */
void q_gui_tab_set_geometry(Q_GUI_TAB_PANEL *panel, float x, float y, float button_w, float button_h);
void q_gui_tab_free(Q_GUI_TAB_PANEL **panel);

Q_GUI_KVTABLE *q_gui_kvtable_create(Q_GUI_CTX *ctx, int window_id, float row_h, float margin,
                                    Q_GUI_KVROW_CB on_remove, void *user);
/* Texts may be NULL. The row slot, or -1 when 128 slots are in use. */
int q_gui_kvtable_add_row(Q_GUI_KVTABLE *table, const char *key, const char *value, const char *desc,
                          int enabled);
void q_gui_kvtable_remove_row(Q_GUI_KVTABLE *table, int row);
void q_gui_kvtable_clear(Q_GUI_KVTABLE *table);
/* Trades contents with the used row above (direction < 0) or below (> 0):
 * that row's slot, or -1. */
int q_gui_kvtable_move_row(Q_GUI_KVTABLE *table, int row, int direction);
/* A copy right after the row: the slot holding it, or -1. */
int q_gui_kvtable_duplicate_row(Q_GUI_KVTABLE *table, int row);
void q_gui_kvtable_set_columns(Q_GUI_KVTABLE *table, int show_value, int show_desc, int show_enabled);
void q_gui_kvtable_set_row_tools(Q_GUI_KVTABLE *table, int on);
/* NULL or "" removes a placeholder. */
void q_gui_kvtable_set_placeholders(Q_GUI_KVTABLE *table, const char *key_placeholder,
                                    const char *value_placeholder);
void q_gui_kvtable_set_y_offset(Q_GUI_KVTABLE *table, float offset);
void q_gui_kvtable_relayout(Q_GUI_KVTABLE *table);
int q_gui_kvtable_count(Q_GUI_KVTABLE *table);
void q_gui_kvtable_free(Q_GUI_KVTABLE **table);

#endif
