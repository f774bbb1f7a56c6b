/* Helpers of the export tests: small images, outside tools run without a
 * shell with their output captured, exiftool's JSON read back, TIFF and
 * JPEG structures looked at byte by byte. */
#ifndef EXPORT_TEST_UTIL_H
#define EXPORT_TEST_UTIL_H

#include <cjson/cJSON.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "export/export.h"
#include "pipe/pipe_image.h"
#include "plugin/plugin_host.h"
#include "test_support.h"

/* A width x height image whose pixels run through a linear ramp of values
 * per channel (0 .. 1 across, red rising, green falling, blue with y). */
inline PIPE_IMAGE *ramp_image(uint32_t width, uint32_t height)
{
    PIPE_IMAGE *img = pipe_image_new(width, height);
    if (!img) return NULL;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            float *p = img->rgb + ((size_t)y * width + x) * 3;
            p[0] = width > 1 ? (float)x / (float)(width - 1) : 0.5f;
            p[1] = 1.0f - p[0];
            p[2] = height > 1 ? (float)y / (float)(height - 1) : 0.5f;
        }
    return img;
}

/* What a program printed and how it ended. */
struct TOOL_RUN {
    int status = -1;    /* exit code, -1 when it could not run or was killed */
    std::string out;    /* standard output */
};

/* Runs argv (argv[0] looked up on PATH) without a shell; standard error
 * goes to the null device unless keep_err, when it joins the output. */
inline TOOL_RUN run_tool(const std::vector<std::string> &argv, bool keep_err = false)
{
    TOOL_RUN r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int pid = null < 0 ? -1 : test_spawn(argv, null, fds[1], keep_err ? fds[1] : null);
    close(fds[1]);
    if (null >= 0) close(null);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) r.out.append(buffer, (size_t)n);
    close(fds[0]);
    r.status = pid < 0 ? 127 : test_wait_exit(pid);
    return r;
}

/* exiftool -j -n -G1 of a file: the one object of its array (owned by the
 * caller, cJSON_Delete), or NULL. */
inline cJSON *exiftool_json(const std::string &path, const std::vector<std::string> &extra = {})
{
    std::vector<std::string> argv = {"exiftool", "-j", "-n", "-G1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path);
    TOOL_RUN r = run_tool(argv);
    cJSON *all = cJSON_Parse(r.out.c_str());
    if (!all || !cJSON_IsArray(all) || cJSON_GetArraySize(all) != 1) {
        cJSON_Delete(all);
        return NULL;
    }
    cJSON *one = cJSON_DetachItemFromArray(all, 0);
    cJSON_Delete(all);
    return one;
}

/* A member's text ("" when missing; numbers printed as %.10g, booleans
 * as "true" and "false"). */
inline std::string json_text(const cJSON *object, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (cJSON_IsString(item)) return item->valuestring;
    if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? "true" : "false";
    if (cJSON_IsNumber(item)) {
        char buffer[64];
        snprintf(buffer, sizeof buffer, "%.10g", item->valuedouble);
        return buffer;
    }
    return "";
}

inline bool json_has(const cJSON *object, const char *key)
{
    return cJSON_GetObjectItemCaseSensitive(object, key) != NULL;
}

/* Keys of the object that begin with prefix, in order. */
inline std::vector<std::string> json_keys(const cJSON *object, const std::string &prefix)
{
    std::vector<std::string> keys;
    for (const cJSON *c = object ? object->child : NULL; c; c = c->next)
        if (std::string(c->string).rfind(prefix, 0) == 0) keys.push_back(c->string);
    return keys;
}

inline uint16_t le16(const std::string &b, size_t at)
{
    return (uint16_t)((unsigned char)b[at] | (unsigned char)b[at + 1] << 8);
}

inline uint32_t le32(const std::string &b, size_t at)
{
    return (uint32_t)(unsigned char)b[at] | (uint32_t)(unsigned char)b[at + 1] << 8 |
           (uint32_t)(unsigned char)b[at + 2] << 16 | (uint32_t)(unsigned char)b[at + 3] << 24;
}

/* One JPEG marker segment before the scan: its marker byte and payload. */
struct JPEG_SEGMENT {
    int marker;
    std::string data;
};

/* The marker segments of a JPEG up to the start of scan. */
inline std::vector<JPEG_SEGMENT> jpeg_segments(const std::string &file)
{
    std::vector<JPEG_SEGMENT> out;
    size_t at = 2;
    while (at + 4 <= file.size() && (unsigned char)file[at] == 0xFF) {
        int marker = (unsigned char)file[at + 1];
        size_t length = (size_t)((unsigned char)file[at + 2] << 8 | (unsigned char)file[at + 3]);
        if (length < 2 || at + 2 + length > file.size()) break;
        out.push_back({marker, file.substr(at + 4, length - 2)});
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    return out;
}

/* Files of a folder whose names begin with prefix. */
inline std::vector<std::string> files_starting(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const auto &n : test_list_dir(dir))
        if (n.rfind(prefix, 0) == 0) out.push_back(n);
    return out;
}

/* Sets a file-size limit for the process while it lives (SIGXFSZ ignored,
 * so a write past it fails with EFBIG instead of ending the process). */
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = old_;
        r.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }
    bool ok() const { return ok_; }

private:
    struct rlimit old_;
    void (*old_handler_)(int);
    bool ok_ = false;
};

#ifdef VELT_PLUGIN_FIXTURES
/* Copies the output-stage fixture plug-ins (fx_output and fx_gate) into
 * folder, which the test made, and loads that folder: how many plug-ins
 * loaded, -1 when a copy failed. */
inline int load_output_plugins(const std::string &folder)
{
    chmod(folder.c_str(), 0755);
    for (const char *variant : {"output", "gate"}) {
        std::string file = folder + "/" + variant + ".so";
        if (!test_write_file(file, test_read_file(std::string(VELT_PLUGIN_FIXTURES) + "/fx_" + variant + ".so")))
            return -1;
        chmod(file.c_str(), 0755);
    }
    const char *folders[1] = {folder.c_str()};
    return plugin_host_load_folders(folders, 1);
}
#endif

#endif
