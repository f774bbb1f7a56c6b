/* camera_fetch: camera-profile downloads through curl.
 *
 * Sections: addresses and names; running curl; the fetch.
 *
 * Nothing here is shared but the download settings (copied under their own
 * lock) and the user's camera folder (written atomically). The download
 * folder is emptied before and after every fetch; only "index.txt" and
 * files named by accepted list entries are ever written into it. */
#include "camera/camera_fetch.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/download_settings.h"
#include "app/velt_paths.h"
#include "camera/camera_profile.h"
#include "q_common.h"
#include "q_gui.h"
#include "q_log.h"
#include "q_spawn.h"

// Turns an address typed by the user into the base of a folder, downloads that folder's list and
// the files it names with curl, and imports the results as camera profiles. camera_fetch drives
// the rest: camera_fetch_base_url first, then one camera_fetch_download for the list and one for
// each accepted name, and import_downloaded once the whole list has been worked through. Because
// importing comes last, a stop during the downloads or an unusable list leaves the user's profiles
// as they were. Downloads pass through a cache folder, where camera_fetch_clear removes lists and
// profiles.
#define FETCH_TEXT 2048          /* addresses and paths: 2047 characters + NUL */
// One character more than the suffix ".velt-camera" has, so that a stem of at least one character
// is left once import_downloaded cuts the suffix off.
#define FETCH_NAME_MIN 13
#define FETCH_NAME_MAX 127
#define FETCH_PART_MAX 255       /* owner and repository names */
#define CURL_NOT_FOUND 127       /* the shell's "command not found" */

static const char *const GITHUB_WEB = "https://github.com/";
// Serves a repository's files as plain content, where the web address answers with a page;
// github_base rewrites one into the other.
static const char *const GITHUB_RAW = "https://raw.githubusercontent.com/";
static const char *const EXAMPLE = CAMERA_FETCH_EXAMPLE;
static const char *const INDEX_NAME = "index.txt";

