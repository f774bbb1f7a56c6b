/* ui_text: file names as the interface shows them (see ui_text.h). */
#include "ui/ui_text.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/platform.h"
#include "q_gui.h"

// Makes names ready to show, in the caller's buffer, which each function also returns.
// ui_text_file_name drops the folders and passes the rest to ui_text_name, which converts it and
// shortens it in the middle; ui_text_camera joins make and model.
const char *ui_text_name(const char *name, size_t room, char *out, size_t size)
{
    if (!out || size == 0) return out;
    out[0] = '\0';
    if (!name) return out;
    // room counts bytes without the NUL.
    if (room > size - 1) room = size - 1;
    char shown[4096];
    platform_display_name(name, shown, sizeof shown);
    if (room < 3) return out; /* not even "..." */
    q_gui_text_cut(shown, Q_GUI_FIT_MIDDLE, out, room + 1);
    return out;
}

const char *ui_text_file_name(const char *path, size_t room, char *out, size_t size)
{
    /* only '/' separates: a backslash is a letter of a name here */
    const char *slash = path ? strrchr(path, '/') : NULL;
    return ui_text_name(slash ? slash + 1 : path, room, out, size);
}

const char *ui_text_camera(const char *make, const char *model, char *out, size_t size)
{
    if (!out || size == 0) return out;
    make = make ? make + strspn(make, " ") : "";
    model = model ? model + strspn(model, " ") : "";
    const size_t word = strcspn(make, " ");
    // Make "Abc Corp" with model "Abc 100" gives just "Abc 100"; model "Abcd 1" goes on after the
    // word, so both are shown.
    const int repeated = word > 0 && strncasecmp(model, make, word) == 0 && (model[word] == ' ' || !model[word]);
    if (repeated || !make[0])
        snprintf(out, size, "%s", model);
    else if (!model[0])
        snprintf(out, size, "%s", make);
    else
        snprintf(out, size, "%s %s", make, model);
    return out;
}
