/* q_pickle: the checkpoint pickle machine.
 *
 * Sections: storage table, values, stack and memo, operands, calls, the
 * opcode loop. The machine has no recursion (nesting depth costs nothing
 * here; the reader bounds its own walk) and frees all values in one pass
 * over the list that owns them, so shared and even cyclic values are safe. */
#include "q_pickle.h"

#include <cstdlib>
#include <cstring>

#include "q_common.h"

// ---- storage table ----

static const struct {
    // Module and name joined by one space, the form pk_new_global builds, so a plain strcmp finds
    // the class.
    const char *class_text;
    const char *type_name;
    int size;
} pk_storages[] = {
    {"torch FloatStorage", "float32", 4},
    {"torch HalfStorage", "float16", 2},
    {"torch BFloat16Storage", "bfloat16", 2},
    {"torch DoubleStorage", "float64", 8},
};

// The name handed back is borrowed: it points into the table or, for an unknown class, at
// class_text itself, so it must not be freed and must not outlive class_text. Size 0 marks the
// unknown class; tensor_read refuses such storage and logs the name.
int pk_storage_type(const char *class_text, const char **type_name)
{
    for (const auto &s : pk_storages) {
        if (strcmp(s.class_text, class_text) == 0) {
            if (type_name) *type_name = s.type_name;
            return s.size;
        }
    }
    if (type_name) *type_name = class_text;
    return 0;
}

// ---- values ----

static PK_VALUE *pk_new(PK_MACHINE *m, int kind)
{
    if (m->value_count >= PK_MAX_VALUES) return NULL;
    if (m->value_count == m->value_capacity) {
        // Capacity runs 256, 512 and so on to 2097152; the next doubling, 4194304, is cut to
        // 4000000. The count test above ensures that even the cut size leaves a free slot.
        size_t grown = m->value_capacity ? m->value_capacity * 2 : 256;
        if (grown > PK_MAX_VALUES) grown = PK_MAX_VALUES;
        PK_VALUE **bigger = (PK_VALUE **)realloc(m->values, grown * sizeof(PK_VALUE *));
        if (!bigger) return NULL;
        m->values = bigger;
        m->value_capacity = grown;
    }
    // Zeroed memory matters: text and items start NULL, so pk_free can release a value that was
    // abandoned half built.
    PK_VALUE *v = (PK_VALUE *)calloc(1, sizeof(PK_VALUE));
    if (!v) return NULL;
    v->kind = kind;
    // The value is listed before the caller fills it in. Later failure paths can therefore just
    // return, and pk_free still finds it.
    m->values[m->value_count++] = v;
    return v;
}

/* Makes room for one more item: 4 at first, doubling, never past the limit. */
static int pk_item_room(PK_VALUE *v, uint64_t more)
{
    // more is the number of extra items wanted. With count 4, capacity 4 and more 3, seven slots
    // are needed and the capacity becomes 8.
    if (v->count + more <= v->capacity) return 1;
    uint64_t grown = v->capacity ? v->capacity : 4;
    while (grown < v->count + more) grown *= 2;
    // Because the capacity doubles from 4, the largest size that passes is 2097152; the next step,
    // 4194304, is over the limit and fails.
    if (grown > PK_MAX_GROWTH) return 0;
    // A failed realloc leaves the old array in place, still held by v->items, so nothing is lost
    // before pk_free.
    PK_VALUE **bigger = (PK_VALUE **)realloc(v->items, (size_t)grown * sizeof(PK_VALUE *));
    if (!bigger) return 0;
    v->items = bigger;
    v->capacity = grown;
    return 1;
}

// Stores the pointer without taking ownership; the item still belongs to the machine's list and
// may sit in several containers.
static int pk_add_item(PK_VALUE *container, PK_VALUE *item)
{
    if (!pk_item_room(container, 1)) return 0;
    container->items[container->count++] = item;
    return 1;
}