static void say(char *message, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Formats into a buffer of its own first, so that the cut to the caller's size is made by
// q_gui_text_cut and not by vsnprintf. With no buffer, or one of size 0, it does nothing, which is
// why callers pass message on unchecked.
static void say(char *message, size_t size, const char *format, ...)
{
    if (!message || size == 0) return;
    char whole[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(whole, sizeof whole, format, args);
    va_end(args);
    /* a message longer than its buffer says that it was cut */
    if (q_gui_text_cut(whole, Q_GUI_FIT_MESSAGE, message, size) < 0) message[0] = '\0';
}

/* An address within a message: a long one gives way in its middle, so
 * that its host and its file both show. */
static std::string shown_address(const std::string &address)
{
    char out[121];
    q_gui_text_cut(address.c_str(), Q_GUI_FIT_MIDDLE, out, sizeof out);
    return out;
}

// ---- addresses and names ----

static int starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Copies text with its NUL, or copies nothing and returns 0 when it does not fit: a shortened base
// would point at another folder.
static int put_base(char *base, size_t size, const std::string &text)
{
    if (!base || text.size() + 1 > size) return 0;
    memcpy(base, text.c_str(), text.size() + 1);
    return 1;
}

/* The raw-file base of a GitHub web address (rest = "owner/repo..."). */
static int github_base(const std::string &rest, char *base, size_t base_size, char *message, size_t message_size)
{
    size_t slash = rest.find('/');
    std::string owner = rest.substr(0, slash);
    std::string repo, tail;
    if (slash != std::string::npos) {
        size_t next = rest.find('/', slash + 1);
        // For "owner/repo/tree/main/x" slash is 5 and next is 10, so repo takes the 4 characters
        // between them and tail becomes "tree/main/x". Without a second slash repo runs to the end
        // and tail stays empty.
        repo = rest.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
        if (next != std::string::npos) tail = rest.substr(next + 1);
    }
    // A clone address ends in ".git", which the raw address does not want. The size test comes
    // first so that the subtraction cannot wrap on a short name.
    if (repo.size() > 4 && repo.compare(repo.size() - 4, 4, ".git") == 0) repo.resize(repo.size() - 4);
    if (owner.empty() || owner.size() > FETCH_PART_MAX || repo.empty() || repo.size() > FETCH_PART_MAX) {
        say(message, message_size, "a GitHub address names an owner and a repository: %s", EXAMPLE);
        return 0;
    }
    std::string raw = std::string(GITHUB_RAW) + owner + "/" + repo + "/";
    // With just a repository given, the profiles are looked for in data/cameras at HEAD, the tip
    // of the default branch: "owner/repo" becomes ".../owner/repo/HEAD/data/cameras".
    if (tail.empty()) return put_base(base, base_size, raw + "HEAD/data/cameras");
    /* The trailing slash is already gone: ".../tree/" arrives as "tree". */
    if (tail == "tree" || tail == "blob") {
        say(message, message_size, "that GitHub address names no branch");
        return 0;
    }
    if (tail.compare(0, 5, "tree/") != 0 && tail.compare(0, 5, "blob/") != 0) {
        say(message, message_size, "a GitHub address is the repository's, or a folder in it (.../tree/branch/folder)");
        return 0;
    }
    if (tail.size() == 5) {
        say(message, message_size, "that GitHub address names no branch");
        return 0;
    }
    // "tree/" and "blob/" are both 5 characters long, so what is left is branch and folder:
    // "tree/main/profiles" gives ".../owner/repo/main/profiles".
    return put_base(base, base_size, raw + tail.substr(5));
}

int camera_fetch_base_url(const char *address, char *base, size_t base_size, char *message, size_t message_size)
{
    if (message && message_size) message[0] = '\0';
    const char *a = address;
    while (a && (*a == ' ' || *a == '\t')) a++;
    if (!a || !*a) {
        say(message, message_size, "no address: type where to fetch from, such as %s", EXAMPLE);
        return 0;
    }
    std::string text(a);
    if (text.size() > FETCH_TEXT - 1) {
        /* A cut address would name another place. */
        say(message, message_size, "the address is too long");
        return 0;
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '/')) text.pop_back();
    if (starts_with(text.c_str(), GITHUB_WEB))
        return github_base(text.substr(strlen(GITHUB_WEB)), base, base_size, message, message_size);
    if (starts_with(text.c_str(), "https://") || starts_with(text.c_str(), "file://"))
        return put_base(base, base_size, text);
    if (starts_with(text.c_str(), "http://")) {
        say(message, message_size, "profiles are fetched over https only; use the https:// address");
        return 0;
    }
    say(message, message_size, "the address must start with https:// (or file:// for a folder of your own)");
    return 0;
}

// Works by a list of allowed characters instead of escaping: without a slash, percent sign or
// blank, a name can be appended unchanged to both the base address and the folder path and still
// mean one file directly in that place. The length is tested before the suffix comparison, which
// would otherwise start in front of a short name.
int camera_fetch_name_ok(const char *name)
{
    if (!name) return 0;
    size_t len = strlen(name);
    size_t suffix = strlen(CAMERA_PROFILE_SUFFIX);
    if (len < FETCH_NAME_MIN || len > FETCH_NAME_MAX || name[0] == '.') return 0;
    for (size_t i = 0; i < len; i++) {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_'))
            return 0;
    }
    return strcmp(name + len - suffix, CAMERA_PROFILE_SUFFIX) == 0;
}

// Names are gathered while the folder is open and removed after closedir, so the listing is not
// walked while it changes.
void camera_fetch_clear(const char *folder)
{
    if (!folder) return;
    DIR *dir = opendir(folder);
    if (!dir) return;
    std::vector<std::string> doomed;
    size_t suffix = strlen(CAMERA_PROFILE_SUFFIX);
    struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        size_t len = strlen(e->d_name);
        if (!strcmp(e->d_name, INDEX_NAME) ||
            (len > suffix && !strcmp(e->d_name + len - suffix, CAMERA_PROFILE_SUFFIX)))
            doomed.push_back(std::string(folder) + "/" + e->d_name);
    }
    closedir(dir);
    for (const std::string &path : doomed) {
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link is removed and its target left
        // alone; a directory with a matching name is kept.
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
    }
}

// ---- running curl ----

int camera_fetch_program_found(const char *program)
{
    if (!program || !*program) return 0;
    // A name with a slash is a path and is tested as given, without a search.
    if (strchr(program, '/')) return access(program, X_OK) == 0;
    /* the same search that starts it: absolute PATH folders only */
    char found[4096];
    return q_spawn_find_program(program, found, sizeof found);
}

/* A proxy of the form user:password@host carries credentials. */
static int proxy_has_credentials(const char *proxy)
{
    return strchr(proxy, '@') != NULL;
}

