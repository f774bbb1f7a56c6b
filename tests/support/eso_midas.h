/* Real FITS files from Debian's eso-midas-testdata package, fetched once
 * with "apt-get download" and unpacked with "dpkg-deb -x" into eso_midas/
 * under the test program's working folder (the build tree), then reused.
 * Test processes running at once take turns through a lock file. */
#ifndef VELT_ESO_MIDAS_H
#define VELT_ESO_MIDAS_H

#include <sys/stat.h>

#include <cstdlib>
#include <string>

/* The package's folder of primitive test files ("eso_midas/x/usr/lib/
 * eso-midas/22FEB/test/prim/", relative, ending with a slash), or "" when
 * the package could not be fetched. */
inline std::string eso_midas_prim()
{
    static const char *const prim = "eso_midas/x/usr/lib/eso-midas/22FEB/test/prim/";
    const std::string probe = std::string(prim) + "ccd.fits";
    struct stat st;
    if (stat(probe.c_str(), &st) != 0) {
        /* fixed commands, no outside text: the package is fetched, not
         * installed; test processes running at once take turns */
        int rc = std::system("mkdir -p eso_midas && flock eso_midas/.lock sh -c '"
                             "cd eso_midas && "
                             "[ -f x/usr/lib/eso-midas/22FEB/test/prim/ccd.fits ] || { "
                             "{ ls eso-midas-testdata_*.deb >/dev/null 2>&1 || "
                             "apt-get download eso-midas-testdata >/dev/null 2>&1; } && "
                             "dpkg-deb -x eso-midas-testdata_*.deb x; }'");
        (void)rc;
    }
    return stat(probe.c_str(), &st) == 0 ? prim : "";
}

#endif