// Walks the flat list of values and does not follow items, so a value reached from many places is
// freed once. Pointers and counts are reset at the end, so a second call finds nothing to free.
// Any value pk_run returned is gone after this.
void pk_free(PK_MACHINE *m)
{
    if (!m) return;
    for (size_t i = 0; i < m->value_count; i++) {
        free(m->values[i]->text);
        free(m->values[i]->items);
        free(m->values[i]);
    }
    free(m->values);
    free(m->stack);
    free(m->memo);
    m->values = m->stack = m->memo = NULL;
    m->value_count = m->value_capacity = m->depth = m->stack_capacity = m->memo_size = 0;
    m->memo_next = 0;
}

// ---- stack and memo ----

static int pk_push_value(PK_MACHINE *m, PK_VALUE *v)
{
    // Lets a NULL from a failed pk_new count as a failed push.
    if (!v) return 0;
    if (m->depth == m->stack_capacity) {
        size_t grown = m->stack_capacity ? m->stack_capacity * 2 : 64;
        if (grown > PK_MAX_GROWTH) return 0;
        PK_VALUE **bigger = (PK_VALUE **)realloc(m->stack, grown * sizeof(PK_VALUE *));
        if (!bigger) return 0;
        m->stack = bigger;
        m->stack_capacity = grown;
    }
    m->stack[m->depth++] = v;
    return 1;
}

/* Makes a new value of kind and pushes it; NULL on failure. */
static PK_VALUE *pk_push_new(PK_MACHINE *m, int kind)
{
    // If the push fails, the new value is already in the machine's list and is freed with the
    // rest.
    PK_VALUE *v = pk_new(m, kind);
    return v && pk_push_value(m, v) ? v : NULL;
}

// below counts down from the top: 0 is the top entry, 1 the one under it. NULL means the stack is
// not that deep, so a caller that finds the deepest entry it needs knows the ones above it exist
// too.
static PK_VALUE *pk_top(PK_MACHINE *m, size_t below = 0)
{
    return m->depth > below ? m->stack[m->depth - 1 - below] : NULL;
}

/* Index of the topmost mark, or -1. */
static long pk_find_mark(PK_MACHINE *m)
{
    // The index is unsigned, so it is tested before it is lowered; the loop ends after slot 0
    // without wrapping, and an empty stack skips it.
    for (size_t i = m->depth; i-- > 0;)
        if (m->stack[i]->kind == PK_MARK) return (long)i;
    return -1;
}

// Records the top of the stack without popping it. A slot that is already set is overwritten.
static int pk_memo_set(PK_MACHINE *m, uint64_t index)
{
    // The limit is tested first, so index + 1 below cannot wrap and one large index cannot force a
    // huge array.
    if (m->depth == 0 || index > PK_MAX_MEMO) return 0;
    if (index >= m->memo_size) {
        // Doubles, or jumps straight to the index when that is further: with 8 slots, index 8
        // gives 16 slots, while index 100 gives 101.
        size_t grown = m->memo_size * 2 > index + 1 ? m->memo_size * 2 : (size_t)index + 1;
        PK_VALUE **bigger = (PK_VALUE **)realloc(m->memo, grown * sizeof(PK_VALUE *));
        if (!bigger) return 0;
        // realloc does not clear the added slots; NULL is how pk_memo_get recognises an index that
        // was skipped.
        for (size_t i = m->memo_size; i < grown; i++) bigger[i] = NULL;
        m->memo = bigger;
        m->memo_size = grown;
    }
    m->memo[index] = pk_top(m);
    // After a put at index 5, MEMOIZE will use 6. A put at a lower index leaves memo_next alone.
    if (index + 1 > m->memo_next) m->memo_next = (size_t)index + 1;
    return 1;
}

// Pushes the same pointer that was stored, not a copy, so items added to a list or dict later show
// through every reference to it.
static int pk_memo_get(PK_MACHINE *m, uint64_t index)
{
    if (index >= m->memo_size || !m->memo[index]) return 0;
    return pk_push_value(m, m->memo[index]);
}

