/* Camera-profile downloads: every address form, the listed-name rules, the
 * curl argument vector, and whole fetches from file:// folders, all
 * offline; a loopback HTTP server shows that plain http never goes out. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <arpa/inet.h>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "app/download_settings.h"
#include "app/velt_paths.h"
#include "camera/camera_fetch.h"
#include "camera/camera_profile.h"
#include "q_spawn.h"
#include "test_support.h"

namespace fs = std::filesystem;

static const char *RAW = "https://raw.githubusercontent.com/";

TEST(CameraFetchAddress, EveryForm)
{
    struct Case {
        const char *address;
        const char *base;    /* NULL: refused */
        const char *message; /* expected message when refused */
    } cases[] = {
        {"https://github.com/owner/repo", "owner/repo/HEAD/data/cameras", ""},
        {"  \thttps://github.com/owner/repo/ \t", "owner/repo/HEAD/data/cameras", ""},
        {"https://github.com/owner/repo.git", "owner/repo/HEAD/data/cameras", ""},
        {"https://github.com/owner/repo.git///", "owner/repo/HEAD/data/cameras", ""},
        {"https://github.com/owner/.git", "owner/.git/HEAD/data/cameras", ""},
        {"https://github.com/owner/repo/tree/main/profiles", "owner/repo/main/profiles", ""},
        {"https://github.com/owner/repo/blob/v2/a/b/", "owner/repo/v2/a/b", ""},
        {"https://github.com/owner/repo/tree/", NULL, "that GitHub address names no branch"},
        {"https://github.com/owner/repo/blob", NULL, "that GitHub address names no branch"},
        {"https://github.com/owner/repo/wiki", NULL,
         "a GitHub address is the repository's, or a folder in it (.../tree/branch/folder)"},
        {"https://github.com/owner", NULL,
         "a GitHub address names an owner and a repository: https://github.com/example/camera-profiles"},
        {"https://github.com/owner/", NULL,
         "a GitHub address names an owner and a repository: https://github.com/example/camera-profiles"},
        {"https://github.com//repo", NULL,
         "a GitHub address names an owner and a repository: https://github.com/example/camera-profiles"},
        {"https://example.org/profiles/", "https://example.org/profiles", ""},
        {"file:///home/me/profiles", "file:///home/me/profiles", ""},
        {"http://example.org/profiles", NULL, "profiles are fetched over https only; use the https:// address"},
        {"ftp://example.org/", NULL, "the address must start with https:// (or file:// for a folder of your own)"},
        {"/home/me/profiles", NULL, "the address must start with https:// (or file:// for a folder of your own)"},
        {"HTTPS://example.org", NULL, "the address must start with https:// (or file:// for a folder of your own)"},
        {" \t ", NULL, "no address: type where to fetch from, such as https://github.com/example/camera-profiles"},
        {"", NULL, "no address: type where to fetch from, such as https://github.com/example/camera-profiles"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        char base[2048] = "x", message[256] = "x";
        int ok = camera_fetch_base_url(c.address, base, sizeof base, message, sizeof message);
        if (c.base) {
            ASSERT_EQ(ok, 1) << message;
            std::string want = strncmp(c.base, "https://", 8) && strncmp(c.base, "file://", 7)
                                   ? std::string(RAW) + c.base
                                   : std::string(c.base);
            EXPECT_EQ(std::string(base), want);
            EXPECT_STREQ(message, "");
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_STREQ(message, c.message);
        }
    }
    char base[2048], message[256];
    EXPECT_EQ(camera_fetch_base_url(NULL, base, sizeof base, message, sizeof message), 0);
    EXPECT_STREQ(message, "no address: type where to fetch from, such as https://github.com/example/camera-profiles");
    /* A base that does not fit: 0 without a message. */
    char small[16];
    EXPECT_EQ(camera_fetch_base_url("https://example.org/a/long/folder", small, sizeof small, message, sizeof message), 0);
    EXPECT_STREQ(message, "");
    std::string owner(256, 'o');
    EXPECT_EQ(camera_fetch_base_url(("https://github.com/" + owner + "/r").c_str(), base, sizeof base, message,
                                    sizeof message),
              0);
    EXPECT_EQ(camera_fetch_base_url(("https://github.com/" + std::string(255, 'o') + "/r").c_str(), base,
                                    sizeof base, NULL, 0),
              1);
}

