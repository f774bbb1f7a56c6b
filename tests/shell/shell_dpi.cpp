/*
 * Swaps the X root window's resource string for one naming the wanted dpi, has the application
 * read its scale, then restores what was there. A failed scale still goes through the restore, so
 * the error is returned last.
 */
#include "shell_dpi.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/app_start.h"
#include "test_support.h"

#include <X11/Xatom.h> /* last: Xlib's macros must not meet the headers above */
#include <X11/Xlib.h>

std::string shell_take_dpi_scale(APP_STATE *app, const char *dpi, std::string *logged)
{
    unsetenv("GDK_SCALE"); /* it would come before the resource */
    Display *x = XOpenDisplay(getenv("DISPLAY"));
    if (!x) return "no second connection to the X server";
    const Window root = DefaultRootWindow(x);
    // Xlib read this string when the connection opened, so it still holds the value from before
    // the change below.
    char *kept = XResourceManagerString(x) ? strdup(XResourceManagerString(x)) : nullptr;
    const std::string resources = std::string("Xft.dpi:\t") + dpi + "\n";
    XChangeProperty(x, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(resources.c_str()), (int)resources.size());
    // Xlib buffers requests; the round trip makes the server hold the new dpi before
    // apply_ui_scale runs.
    XSync(x, False);
    std::string error;
    {
        std::optional<LogCapture> log;
        if (logged) log.emplace();
        if (apply_ui_scale(app, nullptr) != 0) error = "the UI scale was not applied";
        if (logged) *logged = log->text();
    }
    if (kept)
        XChangeProperty(x, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(kept), (int)strlen(kept));
    else
        XDeleteProperty(x, root, XA_RESOURCE_MANAGER);
    XSync(x, False);
    XCloseDisplay(x);
    free(kept);
    return error;
}

std::string shell_take_144(APP_STATE *app, ALLEGRO_FONT **font)
{
    const std::string error = shell_take_dpi_scale(app, "144");
    if (!error.empty()) return error;
    *font = app->font; /* the scale's font took the fixture's place */
    // 144 / 96 = 1.5, which a float holds exactly, so == is enough.
    return app->ui_scale == 1.5f ? "" : "Xft.dpi 144 did not give a scale of 1.5";
}