// Collects the entries above the mark in stack order. With the stack X, MARK, a, b the mark is at
// 1 and n is 4 - 1 - 1 = 2; the new value holds a, b and the stack becomes X, value. The DICT
// opcode uses it too, after checking that n is even.
int pk_from_mark(PK_MACHINE *m, int kind)
{
    long mark = pk_find_mark(m);
    if (mark < 0) return 0;
    PK_VALUE *v = pk_new(m, kind);
    if (!v) return 0;
    size_t n = m->depth - (size_t)mark - 1;
    // With nothing above the mark, items stays NULL and count 0, which is a valid empty container.
    if (n > 0 && !pk_item_room(v, n)) return 0;
    for (size_t i = 0; i < n; i++) v->items[v->count++] = m->stack[mark + 1 + i];
    // Overwriting the mark's slot needs no push, so the stack cannot have to grow here. The mark
    // itself stays in the value list until pk_free.
    m->stack[mark] = v;
    m->depth = (size_t)mark + 1;
    return 1;
}

// ---- operands ----

static int pk_need(const PK_MACHINE *m, uint64_t n)
{
    // Written as a subtraction because n can be any 64-bit operand and pos + n could wrap. It
    // relies on pos never passing length, which holds as long as each read is checked here first.
    return n <= m->length - m->pos;
}

// Lowest byte first: 2c 01 gives 0x012c, or 300. n may be 0, giving 0, and at most 8; the caller
// has already checked that the bytes are present.
static uint64_t pk_le(const unsigned char *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v |= (uint64_t)p[i] << (8 * i);
    return v;
}

/* Reads an n-byte little-endian operand. */
static int pk_operand(PK_MACHINE *m, int n, uint64_t *value)
{
    if (!pk_need(m, (uint64_t)n)) return 0;
    *value = pk_le(m->data + m->pos, n);
    m->pos += (size_t)n;
    return 1;
}

/* Pushes length bytes of the pickle as a text or bytes value; the length is
 * checked against the bytes present before anything is allocated. */
static int pk_push_bytes(PK_MACHINE *m, int kind, uint64_t length)
{
    if (!pk_need(m, length)) return 0;
    PK_VALUE *v = pk_push_new(m, kind);
    if (!v) return 0;
    // The check above keeps length within the pickle's own size, so adding one for the NUL does
    // not wrap.
    v->text = (char *)malloc((size_t)length + 1);
    if (!v->text) return 0;
    if (length) memcpy(v->text, m->data + m->pos, (size_t)length);
    v->text[length] = '\0';
    // The length is kept because the bytes may contain NULs, where strlen would stop early;
    // STACK_GLOBAL depends on it.
    v->integer = (int64_t)length;
    m->pos += (size_t)length;
    return 1;
}

// The length must be read first: pk_operand moves pos past it, to where pk_push_bytes starts
// copying.
static int pk_push_sized(PK_MACHINE *m, int kind, int length_bytes)
{
    uint64_t length;
    return pk_operand(m, length_bytes, &length) && pk_push_bytes(m, kind, length);
}

// Takes explicit lengths because GLOBAL passes pointers straight into the pickle, where the names
// end in newlines and not NULs. The value is not pushed, since STACK_GLOBAL has to pop its two
// operands first.
static PK_VALUE *pk_new_global(PK_MACHINE *m, const char *module, size_t module_length,
                               const char *name, size_t name_length)
{
    PK_VALUE *v = pk_new(m, PK_GLOBAL);
    if (!v) return NULL;
    // Two extra bytes hold the space and the NUL: torch and FloatStorage take 5 + 12 + 2 = 19.
    v->text = (char *)malloc(module_length + name_length + 2);
    if (!v->text) return NULL;
    memcpy(v->text, module, module_length);
    v->text[module_length] = ' ';
    memcpy(v->text + module_length + 1, name, name_length);
    v->text[module_length + 1 + name_length] = '\0';
    return v;
}

// ---- calls ----