TEST(CameraFetchAddress, ListedNames)
{
    struct Case {
        std::string name;
        int ok;
    } cases[] = {
        {"a.velt-camera", 1},
        {".velt-camera", 0},
        {"Canon_EOS-R5.v2.velt-camera", 1},
        {"x.velt-camera.bak", 0},
        {"a b.velt-camera", 0},
        {"a/b.velt-camera", 0},
        {"..velt-camera", 0},
        {".a.velt-camera", 0},
        {"a.VELT-CAMERA", 0},
        {"caf\xc3\xa9.velt-camera", 0},
        {std::string(115, 'a') + ".velt-camera", 1},
        {std::string(116, 'a') + ".velt-camera", 0},
        {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(camera_fetch_name_ok(c.name.c_str()), c.ok) << c.name;
    EXPECT_EQ(camera_fetch_name_ok(NULL), 0);
}

// ---- fetches ----

static const char *GOOD_JSON =
    "{\"velt_camera\": 1, \"model\": \"Body\", \"xyz_cam\": [0.6461, -0.0907, -0.0882, -0.43, 1.2184, 0.2378, "
    "-0.0819, 0.1944, 0.5931]}";

class CameraFetch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        download_settings_set(NULL, 0, "");
        source_ = test_make_dir("source");
        fs::remove_all(cameras());
    }
    void TearDown() override { download_settings_set(NULL, 0, ""); }

    std::string cameras() { return test_home() + "/.config/veltrano/cameras"; }
    std::string fetch_folder()
    {
        char path[4096];
        EXPECT_EQ(cache_path(path, sizeof path, CAMERA_FETCH_FOLDER), 0);
        return path;
    }
    std::string address() { return "file://" + source_; }
    void put(const std::string &name, const std::string &bytes)
    {
        ASSERT_TRUE(test_write_file(source_ + "/" + name, bytes));
    }
    int fetch(int *imported, int *refused, std::string *message, const std::atomic<int32_t> *cancel = NULL)
    {
        char text[256] = "unset";
        int rc = camera_fetch(address().c_str(), cancel, imported, refused, text, sizeof text);
        *message = text;
        return rc;
    }
    std::string source_;
};

TEST_F(CameraFetch, FetchesAFolderOfTheUsersOwn)
{
    std::string named = std::string(GOOD_JSON);
    named.insert(1, "\"name\": \"Mine\", ");
    put("Body_A.velt-camera", GOOD_JSON);
    put("Body_B.velt-camera", named); /* its inner name must not be used */
    put("Broken.velt-camera", "{\"velt_camera\": 1}");
    put("index.txt",
        "# camera profiles\n"
        "\n"
        "  Body_A.velt-camera \t\r\n"
        "\tBody_B.velt-camera\n"
        "Broken.velt-camera\n"
        "Missing.velt-camera\n"
        "bad name.velt-camera\n"
        "../escape.velt-camera\n"
        ".hidden.velt-camera\n"
        "   # indented comment\n"
        "Body_A.velt-camera\n");
    /* The user already has a profile named Mine: it must stay as it is. */
    fs::create_directories(cameras());
    ASSERT_TRUE(test_write_file(cameras() + "/Mine.velt-camera", "user's own bytes"));

    LogCapture log;
    int imported = -1, refused = -1;
    std::string message;
    ASSERT_EQ(fetch(&imported, &refused, &message), CAMERA_FETCH_OK) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(imported, 2);
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(test_list_dir(cameras()),
              (std::vector<std::string>{"Body_A.velt-camera", "Body_B.velt-camera", "Mine.velt-camera"}));
    EXPECT_EQ(test_read_file(cameras() + "/Mine.velt-camera"), "user's own bytes");
    CAMERA_PROFILE *p = (CAMERA_PROFILE *)calloc(1, sizeof(CAMERA_PROFILE));
    ASSERT_EQ(camera_profile_load("Body_B", p), 0);
    EXPECT_STREQ(p->model, "Body");
    free(p);
    EXPECT_EQ(test_list_dir(fetch_folder()), std::vector<std::string>{});
    EXPECT_TRUE(log.has_message("camera profiles: fetching " + address() + "/index.txt"));
    EXPECT_TRUE(log.has_message("camera profiles: the list names bad name.velt-camera, which is not a profile's file name"));
    EXPECT_TRUE(log.has_message("camera profiles: the list names ../escape.velt-camera, which is not a profile's file name"));
    EXPECT_TRUE(log.has_message("camera profiles: " + address() + "/Missing.velt-camera could not be downloaded: the file at that address could not be read"))
        << log.text();
    EXPECT_TRUE(log.has_message("camera profiles: 2 imported, 5 refused, from " + address()));
    EXPECT_FALSE(test_exists(test_home() + "/escape.velt-camera"));
}