/* Writes a curl configuration file holding only the proxy, readable by
 * this user alone, beside path; its name goes to config. 1, or 0. */
static int write_proxy_config(const char *path, const char *proxy, const char *who, char *config, size_t config_size)
{
    // The proxy goes onto one line of the configuration file; a line break within it would end
    // that line and let the rest be read as further curl options.
    for (const char *c = proxy; *c; c++)
        if ((unsigned char)*c < 0x20 || *c == 0x7f) {
            q_log(LOG_ERR, "%s: the proxy setting holds a control character; not used", who);
            return 0;
        }
    std::string folder(path);
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    std::string templ = folder + "/.curl-proxy-XXXXXX";
    // Tested before mkstemp, so that no file is created whose name could not be handed back for
    // removal.
    if (templ.size() + 1 > config_size) return 0;
    // mkstemp replaces the six X in place and so needs a writable buffer. The NUL added here is
    // counted in name.size(), so the copy to config below is terminated.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    int fd = mkstemp(name.data()); /* mode 0600 */
    if (fd < 0) return 0;
    std::string text = "proxy = \"";
    for (const char *c = proxy; *c; c++) {
        // Inside double quotes curl reads a backslash as an escape, so a quote or backslash in the
        // proxy gets one in front: a"b is written as a\"b.
        if (*c == '"' || *c == '\\') text += '\\';
        text += *c;
    }
    text += "\"\n";
    int ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    if (!ok) {
        unlink(name.data());
        return 0;
    }
    memcpy(config, name.data(), name.size());
    return 1;
}

// config is emptied first and filled only when a file was written, so the caller can tell from
// config[0] whether there is one to remove. Since the strings are not copied, proxy and config
// must stay in place until curl has ended.
int camera_fetch_proxy_args(const char *proxy, const char *path, const char *who, const char **argv, int count,
                            int capacity, char *config, size_t config_size)
{
    if (config && config_size) config[0] = '\0';
    if (!proxy || !proxy[0] || !argv || count + 2 >= capacity) return count;
    if (proxy_has_credentials(proxy)) {
        if (!path || !config || !write_proxy_config(path, proxy, who ? who : "downloads", config, config_size))
            return -1;
        argv[count++] = "--config";
        argv[count++] = config;
    } else {
        argv[count++] = "--proxy";
        argv[count++] = proxy;
    }
    return count;
}

int camera_fetch_download(const char *url, const char *path, int *curl_code, const std::atomic<int32_t> *cancel)
{
    if (curl_code) *curl_code = -1;
    q_check(url && path, return 0);
    // A file left from an earlier run would otherwise satisfy the stat at the end.
    unlink(path);
    DOWNLOAD_SETTINGS settings;
    download_settings_get(&settings);

    char config[FETCH_TEXT + 32];
    const char *argv[24];
    int n = 0;
    argv[n++] = "-q"; /* first: no .curlrc of the user's is read */
    // -f turns an HTTP error status into a failing exit code, so that an error page is not taken
    // for a profile; -s keeps curl quiet and -L follows redirects, which --proto-redir limits.
    argv[n++] = "-fsL";
    argv[n++] = "--proto";
    argv[n++] = "=https,file";
    argv[n++] = "--proto-redir";
    argv[n++] = "=https";
    // The same number as CAMERA_FETCH_MAX_BYTES, written as text; it lets curl give up early on a
    // file whose declared size is larger.
    argv[n++] = "--max-filesize";
    argv[n++] = "4194304";
    argv[n++] = "--max-time";
    argv[n++] = "30";
    // Ten entries are in place here and the proxy adds at most two, which leaves room for the url
    // and the closing NULL in the 24 of argv.
    n = camera_fetch_proxy_args(settings.proxy, path, "camera profiles", argv, n, 22, config, sizeof config);
    if (n < 0) return 0;
    /* the body comes to this program, which writes it and stops curl past
     * the limit: curl lets a file of no declared size through */
    argv[n++] = url;
    argv[n] = NULL;

    int code = -1;
    int ok = download_run(settings.curl_program, argv, path, CAMERA_FETCH_MAX_BYTES, cancel, &code, NULL);
    if (config[0]) unlink(config);
    // A code still at -1 means that no exit code came from curl. Unless the fetch was stopped, the
    // program is looked up to tell a missing curl from other failures, which keep -1.
    if (code == -1 && !(cancel && cancel->load()) && !camera_fetch_program_found(settings.curl_program))
        code = CURL_NOT_FOUND;
    if (curl_code) *curl_code = code;
    struct stat st;
    return ok && stat(path, &st) == 0;
}

