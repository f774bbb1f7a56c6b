/* Files from elsewhere that are not files: a named pipe, a socket, a
 * folder or a device standing where a photograph, a sidecar, a preset, a
 * profile or the settings should be. Every reader gives its "not there" or
 * "not a photograph" answer at once, and the log names what stood there;
 * none waits on the pipe, none reads the device. A reader that would
 * block on the pipe is freed by the test (it writes nothing and closes its
 * end) and counts as a failure. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "app/app_settings.h"
#include "app/velt_paths.h"
#include "camera/camera_profile.h"
#include "camera/dcp.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "lens/lens.h"
#include "meta/meta.h"
#include "output/output.h"
#include "pipe/pipe_image.h"
#include "preset/preset.h"
#include "q_files.h"
#include "q_icc.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_exif.h"
#include "raw/raw_image.h"
#include "raw/raw_info.h"
#include "raw/raw_preview.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

// Runs one table of readers against a pipe, a socket, a folder and a device, checking the value
// each gives back and the line it logs. The kind is the parameter of the suite, so the whole table
// runs once per kind. For each row the test works out the path, puts the special file there, runs
// the reader on a second thread under a time limit, compares, and removes the entry before the
// next row. The table holds what differs between readers, and the loop holds what they share. The
// last test calls the shared opener directly, with a regular file, a missing one and the same four
// kinds.
enum Kind { PIPE, SOCKET, FOLDER, DEVICE };

// These words are compared with the program's log lines and with the loupe's title, so they must
// match its wording letter for letter. DEVICE is answered by the default, which also gives the
// function a return on all paths.
const char *kind_word(Kind k)
{
    switch (k) {
    case PIPE: return "named pipe";
    case SOCKET: return "socket";
    case FOLDER: return "folder";
    default: return "device";
    }
}

/* Puts a special file of kind k at path; "" or why it could not. */
std::string make_special(Kind k, const std::string &path)
{
    // Clears whatever stands at the path, since mkfifo, mkdir, mknod, symlink and bind all fail on
    // a name that exists. unlink takes files, pipes, sockets, nodes and links; rmdir takes an
    // empty folder. Their results are ignored because usually nothing is there.
    unlink(path.c_str());
    rmdir(path.c_str());
    switch (k) {
    case PIPE:
        // Only the entry is made and neither end is open, so a plain blocking open for reading
        // would wait here until a writer came.
        return mkfifo(path.c_str(), 0600) == 0 ? "" : std::string("mkfifo: ") + strerror(errno);
    case FOLDER:
        // Opening a folder read-only succeeds on Linux and only the read fails, so a reader cannot
        // tell this case from the result of open alone.
        return mkdir(path.c_str(), 0700) == 0 ? "" : std::string("mkdir: ") + strerror(errno);
    case DEVICE:
        /* the zero device: a reader that does not look reads it for ever
         * or takes it for an empty file */
        if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0) return "";
        /* without the right to make a node, a link to the system's */
        return symlink("/dev/zero", path.c_str()) == 0 ? "" : std::string("symlink: ") + strerror(errno);
    // bind itself creates the entry in the file system. The folder of the whole process is changed
    // for it, so this must run while no other thread resolves relative paths; the test calls it
    // before it starts the reader's thread.
    case SOCKET: {
        /* bound by its bare name from its folder: socket paths are short */
        const size_t slash = path.rfind('/');
        // Needs a folder before the last slash: "/tmp/p/a.jpg" splits into "/tmp/p" and "a.jpg".
        const std::string dir = path.substr(0, slash), name = path.substr(slash + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return std::string("socket: ") + strerror(errno);
        struct sockaddr_un a;
        memset(&a, 0, sizeof a);
        a.sun_family = AF_UNIX;
        // The comparison is >= to leave room for the terminating zero, which the copy below takes
        // along. On Linux sun_path has 108 bytes, so a name of 107 still fits.
        if (name.size() >= sizeof a.sun_path) {
            close(fd);
            return "name too long for a socket";
        }
        memcpy(a.sun_path, name.c_str(), name.size() + 1);
        char here[4096];
        // The present folder is noted before leaving it; if that fails, the || stops before chdir
        // and the process stays where it was.
        if (!getcwd(here, sizeof here) || chdir(dir.c_str()) != 0) {
            close(fd);
            return "chdir failed";
        }
        int rc = bind(fd, (struct sockaddr *)&a, sizeof a);
        // Kept at once, because the calls that follow may overwrite errno before the message is
        // built.
        int e = errno;
        if (chdir(here) != 0) e = errno;
        close(fd); /* the entry stays */
        return rc == 0 ? "" : std::string("bind: ") + strerror(e);
    }
    }
    // Each case above returns, so this is reached only by a value outside the four of Kind.
    return "unknown kind";
}

