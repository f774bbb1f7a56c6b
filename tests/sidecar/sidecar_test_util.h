/* Helpers shared by the sidecar tests: photographs in fresh folders, edits
 * on the heap (an EDIT_PARAMS is 90 KiB), a counting changed hook. */
#ifndef SIDECAR_TEST_UTIL_H
#define SIDECAR_TEST_UTIL_H

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sidecar/sidecar.h"
#include "test_support.h"

/* A default edit on the heap. */
inline std::unique_ptr<EDIT_PARAMS> new_edit(float exposure = 0.0f)
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    e->exposure = exposure;
    return e;
}

inline std::unique_ptr<PHOTO_META> new_meta(const char *title = "")
{
    std::unique_ptr<PHOTO_META> m(new PHOTO_META);
    meta_clear(m.get());
    snprintf(m->title, sizeof m->title, "%s", title);
    return m;
}

/* The path of a photograph (which need not exist) in a fresh folder. */
inline std::string fresh_photo(const std::string &folder, const char *name = "IMG_0001.CR3")
{
    return test_make_dir(folder) + "/" + name;
}

inline std::string sidecar_file(const std::string &photo) { return photo + ".velt"; }

/* Counts the hook's calls and keeps the last photograph path. Install with
 * install(); the destructor removes the hook. */
struct HookCounter {
    std::atomic<int> calls{0};
    std::mutex lock; /* writers on several threads call the hook */
    std::string last_photo;
    static void fn(const char *photo, void *user)
    {
        HookCounter *self = (HookCounter *)user;
        std::lock_guard<std::mutex> hold(self->lock);
        self->last_photo = photo;
        self->calls.fetch_add(1);
    }
    std::string last()
    {
        std::lock_guard<std::mutex> hold(lock);
        return last_photo;
    }
    void install() { sidecar_set_changed_hook(fn, this); }
    ~HookCounter() { sidecar_set_changed_hook(NULL, NULL); }
};

/* The member keys of a JSON object text, in order. */
inline std::vector<std::string> json_keys(const std::string &text, const char *member = NULL)
{
    std::vector<std::string> keys;
    cJSON *root = cJSON_Parse(text.c_str());
    const cJSON *object = member ? cJSON_GetObjectItemCaseSensitive(root, member) : root;
    for (const cJSON *m = object ? object->child : NULL; m; m = m->next) keys.push_back(m->string ? m->string : "");
    cJSON_Delete(root);
    return keys;
}

#endif