TEST_F(CameraFetch, ListLengthLimit)
{
    for (int total : {256, 257}) {
        SCOPED_TRACE(total);
        fs::remove_all(cameras());
        put("Good.velt-camera", GOOD_JSON);
        std::string list = "Good.velt-camera\n";
        for (int i = 1; i < total; i++) list += "not-a-profile-" + std::to_string(i) + ".txt\n";
        put("index.txt", list);
        int imported = -1, refused = -1;
        std::string message;
        int rc = fetch(&imported, &refused, &message);
        if (total == 256) {
            EXPECT_EQ(rc, CAMERA_FETCH_OK);
            EXPECT_EQ(imported, 1);
            EXPECT_EQ(refused, 255);
        } else {
            EXPECT_EQ(rc, CAMERA_FETCH_TOO_LONG);
            EXPECT_EQ(message, "the list names more than 256 files; it is not a list of profiles");
            EXPECT_EQ(imported, 0);
            EXPECT_FALSE(test_exists(cameras() + "/Good.velt-camera"));
        }
        EXPECT_EQ(test_list_dir(fetch_folder()), std::vector<std::string>{});
    }
}

/* A stand-in for curl that writes bytes of 'x' where curl would (the file
 * after "-o", else standard output) and exits 0, whatever it is asked:
 * a server that sends that many bytes and declares no size. */
static std::string stand_in_curl(const std::string &name, long long bytes)
{
    const std::string path = test_make_dir("stand-in-" + name) + "/curl";
    const std::string script = "#!/bin/sh\nout=\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in -o|--output) out=\"$2\"; "
                               "shift;; esac\n  shift\ndone\nsend() { head -c " +
                               std::to_string(bytes) +
                               " /dev/zero | tr '\\0' x; }\nif [ -n \"$out\" ]; then send > \"$out\"; else send; fi\n"
                               "exit 0\n";
    EXPECT_TRUE(test_write_file(path, script));
    chmod(path.c_str(), 0755);
    return path;
}

/* While it lives, no file this process or its children write may grow
 * past limit bytes (a write past it fails instead of killing the writer):
 * a download the program does not bound itself stops there at the latest. */
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &was_);
        struct rlimit now = was_;
        now.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &now);
        signal_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &was_);
        signal(SIGXFSZ, signal_);
    }

private:
    struct rlimit was_;
    void (*signal_)(int);
};

/* The program bounds every download itself, whatever curl does with
 * --max-filesize (which lets a body of no declared size through): a list
 * larger than a file may be, and a profile that never ends (a file://
 * folder whose files link to /dev/zero), are cut at 4 MiB and refused
 * with the reason, nothing of them kept. */
