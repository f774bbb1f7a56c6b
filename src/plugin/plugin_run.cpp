/* plugin_run: running an edit's plug-in slots at the develop and output
 * stages, and the questions the program asks about them: which will run,
 * which will not and why, whether two edits develop alike, where the marks
 * are, what a drag does, and a slot's starting values.
 *
 * Sections: calls; calls under way; running; questions; marks and drags;
 * slots.
 *
 * Every function here but plugin_host_same_develop may run on any thread:
 * calls are built on the stack from the caller's own edit, and the table is
 * read under the shared table lock, held across every plug-in call. The
 * apply calls under way are noted in a small table under a mutex of its
 * own (never held while a plug-in runs), with the thread's caller. */
#include "plugin_host.h"
#include "plugin_int.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "q_common.h"

// ---- calls ----

static int bounded(int count, int max)
{
    // Counts come from the edit as they are, so they are forced into the array's range before a
    // loop uses them: with a max of 8, -3 gives 0 and 12 gives 8.
    return count < 0 ? 0 : (count > max ? max : count);
}

/* A slot's text as a plug-in may read it: "" when it is not terminated
 * within its buffer (a sanitised edit always is). */
static const char *slot_text(const EDIT_PLUGIN_SLOT *slot, int i)
{
    // The pointer leads into the slot itself, not to a copy, so the edit must stay alive and
    // unchanged until the plug-in call has returned.
    return memchr(slot->texts[i], 0, EDIT_PLUGIN_TEXT_SIZE) ? slot->texts[i] : "";
}

/* Fills texts and colours of a call (both kinds of call alike). */
static void call_texts_colors(const EDIT_PLUGIN_SLOT *slot, const PLUGIN_HOST_ENTRY *entry, const char **texts,
                              float *colors, VELT_PLUGIN_CALL *call)
{
    const VELT_PLUGIN *d = entry->descriptor;
    int n = bounded(slot->text_count, EDIT_MAX_PLUGIN_TEXTS);
    // The smaller of the two counts wins: a slot with 5 texts for a plug-in that declares 2 gives
    // 2, and a slot with 1 text for a plug-in that declares 3 gives 1.
    if (n > d->text_count) n = d->text_count;
    // The callers' arrays start uninitialised, so the places past n get "" too and a plug-in that
    // reads beyond text_count still finds a string.
    for (int i = 0; i < EDIT_MAX_PLUGIN_TEXTS; i++) texts[i] = i < n ? slot_text(slot, i) : "";
    call->texts = texts;
    call->text_count = n;
    // From ABI 7 on, a plug-in gets stamps that may be shared through the stamp cache. Older ones
    // get the table whose render_text and load_image hand out an owned copy, so writing into those
    // pixels does not change what another call sees.
    call->host = entry->abi >= 7 ? plugin_host_services() : plugin_host_services_legacy();
    int m = bounded(entry->color_count, EDIT_MAX_PLUGIN_COLORS);
    // Unlike the texts, the colours are completed to the plug-in's own number: if the slot holds 1
    // and the plug-in declares 3, colour 0 comes from the slot and colours 1 and 2 are the initial
    // ones. Each takes four floats.
    int from_slot = bounded(slot->color_count, EDIT_MAX_PLUGIN_COLORS);
    for (int i = 0; i < m; i++)
        memcpy(colors + 4 * i, i < from_slot ? slot->colors[i] : entry->colors[i].initial, 4 * sizeof(float));
    call->colors = colors;
    call->color_count = m;
}

/* The values of an overlay or drag call: the slot's, completed with the
 * sliders' initial values; count = param_count. */
static void call_full_values(const EDIT_PLUGIN_SLOT *slot, const VELT_PLUGIN *d, float *values)
{
    int n = bounded(slot->value_count, EDIT_MAX_PLUGIN_VALUES);
    // values needs room for param_count floats. With 2 values in the slot and 4 sliders, places 2
    // and 3 get the sliders' initial values.
    for (int i = 0; i < d->param_count; i++) values[i] = i < n ? slot->values[i] : d->params[i].initial;
}

