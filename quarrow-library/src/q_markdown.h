/* q_markdown: the library's small Markdown dialect: an inline parser
 * (q_markdown_inline.cpp), a line-based block parser with the document's
 * plain text (q_markdown.cpp), and layout and drawing with Allegro's font and
 * primitives add-ons (q_markdown_layout.cpp).
 *
 * Nothing is an error: text that matches no construct is a paragraph. A
 * document is parsed anew for every request; nothing is cached. Parsing
 * allocates, keeps no state and may run on any thread; layout and drawing
 * run on the thread that owns the Allegro display. Link and image targets
 * pass a safety rule: web addresses always, other targets only with the
 * relative-links option and never with a scheme such as "javascript:". */
#ifndef Q_MARKDOWN_H
#define Q_MARKDOWN_H

#include <cstddef>
#include <cstdint>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

// ---- parse options ----

#define Q_MARKDOWN_OPT_HEADINGS 1        /* 1 to 6 '#' and a space */
#define Q_MARKDOWN_OPT_TABLES 2          /* pipe tables */
#define Q_MARKDOWN_OPT_AUTOLINKS 4       /* bare and <bracketed> web addresses */
#define Q_MARKDOWN_OPT_STRIKETHROUGH 8   /* ~~struck~~ */
#define Q_MARKDOWN_OPT_ESCAPES 16        /* backslash escapes */
#define Q_MARKDOWN_OPT_NESTING 32        /* indentation depth, start numbers */
#define Q_MARKDOWN_OPT_RULES 64          /* thematic breaks */
#define Q_MARKDOWN_OPT_IMAGES 128        /* ![alt](target) */
#define Q_MARKDOWN_OPT_RELATIVE_LINKS 256 /* safe non-web link targets */

// ---- inline spans ----

#define Q_MARKDOWN_SPAN_STRONG 1
#define Q_MARKDOWN_SPAN_EMPHASIS 2
#define Q_MARKDOWN_SPAN_CODE 4
#define Q_MARKDOWN_SPAN_LINK 8
#define Q_MARKDOWN_SPAN_STRIKE 16
#define Q_MARKDOWN_SPAN_IMAGE 32

#define Q_MARKDOWN_MAX_SPANS 2048 /* spans per span list */
#define Q_MARKDOWN_MAX_DEPTH 16   /* inline nesting of emphasis and strikethrough */

struct Q_MARKDOWN_SPAN {
    char *text;     /* shown text (link text, image alternative text, code); owned */
    char *url;      /* link or image address, or NULL; owned */
    uint32_t flags; /* Q_MARKDOWN_SPAN_* */
};

struct Q_MARKDOWN_SPANS {
    Q_MARKDOWN_SPAN *spans; /* in text order; owned */
    size_t count;           /* 0..2048 */
};

/* Appends the spans of text[0..length) to list; every span carries flags
 * OR-ed with its own construct's flag. The block parser passes 0, 0. */
void q_markdown_parse_inline(Q_MARKDOWN_SPANS *list, const char *text, size_t length, int flags,
                             int depth, int options);
/* 1 when text begins with "http://" or "https://" (any letter case). */
int q_markdown_url_is_web(const char *text, size_t length);
/* 1 when a non-web link target is acceptable (no scheme, no "//" start, no
 * control byte or backslash; "mailto:" passes). */
int q_markdown_url_is_safe(const char *text, size_t length);

// ---- blocks ----

#define Q_MARKDOWN_BLOCK_PARAGRAPH 0
#define Q_MARKDOWN_BLOCK_QUOTE 1
#define Q_MARKDOWN_BLOCK_CODE 2
#define Q_MARKDOWN_BLOCK_BULLETS 3
#define Q_MARKDOWN_BLOCK_ORDERED 4
#define Q_MARKDOWN_BLOCK_HEADING 5
#define Q_MARKDOWN_BLOCK_TABLE 6
#define Q_MARKDOWN_BLOCK_RULE 7

#define Q_MARKDOWN_MAX_BLOCKS 1024 /* blocks per document */
#define Q_MARKDOWN_MAX_ITEMS 1024  /* list items or table cells per block */
#define Q_MARKDOWN_MAX_COLUMNS 32  /* table columns */

struct Q_MARKDOWN_BLOCK {
    uint32_t type;           /* Q_MARKDOWN_BLOCK_* */
    Q_MARKDOWN_SPANS spans;  /* paragraphs, quotes, headings */
    char *code;              /* code block text, "" when empty; owned */
    Q_MARKDOWN_SPANS *items; /* list items, or table cells row by row (header first) */
    size_t item_count;       /* 0..1024 */
    int32_t level;           /* heading level 1..6 */
    size_t columns;          /* table columns 1..32 */
    uint8_t *align;          /* columns bytes: 0 left, 1 centre, 2 right; owned */
    int32_t depth;           /* nesting depth 0..16 (0 without the nesting option) */
    int32_t start;           /* ordered list start number; 0 = not recorded (shown as 1) */
};

