/* A folder on a file system that folds case, for the tests of what must
 * never write over a file through a name that differs only in case.
 *
 * The kernel here has no case folding of its own (ext4 and tmpfs need
 * CONFIG_UNICODE), so the folder is on an exFAT image (mkfs.exfat) attached
 * to a loop device and mounted by exfat-fuse: names are compared without
 * regard to case and kept as first written, and, unlike a kernel file
 * system, each spelling of a name gets an inode number of its own. Making
 * it needs root, /dev/fuse, a free loop device and the two tools; when
 * anything is missing there is no folder and why() says what. The mount is
 * undone when the object goes (the loop device, detached as soon as it is
 * mounted, is let go by the kernel then); every tool is started by an
 * argument vector and waited for within a bound. */
#ifndef VELT_CASE_FOLDING_H
#define VELT_CASE_FOLDING_H

#include <string>

class CaseFoldingFolder {
public:
    /* Makes the image and the mount point under a fresh test folder name. */
    explicit CaseFoldingFolder(const std::string &name);
    ~CaseFoldingFolder();
    CaseFoldingFolder(const CaseFoldingFolder &) = delete;
    CaseFoldingFolder &operator=(const CaseFoldingFolder &) = delete;

    /* The mounted folder; "" when there is none. */
    const std::string &path() const { return path_; }
    /* Why there is no folder; "" when there is one. */
    const std::string &why() const { return why_; }

private:
    std::string path_, why_, loop_, mount_;
};

#endif
