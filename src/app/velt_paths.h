/* velt_paths: the full paths of the program's files and folders in the four
 * places it keeps them: the per-user settings folder, the per-user data
 * folder, its cache folder and the data folder delivered beside the program.
 *
 * Each function writes the path into the caller's buffer and returns 0, or
 * -1 (a path that does not fit is refused, never cut). The per-user folders
 * are created on demand. The application name "veltrano" must have been set
 * with al_set_app_name and Allegro's system installed. Any thread. */
#ifndef VELT_PATHS_H
#define VELT_PATHS_H

#include <cstddef>

#define VELT_APP_NAME "veltrano"

/* The Allegro standard path of kind joined with name (a folder when
 * is_folder). The folder part is created with its parents. */
int user_path(int kind, const char *name, int is_folder, char *buffer, size_t size);
/* A file in the settings folder; NULL or "" gives the folder itself. A name
 * such as "presets/." creates that sub-folder. */
int settings_path(char *buffer, size_t size, const char *name);
/* A file in the data folder; NULL or "" gives the folder itself. */
int user_data_path(char *buffer, size_t size, const char *name);
/* The cache folder, or its sub-folder name, created with its parents. */
int cache_path(char *buffer, size_t size, const char *name);
/* A file in the cache folder (the folder is created, the file is not). */
int cache_file_path(char *buffer, size_t size, const char *name);
/* data/name beside the program, else data/name in the working folder, when
 * it exists; else -1. */
int data_path(char *buffer, size_t size, const char *name);

#endif
