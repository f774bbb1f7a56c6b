/* app_options: reading the command line (see app_options.h). */
#include "app_options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* The switches of the self-test flags, in flag order. */
static const char *const SELFTEST_NAMES[SELFTEST_FLAG_COUNT] = {
    "about",    "shortcuts", "tree",     "selection", "keys",    "buttons",    "routing", "paste",
    "menu",     "clipping",  "export",   "preview",   "zoomed",  "cropbar",    "tasks",   "panes",
    "workspace", "regions",  "copies",   "copyall",   "queue",   "export-run", "levels",  "straighten",
    "hsl",      "search",    "order",    "editor",    "proof",   "hdr",        "notify",  "stack",
    "backup",   "claims",    "dialogs",  "async",     "sliders", "plugins",    "cursors", "splash",
    "settings", "help",      "held",     "sheet",     "timelapse", "sheet-run"};

/* The help text after its two formatted lines. */
static const char *const USAGE_LINES[] = {
    "Options:\n",
    "  -h, --help              show this help and exit\n",
    "  -v, --version           show the version and exit\n",
    "      --accel=BACKEND     auto, cpu or opencl (default auto)\n",
    "      --no-opencl         never use OpenCL, whatever --accel asks\n",
    "      --threads=N         worker threads, 0 derives it from the CPU\n",
    "      --log-level=N       0 emergency to 7 debug (default 5, notice)\n",
    "      --selftest-shot=PNG render one frame into PNG and exit\n",
    "      --selftest-about    open the about window before that frame\n",
    "      --selftest-shortcuts open the shortcuts window before the frame\n",
    "      --selftest-tree      check the folder tree finds the folder\n",
    "      --selftest-selection check what an export would act on, with\n",
    "                           and without a selection, then exit\n",
    "      --selftest-keys      press every shortcut and report what the\n",
    "                           interface did with it, then exit\n",
    "      --selftest-buttons   check the button row under the photograph\n",
    "                           reflows with every folded column, then exit\n",
    "      --selftest-routing   check a press on a column divider or on a\n",
    "                           folded column's tab reaches it, then exit\n",
    "      --selftest-menu      open the right click menu over the loupe,\n",
    "                           with a submenu, before the frame\n",
    "      --selftest-paste     open the partial paste dialog before the\n",
    "                           frame, and check what it would paste\n",
    "      --selftest-clipping  open every window and report any text the\n",
    "                           layout does not leave room for, then exit\n",
    "      --selftest-export    open the export dialog before the frame\n",
    "      --selftest-preview   time a crop drag, and check a change of\n",
    "                           photograph refits or keeps the zoom\n",
    "      --selftest-zoomed    zoom to actual pixels before the frame\n",
    "      --selftest-cropbar   turn the crop tool on before the frame\n",
    "      --selftest-sheet     open the contact sheet options first\n",
    "      --selftest-timelapse select every frame shown and open the\n",
    "                           timelapse dialog on them first\n",
    "      --selftest-settings  open the settings window before the frame\n",
    "      --selftest-held      check a photograph reopened comes back from\n",
    "                           memory rather than being developed again\n",
    "      --selftest-help      open the help window and check every topic\n",
    "                           has something in it\n",
    "      --selftest-sliders   check a double click resets a slider and an\n",
    "                           arrow press moves it by its unit's step\n",
    "      --selftest-plugins   check the plugin list is sorted and the On/Off\n",
    "                           switch follows the photograph\n",
    "      --selftest-cursors   check the cursor over the photograph for the\n",
    "                           white pick, the level tool and the crop\n",
    "      --selftest-splash    switch the huekeeper on, pick a colour on\n",
    "                           the photograph and remove it, through the panel\n",
    "      --selftest-async     check a photograph shows something at once\n",
    "                           and the developed image afterwards\n",
    "      --selftest-dialogs   open every window and check each closes by\n",
    "                           Escape, by its cross and by its own button\n",
    "      --selftest-claims    press every control and report which part\n",
    "                           of the interface took each press\n",
    "      --selftest-panes     check the panes: a folder opens its first\n",
    "                           photograph, a press does not cover it, a\n",
    "                           detach and a re-attach put it back, and\n",
    "                           the grid scrolls\n",
    "      --selftest-workspace press the workspace keys, save and delete\n",
    "                           a workspace through its menu\n",
    "      --selftest-regions   make, adjust, invert, undo and remove an\n",
    "                           adjustment region through its panel\n",
    "      --selftest-copies    make, edit and remove a virtual copy through\n",
    "                           the grid and the loupe\n",
    "      --selftest-copyall   set every setting on a frame and check each\n",
    "                           copy and paste carries all of it\n",
    "      --selftest-queue     queue an export from the grid and check it\n",
    "                           holds the frame's edit as it was then\n",
    "      --selftest-export-run  export the cursor's frame through the\n",
    "                           dialog's button and wait for the file\n",
    "      --selftest-sheet-run  make a contact sheet of every frame shown\n",
    "                           and wait for the file\n",
    "      --selftest-levels    move the levels sliders and judge the preview\n",
    "      --selftest-straighten  straighten by the slider and the level tool, and\n",
    "                           pick a white\n",
    "      --selftest-hsl       selective colour over the frame and in a region\n",
    "      --selftest-search    search every folder for a frame in another one\n",
    "      --selftest-order     sort, group and size the grid through the strip\n",
    "                           under it, and by Ctrl and the wheel\n",
    "      --selftest-editor    export a frame for an editor and start it on it\n",
    "      --selftest-proof     soft proof the loupe through its key and back\n",
    "      --selftest-hdr       merge two frames to HDR and open the TIFF\n",
    "      --selftest-notify    a task's failure notice waits behind a question\n",
    "      --selftest-stack     analyse and stack two frames by lucky imaging\n",
    "      --selftest-backup    back up a folder twice, then archive it\n",
    "      --selftest-tasks     put some work in the task list and open\n",
    "                           its window before the frame\n",
    "      --theme=N            draw in palette N, 0 to 12, ignoring the\n",
    "                           setting; settings.md lists the numbers\n",
    "      --selftest-parity=DIR develop every photograph in DIR and print a\n",
    "                          fingerprint of each, for comparing platforms\n\n",
    "A RAW file argument opens it in the loupe, a folder is where the\n",
    "browser starts. Original files are never modified: every edit lives\n",
    "in a sidecar or in the catalog.\n",
};