// unlink fails on a folder, and only then is rmdir tried. For a device made as a link it is the
// link that goes, not the system's node.
void remove_special(const std::string &path)
{
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
}

/* One reader: where its file lies and what it gives back for it. */
struct Reader {
    const char *what;
    // A function and not a string, so the path is worked out when the row runs; some rows also
    // make the folder here. An empty string means the path could not be had, and the test stops on
    // it.
    std::function<std::string()> path;
    // Rows whose reader finds its file by a name or a fixed place ignore the argument, so their
    // path function must lead to that same file.
    std::function<int(const std::string &path)> read; /* its result */
    int want;                                          /* the result for "not there" */
    const char *word;                                  /* how the log goes on after "is a <kind>, " */
};

// The static makes the folder on the first call and gives the same one afterwards, so all rows and
// all kinds in one process share it. Rows keep apart by file name, a.jpg to i.jpg.velt.
std::string photos_dir()
{
    static const std::string dir = test_make_dir("special-photos");
    return dir;
}

// Turns a failure of settings_path into the empty string that the test checks for.
std::string config_file(const char *name)
{
    char path[4096];
    return settings_path(path, sizeof path, name) == 0 ? std::string(path) : std::string();
}

// Reduces the preview call to 1 for opened and 0 for refused, the form the table's want uses. The
// error text is not looked at here; the end of the test compares it for z.jpg.
int open_preview(const std::string &path)
{
    // Null from the start, so the free below has a defined pointer to look at even when opening
    // stops before an image exists.
    PIPE_IMAGE *image = nullptr;
    char error[512];
    RAW_IMAGE *raw = img_open_preview(path.c_str(), &image, error, sizeof error);
    // Worked out before raw_image_free is given the address of the pointer.
    const int opened = raw != nullptr;
    raw_image_free(&raw);
    pipe_image_free(&image);
    return opened;
}

