/* A small disk for the tests of what happens when the disk is full or
 * read-only: a tmpfs of a few hundred KiB mounted on a fresh folder under
 * the test home, filled to the last byte with dd when a test asks.
 *
 * Mounting needs root (CI runs as root). The first mount of a test program
 * moves the calling thread into a mount namespace of its own, so the mount
 * is seen by this thread, by threads it starts afterwards and by the
 * programs it starts, and is gone with the process whatever happens to it;
 * the destructor unmounts it as well. When no mount can be made, ok() is
 * false and why() says why, for the test's skip message. */
#ifndef VELT_SMALL_DISK_H
#define VELT_SMALL_DISK_H

#include <functional>
#include <string>

class SmallDisk {
public:
    /* Mounts a tmpfs of kib KiB on a new folder named name under the test
     * home, writable by everyone (a test may drop its privileges). */
    explicit SmallDisk(const std::string &name, int kib = 512);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    /* The folder the disk is mounted on. */
    const std::string &path() const { return path_; }

    /* Fills every free byte with a file of zeros written by dd; true when
     * the disk has no room left afterwards. */
    bool fill();
    /* Removes the filling file: the room is back. */
    bool make_room();
    /* Remounts it read-only (true) or writable (false). */
    bool set_read_only(bool read_only);
    /* Free bytes on the disk, -1 when unknown. */
    long long free_bytes() const;

private:
    std::string path_, why_;
    bool ok_ = false;
    int kib_ = 0;
};

/* Runs body in a child process that has dropped root for the user and
 * group 65534 (nobody), so that permissions hold; what body returns comes
 * back. False (with why) when the child could not be made or could not
 * drop its privileges. */
bool as_nobody(const std::function<std::string()> &body, std::string *result, std::string *why);

#endif
