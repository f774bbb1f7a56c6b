/* ui_export_int: the state the Export dialog (ui_export.cpp) shares with
 * the export runs (ui_export_run.cpp). UI thread only. */
#ifndef UI_EXPORT_INT_H
#define UI_EXPORT_INT_H

#include "export/export.h"

struct APP_STATE;

#define EXPORT_ROWS 15
#define EXPORT_REPORT_SIZE 256
#define EXPORT_STATUS_SIZE 512

struct EXPORT_DIALOG {
    int built;
    APP_STATE *app;
    int window;
    int row_labels[EXPORT_ROWS];
    int preset, name, save, del;
    int format, quality, enc1, enc2, bits, colours, resize, size, sharpen, amount;
    int folder, browse, ask, pattern, exists, all, marks, setup, leave;
    int status, export_button, stop, close;
    EXPORT_SETTINGS kept;
    int shown_format;   /* the format whose Encoding lists show; -1 none */
    int caption_count;  /* the count last in the caption; -1 none */
    char start_folder[EXPORT_FOLDER_SIZE];
    char status_text[EXPORT_STATUS_SIZE];
    /* the running export */
    int denoise_task;       /* waiting on the denoise question, 0 none */
    int last_task;          /* the last export task started, 0 or below none */
    int want_effect;        /* its failures for want of an effect */
    int cause_task;         /* the task whose failures the cause below is of, 0 none */
    char cause[160];        /* why its first photograph failed, in words */
    int causes_differ;      /* a later failure of that task had another cause */
    double last_refresh;    /* clock seconds of the last once-a-second refresh */
    char report[EXPORT_REPORT_SIZE];
    int editor_task;        /* on its way to the editor, 0 none */
    char editor_file[EXPORT_FOLDER_SIZE];
};

extern EXPORT_DIALOG ed;

/* The dialog's status line. */
void export_say(const char *text);
/* 1 when the browser is the source of an export (see ui_export.cpp). */
int export_browser_is_source(APP_STATE *app);
/* The photograph of the folder rule: the grid cursor's or the open one;
 * NULL when none. */
const char *export_source_photo(APP_STATE *app);

#endif
