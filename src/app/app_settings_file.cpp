/* app_settings_file: settings.json. This build keeps the settings for the
 * run only: nothing is read (every run starts from the defaults) and
 * nothing is written, and both calls say so by their result. UI thread. */
#include "app_settings.h"

int app_settings_load(APP_SETTINGS *settings)
{
    app_settings_defaults(settings);
    return -1;
}

int app_settings_save(const APP_SETTINGS *settings)
{
    (void)settings;
    return -1;
}
