/* raw_image: releasing a RAW_IMAGE and filling its text fields. The
 * record's layout and the CFA colour lookup live in the header.
 * Any thread, on a record the caller owns. */
#include "raw_image.h"

#include "q_common.h"

void raw_image_free(RAW_IMAGE **img)
{
    if (!img || !*img) return;
    RAW_IMAGE *r = *img;
    /* Each owned block may be NULL in a record an opener abandoned half
     * built; free() takes that, and the Free macro would log it. */
    free(r->bayer);
    r->bayer = NULL;
    free(r->banding_rows);
    r->banding_rows = NULL;
    free(r->banding_cols);
    r->banding_cols = NULL;
    free(r);
    *img = NULL;
}

void raw_image_set_text(char *field, size_t size, const char *text)
{
    if (!field || !size) return;
    field[0] = '\0';
    if (!text) return;
    size_t len = strnlen(text, size - 1);
    /* When the text is cut, cut before the character that would be split,
     * so the field stays valid UTF-8. */
    if (text[len] != '\0')
        while (len > 0 && ((unsigned char)text[len] & 0xC0) == 0x80) len--;
    memcpy(field, text, len);
    field[len] = '\0';
}

int raw_image_set_path(RAW_IMAGE *img, const char *path)
{
    q_check(img, return -1);
    q_check(path, return -1);
    size_t len = strlen(path);
    /* A cut path would name another file: refuse it instead. */
    if (len >= sizeof(img->path)) {
        q_log(LOG_ERR, "path does not fit in %zu bytes: %s", sizeof(img->path), path);
        return -1;
    }
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    memcpy(img->path, path, len + 1);
    raw_image_set_text(img->file_name, sizeof(img->file_name), name);
    return 0;
}