TEST_F(CameraFetch, DownloadsAreBoundedByTheProgramWhateverCurlDoes)
{
    const std::string too_large = "the file is larger than it should be, so the download was stopped";
    int imported = -1, refused = -1;
    std::string message;
    {
        /* a one-line list of 5 MiB from a server that declares no size */
        download_settings_set(stand_in_curl("list", 5LL << 20).c_str(), 0, "");
        EXPECT_EQ(fetch(&imported, &refused, &message), CAMERA_FETCH_FAILED);
        EXPECT_EQ(message, "the list at " + address() + "/index.txt could not be downloaded: " + too_large);
        EXPECT_EQ(imported, 0);
        EXPECT_EQ(test_list_dir(fetch_folder()), std::vector<std::string>{});
        download_settings_set(NULL, 0, "");
    }
    {
        /* the real curl, a list and a profile that link to /dev/zero */
        FileSizeLimit safety(64 << 20);
        ASSERT_EQ(symlink("/dev/zero", (source_ + "/index.txt").c_str()), 0);
        EXPECT_EQ(fetch(&imported, &refused, &message), CAMERA_FETCH_FAILED);
        EXPECT_EQ(message, "the list at " + address() + "/index.txt could not be downloaded: " + too_large);
        fs::remove(source_ + "/index.txt");
        put("index.txt", "Endless.velt-camera\n");
        ASSERT_EQ(symlink("/dev/zero", (source_ + "/Endless.velt-camera").c_str()), 0);
        LogCapture log;
        EXPECT_EQ(fetch(&imported, &refused, &message), CAMERA_FETCH_OK) << message;
        EXPECT_EQ(imported, 0);
        EXPECT_EQ(refused, 1);
        EXPECT_TRUE(log.has_message("camera profiles: " + address() + "/Endless.velt-camera could not be downloaded: " +
                                    too_large))
            << log.text();
        EXPECT_EQ(test_list_dir(fetch_folder()), std::vector<std::string>{});
        EXPECT_EQ(test_list_dir(cameras()), std::vector<std::string>{});
    }
    /* exactly the limit is a file that may be */
    const std::string exact = stand_in_curl("exact", CAMERA_FETCH_MAX_BYTES);
    download_settings_set(exact.c_str(), 0, "");
    const std::string out = test_home() + "/exact.velt-camera";
    int code = 0;
    EXPECT_EQ(camera_fetch_download("https://example.org/exact.velt-camera", out.c_str(), &code, NULL), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fs::file_size(out), (uintmax_t)CAMERA_FETCH_MAX_BYTES);
    download_settings_set(stand_in_curl("over", CAMERA_FETCH_MAX_BYTES + 1LL).c_str(), 0, "");
    EXPECT_EQ(camera_fetch_download("https://example.org/over.velt-camera", out.c_str(), &code, NULL), 0);
    EXPECT_EQ(code, 63);
    EXPECT_FALSE(test_exists(out)) << "nothing of a download past the limit is kept";
}

/* A list is read a line at a time with a cap: a line longer than any name
 * makes it no list of profiles, and nothing is fetched from it. */
TEST_F(CameraFetch, AListLineLongerThanTheCapIsNoList)
{
    put("Good.velt-camera", GOOD_JSON);
    for (size_t length : {(size_t)CAMERA_FETCH_LINE_MAX, (size_t)CAMERA_FETCH_LINE_MAX + 1}) {
        SCOPED_TRACE(length);
        fs::remove_all(cameras());
        const std::string comment = "#" + std::string(length - 1, 'c');
        put("index.txt", "Good.velt-camera\n" + comment + "\n");
        int imported = -1, refused = -1;
        std::string message;
        const int rc = fetch(&imported, &refused, &message);
        if (length == CAMERA_FETCH_LINE_MAX) {
            EXPECT_EQ(rc, CAMERA_FETCH_OK) << message;
            EXPECT_EQ(imported, 1);
        } else {
            EXPECT_EQ(rc, CAMERA_FETCH_TOO_LONG);
            EXPECT_EQ(message, "the list has a line longer than 1024 characters; it is not a list of profiles");
            EXPECT_EQ(imported, 0);
            EXPECT_FALSE(test_exists(cameras() + "/Good.velt-camera"));
        }
    }
}