// ---- the fetch ----

static int cancelled(const std::atomic<int32_t> *cancel)
{
    return cancel && cancel->load();
}

/* Checks every downloaded profile as a local import does and saves it
 * under the stem of the name it was listed under (never a name from inside
 * the file, so it can only replace the user's profile of that very name).
 * -1 when no record can be allocated. */
static int import_downloaded(const char *folder, const std::vector<std::string> &names, int *saved, int *failed)
{
    // One record on the heap serves all files in turn; camera_profile_clear empties it before each
    // read, so nothing of one profile carries over to the next.
    CAMERA_PROFILE *p = NULL;
    q_calloc(p, CAMERA_PROFILE, 1);
    if (!p) return -1;
    size_t suffix = strlen(CAMERA_PROFILE_SUFFIX);
    for (const std::string &name : names) {
        std::string path = std::string(folder) + "/" + name;
        // The names have passed camera_fetch_name_ok, so each is longer than the suffix and the
        // subtraction cannot wrap.
        std::string stem = name.substr(0, name.size() - suffix);
        camera_profile_clear(p);
        float rgb_cam[3][4];
        // The rgb_cam result is discarded: the conversion runs just to see whether the matrix can
        // be used. A stem too long for p->name is refused, as a cut one would save the profile
        // under another name.
        if (camera_profile_read(path.c_str(), p) != CAMERA_PROFILE_OK ||
            camera_profile_rgb_cam(p->xyz_cam, rgb_cam) != CAMERA_PROFILE_OK || stem.size() >= sizeof p->name) {
            q_log(LOG_ERR, "camera profile %s refused: not a profile this build can use", path.c_str());
            (*failed)++;
            continue;
        }
        // Has to follow the read, so that it replaces any name the file brought along.
        snprintf(p->name, sizeof p->name, "%s", stem.c_str());
        if (camera_profile_save(p) == CAMERA_PROFILE_OK)
            (*saved)++;
        else
            (*failed)++;
    }
    free(p);
    return 0;
}

// Cuts at the end only; camera_fetch steps over leading blanks itself. Taking '\r' along makes
// lists with Windows line ends work.
static void trim_line(char *line)
{
    size_t len = strlen(line);
    while (len > 0 && (line[len - 1] == '\t' || line[len - 1] == '\n' || line[len - 1] == '\r' || line[len - 1] == ' '))
        line[--len] = '\0';
}