/* The value that stands for calling callable with args. */
static PK_VALUE *pk_call(PK_MACHINE *m, PK_VALUE *callable, PK_VALUE *args)
{
    if (callable->kind != PK_GLOBAL) return pk_new(m, PK_OPAQUE);
    const char *name = callable->text;
    // The arguments are ignored. The dict starts empty and is filled by the SETITEM or SETITEMS
    // opcodes that follow.
    if (strcmp(name, "collections OrderedDict") == 0) return pk_new(m, PK_DICT);
    if (strcmp(name, "torch._utils _rebuild_tensor_v2") == 0 ||
        strcmp(name, "torch._utils _rebuild_tensor") == 0) {
        // The arguments are storage, offset, size and stride; further ones are ignored. The count
        // is tested before any item is touched. What the size and stride tuples contain is not
        // checked here but in tensor_read.
        if (args->count >= 4 && args->items[0]->kind == PK_STORAGE &&
            args->items[1]->kind == PK_INT && args->items[2]->kind == PK_TUPLE &&
            args->items[3]->kind == PK_TUPLE) {
            PK_VALUE *t = pk_new(m, PK_TENSOR);
            if (!t || !pk_item_room(t, 3)) return NULL;
            t->integer = args->items[1]->integer;
            t->items[0] = args->items[0];
            t->items[1] = args->items[2];
            t->items[2] = args->items[3];
            t->count = 3;
            return t;
        }
        // Arguments of another shape give an opaque value instead of a failure, so the rest of the
        // checkpoint can still load; pth_walk passes over it.
        return pk_new(m, PK_OPAQUE);
    }
    if (strcmp(name, "torch._utils _rebuild_parameter") == 0) {
        // A parameter becomes the very tensor it wraps, so the reader needs no separate case for
        // it.
        if (args->count >= 1 && args->items[0]->kind == PK_TENSOR) return args->items[0];
        return pk_new(m, PK_OPAQUE);
    }
    return pk_new(m, PK_OPAQUE);
}

// Expects the callable with its argument tuple on top, and puts one result in place of both. Since
// two slots are released before the push, the push cannot need a larger stack.
static int pk_reduce(PK_MACHINE *m)
{
    PK_VALUE *args = pk_top(m), *callable = pk_top(m, 1);
    if (!args || !callable || args->kind != PK_TUPLE || callable->kind == PK_MARK) return 0;
    PK_VALUE *result = pk_call(m, callable, args);
    if (!result) return 0;
    m->depth -= 2;
    return pk_push_value(m, result);
}

// Turns the id tuple on top of the stack into a storage in the same slot. Item 1 is the storage
// class, item 2 the key that names its data member, and item 4 the element count; items 0 and 3
// are not looked at.
static int pk_persistent_id(PK_MACHINE *m)
{
    PK_VALUE *id = pk_top(m);
    if (!id || id->kind != PK_TUPLE || id->count < 5 || id->items[1]->kind != PK_GLOBAL ||
        id->items[2]->kind != PK_TEXT || id->items[4]->kind != PK_INT)
        return 0;
    PK_VALUE *storage = pk_new(m, PK_STORAGE);
    if (!storage) return 0;
    storage->element_size = pk_storage_type(id->items[1]->text, &storage->type_name);
    // Copied because pk_free frees the text of each value; sharing the pointer would free it
    // twice.
    storage->text = strdup(id->items[2]->text);
    if (!storage->text) return 0;
    storage->integer = id->items[4]->integer;
    m->stack[m->depth - 1] = storage;
    return 1;
}

// ---- the opcode loop ----

