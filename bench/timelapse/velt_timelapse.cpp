/* velt_timelapse: makes a timelapse video of the PNG, JPEG or TIFF files of a
 * folder the way the timelapse job does (timelapse_run), one video frame per
 * photograph: the files play in name order, one second apart, as one series
 * whose frames last one frame of the video. For timing the whole road as a
 * process beside plain ffmpeg.
 *
 * Usage: velt_timelapse [--draft] [--size WxH] [--fps N] FOLDER OUTPUT.mp4
 *   --draft     frames from the files' previews, nothing developed
 *   --size      the video's size (default 1920x1080)
 *   --fps       frames per second (default 30)
 * Encodes with libx264 at quality 70 (CRF 19, preset medium); exits with
 * the run's result code (0 on success). */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "app/velt_paths.h"
#include "timelapse/timelapse.h"

static bool picture_name(const std::string &n)
{
    size_t dot = n.rfind('.');
    if (dot == std::string::npos || n[0] == '.') return false;
    std::string ext = n.substr(dot + 1);
    for (char &c : ext) c = (char)tolower((unsigned char)c);
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff";
}

int main(int argc, char **argv)
{
    TIMELAPSE_RUN run = {};
    timelapse_settings_defaults(&run.settings);
    int arg = 1;
    while (arg < argc && argv[arg][0] == '-' && argv[arg][1] == '-') {
        if (!strcmp(argv[arg], "--draft")) {
            run.settings.draft = 1;
            arg++;
        } else if (!strcmp(argv[arg], "--size") && arg + 1 < argc &&
                   sscanf(argv[arg + 1], "%dx%d", &run.settings.width, &run.settings.height) == 2) {
            arg += 2;
        } else if (!strcmp(argv[arg], "--fps") && arg + 1 < argc) {
            run.settings.fps = atoi(argv[arg + 1]);
            arg += 2;
        } else {
            break;
        }
    }
    if (argc - arg != 2) {
        fprintf(stderr, "usage: %s [--draft] [--size WxH] [--fps N] FOLDER OUTPUT.mp4\n", argv[0]);
        return 1;
    }
    al_set_app_name(VELT_APP_NAME);
    if (!al_init() || !al_init_image_addon()) {
        fprintf(stderr, "%s: Allegro could not start\n", argv[0]);
        return 1;
    }
    std::vector<std::string> names;
    DIR *dir = opendir(argv[arg]);
    if (!dir) {
        fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[arg]);
        return 1;
    }
    for (struct dirent *e = readdir(dir); e; e = readdir(dir))
        if (picture_name(e->d_name)) names.push_back(std::string(argv[arg]) + "/" + e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::vector<const char *> paths;
    std::vector<int64_t> times;
    for (size_t i = 0; i < names.size(); i++) {
        paths.push_back(names[i].c_str());
        times.push_back((int64_t)(i + 1) * 1000);
    }
    run.settings.series_frame = 1.0f / (float)run.settings.fps;
    run.paths = paths.data();
    run.captured = times.data();
    run.count = paths.size();
    run.encoder = "libx264";
    run.output = argv[arg + 1];
    char message[256];
    int substituted = 0;
    int rc = timelapse_run(&run, NULL, NULL, &substituted, message, sizeof message);
    if (rc != TIMELAPSE_OK) {
        fprintf(stderr, "%s: %s%s%s\n", argv[0], timelapse_strerror(rc), message[0] ? ": " : "", message);
        return rc;
    }
    return 0;
}