// CAMERA_FETCH_OK says that the list was worked through, even if every file on it was refused; the
// two counts tell how many made it. They are 0 on any other return.
int camera_fetch(const char *address, const std::atomic<int32_t> *cancel, int *imported, int *refused,
                 char *message, size_t message_size)
{
    if (imported) *imported = 0;
    if (refused) *refused = 0;
    if (message && message_size) message[0] = '\0';

    char base[FETCH_TEXT], folder[FETCH_TEXT];
    if (!camera_fetch_base_url(address, base, sizeof base, message, message_size)) return CAMERA_FETCH_ADDRESS;
    if (cache_path(folder, sizeof folder, CAMERA_FETCH_FOLDER) != 0) {
        say(message, message_size, "no folder in the cache to download into");
        return CAMERA_FETCH_FAILED;
    }
    camera_fetch_clear(folder);

    std::string list_url = std::string(base) + "/" + INDEX_NAME;
    std::string list_path = std::string(folder) + "/" + INDEX_NAME;
    // Nothing is open or downloaded yet, so this returns directly instead of going through done.
    if (list_url.size() > FETCH_TEXT - 1 || list_path.size() > FETCH_TEXT - 1) {
        say(message, message_size, "the address is too long");
        return CAMERA_FETCH_ADDRESS;
    }

    q_log(LOG_NOTICE, "camera profiles: fetching %s", list_url.c_str());
    // Starts as failed, so a jump to done reports failure unless another code was set. The
    // variables stand ahead of the first goto because C++ does not let a jump pass over an
    // initialisation in the same scope.
    int rc = CAMERA_FETCH_FAILED, bad_names = 0, saved = 0, failed = 0;
    int code = -1;
    std::vector<std::string> fetched;
    FILE *list = NULL;
    // Room for 1024 characters, the line feed and the NUL. A longer line fills it with 1025
    // characters and no line feed, which is what the test in the loop looks for.
    char line[CAMERA_FETCH_LINE_MAX + 2];
    int names = 0;
    if (!camera_fetch_download(list_url.c_str(), list_path.c_str(), &code, cancel)) {
        if (cancelled(cancel)) {
            say(message, message_size, "stopped");
        } else if (code == CURL_NOT_FOUND) {
            say(message, message_size, "curl could not be run, and it is what downloads them");
            return CAMERA_FETCH_NO_CURL; /* the folder is left as it is */
        } else if (const char *reason = download_curl_reason(code)) {
            say(message, message_size, "the list at %s could not be downloaded: %s", shown_address(list_url).c_str(),
                reason);
        } else {
            say(message, message_size, "the list at %s could not be downloaded (curl said %d)",
                shown_address(list_url).c_str(), code);
        }
        goto done;
    }
    list = fopen(list_path.c_str(), "r");
    if (!list) {
        say(message, message_size, "the downloaded list could not be read");
        goto done;
    }
    while (fgets(line, sizeof line, list)) {
        /* a line longer than any name is no list's: it is not read whole */
        if (strlen(line) > CAMERA_FETCH_LINE_MAX && !strchr(line, '\n')) {
            say(message, message_size, "the list has a line longer than %d characters; it is not a list of profiles",
                CAMERA_FETCH_LINE_MAX);
            rc = CAMERA_FETCH_TOO_LONG;
            goto done;
        }
        trim_line(line);
        const char *name = line;
        while (*name == ' ' || *name == '\t') name++;
        if (!*name || *name == '#') continue;
        if (cancelled(cancel)) {
            say(message, message_size, "stopped; nothing was imported");
            goto done;
        }
        // Counted before the name is checked, so refused names and repeats use up the limit too,
        // while blank and # lines do not. The 257th name ends the fetch before anything is
        // imported.
        if (++names > CAMERA_FETCH_MAX_NAMES) {
            say(message, message_size, "the list names more than %d files; it is not a list of profiles",
                CAMERA_FETCH_MAX_NAMES);
            rc = CAMERA_FETCH_TOO_LONG;
            goto done;
        }
        if (!camera_fetch_name_ok(name)) {
            q_log(LOG_ERR, "camera profiles: the list names %.120s, which is not a profile's file name", name);
            bad_names++;
            continue;
        }
        std::string url = std::string(base) + "/" + name;
        std::string path = std::string(folder) + "/" + name;
        int file_code = -1;
        if (url.size() > FETCH_TEXT - 1 || path.size() > FETCH_TEXT - 1 ||
            !camera_fetch_download(url.c_str(), path.c_str(), &file_code, cancel)) {
            // A stopped download also returns 0, so the flag is asked first: a stop ends the whole
            // fetch, while another failure costs this one file and the loop goes on.
            if (cancelled(cancel)) {
                say(message, message_size, "stopped; nothing was imported");
                goto done;
            }
            if (const char *reason = download_curl_reason(file_code))
                q_log(LOG_ERR, "camera profiles: %s could not be downloaded: %s", url.c_str(), reason);
            else
                q_log(LOG_ERR, "camera profiles: %s could not be downloaded (curl said %d)", url.c_str(), file_code);
            bad_names++;
            continue;
        }
        // A name listed twice is downloaded twice, the second over the first, but imported and
        // counted once.
        int seen = 0;
        for (const std::string &f : fetched) seen |= f == name;
        if (!seen) fetched.push_back(name);
    }
    // The last look at the flag: from here the import runs to its end.
    if (cancelled(cancel)) {
        say(message, message_size, "stopped; nothing was imported");
        goto done;
    }
    if (import_downloaded(folder, fetched, &saved, &failed) != 0) {
        say(message, message_size, "the downloaded profiles could not be read");
        goto done;
    }
    rc = CAMERA_FETCH_OK;
    if (imported) *imported = saved;
    // Joins both kinds of loss: 1 name turned down or not downloaded and 2 files that
    // import_downloaded could not use or save give 3.
    if (refused) *refused = bad_names + failed;
    q_log(LOG_NOTICE, "camera profiles: %d imported, %d refused, from %s", saved, bad_names + failed, base);
done:
    if (list) fclose(list);
    camera_fetch_clear(folder);
    return rc;
}
