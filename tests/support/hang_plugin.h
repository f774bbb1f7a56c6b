/* The test plug-in "hang" (fx_hang / fx_hangout of the plug-in fixtures)
 * holds the thread that calls it until a file appears. */
#ifndef VELT_TEST_HANG_PLUGIN_H
#define VELT_TEST_HANG_PLUGIN_H

#include <cstdio>
#include <string>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "plugin/plugin_host.h"

/* Develops a small picture with "hang" on, on the calling thread: it
 * returns once release_file exists. */
inline void hang_plugin_develop(const std::string &release_file)
{
    PIPE_IMAGE *image = pipe_image_new(64, 8);
    EDIT_PARAMS *edit = new EDIT_PARAMS();
    edit_params_init(edit);
    EDIT_PLUGIN_SLOT &slot = edit->plugins[0];
    snprintf(slot.id, sizeof slot.id, "hang");
    slot.enabled = 1;
    slot.text_count = 1;
    snprintf(slot.texts[0], sizeof slot.texts[0], "hold:1:%s", release_file.c_str());
    edit->plugin_count = 1;
    if (image) plugin_host_run_develop(image, edit);
    pipe_image_free(&image);
    delete edit;
}

#endif