TEST_F(CameraFetch, FailuresAndTheirMessages)
{
    int imported, refused;
    std::string message;
    /* No list. */
    EXPECT_EQ(fetch(&imported, &refused, &message), CAMERA_FETCH_FAILED);
    EXPECT_EQ(message, "the list at " + address() + "/index.txt could not be downloaded: the file at that address could not be read");
    /* A long address gives way in its middle, so that the reason still
     * shows in full after it. */
    {
        const std::string deep = test_make_dir("fetch-" + std::string(150, 'd'));
        const std::string list = "file://" + deep + "/index.txt";
        ASSERT_GT(list.size(), 120u);
        char said[256];
        EXPECT_EQ(camera_fetch(("file://" + deep).c_str(), NULL, &imported, &refused, said, sizeof said),
                  CAMERA_FETCH_FAILED);
        const std::string shown = list.substr(0, 59) + "..." + list.substr(list.size() - 58);
        EXPECT_EQ(std::string(said),
                  "the list at " + shown + " could not be downloaded: the file at that address could not be read");
    }
    /* A bad address. */
    char text[256];
    EXPECT_EQ(camera_fetch("http://example.org", NULL, &imported, &refused, text, sizeof text), CAMERA_FETCH_ADDRESS);
    EXPECT_STREQ(text, "profiles are fetched over https only; use the https:// address");
    EXPECT_EQ(camera_fetch("", NULL, NULL, NULL, NULL, 0), CAMERA_FETCH_ADDRESS);
    /* curl missing: the download folder is left as it is. */
    put("index.txt", "Good.velt-camera\n");
    download_settings_set("/nonexistent/bin/curl", 0, "");
    EXPECT_EQ(fetch(&imported, &refused, &message), CAMERA_FETCH_NO_CURL);
    EXPECT_EQ(message, "curl could not be run, and it is what downloads them");
    download_settings_set("no-such-curl-program-here", 0, "");
    EXPECT_EQ(fetch(&imported, &refused, &message), CAMERA_FETCH_NO_CURL);
    /* curl's common failures in words, others by their code */
    const struct {
        int code;
        std::string said;
    } codes[] = {
        {6, ": no network connection: the host could not be found"},
        {28, ": the connection timed out: the network or the server is too slow"},
        {99, " (curl said 99)"},
    };
    for (const auto &c : codes) {
        SCOPED_TRACE(c.code);
        const std::string curl = test_make_dir("curl-" + std::to_string(c.code)) + "/curl";
        ASSERT_TRUE(test_write_file(curl, "#!/bin/sh\nexit " + std::to_string(c.code) + "\n"));
        chmod(curl.c_str(), 0755);
        download_settings_set(curl.c_str(), 0, "");
        EXPECT_EQ(fetch(&imported, &refused, &message), CAMERA_FETCH_FAILED);
        EXPECT_EQ(message, "the list at " + address() + "/index.txt could not be downloaded" + c.said);
    }
}

TEST_F(CameraFetch, ClearRemovesOnlyDownloads)
{
    std::string folder = test_make_dir("clear");
    for (const char *f : {"index.txt", "a.velt-camera", ".velt-camera", "keep.txt", "index.txt.bak"})
        ASSERT_TRUE(test_write_file(folder + "/" + f, "x"));
    fs::create_directories(folder + "/d.velt-camera");
    camera_fetch_clear(folder.c_str());
    EXPECT_EQ(test_list_dir(folder), (std::vector<std::string>{".velt-camera", "d.velt-camera", "index.txt.bak", "keep.txt"}));
    camera_fetch_clear(NULL);
}

TEST_F(CameraFetch, CancelDuringTheListDownload)
{
    /* A FIFO as the list: curl blocks opening it until the fetch is stopped. */
    ASSERT_EQ(mkfifo((source_ + "/index.txt").c_str(), 0600), 0);
    std::atomic<int32_t> cancel{0};
    std::thread stopper([&cancel] {
        usleep(300 * 1000);
        cancel.store(1);
    });
    int imported = -1, refused = -1;
    std::string message;
    int rc = fetch(&imported, &refused, &message, &cancel);
    stopper.join();
    EXPECT_EQ(rc, CAMERA_FETCH_FAILED);
    EXPECT_EQ(message, "stopped");
    EXPECT_EQ(imported, 0);
    EXPECT_EQ(test_list_dir(fetch_folder()), std::vector<std::string>{});
}

// ---- the curl command ----

static std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