void options_defaults(APP_OPTIONS *options)
{
    if (!options) return;
    // The wipe has to come before the two values below. It also empties path, which parse_one
    // reads to tell whether a file or folder was already given.
    memset(options, 0, sizeof *options);
    options->log_level = 5;
    options->theme = -1;
}

const char *options_selftest_name(int flag)
{
    // SELFTEST_NAMES is read here by flag and searched by parse_one for the flag to set, so its
    // order must follow APP_SELFTEST_FLAG: a name moved in only one of the two would switch on
    // another self-test.
    return flag >= 0 && flag < SELFTEST_FLAG_COUNT ? SELFTEST_NAMES[flag] : "";
}

const char *accel_choice_name(int value)
{
    // The numbers must agree with the names array in parse_one, whose index is what gets stored in
    // accel.
    return value == 1 ? "cpu" : value == 2 ? "opencl" : "auto";
}

void print_usage(const char *program)
{
    printf("%s %s - non-destructive RAW photo editor\n\n", VELT_PRODUCT, VELT_VERSION);
    printf("Usage: %s [options] [file or folder]\n\n", program ? program : VELT_PRODUCT);
    for (const char *line : USAGE_LINES) fputs(line, stdout);
    fflush(stdout);
}

int option_value(const char *arg, const char *name, const char **value)
{
    if (!arg || !name) return 0;
    size_t n = strlen(name);
    // A match of the first n characters proves that arg has at least n, so arg[n] is at worst its
    // NUL. For "--threads=8" n is 9, arg[9] is "=" and *value points at "8"; "--threadsafe=8" has
    // "a" there and gives 0.
    if (strncmp(arg, name, n) != 0 || arg[n] != '=') return 0;
    // An empty text after "=" is a match too, so refusing "" is left to the caller. Without a
    // match *value keeps what it had.
    if (value) *value = arg + n + 1;
    return 1;
}