// Built once and returned by reference, so the loop's references stay valid through the test. want
// is 0 where the row reduces its reader to yes or no, and the reader's own error code where the
// row passes the result on. A new reader needs only a row here, as long as its path function gives
// a place whose folder exists.
const std::vector<Reader> &readers()
{
    static const std::vector<Reader> list = {
        {"JPEG opened in the loupe", [] { return photos_dir() + "/a.jpg"; }, open_preview, 0, "not a file"},
        {"RAW opened in the loupe", [] { return photos_dir() + "/b.crw"; }, open_preview, 0, "not a file"},
        {"TIFF opened in the loupe", [] { return photos_dir() + "/c.tif"; }, open_preview, 0, "not a file"},
        {"FITS opened in the loupe", [] { return photos_dir() + "/d.fits"; }, open_preview, 0, "not a file"},
        {"RAW header for the folder's index", [] { return photos_dir() + "/e.crw"; },
         [](const std::string &p) {
             RAW_INFO info;
             // raw_read_info answers 0 for success, so the result is turned round: 1 is "read",
             // and the 0 wanted here is "refused".
             return raw_read_info(p.c_str(), &info) == 0 ? 1 : 0;
         },
         0, "not a file"},
        {"JPEG thumbnail", [] { return photos_dir() + "/f.jpg"; },
         [](const std::string &p) {
             // The code is taken but not compared; the row asks only whether a bitmap came back.
             int code = 0;
             ALLEGRO_BITMAP *b = raw_thumb_load(p.c_str(), 160, &code);
             if (b) al_destroy_bitmap(b);
             return b ? 1 : 0;
         },
         0, "not a file"},
        {"RAW thumbnail", [] { return photos_dir() + "/g.crw"; },
         [](const std::string &p) {
             int code = 0;
             ALLEGRO_BITMAP *b = raw_thumb_load(p.c_str(), 160, &code);
             if (b) al_destroy_bitmap(b);
             return b ? 1 : 0;
         },
         0, "not a file"},
        {"EXIF of a photograph", [] { return photos_dir() + "/h.jpg"; },
         [](const std::string &p) {
             EXIF_INFO info;
             return raw_exif_read(p.c_str(), &info);
         },
         -1, "not a file"},
        {"sidecar", [] { return photos_dir() + "/i.jpg.velt"; },
         [](const std::string &p) {
             EDIT_PARAMS *e = new EDIT_PARAMS();
             PHOTO_META m;
             // The reader takes the photograph's name and not the sidecar's, so the five
             // characters of ".velt" come off: "i.jpg.velt" gives "i.jpg". The photograph itself
             // is not made by this row.
             const std::string photo = p.substr(0, p.size() - 5);
             int rc = sidecar_read_all(photo.c_str(), e, &m);
             delete e;
             return rc;
         },
         SIDECAR_ERR_MISSING, "not a sidecar"},
        {"preset",
         [] {
             char path[PRESET_PATH_SIZE];
             // The name given here and the one given to preset_load below must be the same, or the
             // special file would stand where the reader does not look.
             return preset_path("special", path) == 0 ? std::string(path) : std::string();
         },
         [](const std::string &) {
             EDIT_PARAMS *e = new EDIT_PARAMS();
             int rc = preset_load("special", e);
             delete e;
             return rc;
         },
         PRESET_ERR_IO, "not a file"},
        {"output preset",
         [] {
             char path[4096];
             // As with the preset, the name ties this path to the load below.
             return output_preset_path("special", path) == 0 ? std::string(path) : std::string();
         },
         [](const std::string &) {
             EXPORT_SETTINGS *s = new EXPORT_SETTINGS();
             int rc = output_preset_load("special", s);
             delete s;
             return rc;
         },
         OUTPUT_PRESET_ERR_MISSING, "not a file"},
        {"camera profile", [] { return test_make_dir("special-cameras") + "/cam.velt-camera"; },
         [](const std::string &p) {
             CAMERA_PROFILE *c = new CAMERA_PROFILE();
             int rc = camera_profile_read(p.c_str(), c);
             delete c;
             return rc;
         },
         CAMERA_PROFILE_ERR_IO, "not a file"},
        {"DNG camera profile", [] { return test_make_dir("special-dcp") + "/cam.dcp"; },
         [](const std::string &p) {
             DCP_PROFILE *d = new DCP_PROFILE();
             int rc = dcp_load(p.c_str(), d);
             delete d;
             return rc;
         },
         -1, "not a file"},
        {"lens profile",
         [] {
             char path[LENS_PATH_SIZE];
             if (lens_profile_path("special", path) != LENS_PROFILE_OK) return std::string();
             const std::string p(path);
             // make_special does not make parent folders. An existing folder is no error to
             // create_directories, so this can run again for each of the four kinds.
             std::filesystem::create_directories(p.substr(0, p.rfind('/')));
             return p;
         },
         [](const std::string &) {
             LENS_PROFILE *l = new LENS_PROFILE();
             int rc = lens_profile_load("special", l);
             delete l;
             return rc;
         },
         LENS_PROFILE_ERR_IO, "not a file"},
        {"ICC profile", [] { return test_make_dir("special-icc") + "/screen.icc"; },
         [](const std::string &p) {
             // Null so that free has nothing to do when the reader allocates no profile.
             unsigned char *icc = nullptr;
             size_t length = 0;
             int rc = q_icc_from_file(p.c_str(), &icc, &length);
             free(icc);
             return rc;
         },
         -1, "not a file"},
        {"shortcuts", [] { return config_file("shortcuts.json"); },
         [](const std::string &) {
             SHORTCUTS *sc = new SHORTCUTS();
             // Takes no path: the row works only because config_file names the place the loader
             // reads from. The settings row below relies on the same.
             int rc = shortcut_load(sc);
             delete sc;
             return rc;
         },
         SHORTCUT_IO, "not a file"},
        {"settings", [] { return config_file("settings.json"); },
         [](const std::string &) {
             APP_SETTINGS *s = new APP_SETTINGS();
             int rc = app_settings_load(s);
             delete s;
             return rc;
         },
         -1, "not a file"},
    };
    return list;
}

class SpecialFiles : public ::testing::TestWithParam<Kind> {
protected:
    static void SetUpTestSuite()
    {
        // The null in place of an exit function means Allegro registers no clean-up of its own at
        // exit. The image add-on comes after the system because it needs it installed.
        al_install_system(ALLEGRO_VERSION_INT, nullptr);
        al_init_image_addon();
    }
};

} // namespace

