/* shortcut_file: shortcuts.json. This build keeps the bindings for the run
 * only: nothing is read, the record keeps its defaults and the result says
 * that no shortcuts were saved. UI thread. */
#include "shortcut.h"

int shortcut_load(SHORTCUTS *shortcuts)
{
    return shortcuts ? SHORTCUT_NOT_SAVED : SHORTCUT_IO;
}
