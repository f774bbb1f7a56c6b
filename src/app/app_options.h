/* app_options: the command line of one run, `[options] [file or folder]`,
 * read into an APP_OPTIONS record before anything else starts.
 *
 * options_parse prints the help and version texts on the standard output
 * and every refusal on the standard error stream, each message beginning
 * with the program's name; nothing is logged (the logger is not set up
 * yet). Options only apply to one run: --accel and --threads win over the
 * settings of the same name, --theme over the colour-scheme setting.
 * UI thread, before Allegro starts; no state of its own. */
#ifndef APP_OPTIONS_H
#define APP_OPTIONS_H

#include <cstddef>
#include <cstdint>

#define VELT_PRODUCT "Veltrano"
#define VELT_VERSION "0.23.9"

#define APP_OPTION_TEXT 4096  /* bytes of a text option, NUL included */
#define APP_THREADS_MAX 4096  /* largest --threads */

/* One flag per self-test switch, in this order (the index into
 * selftest_flags). */
enum APP_SELFTEST_FLAG {
    SELFTEST_ABOUT,
    SELFTEST_SHORTCUTS,
    SELFTEST_TREE,
    SELFTEST_SELECTION,
    SELFTEST_KEYS,
    SELFTEST_BUTTONS,
    SELFTEST_ROUTING,
    SELFTEST_PASTE,
    SELFTEST_MENU,
    SELFTEST_CLIPPING,
    SELFTEST_EXPORT,
    SELFTEST_PREVIEW,
    SELFTEST_ZOOMED,
    SELFTEST_CROPBAR,
    SELFTEST_TASKS,
    SELFTEST_PANES,
    SELFTEST_WORKSPACE,
    SELFTEST_REGIONS,
    SELFTEST_COPIES,
    SELFTEST_COPYALL,
    SELFTEST_QUEUE,
    SELFTEST_EXPORT_RUN,
    SELFTEST_LEVELS,
    SELFTEST_STRAIGHTEN,
    SELFTEST_HSL,
    SELFTEST_SEARCH,
    SELFTEST_ORDER,
    SELFTEST_EDITOR,
    SELFTEST_PROOF,
    SELFTEST_HDR,
    SELFTEST_NOTIFY,
    SELFTEST_STACK,
    SELFTEST_BACKUP,
    SELFTEST_CLAIMS,
    SELFTEST_DIALOGS,
    SELFTEST_ASYNC,
    SELFTEST_SLIDERS,
    SELFTEST_PLUGINS,
    SELFTEST_CURSORS,
    SELFTEST_SPLASH,
    SELFTEST_SETTINGS,
    SELFTEST_HELP,
    SELFTEST_HELD,
    SELFTEST_SHEET,
    SELFTEST_TIMELAPSE,
    SELFTEST_SHEET_RUN,
    SELFTEST_FLAG_COUNT
};

/* The parsed command line; options_defaults gives the values of a run
 * without options. Copied whole into the application state. */
struct APP_OPTIONS {
    int32_t accel;                         /* 0 auto, 1 processor ("cpu"), 2 OpenCL ("opencl") */
    int32_t no_opencl;                     /* --no-opencl given */
    int32_t threads;                       /* --threads, 0..4096; 0 derives it from the processors */
    int32_t accel_given;                   /* --accel given */
    int32_t threads_given;                 /* --threads given */
    int32_t log_level;                     /* 0 emergency .. 7 debug; 5 by default */
    int32_t selftest;                      /* 1 when any argument begins with "--selftest" */
    char shot_png[APP_OPTION_TEXT];        /* --selftest-shot file, "" none */
    char parity_dir[APP_OPTION_TEXT];      /* --selftest-parity folder, "" none */
    int32_t selftest_flags[SELFTEST_FLAG_COUNT]; /* 1 for each self-test switch given */
    int32_t theme;                         /* --theme, -1 none; 0..12 name a scheme */
    char path[APP_OPTION_TEXT];            /* the file or folder, "" none */
};

/* Results of options_parse. */
#define OPTIONS_RUN 0      /* go on with the start-up */
#define OPTIONS_PRINTED 1  /* help or version was printed: exit with 0 */
#define OPTIONS_BAD 2      /* a bad argument was reported: exit with 1 */

/* All zero, log_level 5, theme -1. NULL does nothing. */
void options_defaults(APP_OPTIONS *options);
/* Fills options from argv[1..argc-1], left to right; the first bad argument
 * ends the parse. A NULL record gives OPTIONS_BAD; a NULL vector or a count
 * of 0 or less gives OPTIONS_RUN with the defaults. */
int options_parse(int argc, char **argv, APP_OPTIONS *options);
/* The help text on the standard output; program NULL prints "Veltrano". */
void print_usage(const char *program);
/* 1 with *value pointing after the "=" when arg is exactly name followed
 * by "=" and anything; else 0. */
int option_value(const char *arg, const char *name, const char **value);
/* 0 when value with its NUL fits APP_OPTION_TEXT bytes and was copied into
 * field; else prints "value too long" naming what, and -1. */
int option_copy_text(char *field, const char *value, const char *what);
/* "cpu" for 1, "opencl" for 2, "auto" otherwise. */
const char *accel_choice_name(int value);
/* The switch of a self-test flag without its "--selftest-" ("about",
 * "export-run"), "" outside the table. */
const char *options_selftest_name(int flag);

#endif
