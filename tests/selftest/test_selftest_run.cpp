/* Every self-test option of the real program, one test each, as CI runs
 * them: the program under an X server of the test's own (Xvfb -displayfd,
 * one 1600 x 1000 screen at 96 dpi, Mesa's software renderer; a row may
 * give the server an Xft.dpi resource, which sets the UI scale), with HOME,
 * XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and TMPDIR in one fresh
 * folder whose settings keep three photographs decoded, and a fresh copy of
 * the test folder of photographs: the G2 colour checker and the S40 CRWs,
 * the DC120 KDC and the D90 JPEG of the shared data, a CFA DNG written from
 * the G2's sensor frame, a camera JPEG of Debian's forensics-samples-files
 * (apt-get download, kept in the build tree), a PNG without metadata and a
 * 16-bit TIFF, named so that the colour checker comes first (the clipping
 * runs add the S40 under a camera's long file name, and run again with
 * every frame named as cameras name them, 76 characters).
 *
 * A run passes when the program exits with 0, its last line on standard
 * output is "<name>: ok" and no line holds "FAIL:"; a "SKIP" line passes
 * only when its reason is one the test allows, and no test allows a reason
 * the folder supplies (a photograph, a second frame, a folder). The screen
 * shot, which reports through the log, passes with its file written and the
 * frame's background where the scheme asks. New self tests add a row.
 *
 * Runs of their own check the dispatch order on the real program and that
 * a run leaves settings.json and the sidecars byte for byte as they were,
 * when the test passes and when it fails midway (the test build's hooks
 * edit the open photograph and save the settings first, and make the proof
 * test fail with the proof on). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/app_options.h"
#include "display_test.h"
#include "dng_writer.h"
#include "edit/edit_params.h"
#include "raw/raw.h"
#include "raw/raw_image.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

#include <X11/Xatom.h> /* last: Xlib's macros must not meet the headers above */
#include <X11/Xlib.h>

