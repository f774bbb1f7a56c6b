/* planted_library: a library that must never be loaded, for the tests of
 * libraries planted in the working folder under a name the program loads
 * (libOpenCL.so.1). Once loaded it appends a line to the file that
 * VELT_PLANTED_MARK names, and it exports nothing. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void planted_library_loaded(void)
{
    const char *mark = getenv("VELT_PLANTED_MARK");
    if (!mark || !mark[0]) return;
    FILE *f = fopen(mark, "a");
    if (!f) return;
    fputs("the planted library was loaded\n", f);
    fclose(f);
}