TEST_F(CameraFetch, CurlArgumentVector)
{
    std::string argv_file = test_home() + "/argv.txt";
    setenv("SPAWN_CHILD_ARGV_FILE", argv_file.c_str(), 1);
    std::string out = test_home() + "/out.velt-camera";
    download_settings_set(VELT_SPAWN_CHILD, 99, "http://proxy.example:8080");
    int code = 0;
    camera_fetch_download("https://example.org/a.velt-camera", out.c_str(), &code, NULL);
    EXPECT_EQ(lines(test_read_file(argv_file)),
              (std::vector<std::string>{"-q", "-fsL", "--proto", "=https,file", "--proto-redir", "=https",
                                        "--max-filesize", "4194304", "--max-time", "30", "--proxy",
                                        "http://proxy.example:8080", "https://example.org/a.velt-camera"}));

    /* Credentials never reach the command line. */
    download_settings_set(VELT_SPAWN_CHILD, 0, "http://user:se\"cret@proxy.example:8080");
    camera_fetch_download("https://example.org/a.velt-camera", out.c_str(), &code, NULL);
    std::vector<std::string> args = lines(test_read_file(argv_file));
    unsetenv("SPAWN_CHILD_ARGV_FILE");
    ASSERT_EQ(args.size(), 13u);
    EXPECT_EQ(args[0], "-q");
    EXPECT_EQ(args[10], "--config");
    EXPECT_EQ(test_read_file(argv_file).find("cret"), std::string::npos);
    EXPECT_FALSE(test_exists(args[11])); /* removed once curl ended */
    EXPECT_EQ(args[12], "https://example.org/a.velt-camera") << "the body comes to the program, not to a file";
}

TEST_F(CameraFetch, ProxyConfigurationFileIsPrivateAndCurlReadsIt)
{
    /* A proxy is not used for file:// addresses, so a real curl still
     * succeeds; the file it was given must have held only the proxy. */
    put("index.txt", "x");
    download_settings_set(NULL, 0, "http://user:pw@127.0.0.1:1");
    std::string out = test_home() + "/list.txt";
    int code = -1;
    EXPECT_EQ(camera_fetch_download(("file://" + source_ + "/index.txt").c_str(), out.c_str(), &code, NULL), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(test_read_file(out), "x");
    for (const auto &e : fs::directory_iterator(test_home()))
        EXPECT_EQ(e.path().filename().string().find(".curl-proxy-"), std::string::npos);
    download_settings_set(NULL, 0, "http://user:pw@host\n-o /tmp/x");
    LogCapture log;
    EXPECT_EQ(camera_fetch_download(("file://" + source_ + "/index.txt").c_str(), out.c_str(), &code, NULL), 0);
    EXPECT_TRUE(log.has_message("camera profiles: the proxy setting holds a control character; not used"));
}

TEST_F(CameraFetch, UsersCurlConfigurationIsNotRead)
{
    std::string trace = test_home() + "/trace.txt";
    ASSERT_TRUE(test_write_file(test_home() + "/.curlrc", "trace-ascii = \"" + trace + "\"\n"));
    put("index.txt", "x");
    std::string url = "file://" + source_ + "/index.txt";
    std::string out = test_home() + "/list.txt";
    /* curl without -q does read it (the test can tell)... */
    const char *plain[] = {"-s", "-o", out.c_str(), url.c_str(), NULL};
    ASSERT_EQ(q_spawn_wait("curl", plain, NULL), 1);
    ASSERT_TRUE(test_exists(trace));
    fs::remove(trace);
    /* ...the download never does. */
    int code = -1;
    EXPECT_EQ(camera_fetch_download(url.c_str(), out.c_str(), &code, NULL), 1);
    EXPECT_FALSE(test_exists(trace));
    fs::remove(test_home() + "/.curlrc");
}

/* A loopback server that counts the connections it accepts. */
struct LoopbackServer {
    int fd = -1;
    int port = 0;
    std::atomic<int> connections{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::string last_request; /* what the last connection sent first */
    std::thread thread;

    bool start()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, (sockaddr *)&a, &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            while (!stop.load()) {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                int c = accept(fd, NULL, NULL);
                if (c < 0) continue;
                connections++;
                char buf[2048];
                ssize_t got = read(c, buf, sizeof buf);
                {
                    std::lock_guard<std::mutex> guard(lock);
                    last_request.assign(buf, got > 0 ? (size_t)got : 0);
                }
                static const char reply[] = "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\n"
                                            "Content-Length: 0\r\nConnection: close\r\n\r\n";
                (void)!write(c, reply, sizeof reply - 1);
                close(c);
            }
        });
        return true;
    }
    ~LoopbackServer()
    {
        stop.store(true);
        if (thread.joinable()) thread.join();
        if (fd >= 0) close(fd);
    }
};