struct Q_MARKDOWN_DOC {
    Q_MARKDOWN_BLOCK *blocks; /* text order, NULL when none */
    size_t count;             /* 0..1024 */
};

/* Parses text[0..length) (NULL: empty document) into doc, which is first set
 * empty. Free with q_markdown_free. */
void q_markdown_parse(const char *text, size_t length, int options, Q_MARKDOWN_DOC *doc);
void q_markdown_parse_basic(const char *text, size_t length, Q_MARKDOWN_DOC *doc);
void q_markdown_free(Q_MARKDOWN_DOC *doc);
/* A new NUL-terminated buffer (free it) with the document's plain text, its
 * length in *out_length; NULL (length 0) when memory runs out. */
char *q_markdown_plain_text(const char *text, size_t length, int options, size_t *out_length);
/* The plain-text prefix of a list item ("  " per depth, then "- " or "N. ")
 * into buffer; its length, 0 with an empty buffer for a non-list. */
int q_markdown_list_prefix(const Q_MARKDOWN_BLOCK *block, unsigned item, char *buffer, size_t size);
/* Line feeds (1 or 2) before block index in the plain text; 0 for index 0. */
int q_markdown_block_separator(const Q_MARKDOWN_DOC *doc, size_t index);
/* 1 when showing the text as Markdown differs from showing it plain. */
int q_markdown_has_markup(const char *text, size_t length, int options);
int q_markdown_has_markup_basic(const char *text, size_t length);

// ---- layout and drawing ----

struct Q_MARKDOWN_FONTS {
    ALLEGRO_FONT *regular;     /* body text; required */
    ALLEGRO_FONT *bold;        /* strong, table headers; else regular */
    ALLEGRO_FONT *italic;      /* emphasis, image placeholders; else regular */
    ALLEGRO_FONT *bold_italic; /* else bold, italic, regular */
    ALLEGRO_FONT *mono;        /* code; else regular (heading font in headings) */
    ALLEGRO_FONT *heading1;    /* else bold, regular */
    ALLEGRO_FONT *heading2;
    ALLEGRO_FONT *heading3; /* levels 3 to 6 */
};

struct Q_MARKDOWN_STYLE {
    ALLEGRO_COLOR text_colour;     /* role 0: body, markers, cells */
    ALLEGRO_COLOR heading_colour;  /* role 3 */
    ALLEGRO_COLOR link_colour;     /* role 1 */
    ALLEGRO_COLOR code_colour;     /* role 2 */
    ALLEGRO_COLOR code_background; /* box behind code blocks */
    ALLEGRO_COLOR quote_colour;    /* role 4: quotes, quote bar, image placeholders */
    ALLEGRO_COLOR rule_colour;     /* rules, heading and table-header underlines */
    float block_gap;               /* pixels after every block but the last */
    float indent;                  /* pixels per depth level and inner indent */
    float code_pad;                /* pixels inside code boxes and beside cell text */
    float min_column;              /* pixels, narrowest shrunk table column */
    int options;                   /* Q_MARKDOWN_OPT_* */
    int hard_breaks;               /* 1: line feeds break lines; 0: they are spaces */
};

/* Fills style from the text and background colours and a size in pixels
 * (16 below 1). */
void q_markdown_set_colours(Q_MARKDOWN_STYLE *style, const ALLEGRO_COLOR *text,
                            const ALLEGRO_COLOR *background, float size);
/* Height of text laid out in width pixels. */
float q_markdown_measure(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, float width,
                         const char *text);
/* Draws text at (x, y) in width; returns its height. */
float q_markdown_draw(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, float x,
                      float y, float width, const char *text);
/* Drops the page drawing keeps parsed and measured (drawing lays out again
 * a page whose text, width, style or fonts changed; call it when a font
 * is freed, whose address a new font could take). */
void q_markdown_forget_layout(void);
/* Draws with the plain-text offsets [min(a,b), max(a,b)) highlighted. */
float q_markdown_draw_selection(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style,
                                float x, float y, float width, const char *text, size_t sel_a,
                                size_t sel_b, const ALLEGRO_COLOR *sel_colour);
/* 1 with the address of the link under (px, py) copied into buffer (cut to
 * size), else 0 with the buffer emptied. */
int q_markdown_link_at(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, float x,
                       float y, float width, const char *text, float px, float py, char *buffer,
                       size_t size);
/* The plain-text offset nearest to (px, py). */
size_t q_markdown_offset_at(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, float x,
                            float y, float width, const char *text, float px, float py);
/* Width of the text laid out on one line. */
float q_markdown_line_width(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style,
                            const char *text);
/* Draws the text on one line, cut with an ellipsis beyond max_width (0 or
 * less: no limit); returns the width drawn. */
float q_markdown_draw_line(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, float x,
                           float y, float max_width, const char *text);

#endif