/* Runs one opcode; 1 to go on, 0 to fail, 2 at STOP. */
static int pk_step(PK_MACHINE *m)
{
    // Kept for the log message, since pos has moved on by the time an opcode is found unknown.
    size_t at = m->pos;
    unsigned char op = m->data[m->pos++];
    uint64_t u = 0;
    switch (op) {
    case 0x28: return pk_push_new(m, PK_MARK) != NULL;                   /* MARK */
    case 0x29: return pk_push_new(m, PK_TUPLE) != NULL;                  /* EMPTY_TUPLE */
    case 0x2e: {                                                          /* STOP */
        PK_VALUE *top = pk_top(m);
        return top && top->kind != PK_MARK ? 2 : 0;
    }
    case 0x30:                                                            /* POP */
        if (m->depth == 0) return 0;
        // Popping only lowers the depth. The value may still be in the memo or a container, and
        // its memory belongs to the value list.
        m->depth--;
        return 1;
    case 0x31: {                                                          /* POP_MARK */
        long mark = pk_find_mark(m);
        if (mark < 0) return 0;
        m->depth = (size_t)mark;
        return 1;
    }
    case 0x42: return pk_push_sized(m, PK_BYTES, 4);                     /* BINBYTES */
    case 0x43: return pk_push_sized(m, PK_BYTES, 1);                     /* SHORT_BINBYTES */
    case 0x47: {                                                          /* BINFLOAT */
        if (!pk_need(m, 8)) return 0;
        uint64_t bits = 0;
        // This operand is big-endian, unlike the integers, so pk_le does not fit: 3f f0 followed
        // by six zero bytes is 1.0.
        for (int i = 0; i < 8; i++) bits = (bits << 8) | m->data[m->pos + i];
        m->pos += 8;
        PK_VALUE *v = pk_push_new(m, PK_FLOAT);
        if (!v) return 0;
        memcpy(&v->number, &bits, 8);
        return 1;
    }
    case 0x4a: {                                                          /* BININT */
        if (!pk_operand(m, 4, &u)) return 0;
        PK_VALUE *v = pk_push_new(m, PK_INT);
        if (!v) return 0;
        // The step through int32_t extends the sign: ff ff ff ff becomes -1, where a direct
        // widening would give 4294967295. BININT1 and BININT2 below are unsigned, so ff there is
        // 255.
        v->integer = (int64_t)(int32_t)(uint32_t)u;
        return 1;
    }
    case 0x4b:                                                            /* BININT1 */
    case 0x4d: {                                                          /* BININT2 */
        if (!pk_operand(m, op == 0x4b ? 1 : 2, &u)) return 0;
        PK_VALUE *v = pk_push_new(m, PK_INT);
        if (!v) return 0;
        v->integer = (int64_t)u;
        return 1;
    }
    case 0x4e: return pk_push_new(m, PK_NONE) != NULL;                   /* NONE */
    case 0x51: return pk_persistent_id(m);                                /* BINPERSID */
    case 0x52:                                                            /* REDUCE */
    // NEWOBJ finds a class and an argument tuple in the same two places as REDUCE, so both share
    // one routine.
    case 0x81: return pk_reduce(m);                                       /* NEWOBJ */
    case 0x54: return pk_push_sized(m, PK_TEXT, 4);                      /* BINSTRING */
    case 0x55: return pk_push_sized(m, PK_TEXT, 1);                      /* SHORT_BINSTRING */
    case 0x58: return pk_push_sized(m, PK_TEXT, 4);                      /* BINUNICODE */
    case 0x5d: return pk_push_new(m, PK_LIST) != NULL;                   /* EMPTY_LIST */
    case 0x61: {                                                          /* APPEND */
        PK_VALUE *item = pk_top(m), *list = pk_top(m, 1);
        if (!item || !list || item->kind == PK_MARK || list->kind != PK_LIST) return 0;
        if (!pk_add_item(list, item)) return 0;
        m->depth--;
        return 1;
    }
    case 0x62: {                                                          /* BUILD */
        PK_VALUE *state = pk_top(m);
        // The depth is tested first, as state is NULL on an empty stack. The state is then dropped
        // and the object under it stays as it was.
        if (m->depth < 2 || state->kind == PK_MARK) return 0;
        m->depth--;
        return 1;
    }
    case 0x63: {                                                          /* GLOBAL */
        const char *start = (const char *)m->data + m->pos;
        size_t left = m->length - m->pos;
        const char *nl1 = (const char *)memchr(start, '\n', left);
        if (!nl1) return 0;
        const char *name = nl1 + 1;
        // The second search covers just what is left after the first newline; if that newline was
        // the last byte, the length is 0 and nothing is found.
        const char *nl2 = (const char *)memchr(name, '\n', left - (size_t)(name - start));
        if (!nl2) return 0;
        PK_VALUE *v = pk_new_global(m, start, (size_t)(nl1 - start), name, (size_t)(nl2 - name));
        if (!v || !pk_push_value(m, v)) return 0;
        // Steps past the second newline. For torch and FloatStorage, each ending in a newline, nl2
        // is 18 bytes from start and pos moves by 19.
        m->pos += (size_t)(nl2 - start) + 1;
        return 1;
    }
    case 0x64: {                                                          /* DICT */
        long mark = pk_find_mark(m);
        if (mark < 0) return 0;
        size_t n = m->depth - (size_t)mark - 1;
        // Items of a dict alternate key and value, so an odd number cannot be paired. pth_walk
        // steps through them two at a time.
        if (n % 2) return 0;
        if (!pk_from_mark(m, PK_DICT)) return 0;
        return 1;
    }
    case 0x65: {                                                          /* APPENDS */
        long mark = pk_find_mark(m);
        // Below 1 covers both no mark (-1) and a mark at the bottom (0), where there is no entry
        // under it to append to.
        if (mark < 1 || m->stack[mark - 1]->kind != PK_LIST) return 0;
        PK_VALUE *list = m->stack[mark - 1];
        size_t n = m->depth - (size_t)mark - 1;
        if (n && !pk_item_room(list, n)) return 0;
        for (size_t i = 0; i < n; i++) list->items[list->count++] = m->stack[mark + 1 + i];
        m->depth = (size_t)mark;
        return 1;
    }
    case 0x68: return pk_operand(m, 1, &u) && pk_memo_get(m, u);         /* BINGET */
    case 0x6a: return pk_operand(m, 4, &u) && pk_memo_get(m, u);         /* LONG_BINGET */
    case 0x6c: return pk_from_mark(m, PK_LIST);                           /* LIST */
    case 0x71: return pk_operand(m, 1, &u) && pk_memo_set(m, u);         /* BINPUT */
    case 0x72: return pk_operand(m, 4, &u) && pk_memo_set(m, u);         /* LONG_BINPUT */
    case 0x73: {                                                          /* SETITEM */
        PK_VALUE *value = pk_top(m), *key = pk_top(m, 1), *dict = pk_top(m, 2);
        // dict is the deepest of the three, so once it is known to exist, key and value can be
        // read.
        if (!dict || key->kind == PK_MARK || value->kind == PK_MARK || dict->kind != PK_DICT)
            return 0;
        if (!pk_item_room(dict, 2)) return 0;
        // The pair is appended without a search for an equal key, so a repeated key stays in the
        // items as two pairs.
        dict->items[dict->count++] = key;
        dict->items[dict->count++] = value;
        m->depth -= 2;
        return 1;
    }
    case 0x74: return pk_from_mark(m, PK_TUPLE);                          /* TUPLE */
    case 0x75: {                                                          /* SETITEMS */
        long mark = pk_find_mark(m);
        if (mark < 1) return 0;
        PK_VALUE *target = m->stack[mark - 1];
        size_t n = m->depth - (size_t)mark - 1;
        if (n % 2) return 0;
        // An opaque target accepts the pairs and drops them, so an object from an unknown call
        // does not end the run. Any other kind fails.
        if (target->kind == PK_DICT) {
            if (n && !pk_item_room(target, n)) return 0;
            for (size_t i = 0; i < n; i++) target->items[target->count++] = m->stack[mark + 1 + i];
        } else if (target->kind != PK_OPAQUE) {
            return 0;
        }
        m->depth = (size_t)mark;
        return 1;
    }
    case 0x7d: return pk_push_new(m, PK_DICT) != NULL;                   /* EMPTY_DICT */
    // The version number is read to move past it and has no effect; support is decided opcode by
    // opcode.
    case 0x80: return pk_operand(m, 1, &u);                               /* PROTO */
    case 0x85:                                                            /* TUPLE1 */
    case 0x86:                                                            /* TUPLE2 */
    case 0x87: {                                                          /* TUPLE3 */
        // The opcode gives the size: 0x86 - 0x84 = 2.
        size_t n = (size_t)(op - 0x84);
        if (m->depth < n) return 0;
        // These tuples take a fixed number of entries without a mark, so a mark among them means
        // the stack is not what the opcode expects.
        for (size_t i = 0; i < n; i++)
            if (m->stack[m->depth - 1 - i]->kind == PK_MARK) return 0;
        PK_VALUE *t = pk_new(m, PK_TUPLE);
        if (!t || !pk_item_room(t, n)) return 0;
        // Keeps stack order: with depth 5 and n 2, slots 3 and 4 become items 0 and 1.
        for (size_t i = 0; i < n; i++) t->items[t->count++] = m->stack[m->depth - n + i];
        m->depth -= n;
        return pk_push_value(m, t);
    }
    case 0x88:                                                            /* NEWTRUE */
    case 0x89: {                                                          /* NEWFALSE */
        PK_VALUE *v = pk_push_new(m, PK_BOOL);
        if (!v) return 0;
        v->integer = op == 0x88;
        return 1;
    }
    case 0x8a: {                                                          /* LONG1 */
        // More than 8 bytes would not fit the 64-bit integer field, so longer numbers fail here.
        if (!pk_operand(m, 1, &u) || u > 8 || !pk_need(m, u)) return 0;
        int n = (int)u;
        uint64_t bits = pk_le(m->data + m->pos, n);
        // Extends the sign of a short two's complement number: the single byte ff has bit 7 set
        // and becomes -1, and 00 ff becomes -256. Length 0 means zero, and length 8 already fills
        // all the bits; both are kept out because their shift counts would be undefined.
        if (n > 0 && n < 8 && (bits >> (8 * n - 1)) & 1) bits |= ~0ULL << (8 * n);
        m->pos += (size_t)n;
        PK_VALUE *v = pk_push_new(m, PK_INT);
        if (!v) return 0;
        v->integer = (int64_t)bits;
        return 1;
    }
    case 0x8c: return pk_push_sized(m, PK_TEXT, 1);                      /* SHORT_BINUNICODE */
    case 0x8d: return pk_push_sized(m, PK_TEXT, 8);                      /* BINUNICODE8 */
    case 0x8e: return pk_push_sized(m, PK_BYTES, 8);                     /* BINBYTES8 */
    case 0x93: {                                                          /* STACK_GLOBAL */
        PK_VALUE *name = pk_top(m), *module = pk_top(m, 1);
        if (!module || name->kind != PK_TEXT || module->kind != PK_TEXT) return 0;
        PK_VALUE *v = pk_new_global(m, module->text, (size_t)module->integer, name->text,
                                    (size_t)name->integer);
        if (!v) return 0;
        // The texts were copied into the new global, so the two operands can go before it is
        // pushed.
        m->depth -= 2;
        return pk_push_value(m, v);
    }
    case 0x94: return pk_memo_set(m, m->memo_next);                       /* MEMOIZE */
    // The frame length is read and dropped; the frame's contents run as ordinary opcodes.
    case 0x95: return pk_operand(m, 8, &u);                               /* FRAME */
    default:
        // An unknown opcode cannot be skipped, because the length of its operand is not known
        // either.
        q_log(LOG_ERR, "pth: pickle opcode 0x%02x at %zu is not read", op, at);
        return 0;
    }
}

// The machine is cleared without being freed, so one that still holds an earlier result must go
// through pk_free first. Texts are copied out of data, which lets q_pth_load free the pickle as
// soon as this returns. On success the caller must call pk_free once done with the result.
PK_VALUE *pk_run(PK_MACHINE *m, const unsigned char *data, size_t length)
{
    if (!m) return NULL;
    memset(m, 0, sizeof(*m));
    m->data = data;
    // NULL data counts as an empty pickle, which ends in NULL like any other input that runs out
    // before STOP.
    m->length = data ? length : 0;
    while (m->pos < m->length) {
        int step = pk_step(m);
        if (step == 2) return pk_top(m);
        if (step == 0) break;
    }
    pk_free(m);
    return NULL;
}