TEST_F(CameraFetch, PlainHttpNeverLeavesTheMachine)
{
    LoopbackServer server;
    ASSERT_TRUE(server.start());
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/index.txt";
    std::string out = test_home() + "/list.txt";
    int code = -1;
    EXPECT_EQ(camera_fetch_download(url.c_str(), out.c_str(), &code, NULL), 0);
    EXPECT_EQ(code, 1); /* curl: unsupported protocol */
    EXPECT_FALSE(test_exists(out));
    /* The server itself is reachable: curl run plainly does connect. */
    const char *plain[] = {"-s", "-o", "/dev/null", url.c_str(), NULL};
    q_spawn_wait("curl", plain, NULL);
    EXPECT_EQ(server.connections.load(), 1);
    /* An https address on a plain-http port fails; nothing falls back. */
    std::string https = "https://127.0.0.1:" + std::to_string(server.port) + "/index.txt";
    EXPECT_EQ(camera_fetch_download(https.c_str(), out.c_str(), &code, NULL), 0);
    EXPECT_EQ(code, 35);
    EXPECT_EQ(server.connections.load(), 2);
}

TEST_F(CameraFetch, ProxyWithCredentialsReachesCurlThroughItsConfigFile)
{
    LoopbackServer proxy;
    ASSERT_TRUE(proxy.start());
    download_settings_set(NULL, 0, ("http://user:pw@127.0.0.1:" + std::to_string(proxy.port)).c_str());
    std::string out = test_home() + "/list.txt";
    int code = -1;
    EXPECT_EQ(camera_fetch_download("https://profiles.example/index.txt", out.c_str(), &code, NULL), 0);
    EXPECT_EQ(proxy.connections.load(), 1);
    std::lock_guard<std::mutex> guard(proxy.lock);
    EXPECT_EQ(proxy.last_request.rfind("CONNECT profiles.example:443 HTTP/1.1\r\n", 0), 0u) << proxy.last_request;
    EXPECT_NE(proxy.last_request.find("Proxy-Authorization: Basic dXNlcjpwdw=="), std::string::npos);
}

/* An empty entry in PATH (some shells' start-up files make one) with a
 * "curl" planted in the working folder: the fetch never runs it. Without
 * curl on an absolute folder it says curl could not be run; with the real
 * one there, that one downloads. */
TEST_F(CameraFetch, ACurlPlantedInTheWorkingFolderNeverRuns)
{
    put("Good.velt-camera", GOOD_JSON);
    put("index.txt", "Good.velt-camera\n");
    const std::string work = test_make_dir("planted-curl"), mark = work + "/planted-ran";
    ASSERT_TRUE(test_write_file(work + "/curl", "#!/bin/sh\necho ran > '" + mark + "'\nexit 0\n"));
    ASSERT_EQ(chmod((work + "/curl").c_str(), 0755), 0);
    const char *old_path = getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);

    setenv("PATH", ":/nonexistent", 1);
    EXPECT_EQ(camera_fetch_program_found("curl"), 0);
    int imported = -1, refused = -1;
    std::string message;
    EXPECT_EQ(fetch(&imported, &refused, &message), CAMERA_FETCH_NO_CURL);
    EXPECT_EQ(message, "curl could not be run, and it is what downloads them");

    setenv("PATH", ":/usr/bin:/bin", 1);
    EXPECT_EQ(camera_fetch_program_found("curl"), 1);
    EXPECT_EQ(fetch(&imported, &refused, &message), CAMERA_FETCH_OK) << message;
    EXPECT_EQ(imported, 1);

    setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(chdir(here), 0);
    EXPECT_FALSE(test_exists(mark)) << "the planted curl ran";
}