int option_copy_text(char *field, const char *value, const char *what)
{
    size_t length = strlen(value);
    // length leaves out the NUL, so 4095 bytes just fit and 4096 are refused. A long value is
    // never cut short, since a shortened path could name something else; field then keeps its old
    // content.
    if (length + 1 > APP_OPTION_TEXT) {
        fprintf(stderr, "%s: value too long for %s (%zu bytes, max %zu)\n", VELT_PRODUCT, what, length,
                (size_t)(APP_OPTION_TEXT - 1));
        return -1;
    }
    memcpy(field, value, length + 1);
    return 0;
}

/* A whole decimal integer within lo..hi: a sign or a digit first, nothing
 * after the number, no overflow. */
static int read_count(const char *text, long lo, long hi, int *out)
{
    // strtol would skip leading spaces, so " 8" is stopped here, as is the empty text of
    // "--threads=". A lone "-" gets past this test, but strtol then leaves end at text and it is
    // refused below.
    if (!(*text == '-' || *text == '+' || (*text >= '0' && *text <= '9'))) return -1;
    char *end = NULL;
    // strtol reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would make a good number look bad.
    errno = 0;
    long v = strtol(text, &end, 10);
    // For "8x" end stops at the x and *end refuses it; "4097" for --threads is a whole number but
    // above hi. The cast after this loses nothing as long as callers pass limits that fit an int.
    // On refusal *out is not written.
    if (errno || end == text || *end || v < lo || v > hi) return -1;
    *out = (int)v;
    return 0;
}

/* --theme: like atoi ("abc" is 0, "7x" is 7), but held to the int range
 * instead of overflowing. */
