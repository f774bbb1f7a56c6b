/* q_module: dlopen, dlsym and dlclose with a per-thread reason text.
 * dlerror's text is itself per thread, so reading it right after the
 * failed call gives this call's reason and nobody else's. */
#include "q_module.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "q_common.h"

static thread_local char module_error[Q_MODULE_ERROR_SIZE];

const char *q_module_error(void)
{
    return module_error;
}

const char *q_module_suffix(void)
{
    return ".so";
}

void _q_module_set_error(const char *what, const char *name)
{
    unsigned long code = (unsigned long)errno; /* first, before anything changes it */
    char why[256];
    const char *text = dlerror();
    snprintf(why, sizeof why, "%s", text ? text : "");
    size_t n = strlen(why);
    while (n > 0 && (why[n - 1] == '\n' || why[n - 1] == '\r' || why[n - 1] == ' ')) why[--n] = 0;
    snprintf(module_error, sizeof module_error, "%s %s: error %lu, %s", what ? what : "",
             name ? name : "", code, n ? why : "no description");
    q_log(LOG_DEBUG, "%s", module_error);
}

Q_MODULE *q_module_open(const char *path)
{
    q_check(path, return NULL);
    module_error[0] = 0;
    dlerror(); /* drop a reason left from an earlier call */
    errno = 0;
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        _q_module_set_error("cannot open", path);
        return NULL;
    }
    Q_MODULE *module = NULL;
    q_calloc(module, Q_MODULE, 1);
    if (!module) {
        dlclose(handle);
        snprintf(module_error, sizeof module_error, "cannot open %s: out of memory", path);
        return NULL;
    }
    module->handle = handle;
    return module;
}

void *q_module_symbol(Q_MODULE *module, const char *name)
{
    q_check(module, return NULL);
    q_check(module->handle, return NULL);
    q_check(name, return NULL);
    module_error[0] = 0;
    dlerror();
    errno = 0;
    void *address = dlsym(module->handle, name);
    /* A NULL address is a miss (a symbol at address 0 is not a plug-in's
     * function); the loader's pending text says why. */
    if (!address) _q_module_set_error("no symbol", name);
    return address;
}

int q_module_close(Q_MODULE **module)
{
    if (!module || !*module) return 1;
    int result = 1;
    if ((*module)->handle) {
        dlerror();
        errno = 0;
        if (dlclose((*module)->handle) != 0) {
            _q_module_set_error("cannot close", "module");
            result = 0;
        }
    }
    free(*module);
    *module = NULL;
    return result;
}
