/* q_module: loading shared libraries at run time (plug-ins, the OpenCL and
 * model runtimes), looking up their symbols and unloading them.
 *
 * Each failure leaves a one-line reason in a 512-byte text that belongs to
 * the calling thread ("cannot open <path>: error <code>, <why>") and in a
 * level-7 log line; the next open or lookup on that thread empties it. On
 * Linux the loader has no numeric error code: the code is errno as the
 * loader left it (0 when it set none) and the reason is the loader's own
 * text. Any thread may call any function. */
#ifndef Q_MODULE_H
#define Q_MODULE_H

#define Q_MODULE_ERROR_SIZE 512 /* bytes of the per-thread error text, NUL included */

/* One loaded library; made by q_module_open, freed by q_module_close. */
struct Q_MODULE {
    void *handle; /* the loader's handle */
};

/* Loads the library at path (symbols resolved now, kept local to it).
 * A new Q_MODULE, or NULL with the reason in q_module_error. */
Q_MODULE *q_module_open(const char *path);
/* Address of an exported symbol, or NULL ("no symbol <name>: ..."). */
void *q_module_symbol(Q_MODULE *module, const char *name);
/* Unloads and frees *module and sets it to NULL. 1, or 0 when the loader
 * refused to unload; NULL or *module NULL is 1 with nothing done. */
int q_module_close(Q_MODULE **module);
/* The calling thread's error text, valid until its next module operation. */
const char *q_module_error(void);
/* ".so": the suffix of loadable libraries here. */
const char *q_module_suffix(void);
/* Formats the thread's error text "<what> <name>: error <code>, <why>" from
 * the loader's last error and logs it at level 7. */
void _q_module_set_error(const char *what, const char *name);

#endif
