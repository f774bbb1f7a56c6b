/* q_pickle: the small pickle machine behind the checkpoint reader.
 *
 * pk_run executes the data.pkl of a PyTorch checkpoint, a program in
 * Python's pickle format, only far enough to rebuild nested dictionaries,
 * tensors and their storages. It knows 46 opcodes, recognises four callables
 * by name (collections OrderedDict, torch._utils _rebuild_tensor_v2,
 * _rebuild_tensor and _rebuild_parameter), turns persistent ids into
 * storages and stands every other call in by an opaque value: it never
 * calls, imports or executes anything the pickle names. Every operand is
 * checked against the bytes present before it is read or allocated, and the
 * machine's growth is bounded (values, stack, items, memo). State is local
 * to one machine; any thread. */
#ifndef Q_PICKLE_H
#define Q_PICKLE_H

#include <cstddef>
#include <cstdint>

enum PK_KIND {
    PK_NONE = 0,
    PK_BOOL = 1,
    PK_INT = 2,
    PK_FLOAT = 3,
    PK_TEXT = 4,
    PK_BYTES = 5,
    PK_TUPLE = 6,
    PK_LIST = 7,
    PK_DICT = 8,
    PK_GLOBAL = 9,   /* a class or function named by module and name */
    PK_STORAGE = 10,
    PK_TENSOR = 11,
    PK_OPAQUE = 12,  /* the result of any call the machine does not know */
    PK_MARK = 13,
};

#define PK_MAX_VALUES 4000000   /* values one run may make */
#define PK_MAX_GROWTH 4000000   /* stack and item arrays may not grow past this */
#define PK_MAX_MEMO 3999999     /* highest memo index */

/* One value. Values are shared by pointer between the stack, the memo and
 * containers, and owned by the machine's list of every value made. */
struct PK_VALUE {
    int kind;               /* PK_KIND */
    int64_t integer;        /* int; bool 0/1; text or bytes length; storage element count; tensor storage offset */
    double number;          /* float */
    char *text;             /* owned, NUL-terminated: text or bytes; "module name" of a global; storage key */
    int element_size;       /* storage: bytes per element, 0 for a class not known */
    const char *type_name;  /* storage: "float32"..., or the class text itself; not owned */
    PK_VALUE **items;       /* owned: tuple/list items; dict key, value, ...; tensor storage, size, stride */
    uint64_t count;         /* items in use */
    uint64_t capacity;      /* room for items */
};

/* One run's state; zero it before pk_run. */
struct PK_MACHINE {
    const unsigned char *data; /* the pickle, not owned */
    size_t length;
    size_t pos;                /* read position */
    PK_VALUE **stack;
    size_t depth;
    size_t stack_capacity;
    PK_VALUE **memo;
    size_t memo_size;
    size_t memo_next;          /* slot MEMOIZE uses: one past the highest slot set */
    PK_VALUE **values;         /* every value made; owns them */
    size_t value_count;
    size_t value_capacity;
};

/* Runs the pickle to its STOP and returns the value on top of the stack;
 * the values stay alive until pk_free. NULL on failure, everything already
 * freed (an unknown opcode is logged; other failures are not). */
PK_VALUE *pk_run(PK_MACHINE *machine, const unsigned char *data, size_t length);
/* Frees every value, the stack and the memo. */
void pk_free(PK_MACHINE *machine);
/* LIST and TUPLE: the entries above the topmost mark become a list or tuple
 * that takes the mark's place. 1, or 0 without a mark. */
int pk_from_mark(PK_MACHINE *machine, int kind);

/* The storage table: element size (0 unknown) and type name of a storage
 * class given as "module name" text; an unknown class is named by its text. */
int pk_storage_type(const char *class_text, const char **type_name);

#endif