// Builds the call that overlays and drags get: there are no pixels (rgb is NULL), and the caller
// sets the image's width and height itself. The call only points to image, values, texts and
// colors, so these must outlive it. The result is the number of colours, so 0 means either a
// missing argument or a plug-in without colours.
int plugin_host_make_call(const EDIT_PLUGIN_SLOT *slot, const PLUGIN_HOST_ENTRY *entry, VELT_PLUGIN_IMAGE *image,
                          float *values, const char **texts, float *colors, VELT_PLUGIN_CALL *call)
{
    if (!slot || !entry || !entry->descriptor || !image || !values || !texts || !colors || !call) return 0;
    memset(call, 0, sizeof *call);
    image->rgb = NULL;
    image->channels = 3;
    call->image = image;
    call_full_values(slot, entry->descriptor, values);
    call->values = values;
    call->count = entry->descriptor->param_count;
    call_texts_colors(slot, entry, texts, colors, call);
    return call->color_count;
}

// ---- calls under way ----

namespace {

// One place in the table that plugin_host_waiting searches. The name is copied in, so reading it
// needs neither the table lock nor the plug-in's descriptor.
struct CALL_UNDER_WAY {
    int used;        /* 1 while the call runs */
    uint64_t caller; /* the thread's caller when it began */
    double started;  /* seconds on the calls' clock */
    char name[64];   /* the plug-in's name, cut */
};

// Guards calls and calls_clock. It is held only for the short bookkeeping before and after an
// apply, so a question about waiting calls is not held up by a slow plug-in.
std::mutex calls_lock;
CALL_UNDER_WAY calls[PLUGIN_HOST_CALLS];
// Needs no lock, being the thread's own; it stays 0 until plugin_host_set_caller is called on that
// thread.
thread_local uint64_t thread_caller = 0;
double (*calls_clock)(void) = NULL;

double calls_now(void)
{
    // Both users hold calls_lock here, which is what makes reading calls_clock sound.
    if (calls_clock) return calls_clock();
    struct timespec t;
    // The monotonic clock does not jump when the system's time is set, so differences between two
    // readings stay true durations.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Notes an apply call of d as under way: its place, or -1 when the table
 * is full (the call is then not told about). */
int call_begin(const VELT_PLUGIN *d)
{
    // A plug-in without a name is shown by its id; the name is cut to 63 bytes when it is copied
    // below.
    const char *name = d->name && d->name[0] ? d->name : d->id;
    std::lock_guard<std::mutex> hold(calls_lock);
    for (int i = 0; i < PLUGIN_HOST_CALLS; i++) {
        if (calls[i].used) continue;
        calls[i].used = 1;
        calls[i].caller = thread_caller;
        calls[i].started = calls_now();
        snprintf(calls[i].name, sizeof calls[i].name, "%s", name ? name : "");
        return i;
    }
    return -1;
}

void call_end(int place)
{
    if (place < 0) return;
    std::lock_guard<std::mutex> hold(calls_lock);
    // Clearing used is enough to free the place: the other fields are ignored while it is 0 and
    // written anew by the next call_begin.
    calls[place].used = 0;
}

} // namespace

void plugin_host_set_caller(uint64_t caller)
{
    // Takes effect for calls begun from now on; one already noted keeps the caller copied into its
    // place.
    thread_caller = caller;
}

// Finds the longest-running apply call of this caller that has run for at least the given seconds.
// Returns its running time and puts its name in the buffer, or returns -1 with an empty name when
// there is none.
double plugin_host_waiting(uint64_t caller, double seconds, char *name, size_t size)
{
    if (name && size) name[0] = '\0';
    double longest = -1.0;
    std::lock_guard<std::mutex> hold(calls_lock);
    // Read once and under the lock, so every call is measured against the same moment, and none of
    // them can have begun after it.
    const double now = calls_now();
    for (const CALL_UNDER_WAY &c : calls) {
        if (!c.used || c.caller != caller) continue;
        const double ran = now - c.started;
        // With seconds at 2 and calls that have run 3, 5 and 4 seconds, the first is taken, the
        // second replaces it and the third is passed over. On a tie the earlier place stays.
        if (ran < seconds || ran <= longest) continue;
        longest = ran;
        if (name && size) snprintf(name, size, "%s", c.name);
    }
    return longest;
}

void _plugin_host_set_clock(double (*clock)(void))
{
    // calls_now reads the pointer under this same lock, so the clock cannot change halfway through
    // a search.
    std::lock_guard<std::mutex> hold(calls_lock);
    calls_clock = clock;
}

// ---- running ----

/* 1 when the slot is enabled, named and its plug-in installed and on. */
static int slot_runs(const EDIT_PLUGIN_SLOT *slot)
{
    if (!slot->enabled || !slot->id[0]) return 0;
    // The id is handed on as a plain string from here, so one that fills its buffer without a
    // terminator has to be turned away first.
    if (!memchr(slot->id, 0, sizeof slot->id)) return 0;
    // Callers look the id up again and use the entry without checking it. This must therefore be 0
    // for an id that has no entry, and the table lock must be held across both lookups.
    return plugin_entry_enabled(plugin_entry_for_id(slot->id));
}

static int none_runs(const EDIT_PARAMS *edit)
{
    // The caller holds the table lock; an edit without slots answers 1.
    int count = bounded(edit->plugin_count, EDIT_MAX_PLUGINS);
    for (int i = 0; i < count; i++)
        if (slot_runs(&edit->plugins[i])) return 0;
    return 1;
}

/* Why the first plug-in of this thread's last run failed; "" none. And
 * the words of the image it could not have, when that was why. */
static thread_local char run_failure[PLUGIN_HOST_FAILURE_SIZE];
static thread_local char run_image_failure[PLUGIN_HOST_FAILURE_SIZE];

const char *plugin_host_failure(void)
{
    // Points to the calling thread's own buffer, which the next plugin_host_run on that thread
    // overwrites. It must be asked for on the thread that did the run.
    return run_failure;
}

const char *plugin_host_image_failure(void)
{
    return run_image_failure;
}

void plugin_host_forget_failure(void)
{
    run_failure[0] = '\0';
    run_image_failure[0] = '\0';
}

// Runs the edit's plug-ins of one stage on the image in place and in slot order, so each sees what
// the earlier ones left. A failure does not stop the later slots; it only makes the result -1. A
// run in which no plug-in had anything to do returns 0.
int plugin_host_run(PIPE_IMAGE *image, const EDIT_PARAMS *edit, int stage)
{
    // Emptied before the arguments are checked, so a run that returns early does not leave the
    // words of an earlier one behind.
    run_failure[0] = '\0';
    run_image_failure[0] = '\0';
    if (!image || !image->rgb || !edit) return -1;
    int count = bounded(edit->plugin_count, EDIT_MAX_PLUGINS);
    if (count == 0) return 0;
    // Held until the last plug-in has returned: entries and descriptors, and the code behind
    // apply, must not be unloaded in the middle of the loop.
    plugin_table_read_lock();
    int failed = 0;
    // When nothing would run, the loop is skipped whole, and with it the debug lines about
    // plug-ins that are not installed.
    if (!none_runs(edit)) {
        for (int i = 0; i < count; i++) {
            const EDIT_PLUGIN_SLOT *slot = &edit->plugins[i];
            if (!slot->enabled || !slot->id[0] || !memchr(slot->id, 0, sizeof slot->id)) continue;
            const PLUGIN_HOST_ENTRY *entry = plugin_entry_for_id(slot->id);
            if (!entry) {
                q_log(LOG_DEBUG, "plugins: %s is not installed here, skipping it", slot->id);
                continue;
            }
            const VELT_PLUGIN *d = entry->descriptor;
            // The switch is read again here because it can be flipped without the table lock, even
            // after none_runs has looked at it.
            if (!plugin_entry_enabled(entry) || !d || !d->apply || d->stage != stage) continue;
            // The pixels are the caller's, but the size is a copy: a plug-in that alters the
            // fields of img does not alter the caller's image.
            VELT_PLUGIN_IMAGE img = {image->rgb, image->width, image->height, 3};
            const char *texts[EDIT_MAX_PLUGIN_TEXTS];
            float colors[EDIT_MAX_PLUGIN_COLORS * 4];
            VELT_PLUGIN_CALL call;
            memset(&call, 0, sizeof call);
            call.image = &img;
            /* the slot's own values, never invented ones: a slider the
             * plug-in added since the edit was saved is left to its initial */
            call.values = slot->values;
            // Here the count tells the plug-in how many values are real: 3 saved values for 5
            // sliders give 3, and 5 saved values for 3 sliders also give 3. Overlay and drag calls
            // are completed by call_full_values instead.
            call.count = bounded(slot->value_count, EDIT_MAX_PLUGIN_VALUES);
            if (call.count > d->param_count) call.count = d->param_count;
            call_texts_colors(slot, entry, texts, colors, &call);
            const int place = call_begin(d);
            // Must come right before apply, or a refusal met by an earlier plug-in would be given
            // as the reason for this one's failure.
            plugin_service_forget();
            const int rc = d->apply(&call);
            call_end(place);
            if (rc != 0) {
                q_log(LOG_ERR, "plugins: %s failed on this image", d->id);
                if (!failed) {
                    /* what a service refused it, when one did */
                    const char *name = d->name && d->name[0] ? d->name : d->id;
                    const char *why = plugin_service_refusal();
                    if (why[0])
                        snprintf(run_failure, sizeof run_failure, "%.60s: %s", name, why);
                    else
                        snprintf(run_failure, sizeof run_failure, "%.60s failed on this photograph", name);
                    // The image's words are kept without the plug-in's name: run_failure reads
                    // "name: logo.bmp: reason", while this one reads "logo.bmp: reason".
                    if (why[0] && plugin_service_refused_image())
                        snprintf(run_image_failure, sizeof run_image_failure, "%s", why);
                }
                failed = 1;
            }
        }
    }
    plugin_table_read_unlock();
    return failed ? -1 : 0;
}

int plugin_host_run_develop(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    return plugin_host_run(image, edit, VELT_PLUGIN_STAGE_DEVELOP);
}

int plugin_host_run_output(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    return plugin_host_run(image, edit, VELT_PLUGIN_STAGE_OUTPUT);
}

// ---- questions ----

int plugin_host_none_runs(const EDIT_PARAMS *edit)
{
    // Without an edit there is nothing to run, so the answer is yes.
    if (!edit) return 1;
    plugin_table_read_lock();
    int none = none_runs(edit);
    plugin_table_read_unlock();
    return none;
}

/* 1 when a slot of the edit would run a plug-in of the stage. */
static int has_stage(const EDIT_PARAMS *edit, int stage)
{
    if (!edit) return 0;
    int count = bounded(edit->plugin_count, EDIT_MAX_PLUGINS), found = 0;
    plugin_table_read_lock();
    for (int i = 0; i < count && !found; i++) {
        const EDIT_PLUGIN_SLOT *slot = &edit->plugins[i];
        if (!slot_runs(slot)) continue;
        // slot_runs has just found this id under the same lock, so the entry is used unchecked.
        const VELT_PLUGIN *d = plugin_entry_for_id(slot->id)->descriptor;
        found = d->stage == stage && d->apply;
    }
    plugin_table_read_unlock();
    return found;
}

int plugin_host_has_output(const EDIT_PARAMS *edit)
{
    return has_stage(edit, VELT_PLUGIN_STAGE_OUTPUT);
}

int plugin_host_has_develop(const EDIT_PARAMS *edit)
{
    return has_stage(edit, VELT_PLUGIN_STAGE_DEVELOP);
}

// Tells whether two edits differ in nothing but their output plug-ins. It copies both, gives the
// second copy the first one's output-stage slots and compares the copies whole. Two edits that
// differ only in the values of an output-stage plug-in are thus equal, while a changed develop
// slot makes them differ.
int plugin_host_same_develop(const EDIT_PARAMS *a, const EDIT_PARAMS *b)
{
    /* 180 KB of scratch: static, hence the UI thread alone. */
    static EDIT_PARAMS scratch_a, scratch_b;
    if (!a || !b) return 0;
    if (a->plugin_count != b->plugin_count) return 0;
    scratch_a = *a;
    scratch_b = *b;
    int count = bounded(a->plugin_count, EDIT_MAX_PLUGINS);
    plugin_table_read_lock();
    int differ = 0;
    for (int i = 0; i < count && !differ; i++) {
        const EDIT_PLUGIN_SLOT *sa = &a->plugins[i], *sb = &b->plugins[i];
        // Slots are compared by position, so the same plug-ins in another order count as a
        // difference.
        if (strncmp(sa->id, sb->id, sizeof sa->id) != 0) {
            differ = 1;
            break;
        }
        if (!sa->id[0]) continue;
        const PLUGIN_HOST_ENTRY *entry = plugin_entry_for_id(sa->id);
        // The whole slot is taken over, its switch and values included. A plug-in that is not
        // installed has no known stage, so its slot stays and any difference in it counts.
        if (entry && entry->descriptor->stage == VELT_PLUGIN_STAGE_OUTPUT) scratch_b.plugins[i] = *sa;
    }
    plugin_table_read_unlock();
    if (differ) return 0;
    return edit_params_equal(&scratch_a, &scratch_b);
}

static int missing(const EDIT_PARAMS *edit, char *buffer, size_t size)
{
    int count = bounded(edit->plugin_count, EDIT_MAX_PLUGINS), found = 0;
    for (int i = 0; i < count; i++) {
        const EDIT_PLUGIN_SLOT *slot = &edit->plugins[i];
        if (!slot->enabled) continue;
        char id[EDIT_PLUGIN_ID_SIZE];
        // The precision stops the read at the end of the slot's buffer, so an id without a
        // terminator is cut rather than overrun.
        snprintf(id, sizeof id, "%.*s", (int)sizeof id - 1, slot->id);
        const PLUGIN_HOST_ENTRY *entry = plugin_entry_for_id(id);
        const char *name, *reason;
        // An entry that cannot apply anything is reported just like one that is not there.
        if (!entry || !entry->descriptor->apply) {
            name = id;
            reason = "is not installed here";
        } else if (!plugin_entry_enabled(entry)) {
            name = entry->descriptor->name;
            reason = "is switched off in View > Plugins";
        } else {
            continue;
        }
        // found is raised before the buffer is looked at, so every missing plug-in is counted,
        // also without a buffer; only the first is described.
        if (found++ == 0 && buffer && size > 0) {
            // Leaves 40 bytes for the space, the reason and the terminator, of which the longer
            // reason needs 35. A buffer of 100 thus gives the name up to 60 bytes, and one of 40
            // or less gives it a single byte.
            int cut = size > 40 ? (int)(size - 40) : 1;
            snprintf(buffer, size, "%.*s %s", cut, name, reason);
        }
    }
    return found;
}

int plugin_host_missing(const EDIT_PARAMS *edit, char *buffer, size_t size)
{
    if (buffer && size > 0) buffer[0] = 0;
    if (!edit) return 0;
    plugin_table_read_lock();
    int n = missing(edit, buffer, size);
    plugin_table_read_unlock();
    return n;
}

// ---- marks and drags ----

int plugin_host_marks(const EDIT_PARAMS *edit, uint32_t width, uint32_t height, PLUGIN_MARK *marks, int max)
{
    if (!edit || !marks || max <= 0 || width == 0 || height == 0) return 0;
    int count = bounded(edit->plugin_count, EDIT_MAX_PLUGINS), found = 0;
    plugin_table_read_lock();
    for (int i = 0; i < count && found < max; i++) {
        const EDIT_PLUGIN_SLOT *slot = &edit->plugins[i];
        if (!slot_runs(slot)) continue;
        const PLUGIN_HOST_ENTRY *entry = plugin_entry_for_id(slot->id);
        if (!entry->overlay) continue;
        VELT_PLUGIN_IMAGE img = {NULL, width, height, 3};
        float values[EDIT_MAX_PLUGIN_VALUES], colors[EDIT_MAX_PLUGIN_COLORS * 4];
        const char *texts[EDIT_MAX_PLUGIN_TEXTS];
        VELT_PLUGIN_CALL call;
        plugin_host_make_call(slot, entry, &img, values, texts, colors, &call);
        img.width = width;
        img.height = height;
        VELT_PLUGIN_RECT rect = {0, 0, 0, 0, 0};
        // Written as "not greater than 0" so that a NaN width or height is dropped along with zero
        // and negative ones.
        if (entry->overlay(&call, &rect) != 0 || !(rect.w > 0) || !(rect.h > 0)) continue;
        PLUGIN_MARK *m = &marks[found++];
        // The index in the edit, not in marks: if only slots 1 and 3 have a mark, marks[0].slot is
        // 1 and marks[1].slot is 3. It is the number plugin_host_drag expects as slot_index.
        m->slot = i;
        m->x = rect.x;
        m->y = rect.y;
        m->w = rect.w;
        m->h = rect.h;
        m->rotation = rect.rotation;
        m->draggable = entry->drag ? 1 : 0;
    }
    plugin_table_read_unlock();
    return found;
}

/* value kept within [min, max]; a NaN becomes min. */
static float clamp_to(float value, const VELT_PLUGIN_PARAM *p)
{
    float v = value > p->min ? value : p->min;
    return v < p->max ? v : p->max;
}

// Passes a pointer position to the slot's plug-in and stores the slider values it answers with.
// Returns 1 when the slot changed, and 0 when it did not or when the plug-in cannot be dragged.
int plugin_host_drag(EDIT_PARAMS *edit, int slot_index, uint32_t width, uint32_t height, float x, float y, int ended)
{
    if (!edit || width == 0 || height == 0) return 0;
    if (slot_index < 0 || slot_index >= bounded(edit->plugin_count, EDIT_MAX_PLUGINS)) return 0;
    EDIT_PLUGIN_SLOT *slot = &edit->plugins[slot_index];
    if (!slot->enabled || !slot->id[0]) return 0;
    int changed = 0;
    plugin_table_read_lock();
    const PLUGIN_HOST_ENTRY *entry = slot_runs(slot) ? plugin_entry_for_id(slot->id) : NULL;
    if (entry && entry->overlay && entry->drag) {
        VELT_PLUGIN_IMAGE img = {NULL, width, height, 3};
        float values[EDIT_MAX_PLUGIN_VALUES], colors[EDIT_MAX_PLUGIN_COLORS * 4], out[EDIT_MAX_PLUGIN_VALUES];
        const char *texts[EDIT_MAX_PLUGIN_TEXTS];
        VELT_PLUGIN_CALL call;
        plugin_host_make_call(slot, entry, &img, values, texts, colors, &call);
        img.width = width;
        img.height = height;
        // The answer starts out as the current values, so a plug-in need write only the sliders
        // that the drag moves.
        memcpy(out, values, sizeof values);
        // Any other result leaves the slot as it was, whatever the plug-in wrote to out.
        if (entry->drag(&call, x, y, ended, out) == 0) {
            const VELT_PLUGIN *d = entry->descriptor;
            int m = d->param_count, n = bounded(slot->value_count, EDIT_MAX_PLUGIN_VALUES);
            for (int i = 0; i < m; i++) {
                float v = clamp_to(out[i], &d->params[i]);
                // A slider the slot did not hold yet counts as a change even at its initial value:
                // with 2 stored values and 3 sliders, the third is stored and the result is 1.
                if (i >= n || memcmp(&v, &slot->values[i], sizeof v) != 0) changed = 1;
                slot->values[i] = v;
            }
            // The count is only ever raised, so values stored beyond the plug-in's present sliders
            // are kept.
            if (n < m) slot->value_count = m;
        }
    }
    plugin_table_read_unlock();
    return changed;
}

// ---- slots ----

void plugin_host_entry_defaults(EDIT_PLUGIN_SLOT *slot, const PLUGIN_HOST_ENTRY *entry)
{
    // plugin_host_fill_slot passes on whatever its lookup gave, so an unknown plug-in arrives as a
    // NULL entry and its slot stays untouched.
    if (!slot || !entry || !entry->descriptor) return;
    const VELT_PLUGIN *d = entry->descriptor;
    int n = bounded(slot->value_count, EDIT_MAX_PLUGIN_VALUES);
    // Only what is lacking is added: with 2 values and 5 sliders, places 2 to 4 get their initial
    // values and the count becomes 5. Values already there are not touched. Texts and colours
    // follow the same rule.
    if (n < d->param_count) {
        for (int i = n; i < d->param_count; i++) slot->values[i] = d->params[i].initial;
        slot->value_count = d->param_count;
    }
    n = bounded(slot->text_count, EDIT_MAX_PLUGIN_TEXTS);
    if (n < d->text_count) {
        for (int i = n; i < d->text_count; i++) {
            const char *initial = d->texts[i].initial ? d->texts[i].initial : "";
            // Clears the whole buffer first, so nothing of an older text is left behind the new
            // terminator.
            memset(slot->texts[i], 0, EDIT_PLUGIN_TEXT_SIZE);
            snprintf(slot->texts[i], EDIT_PLUGIN_TEXT_SIZE, "%s", initial);
        }
        slot->text_count = d->text_count;
    }
    int m = bounded(entry->color_count, EDIT_MAX_PLUGIN_COLORS);
    n = bounded(slot->color_count, EDIT_MAX_PLUGIN_COLORS);
    if (n < m) {
        for (int i = n; i < m; i++) memcpy(slot->colors[i], entry->colors[i].initial, sizeof slot->colors[i]);
        slot->color_count = m;
    }
}

void plugin_host_fill_slot(EDIT_PLUGIN_SLOT *slot)
{
    if (!slot || !slot->id[0] || !memchr(slot->id, 0, sizeof slot->id)) return;
    // The entry belongs to the table, so the lock is held until its initial values have been
    // copied into the slot.
    plugin_table_read_lock();
    plugin_host_entry_defaults(slot, plugin_entry_for_id(slot->id));
    plugin_table_read_unlock();
}

// Wraps loose slots in a new edit so that the functions that take an edit can serve them too. The
// caller frees it; NULL means there was no memory. Slots beyond EDIT_MAX_PLUGINS are left out.
EDIT_PARAMS *marks_as_edit(const EDIT_PLUGIN_SLOT *slots, int count)
{
    EDIT_PARAMS *edit = NULL;
    q_calloc(edit, EDIT_PARAMS, 1);
    if (!edit) return NULL;
    int n = slots ? bounded(count, EDIT_MAX_PLUGINS) : 0;
    for (int i = 0; i < n; i++) edit->plugins[i] = slots[i];
    edit->plugin_count = n;
    return edit;
}

int plugin_host_run_output_slots(PIPE_IMAGE *image, const EDIT_PLUGIN_SLOT *slots, int count)
{
    // No slots means nothing to do, which is a success; failing to get memory below is a failure.
    if (count <= 0 || !slots || !image) return 0;
    EDIT_PARAMS *edit = marks_as_edit(slots, count);
    if (!edit) return -1;
    int rc = plugin_host_run(image, edit, VELT_PLUGIN_STAGE_OUTPUT);
    free(edit);
    return rc;
}

int plugin_host_missing_slots(const EDIT_PLUGIN_SLOT *slots, int count, char *buffer, size_t size)
{
    if (buffer && size > 0) buffer[0] = 0;
    if (count <= 0 || !slots) return 0;
    EDIT_PARAMS *edit = marks_as_edit(slots, count);
    // Without memory the slots cannot be looked at, so all of them are reported as missing, with
    // the buffer left empty.
    if (!edit) return count;
    int n = plugin_host_missing(edit, buffer, size);
    free(edit);
    return n;
}

void plugin_host_switch_off_slots(EDIT_PARAMS *edit, const EDIT_PLUGIN_SLOT *slots, int count)
{
    // slots is only read, and count must be its true length since it is not bounded here. Every
    // slot of the edit whose id occurs in slots is switched off, so a plug-in used twice is
    // switched off twice; its values stay.
    if (!edit || !slots || count <= 0) return;
    int n = bounded(edit->plugin_count, EDIT_MAX_PLUGINS);
    for (int i = 0; i < n; i++)
        for (int k = 0; k < count; k++)
            if (strncmp(edit->plugins[i].id, slots[k].id, EDIT_PLUGIN_ID_SIZE) == 0) edit->plugins[i].enabled = 0;
}
