/* velt_export_one: exports one photograph the way the export job does
 * (export_one with the default export settings: JPEG at quality 90, full
 * size, the photograph's sidecar edit or the default edit), for timing the
 * whole road as a process beside other programs.
 *
 * Usage: velt_export_one [--threads N] PHOTOGRAPH OUTPUT_FOLDER
 *   --threads N  lets the develop's parallel loops use N threads in all
 *                (the default: every logical processor).
 * Writes OUTPUT_FOLDER/<name>.jpg, replacing it; exits with the export's
 * result code (0 on success). */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro.h>

#include "app/velt_paths.h"
#include "export/export.h"
#include "q_parallel.h"

int main(int argc, char **argv)
{
    int threads = 0, arg = 1;
    if (arg + 1 < argc && strcmp(argv[arg], "--threads") == 0) {
        threads = atoi(argv[arg + 1]);
        arg += 2;
    }
    if (argc - arg != 2) {
        fprintf(stderr, "usage: %s [--threads N] PHOTOGRAPH OUTPUT_FOLDER\n", argv[0]);
        return 1;
    }
    al_set_app_name(VELT_APP_NAME);
    if (!al_init()) {
        fprintf(stderr, "%s: Allegro could not start\n", argv[0]);
        return 1;
    }
    if (threads > 0) _q_parallel_set_processors(threads);
    EXPORT_SETTINGS settings;
    export_settings_defaults(&settings);
    snprintf(settings.folder, sizeof settings.folder, "%s", argv[arg + 1]);
    settings.overwrite = 1;
    char written[1024] = "";
    int rc = export_one(argv[arg], NULL, &settings, 1, 1, -1, 0, NULL, written, sizeof written);
    if (rc != EXPORT_OK) {
        fprintf(stderr, "%s: %s: %s\n", argv[0], argv[arg], export_strerror(rc));
        return rc;
    }
    return 0;
}