namespace {

struct SelftestCase {
    const char *name;                   /* the test's name in the report and in CTest */
    std::vector<std::string> args;      /* "{home}" stands for the run's folder */
    std::vector<std::string> skips;     /* the reasons a SKIP may give */
    const char *probe;                  /* shot: "r,g,b" of the control colour, else nullptr */
    void (*before)(const std::string &home) = nullptr; /* prepares the run's home, or nothing */
    const char *xft_dpi = nullptr; /* the X server's Xft.dpi resource, as a desktop's scale writes it; nullptr none */
    const char *target = nullptr;  /* the photograph the command line names; nullptr the colour checker */
};

/* A saved lens profile for the camera of the folder's second frame (the
 * PowerShot S40), which the paste test's lens step looks up. */
void save_s40_lens_profile(const std::string &home)
{
    std::filesystem::create_directories(home + "/.config/veltrano/lenses");
    EXPECT_TRUE(test_write_file(home + "/.config/veltrano/lenses/S40 zoom.velt-lens",
                                "{\n\t\"velt_lens\": 1,\n\t\"name\": \"S40 zoom\",\n\t\"lens\": \"\",\n"
                                "\t\"camera\": \"PowerShot S40\",\n\t\"distortion\": [0, 0.02, 0, 0, 0]\n}\n"));
}

/* A frame under a camera's long file name beside the folder's own, which
 * the dialogs that name a frame must keep to their lines. */
void add_camera_named_frame(const std::string &home)
{
    std::error_code ec;
    std::filesystem::copy_file(std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw",
                               home + "/photographs/IMG_20030512_183045_PowerShot_S40_burst_0412.crw", ec);
    EXPECT_FALSE(ec) << ec.message();
}

/* The name a camera and a renaming tool give a frame, 76 characters in
 * all: the date and time, the name it had and the shoot, its extension
 * kept; the folder's order is kept too. */
std::string camera_style_name(const std::string &name)
{
    const size_t dot = name.rfind('.');
    const std::string stem = name.substr(0, dot), extension = name.substr(dot);
    std::string long_name = "2003-05-12_18-30-45_" + stem + "_Canon_PowerShot_studio_session_in_the_mountains_take";
    long_name.resize(76 - extension.size(), '_');
    return long_name + extension;
}

/* Every frame of the folder renamed as a camera names it (70 to 80
 * characters); the program is started on the first of them. */
void name_frames_as_cameras(const std::string &home)
{
    std::error_code ec;
    for (const std::string &name : test_list_dir(home + "/photographs")) {
        std::filesystem::rename(home + "/photographs/" + name, home + "/photographs/" + camera_style_name(name), ec);
        EXPECT_FALSE(ec) << name << ": " << ec.message();
    }
}

#define LONG_FIRST "{home}/photographs/2003-05-12_18-30-45_01-colour-checker_Canon_PowerShot_studio_session_in_.crw"

const SelftestCase CASES[] = {
    {"notify", {"--selftest-notify"}, {}, nullptr},
    {"buttons", {"--selftest-buttons"}, {}, nullptr},
    {"shot", {"--selftest-shot={home}/shot.png"}, {}, "58,58,58"},
    {"shot_light", {"--selftest-shot={home}/shot.png", "--theme=1"}, {}, "255,255,255"},
    {"levels", {"--selftest-levels"}, {}, nullptr},
    {"proof", {"--selftest-proof"}, {}, nullptr},
    {"queue", {"--selftest-queue"}, {}, nullptr},
    {"export-run", {"--selftest-export-run"}, {}, nullptr},
    {"sheet-run", {"--selftest-sheet-run"}, {}, nullptr},
    {"editor", {"--selftest-editor"}, {}, nullptr},
    {"keys", {"--selftest-keys"}, {}, nullptr},
    {"cursors", {"--selftest-cursors"}, {}, nullptr},
    {"routing", {"--selftest-routing"}, {}, nullptr},
    {"selection", {"--selftest-selection"}, {}, nullptr},
    {"workspace", {"--selftest-workspace"}, {}, nullptr},
    {"paste", {"--selftest-paste"}, {}, nullptr, save_s40_lens_profile},
    {"copyall", {"--selftest-copyall"}, {}, nullptr},
    {"backup", {"--selftest-backup"}, {}, nullptr},
    {"copies", {"--selftest-copies"}, {}, nullptr},
    {"order", {"--selftest-order"}, {}, nullptr},
    {"hdr", {"--selftest-hdr"}, {}, nullptr},
    {"preview", {"--selftest-preview"}, {}, nullptr},
    {"stack", {"--selftest-stack"}, {}, nullptr},
    {"shot_menu", {"--selftest-shot={home}/shot.png", "--selftest-menu"}, {}, "58,58,58"},
    {"straighten", {"--selftest-straighten"}, {}, nullptr},
    {"sliders", {"--selftest-sliders"}, {}, nullptr},
    /* the delivered huekeeper, silverdust and onepass plug-ins stand beside the program */
    {"splash", {"--selftest-splash"}, {}, nullptr},
    {"plugins", {"--selftest-plugins"}, {}, nullptr},
    {"regions", {"--selftest-regions"}, {}, nullptr},
    {"hsl", {"--selftest-hsl"}, {}, nullptr},
    {"claims", {"--selftest-claims"}, {}, nullptr},
    {"panes", {"--selftest-panes"}, {}, nullptr},
    {"help", {"--selftest-help"}, {}, nullptr},
    {"dialogs", {"--selftest-dialogs"}, {}, nullptr},
    {"async", {"--selftest-async"}, {}, nullptr},
    {"held", {"--selftest-held"}, {}, nullptr},
    /* every window at UI scale 1 and at 1.5 (Xft.dpi 144) */
    {"clipping", {"--selftest-clipping"}, {}, nullptr, add_camera_named_frame},
    {"clipping", {"--selftest-clipping"}, {}, nullptr, add_camera_named_frame, "144"},
    /* and over a folder of frames all named as cameras name them, the loupe on the first */
    {"clipping", {"--selftest-clipping"}, {}, nullptr, name_frames_as_cameras, nullptr, LONG_FIRST},
    {"clipping", {"--selftest-clipping"}, {}, nullptr, name_frames_as_cameras, "144", LONG_FIRST},
};

/* The programs' standard output, line by line. */
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

/* The camera JPEG of forensics-samples-files, fetched once into the build
 * tree; "" and why when the archive cannot be reached. Test processes take
 * turns through a lock file. */
std::string camera_jpeg(std::string *why)
{
    const std::string cache = std::string(VELT_TEST_FETCH_DIR) + "/selftest_cache", target = cache + "/IMG_1054.JPG";
    mkdir(cache.c_str(), 0755);
    const int lock = open((cache + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    if (!test_exists(target)) {
        const std::string work = cache + "/fetch-" + std::to_string(getpid());
        mkdir(work.c_str(), 0755);
        std::string deb;
        char cwd[4096] = "";
        if (getcwd(cwd, sizeof cwd) && chdir(work.c_str()) == 0 && display_run({"apt-get", "download", "forensics-samples-files"}, nullptr,
                                                    nullptr, 120) == 0)
            for (const std::string &n : test_list_dir(work))
                if (n.size() > 4 && n.compare(n.size() - 4, 4, ".deb") == 0) deb = work + "/" + n;
        if (chdir(cwd) != 0) deb.clear();
        if (!deb.empty() && display_run({"dpkg-deb", "-x", deb, work + "/x"}, nullptr, nullptr, 60) == 0)
            rename((work + "/x/usr/share/forensics-samples/original-files/pic1/IMG_1054.JPG").c_str(),
                   target.c_str());
        display_run({"rm", "-rf", "--", work}, nullptr, nullptr, 60);
    }
    if (lock >= 0) close(lock);
    if (!test_exists(target)) {
        *why = "the camera JPEG of Debian's forensics-samples-files could not be fetched (apt-get download "
               "forensics-samples-files failed: is the package archive reachable?)";
        return "";
    }
    return target;
}

/* A CFA DNG of the sensor frame of a CRW: its counts, its 2x2 pattern, its
 * black and white levels. */
bool write_cfa_dng(const std::string &crw, const std::string &path)
{
    int code = 0;
    RAW_IMAGE *raw = raw_open(crw.c_str(), &code);
    if (!raw) return false;
    TEST_DNG d;
    d.width = raw->width & ~1u;
    d.height = raw->height & ~1u;
    bool ok = d.width > 0 && d.height > 0;
    for (uint32_t i = 0; i < 4 && ok; i++) {
        const uint32_t c = raw_image_cfa_colour(raw, i / 2, i % 2);
        const char letter = raw->cfa_letters[c & 3];
        d.cfa[i] = letter == 'R' ? 0 : letter == 'G' ? 1 : letter == 'B' ? 2 : 9;
        ok = d.cfa[i] <= 2;
        d.black[i] = (uint16_t)raw->black[c & 3];
    }
    d.white = (uint16_t)(raw->white > 65535 ? 65535 : raw->white);
    d.make = "Canon";
    d.model = "PowerShot G2 (sensor frame)";
    d.pixels.resize((size_t)d.width * d.height);
    for (uint32_t y = 0; y < d.height && ok; y++)
        for (uint32_t x = 0; x < d.width; x++) d.pixels[(size_t)y * d.width + x] = raw->bayer[(size_t)y * raw->width + x];
    raw_image_free(&raw);
    return ok && test_dng_write(path, d);
}

/* The folder of photographs; "" and why when it could not be made. */
std::string make_photographs(const std::string &dir, std::string *why)
{
    const std::string shared = VELT_SHARED_DATA_DIR;
    const std::string jpeg = camera_jpeg(why);
    if (jpeg.empty()) return "";
    std::filesystem::create_directories(dir);
    namespace fs = std::filesystem;
    const std::pair<std::string, std::string> copies[] = {
        {shared + "/raw/canon-powershot-g2-colorchecker.crw", "01-colour-checker.crw"},
        {shared + "/raw/canon-powershot-s40.crw", "02-s40.crw"},
        {shared + "/raw/kodak-dc120.kdc", "03-dc120.kdc"},
        {shared + "/jpeg/nikon-d90.jpg", "04-d90.jpg"},
        {jpeg, "06-camera.jpg"},
        {std::string(VELT_TEST_DATA_DIR) + "/img/rgb16_le_none.tif", "08-sixteen.tif"},
    };
    std::error_code ec;
    for (const auto &[from, name] : copies) {
        fs::copy_file(from, dir + "/" + name, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            *why = "cannot copy " + from + ": " + ec.message();
            return "";
        }
    }
    if (!write_cfa_dng(shared + "/raw/canon-powershot-g2-colorchecker.crw", dir + "/05-g2-cfa.dng")) {
        *why = "the CFA DNG could not be written from the G2 frame";
        return "";
    }
    /* a PNG that carries nothing but its pixels */
    ALLEGRO_BITMAP *png = al_create_bitmap(96, 64);
    bool saved = false;
    if (png) {
        ALLEGRO_BITMAP *old = al_get_target_bitmap();
        al_set_target_bitmap(png);
        al_clear_to_color(al_map_rgb(120, 140, 90));
        al_set_target_bitmap(old);
        saved = al_save_bitmap((dir + "/07-plain.png").c_str(), png);
        al_destroy_bitmap(png);
    }
    if (!saved) {
        *why = "the plain PNG could not be written";
        return "";
    }
    return dir;
}

/* Xvfb on a display number of its own choosing, stopped by its id. With
 * an Xft.dpi the resources sit on its root window through a connection
 * held while the server runs (a server whose last client leaves resets its
 * root's properties). */
class OwnXServer {
public:
    bool start(const char *xft_dpi = nullptr)
    {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-dpi", "96",
                   "-nolisten", "tcp", (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        if (!xft_dpi) return true;
        x_ = XOpenDisplay(display_.c_str());
        if (!x_) return false;
        const std::string resources = std::string("Xft.dpi:\t") + xft_dpi + "\n";
        XChangeProperty(x_, DefaultRootWindow(x_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(resources.c_str()), (int)resources.size());
        XSync(x_, False);
        return true;
    }
    ~OwnXServer()
    {
        if (x_) XCloseDisplay(x_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    Display *x_ = nullptr;
};

class SelftestOption : public ::testing::TestWithParam<SelftestCase> {};

/* How a case shows in a failure report: its name. */
[[maybe_unused]] void PrintTo(const SelftestCase &c, std::ostream *os)
{
    *os << c.name;
}

/* One run of the real program on a fresh home with the test folder of
 * photographs, the colour checker named on the command line; "{home}" in
 * an argument stands for the run's folder. before runs once the home and
 * the photographs exist; target, when given, is named instead of the
 * colour checker. */
struct ProgramResult {
    std::string home, photos, out, err;
    int code = -1;
    std::string skipped; /* why the run could not be made (the archive), else "" */
};

ProgramResult run_selftest(const std::string &name, const std::vector<std::string> &args,
                           const std::vector<std::pair<std::string, std::string>> &env = {},
                           const std::function<void(const ProgramResult &)> &before = nullptr,
                           const std::string &target = "", const char *xft_dpi = nullptr)
{
    ProgramResult r;
    EXPECT_TRUE(al_init() && al_init_image_addon());
    r.home = test_make_dir("selftest-" + name + (xft_dpi ? std::string("-") + xft_dpi : ""));
    std::string why;
    r.photos = make_photographs(r.home + "/photographs", &why);
    if (r.photos.empty() && why.find("could not be fetched") != std::string::npos) {
        r.skipped = why;
        return r;
    }
    EXPECT_FALSE(r.photos.empty()) << why;
    if (r.photos.empty()) return r;
    const std::string home = r.home;
    for (const char *d : {"/.config/veltrano", "/.local/share", "/.cache", "/tmp"})
        std::filesystem::create_directories(home + d);
    EXPECT_TRUE(test_write_file(home + "/.config/veltrano/settings.json", "{\n\t\"develop_keep\": 3\n}\n"));
    if (before) before(r);

    OwnXServer x;
    EXPECT_TRUE(x.start(xft_dpi)) << "Xvfb did not start, or its resources could not be set";
    if (x.display().empty()) return r;
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("TMPDIR", (home + "/tmp").c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("TZ", "UTC", 1);
    /* the leak check runs when main is done (while Mesa's driver is still
     * loaded, so its suppressions match), never in place of the exit code */
    const char *lsan = getenv("LSAN_OPTIONS");
    setenv("LSAN_OPTIONS", (std::string(lsan && *lsan ? std::string(lsan) + ":" : "") + "leak_check_at_exit=0").c_str(), 1);
    setenv("VELT_TEST_LEAK_CHECK", "1", 1);
    for (const auto &[variable, value] : env) setenv(variable.c_str(), value.c_str(), 1);

    /* the loupe opens the first photograph of the folder (the colour
     * checker) */
    std::vector<std::string> argv = {VELT_PROGRAM, "--accel=cpu"};
    for (std::string a : args) {
        const size_t at = a.find("{home}");
        if (at != std::string::npos) a.replace(at, 6, home);
        argv.push_back(a);
    }
    std::string named = target.empty() ? r.photos + "/01-colour-checker.crw" : target;
    const size_t at = named.find("{home}");
    if (at != std::string::npos) named.replace(at, 6, home);
    argv.push_back(named);
    r.code = display_run(argv, &r.out, &r.err, 600);
    if (lsan) setenv("LSAN_OPTIONS", lsan, 1);
    for (const auto &[variable, value] : env) unsetenv(variable.c_str());
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    return r;
}

/* The user's files a run may touch, each with its bytes: settings.json
 * and every file under the folder of photographs, sidecars included. */
std::map<std::string, std::string> user_files(const std::string &home)
{
    std::map<std::string, std::string> files;
    const std::string settings = home + "/.config/veltrano/settings.json";
    files[settings] = test_read_file(settings);
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(home + "/photographs", ec))
        if (e.is_regular_file()) files[e.path().string()] = test_read_file(e.path().string());
    return files;
}

} // namespace

TEST_P(SelftestOption, PassesOnTheRealProgram)
{
    const SelftestCase &c = GetParam();
    std::map<std::string, std::string> before;
    const ProgramResult run =
        run_selftest(
            c.name, c.args, {},
            [&](const ProgramResult &r) {
                if (c.before) c.before(r.home);
                before = user_files(r.home);
            },
            c.target ? c.target : "", c.xft_dpi);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_FALSE(run.photos.empty());
    const std::string &home = run.home, &out = run.out, &err = run.err;
    /* a run leaves the settings and the folder of photographs byte for
     * byte as they were */
    const std::map<std::string, std::string> after = user_files(home);
    for (const auto &[path, bytes] : before) {
        const auto kept = after.find(path);
        if (kept == after.end())
            ADD_FAILURE() << path << " is gone";
        else
            EXPECT_TRUE(kept->second == bytes) << path << " changed";
    }
    for (const auto &[path, bytes] : after)
        EXPECT_TRUE(before.count(path)) << path << " was left behind";
    EXPECT_EQ(run.code, 0) << out << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
    const std::vector<std::string> lines = lines_of(out);
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find("FAIL:"), std::string::npos) << line;
        /* a whole test skipped ("name: SKIP, why") or one of its steps ("name: SKIP the ...") */
        size_t skip = line.find(": SKIP, "), length = 8;
        if (skip == std::string::npos) skip = line.find(": SKIP "), length = 7;
        if (skip == std::string::npos) continue;
        const std::string reason = line.substr(skip + length);
        bool allowed = false;
        for (const std::string &r : c.skips) allowed |= r == reason;
        EXPECT_TRUE(allowed) << "a premise the folder supplies: " << line;
    }
    if (c.xft_dpi) { /* the run took the desktop's scale */
        char scale[64];
        snprintf(scale, sizeof scale, "(dpi scale %.2f)", atof(c.xft_dpi) / 96.0);
        EXPECT_NE(err.find(scale), std::string::npos) << err.substr(0, 4000);
    }
    if (c.probe) {
        ALLEGRO_BITMAP *shot = al_load_bitmap((home + "/shot.png").c_str());
        ASSERT_NE(shot, nullptr) << err;
        unsigned char r, g, b;
        /* the folder tree, below its few rows, shows the scheme's control colour */
        al_unmap_rgb(al_get_pixel(shot, 90, 400), &r, &g, &b);
        EXPECT_EQ(std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b), c.probe);
        al_destroy_bitmap(shot);
    } else {
        ASSERT_FALSE(lines.empty()) << err;
        EXPECT_EQ(lines.back(), std::string(c.name) + ": ok") << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Each, SelftestOption, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<SelftestCase> &info) {
                             std::string name = info.param.name; /* a test's name takes no '-' */
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             if (info.param.target) name += "_of_long_names";
                             if (info.param.xft_dpi) name += std::string("_at_") + info.param.xft_dpi + "_dpi";
                             return name;
                         });

/* The first option in the dispatch order runs, the others are not looked
 * at: the later test prints nothing. */
TEST(SelftestDispatchRun, OnlyTheFirstTestInTheOrderRuns)
{
    {
        const ProgramResult r = run_selftest("dispatch-tree", {"--selftest-levels", "--selftest-tree"});
        if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("levels:"), std::string::npos) << r.out;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << r.err;
        EXPECT_EQ(lines.back().rfind("tree: ", 0), 0u) << r.out;
    }
    {
        const ProgramResult r = run_selftest("dispatch-shot", {"--selftest-shot={home}/x.png", "--selftest-help"});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("help:"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("selftest-shot: wrote " + r.home + "/x.png"), std::string::npos) << r.err;
        ALLEGRO_BITMAP *shot = al_load_bitmap((r.home + "/x.png").c_str());
        EXPECT_NE(shot, nullptr);
        if (shot) al_destroy_bitmap(shot);
    }
}

/* A run edits the open photograph and saves the settings before its test
 * (the test build's hook), and the proof test passes or fails with the
 * proof on: afterwards settings.json and every sidecar of the folder are
 * byte for byte what they were, and a sidecar the run made is gone. */
TEST(SelftestHeldFiles, SettingsAndSidecarsComeBackByteForByte)
{
    struct Case {
        const char *name;
        bool sidecar_before; /* the open photograph had a sidecar */
        const char *fault;   /* VELT_TEST_SELFTEST_FAULT, "" none */
        int code;
        const char *last, *restored;
    } cases[] = {
        {"held-fails-midway", true, "proof", 1, "proof: FAILED", "1 written back and 0 made by the test removed"},
        {"held-passes", false, "", 0, "proof: ok", "0 written back and 1 made by the test removed"},
    };
    for (const Case &c : cases) {
        std::string settings, sidecar, other;
        const auto before = [&](const ProgramResult &r) {
            settings = test_read_file(r.home + "/.config/veltrano/settings.json");
            const std::string open = r.photos + "/01-colour-checker.crw";
            if (c.sidecar_before) {
                EDIT_PARAMS edit;
                edit_params_init(&edit);
                edit.exposure = 0.5f;
                edit.contrast = 12;
                ASSERT_EQ(sidecar_write_edit(open.c_str(), &edit), 0);
                sidecar = test_read_file(open + ".velt");
                ASSERT_FALSE(sidecar.empty());
            }
            /* another photograph of the folder, with a sidecar the test never reads */
            ASSERT_TRUE(test_write_file(r.photos + "/02-s40.crw.velt", "{\"kept\": true}\n"));
            other = test_read_file(r.photos + "/02-s40.crw.velt");
        };
        std::vector<std::pair<std::string, std::string>> env = {{"VELT_TEST_SELFTEST_EDIT", "1"}};
        if (c.fault[0]) env.push_back({"VELT_TEST_SELFTEST_FAULT", c.fault});
        const ProgramResult r = run_selftest(c.name, {"--selftest-proof"}, env, before);
        if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
        ASSERT_FALSE(r.photos.empty());
        EXPECT_EQ(r.code, c.code) << c.name << r.out << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << r.err;
        EXPECT_EQ(lines.back(), c.last) << r.out;
        /* the run did write them, and put them back */
        EXPECT_NE(r.err.find(c.restored), std::string::npos) << c.name << r.err;
        EXPECT_NE(r.err.find("of 1 held file(s), 1 written back"), std::string::npos) << c.name << r.err;
        EXPECT_EQ(test_read_file(r.home + "/.config/veltrano/settings.json"), settings) << c.name;
        const std::string open = r.photos + "/01-colour-checker.crw.velt";
        if (c.sidecar_before) {
            EXPECT_EQ(test_read_file(open), sidecar) << c.name;
        } else {
            EXPECT_FALSE(test_exists(open)) << c.name;
        }
        EXPECT_EQ(test_read_file(r.photos + "/02-s40.crw.velt"), other) << c.name;
    }
}

/* On a folder without photographs nothing is open: the button-row test
 * says why it cannot run and the run counts as passed. */
TEST(SelftestDispatchRun, TheButtonRowSkipsWithoutAPhotograph)
{
    const ProgramResult r = run_selftest(
        "buttons-empty", {"--selftest-buttons"}, {},
        [](const ProgramResult &res) { std::filesystem::create_directories(res.home + "/empty"); }, "{home}/empty");
    if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "buttons: SKIP, no photograph is open\n");
}

/* The parity run over the test folder prints, for every photograph this
 * build reads, the fingerprints of its neutral and edited develop, line for
 * line the committed ones; the files it cannot read say so and do not
 * fail it. */
TEST(SelftestParityRun, FingerprintsOfTheTestFolderMatchTheCommittedOnes)
{
    const ProgramResult r = run_selftest("parity", {"--selftest-parity={home}/photographs"});
    if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
    ASSERT_FALSE(r.photos.empty());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0], "parity: Veltrano " VELT_VERSION " on linux");
    EXPECT_EQ(lines[1], "parity: computed on the processor");
    std::string printed;
    for (size_t i = 2; i < lines.size(); i++) printed += lines[i] + "\n";
    EXPECT_EQ(printed, test_read_file(std::string(VELT_TEST_DATA_DIR) + "/selftest/parity-fingerprints.txt"))
        << printed;
}
