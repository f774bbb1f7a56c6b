/* dcp_int: what the DCP files share among themselves only. */
#ifndef DCP_INT_H
#define DCP_INT_H

#include <string>
#include <vector>

/* One folder entry as listed by dcp_folder_entries. */
struct DCP_ENTRY {
    std::string name; /* entry name, no folder */
    int is_folder;    /* 1 for a folder (links followed), else 0 */
};

/* Builds P (linear sRGB -> linear ProPhoto) and its inverse once; 0 or -1. */
int dcp_matrices_build(void);
/* Up to max entries of folder (without "." and ".."), sorted by name in
 * byte order so that no choice depends on the file system's order. 0, or
 * -1 when the folder cannot be opened. */
int dcp_folder_entries(const char *folder, int max, std::vector<DCP_ENTRY> *entries);
/* The folder of a settings_path result that ends in "/." (a sub-folder of
 * the settings folder, created). 0, or -1. */
int dcp_settings_folder(const char *name, char *out, size_t size);

#endif
