/* ui_help_md: the Markdown escaping append of the keys page and the File
 * metadata page (see ui_help.h). */
#include "ui_help.h"

#include <cstring>

void ui_help_md_append(char *buf, size_t size, size_t *pos, const char *text, int cell)
{
    if (!buf || !pos || !text || size <= 2) return;
    const size_t limit = size - 2; /* content stops here */
    size_t p = *pos;
    if (p >= limit) return;
    const int wrap = cell && strpbrk(text, "*_`[]~") != nullptr;
    if (wrap) buf[p++] = '`';
    for (const char *c = text; *c && p < limit; c++) {
        char ch = *c;
        if (cell && ch == '|') ch = '/';
        if (wrap && ch == '`') ch = '\'';
        buf[p++] = ch;
    }
    if (wrap) buf[p++] = '`'; /* p <= limit, so this lands at most at size - 2 */
    buf[p] = '\0';
    *pos = p;
}
