/* libs: the rows of the library list (see libs.h), each asked of the
 * library itself at the time of the call. */
#include "libs.h"

#include <cstdio>
#include <cstring>

#include <allegro5/allegro.h>
#include <cjson/cJSON.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <sqlite3.h>
#include <zlib.h>

#include "accel/accel.h"
#include "lens/lens.h"
#include "model/model.h"
#include "raw/raw.h"

// Builds a table of library rows and hands it out either as an array or as one block of text.
// fill_row does the asking: the index picks the name pair and the switch case that finds the
// version, state and note. libs_list runs it over as many rows as fit, libs_list_guarded checks
// the arguments first, and libs_text fills a full array of its own and prints it line by line.
static void fill_row(LIB_INFO *row, int index, const char *converter)
{
    // The place in this table is the index in the switch below, so both must change together. A
    // new library needs an entry here, a case of its own and a larger LIBS_COUNT.
    static const char *const NAMES[LIBS_COUNT][2] = {
        {"LibRaw", "decoding RAW files"},
        {"lensfun", "lens corrections by name"},
        {"Little CMS", "colour profiles, soft proofing"},
        {"ONNX Runtime", "the models"},
        {"OpenCL", "acceleration"},
        {"libjpeg", "JPEG export"},
        {"libpng", "PNG export"},
        {"zlib", "TIFF compression, model archives"},
        {"libxml2", "XMP sidecars"},
        {"SQLite", "the catalog"},
        {"cJSON", "settings, sidecars, presets"},
        {"Allegro", "windows, drawing, images"},
        {"curl", "downloads: models, camera profiles"},
        {"DNG converter", "RAW files LibRaw refuses"},
    };
    row->name = NAMES[index][0];
    row->purpose = NAMES[index][1];
    // The rows may arrive uninitialised, as from libs_text, so all fields get a value here and the
    // cases set just what differs.
    row->version[0] = '\0';
    row->note[0] = '\0';
    row->state = LIBS_BUILT_IN;
    switch (index) {
    case 0: snprintf(row->version, sizeof row->version, "%.60s", raw_decoder_version()); break;
    case 1:
        if (lens_db_available())
            snprintf(row->version, sizeof row->version, "%.60s", lens_db_name());
        else
            row->state = LIBS_NOT_BUILT;
        break;
    case 2: {
        // The number holds the version in thousands: 2160 gives 2160 / 1000 = 2 and 160 / 10 = 16,
        // shown as "2.16". The last digit is dropped.
        const int n = cmsGetEncodedCMMversion();
        snprintf(row->version, sizeof row->version, "%d.%d", n / 1000, (n % 1000) / 10);
        break;
    }
    case 3: {
        const char *version = model_runtime_version();
        snprintf(row->version, sizeof row->version, "%.60s", version ? version : "");
        // The state follows from the copied text, so a NULL and an empty version both end as not
        // found.
        row->state = row->version[0] ? LIBS_LOADED : LIBS_NOT_FOUND;
        snprintf(row->note, sizeof row->note, "%.150s", model_runtime_state());
        break;
    }
    case 4: {
        char device[128];
        char why[200];
        // A reason for being off is asked for first; the device is looked for when there is none.
        if (accel_opencl_off_reason(why, sizeof why)) {
            row->state = LIBS_OFF;
            // The longer form below still fits the note: 12 letters, up to 110 of the reason, 10
            // more and up to 60 of the name make 192 of 224 bytes.
            if (accel_opencl_refused() && strstr(why, "--no-opencl"))
                snprintf(row->note, sizeof row->note, "Not loaded, as --no-opencl asks; in use: %.60s",
                         accel_backend_name());
            else
                snprintf(row->note, sizeof row->note, "Not loaded: %.110s; in use: %.60s", why, accel_backend_name());
        } else if (accel_opencl_device_name(device, sizeof device)) {
            row->state = LIBS_LOADED;
            snprintf(row->note, sizeof row->note, "Device: %.80s; in use: %.60s", device, accel_backend_name());
        } else {
            row->state = LIBS_NOT_FOUND;
            snprintf(row->note, sizeof row->note, "No device; in use: %.60s", accel_backend_name());
        }
        break;
    }
    case 5: {
        /* the version of the libjpeg this program was built with */
        const int v = LIBJPEG_TURBO_VERSION_NUMBER;
        // Three decimal digits each for the last two parts: 2001005 gives 2, 1 and 5.
        snprintf(row->version, sizeof row->version, "turbo %d.%d.%d, API %d", v / 1000000, v / 1000 % 1000, v % 1000,
                 JPEG_LIB_VERSION);
        break;
    }
    case 6: snprintf(row->version, sizeof row->version, "%.60s", png_get_libpng_ver(NULL)); break;
    case 7: snprintf(row->version, sizeof row->version, "%.60s", zlibVersion()); break;
    case 8: row->state = LIBS_NOT_BUILT; break;
    case 9: snprintf(row->version, sizeof row->version, "%.60s", sqlite3_libversion()); break;
    case 10: snprintf(row->version, sizeof row->version, "%.60s", cJSON_Version()); break;
    case 11: {
        const uint32_t v = al_get_allegro_version();
        // One byte for each part from the top: 0x05020901 reads as 5.2.9, and the lowest byte is
        // left out.
        snprintf(row->version, sizeof row->version, "%u.%u.%u", v >> 24, (v >> 16) & 255u, (v >> 8) & 255u);
        break;
    }
    case 12:
        row->state = LIBS_PROGRAM;
        snprintf(row->note, sizeof row->note, "Run as curl when something is fetched");
        break;
    // Index 13, the converter, is the one row of the table without a case of its own.
    default:
        row->state = LIBS_PROGRAM;
        snprintf(row->note, sizeof row->note, "Run as %.140s when needed",
                 converter && converter[0] ? converter : "dnglab");
        break;
    }
}