static int read_theme(const char *text)
{
    // Beyond the range of long, strtol stops at the largest or smallest long, and the tests below
    // bring that into int: "99999999999" gives INT_MAX. Where long is no wider than int the tests
    // are never true.
    long v = strtol(text, NULL, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

/* One argument; OPTIONS_RUN to go on, else the parse's result. */
static int parse_one(const char *arg, const char *program, APP_OPTIONS *o)
{
    const char *value = NULL;
    // Only the first 10 characters, the length of "--selftest", are compared, and before the
    // argument is known to be good. The shot and parity forms therefore set selftest too, and so
    // does a misspelt switch that is refused further down.
    if (strncmp(arg, "--selftest", 10) == 0) o->selftest = 1;
    if (!strcmp(arg, "-h") || !strcmp(arg, "--help")) {
        print_usage(program);
        return OPTIONS_PRINTED;
    }
    if (!strcmp(arg, "-v") || !strcmp(arg, "--version")) {
        printf("%s %s\n", VELT_PRODUCT, VELT_VERSION);
        fflush(stdout);
        return OPTIONS_PRINTED;
    }
    if (!strcmp(arg, "--selftest-about")) {
        o->selftest_flags[SELFTEST_ABOUT] = 1;
        return OPTIONS_RUN;
    }
    if (!strcmp(arg, "--no-opencl")) {
        // Stored beside accel and not in place of it, so the order of --no-opencl and --accel on
        // the command line makes no difference to the record.
        o->no_opencl = 1;
        return OPTIONS_RUN;
    }
    if (option_value(arg, "--accel", &value)) {
        static const char *const names[] = {"auto", "cpu", "opencl"};
        // The index is the stored value, so "cpu" gives 1 and the order of names must stay.
        // accel_given is needed because accel is 0 both for "--accel=auto" and for a run without
        // the option.
        for (int i = 0; i < 3; i++) {
            if (!strcmp(value, names[i])) {
                o->accel = i;
                o->accel_given = 1;
                return OPTIONS_RUN;
            }
        }
        fprintf(stderr, "%s: unknown acceleration backend '%s', expected auto, cpu or opencl\n", VELT_PRODUCT,
                value);
        return OPTIONS_BAD;
    }
    if (option_value(arg, "--threads", &value)) {
        int n = 0;
        // A refused text never reaches o->threads. 0 is a valid count and also the default, so
        // only threads_given tells "--threads=0" from no option at all.
        if (read_count(value, 0, APP_THREADS_MAX, &n) != 0) {
            fprintf(stderr, "%s: --threads needs a count between 0 and 4096, got '%s'\n", VELT_PRODUCT, value);
            return OPTIONS_BAD;
        }
        o->threads = n;
        o->threads_given = 1;
        return OPTIONS_RUN;
    }
    if (option_value(arg, "--log-level", &value)) {
        int n = 0;
        if (read_count(value, 0, 7, &n) != 0) {
            fprintf(stderr, "%s: --log-level needs a level between %d and %d, got '%s'\n", VELT_PRODUCT, 0, 7,
                    value);
            return OPTIONS_BAD;
        }
        o->log_level = n;
        return OPTIONS_RUN;
    }
    if (!strncmp(arg, "--selftest-", 11)) {
        for (int i = 0; i < SELFTEST_FLAG_COUNT; i++) {
            // The whole rest after "--selftest-" is compared, so "export" and "export-run" cannot
            // be mixed up. SELFTEST_ABOUT is passed over because it has its own branch above.
            // Finding no name is not yet an error: the shot and parity forms go on to their
            // branches below, and other texts end as an unknown option.
            if (i != SELFTEST_ABOUT && !strcmp(arg + 11, SELFTEST_NAMES[i])) {
                o->selftest_flags[i] = 1;
                return OPTIONS_RUN;
            }
        }
    }
    if (option_value(arg, "--theme", &value)) {
        // read_theme would turn "" into 0, which is a palette number, so the empty text is refused
        // first. "--theme" without "=" does not come here: option_value gives 0 for it and it ends
        // as an unknown option.
        if (!*value) {
            fprintf(stderr, "%s: --theme needs a number\n", VELT_PRODUCT);
            return OPTIONS_BAD;
        }
        o->theme = read_theme(value);
        return OPTIONS_RUN;
    }
    /* the two options with a value, given without one */
    if (!strcmp(arg, "--selftest-parity")) value = "";
    // The bare switch gets the same refusal as "--selftest-parity=" because value was just set to
    // "" for it; otherwise value would still be NULL when *value is read.
    if (!strcmp(arg, "--selftest-parity") || option_value(arg, "--selftest-parity", &value)) {
        if (!*value) {
            fprintf(stderr, "%s: --selftest-parity needs a folder\n", VELT_PRODUCT);
            return OPTIONS_BAD;
        }
        return option_copy_text(o->parity_dir, value, "--selftest-parity") == 0 ? OPTIONS_RUN : OPTIONS_BAD;
    }
    if (!strcmp(arg, "--selftest-shot")) value = "";
    if (!strcmp(arg, "--selftest-shot") || option_value(arg, "--selftest-shot", &value)) {
        if (!*value) {
            fprintf(stderr, "%s: --selftest-shot needs a file name\n", VELT_PRODUCT);
            return OPTIONS_BAD;
        }
        return option_copy_text(o->shot_png, value, "--selftest-shot") == 0 ? OPTIONS_RUN : OPTIONS_BAD;
    }
    // A lone "-" has no second character and goes on as a file or folder name, while "--" is
    // refused as unknown. A name that begins with a dash has to be given with a folder, such as
    // "./-a.raw".
    if (arg[0] == '-' && arg[1]) {
        fprintf(stderr, "%s: unknown option '%s', try --help\n", VELT_PRODUCT, arg);
        return OPTIONS_BAD;
    }
    // path[0] doubles as the mark that a name was given. An empty argument leaves it 0, so ""
    // followed by "photos" is accepted and "photos" is kept.
    if (o->path[0]) {
        fprintf(stderr, "%s: only one file or folder can be given, got '%s' after '%s'\n", VELT_PRODUCT, arg,
                o->path);
        return OPTIONS_BAD;
    }
    return option_copy_text(o->path, arg, "the file or folder") == 0 ? OPTIONS_RUN : OPTIONS_BAD;
}

int options_parse(int argc, char **argv, APP_OPTIONS *options)
{
    if (!options) return OPTIONS_BAD;
    options_defaults(options);
    // The defaults are already in place here, so the OPTIONS_RUN of an empty command line comes
    // with a filled record.
    if (!argv || argc <= 0) return OPTIONS_RUN;
    for (int i = 1; i < argc; i++) {
        if (!argv[i]) continue;
        int rc = parse_one(argv[i], argv[0], options);
        // Order decides between help and an error: "--help --bogus" gives OPTIONS_PRINTED,
        // "--bogus --help" gives OPTIONS_BAD. What earlier arguments set stays in options. A
        // repeated option overwrites itself, so "--threads=4 --threads=8" leaves 8.
        if (rc != OPTIONS_RUN) return rc;
    }
    return OPTIONS_RUN;
}