TEST_P(SpecialFiles, EveryReaderSaysNotThereAtOnceAndNamesWhatStoodThere)
{
    const Kind kind = GetParam();
    for (const Reader &r : readers()) {
        SCOPED_TRACE(std::string(r.what) + " as a " + kind_word(kind));
        const std::string path = r.path();
        // An assertion, since without a path nothing in the row makes sense; it ends the test for
        // this kind. A special file that cannot be made only fails its own row, and the loop goes
        // on.
        ASSERT_FALSE(path.empty());
        const std::string why = make_special(kind, path);
        if (!why.empty()) {
            ADD_FAILURE() << "could not make the special file: " << why;
            continue;
        }
        // Made after the special file and dropped at the end of the row, so a line from one reader
        // cannot satisfy the check of the next.
        LogCapture log(7);
        // The thread borrows r and path by reference; both outlive it because running.get() is
        // reached in the same round of the loop. With launch::async the future's destructor would
        // wait for the thread as well, so a stuck reader has to be let go before leaving.
        auto running = std::async(std::launch::async, [&] { return r.read(path); });
        /* a reader held by the pipe is let go: a writer that comes and goes
         * at once gives it the end of an empty stream */
        bool blocked = false;
        // The first wait is 10 seconds, later ones 1 second. A reader stuck on the pipe is thus
        // marked after 10 seconds, given an end of stream, and looked at again a second later,
        // until it returns.
        for (int round = 0; running.wait_for(std::chrono::seconds(round == 0 ? 10 : 1)) != std::future_status::ready;
             round++) {
            blocked = true;
            // O_NONBLOCK keeps this open from waiting in its turn: on a pipe without a reader it
            // fails at once, w is -1, and the next round tries again.
            int w = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w >= 0) close(w);
        }
        const int result = running.get();
        EXPECT_FALSE(blocked) << "the reader waited on the " << kind_word(kind);
        EXPECT_EQ(result, r.want);
        // For the first row and a pipe this ends in "/a.jpg is a named pipe, not a file". It is
        // searched for as a part of the log, because the line may go on after it.
        const std::string said = path + " is a " + kind_word(kind) + ", " + r.word;
        EXPECT_NE(log.text().find(said), std::string::npos) << "no line saying \"" << said << "\" in:\n" << log.text();
        remove_special(path);
    }
    /* the loupe's title says what stands there */
    const std::string photo = photos_dir() + "/z.jpg";
    ASSERT_EQ(make_special(kind, photo), "");
    PIPE_IMAGE *image = nullptr;
    // Starts empty, so a call that leaves no message fails the comparison below instead of reading
    // stray bytes.
    char error[512] = "";
    RAW_IMAGE *raw = img_open_preview(photo.c_str(), &image, error, sizeof error);
    EXPECT_EQ(raw, nullptr);
    // The title carries only the file's own name, where the log carries the full path: "z.jpg: a
    // socket, not a photograph".
    EXPECT_EQ(std::string(error), std::string("z.jpg: a ") + kind_word(kind) + ", not a photograph");
    raw_image_free(&raw);
    pipe_image_free(&image);
    remove_special(photo);
}

// Indexed by the enum's value, so the order must be that of Kind: PIPE is 0 and gives "NamedPipe".
// kind_word cannot serve here, because GoogleTest allows no space in a test name.
std::string kind_name(const ::testing::TestParamInfo<Kind> &info)
{
    static const char *const names[] = {"NamedPipe", "Socket", "Folder", "Device"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFiles, ::testing::Values(PIPE, SOCKET, FOLDER, DEVICE), kind_name);

/* The one shared opener: a regular file opens for ordinary blocking reads,
 * a missing one and each special kind have their own answers. */
TEST(OpenRegular, ARegularFileOpensForReadsAndEveryOtherKindIsRefusedByName)
{
    const std::string dir = test_make_dir("open-regular");
    const std::string file = dir + "/plain.txt";
    ASSERT_TRUE(test_write_file(file, "bytes"));
    struct stat st;
    int fd = q_file_open_regular(file.c_str(), &st);
    ASSERT_GE(fd, 0);
    // The stat filled in by the opener describes the file just opened: the five bytes of "bytes".
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads go on blocking as usual";
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "no child inherits it";
    // Zeroed and longer than the content, so the five bytes read are followed by a zero and
    // compare as a string.
    char buf[8] = {0};
    EXPECT_EQ(read(fd, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "bytes");
    close(fd);

    EXPECT_EQ(q_file_open_regular((dir + "/missing").c_str(), nullptr), Q_FILE_UNOPENED);
    // Read straight after the call, before anything else can change errno: the opener leaves the
    // reason there for a file it could not open.
    EXPECT_EQ(errno, ENOENT);
    // The stream version can only return null, so it tells a missing file from a special one
    // through this variable.
    int why = 0;
    EXPECT_EQ(q_file_fopen_regular((dir + "/missing").c_str(), &why), nullptr);
    EXPECT_EQ(why, Q_FILE_UNOPENED);

    for (Kind k : {PIPE, SOCKET, FOLDER, DEVICE}) {
        SCOPED_TRACE(kind_word(k));
        const std::string path = dir + "/special";
        const std::string made = make_special(k, path);
        ASSERT_EQ(made, "");
        LogCapture log(7);
        EXPECT_EQ(q_file_open_regular(path.c_str(), nullptr), Q_FILE_NOT_REGULAR);
        EXPECT_EQ(q_file_fopen_regular(path.c_str(), &why), nullptr);
        EXPECT_EQ(why, Q_FILE_NOT_REGULAR);
        EXPECT_TRUE(log.has_message(path + " is a " + kind_word(k) + ", not a file; left unread")) << log.text();
        unsigned char *bytes = nullptr;
        // Not zero beforehand, so the check for 0 below shows that the call wrote it.
        size_t length = 7;
        EXPECT_EQ(q_file_read_bounded(path.c_str(), 1024, &bytes, &length), 0);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(length, 0u);
        // The same path serves all four kinds, so the entry goes before the next one is made.
        remove_special(path);
    }
}