int libs_list(LIB_INFO *rows, int capacity, const char *converter)
{
    // A capacity of 20 gives 14 rows and one of 5 the first 5. A negative one skips the loop and
    // is returned as 0.
    int n = capacity < LIBS_COUNT ? capacity : LIBS_COUNT;
    for (int i = 0; i < n; i++) fill_row(&rows[i], i, converter);
    return n < 0 ? 0 : n;
}

int libs_list_guarded(LIB_INFO *rows, int capacity, const char *converter)
{
    if (!rows || capacity < 1) return 0;
    return libs_list(rows, capacity, converter);
}

const char *libs_state_name(int state)
{
    static const char *const NAMES[] = {"built in", "loaded", "not found", "not in this build", "a program",
                                        "turned off"};
    // The bound 6 is the number of names above, which stand in the order of the LIBS_ values; a
    // new state must extend both.
    return state >= 0 && state < 6 ? NAMES[state] : "unknown";
}

char *libs_text(char *buffer, size_t size, const char *converter)
{
    if (!buffer || size == 0) return buffer;
    buffer[0] = '\0';
    LIB_INFO rows[LIBS_COUNT];
    libs_list(rows, LIBS_COUNT, converter);
    size_t used = 0;
    for (const LIB_INFO &row : rows) {
        const size_t room = size - used;
        int n = row.version[0] ? snprintf(buffer + used, room, "%s %s (%s)\n", row.name, row.version,
                                          libs_state_name(row.state))
                               : snprintf(buffer + used, room, "%s (%s)\n", row.name, libs_state_name(row.state));
        if (n < 0) return buffer;
        // snprintf returns the length it wanted without the terminator, so n equal to room already
        // means a lost character.
        if ((size_t)n >= room) return buffer; /* the cut line stays, bounded by the buffer */
        used += (size_t)n;
    }
    // Reached when all lines fitted; the terminator replaces the last line feed.
    if (used > 0) buffer[used - 1] = '\0';
    return buffer;
}
