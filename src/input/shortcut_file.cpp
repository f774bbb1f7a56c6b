/* shortcut_file: shortcuts.json, the user's key bindings between runs (see
 * shortcut.h). The file holds only what differs from the defaults, so a
 * default the program changes later still reaches users who never touched
 * that action.
 *
 * Sections: one key slot; reading; giving way; writing.
 *
 * The file is outside input: it is read within 256 KiB, keys it gives
 * twice stay with the first, and preset names must be names a preset file
 * could have. It is written atomically with mode 0600; a file that is not
 * JSON is kept aside before it is replaced. UI thread only. */
#include "shortcut.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include "app/app_settings.h"
#include "app/velt_paths.h"
#include "preset/preset.h"
#include "q_files.h"
#include "q_log.h"

#define SHORTCUTS_FILE "shortcuts.json"
#define SHORTCUTS_CAP 262144
#define SHORTCUTS_VERSION 1
#define PRESET_ID_PREFIX "preset:"

/* Which entries the file set, while one is being read. */
struct FILE_MARKS {
    unsigned char actions[SHORTCUT_ACTIONS];
    unsigned char develop[SHORTCUT_DEVELOP_MAX];
};

// ---- one key slot ----

/* Reads the slot of suffix "" or "2" of o into key and mods (cleared
 * first). */
static void read_key(const cJSON *o, const char *suffix, int32_t *key, int32_t *mods)
{
    char member[16];
    *key = 0;
    *mods = 0;
    snprintf(member, sizeof member, "key%s", suffix);
    const cJSON *name = cJSON_GetObjectItemCaseSensitive(o, member);
    if (cJSON_IsString(name) && name->valuestring && name->valuestring[0]) {
        char candidate[SHORTCUT_KEY_NAME_SIZE];
        for (int code = 1; code <= SHORTCUT_KEY_MAX && !*key; code++) {
            shortcut_key_name(code, candidate);
            if (strcasecmp(candidate, name->valuestring) == 0) *key = code;
        }
    }
    if (!*key) {
        snprintf(member, sizeof member, "code%s", suffix);
        const cJSON *code = cJSON_GetObjectItemCaseSensitive(o, member);
        if (!cJSON_IsNumber(code) || !(code->valuedouble >= 1.0 && code->valuedouble <= SHORTCUT_KEY_MAX)) return;
        *key = (int32_t)code->valuedouble;
    }
    snprintf(member, sizeof member, "mods%s", suffix);
    const cJSON *words = cJSON_GetObjectItemCaseSensitive(o, member);
    if (cJSON_IsString(words) && words->valuestring) {
        if (strstr(words->valuestring, "ctrl")) *mods |= ALLEGRO_KEYMOD_CTRL;
        if (strstr(words->valuestring, "shift")) *mods |= ALLEGRO_KEYMOD_SHIFT;
        if (strstr(words->valuestring, "alt")) *mods |= ALLEGRO_KEYMOD_ALT;
    }
}

static void read_binding(const cJSON *o, SHORTCUT_BINDING *b)
{
    read_key(o, "", &b->key, &b->mods);
    read_key(o, "2", &b->key2, &b->mods2);
}

static void write_key(cJSON *o, const char *suffix, int key, int mods)
{
    if (!key) return;
    char member[16], name[SHORTCUT_KEY_NAME_SIZE];
    shortcut_key_name(key, name);
    snprintf(member, sizeof member, "key%s", suffix);
    cJSON_AddStringToObject(o, member, name);
    snprintf(member, sizeof member, "code%s", suffix);
    cJSON_AddNumberToObject(o, member, key);
    mods &= SHORTCUT_MODS;
    if (!mods) return;
    char words[24];
    snprintf(words, sizeof words, "%s%s%s", (mods & ALLEGRO_KEYMOD_CTRL) ? "ctrl " : "",
             (mods & ALLEGRO_KEYMOD_SHIFT) ? "shift " : "", (mods & ALLEGRO_KEYMOD_ALT) ? "alt" : "");
    snprintf(member, sizeof member, "mods%s", suffix);
    cJSON_AddStringToObject(o, member, words);
}

static void write_binding(cJSON *o, const SHORTCUT_BINDING *b)
{
    write_key(o, "", b->key, b->mods);
    write_key(o, "2", b->key2, b->mods2);
}

/* A develop id that names a preset must name one a file could have. */
static int develop_id_allowed(const char *id)
{
    const size_t n = sizeof PRESET_ID_PREFIX - 1;
    return strncmp(id, PRESET_ID_PREFIX, n) != 0 || preset_name_valid(id + n);
}

// ---- reading ----

static void read_bindings(const cJSON *array, SHORTCUTS *sc, FILE_MARKS *marks)
{
    const cJSON *o;
    cJSON_ArrayForEach(o, array)
    {
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(o, "action");
        if (!cJSON_IsString(id) || !id->valuestring) continue;
        const char *wanted = strcmp(id->valuestring, "paste-settings-parts") == 0 ? "copy-settings-parts"
                                                                                  : id->valuestring;
        for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
            if (strcmp(shortcut_action_id(i), wanted) != 0) continue;
            if (shortcut_action_has_key(i)) {
                read_binding(o, &sc->bindings[i]);
                marks->actions[i] = 1;
            }
            break;
        }
    }
}

static void read_named(const cJSON *array, SHORTCUTS *sc)
{
    const cJSON *o;
    cJSON_ArrayForEach(o, array)
    {
        if (sc->named_count >= SHORTCUT_NAMED_MAX) break;
        const cJSON *name = cJSON_GetObjectItemCaseSensitive(o, "name");
        if (!cJSON_IsString(name) || !name->valuestring) continue;
        const size_t length = strlen(name->valuestring);
        if (length == 0 || length >= sizeof sc->named[0].name) continue;
        if (!preset_name_valid(name->valuestring)) {
            q_log(LOG_NOTICE, "shortcuts: a key for a preset whose name no file could have was left out");
            continue;
        }
        SHORTCUT_NAMED *e = &sc->named[sc->named_count];
        memset(e, 0, sizeof *e);
        memcpy(e->name, name->valuestring, length + 1);
        read_binding(o, &e->binding);
        if (e->binding.key || e->binding.key2) sc->named_count++;
    }
}

static void read_develop(const cJSON *array, SHORTCUTS *sc, FILE_MARKS *marks)
{
    const cJSON *o;
    cJSON_ArrayForEach(o, array)
    {
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(o, "id");
        if (!cJSON_IsString(id) || !id->valuestring) continue;
        const size_t length = strlen(id->valuestring);
        if (length == 0 || length >= sizeof sc->develop[0].id) continue;
        if (!develop_id_allowed(id->valuestring)) {
            q_log(LOG_NOTICE, "shortcuts: a key for a preset whose name no file could have was left out");
            continue;
        }
        int i = 0;
        while (i < sc->develop_count && strcmp(sc->develop[i].id, id->valuestring) != 0) i++;
        if (i == sc->develop_count) {
            if (sc->develop_count >= SHORTCUT_DEVELOP_MAX) break;
            memset(&sc->develop[i], 0, sizeof sc->develop[i]);
            memcpy(sc->develop[i].id, id->valuestring, length + 1);
            sc->develop_count++;
        }
        read_binding(o, &sc->develop[i].binding);
        marks->develop[i] = 1;
    }
}

// ---- giving way ----

/* 1 when a slot of action index holding slot_key with slot_mods takes key
 * with m: the same modifiers, or for an action with the extra flag the
 * same Alt bit and every Shift and Ctrl bit of the slot. */
static int action_slot_takes(int index, int slot_key, int slot_mods, int key, int m)
{
    const int d = slot_mods & SHORTCUT_MODS;
    if (slot_key == 0 || slot_key != key) return 0;
    if (d == m) return 1;
    return shortcut_action_takes_extra(index) && (m & ALLEGRO_KEYMOD_ALT) == (d & ALLEGRO_KEYMOD_ALT) &&
           (m & d & 3) == (d & 3);
}

/* The name of what the file itself gives key with mods to (an action it
 * set, by the action test with the extra rule; any named binding; a
 * develop key it set), skipping action skip and the develop key skip_id;
 * NULL for nothing. */
static const char *file_owner(const SHORTCUTS *sc, const FILE_MARKS *marks, int key, int mods, int skip,
                              const char *skip_id)
{
    const int m = mods & SHORTCUT_MODS;
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        if (!marks->actions[i] || i == skip) continue;
        const SHORTCUT_BINDING *b = &sc->bindings[i];
        if (action_slot_takes(i, b->key, b->mods, key, m) || action_slot_takes(i, b->key2, b->mods2, key, m))
            return shortcut_action_id(i);
    }
    for (int i = 0; i < sc->named_count; i++) {
        const SHORTCUT_BINDING *b = &sc->named[i].binding;
        if ((b->key == key && (b->mods & SHORTCUT_MODS) == m) || (b->key2 == key && (b->mods2 & SHORTCUT_MODS) == m))
            return sc->named[i].name;
    }
    for (int i = 0; i < sc->develop_count; i++) {
        if (!marks->develop[i] || (skip_id && strcmp(sc->develop[i].id, skip_id) == 0)) continue;
        const SHORTCUT_BINDING *b = &sc->develop[i].binding;
        if ((b->key == key && (b->mods & SHORTCUT_MODS) == m) || (b->key2 == key && (b->mods2 & SHORTCUT_MODS) == m))
            return sc->develop[i].id;
    }
    return NULL;
}

static void clear_slot(SHORTCUT_BINDING *b, int slot)
{
    if (slot == 0)
        b->key = b->mods = 0;
    else
        b->key2 = b->mods2 = 0;
}

/* The name of what a conflict found. */
static const char *hit_owner(const SHORTCUT_HIT *hit)
{
    if (hit->what == SHORTCUT_HIT_ACTION) return shortcut_action_id(hit->action);
    if (hit->what == SHORTCUT_HIT_NAMED) return ((const SHORTCUT_NAMED *)hit->entry)->name;
    return ((const SHORTCUT_DEVELOP *)hit->entry)->id;
}

/* One binding b of the file, of what name names, against the bindings kept
 * so far: each slot whose key they already hold is emptied, with a notice
 * naming that owner; each other slot is handed to keep(slot) to be kept
 * before the next slot is looked at, so a binding that gives one key twice
 * keeps it once. */
template <typename Keep> static void give_way(const SHORTCUTS *kept, SHORTCUT_BINDING *b, const char *name, Keep keep)
{
    for (int slot = 0; slot < 2; slot++) {
        const int key = slot ? b->key2 : b->key, mods = slot ? b->mods2 : b->mods;
        if (!key) continue;
        SHORTCUT_HIT hit;
        if (shortcut_find_conflict(kept, key, mods, SHORTCUT_ACTIONS, NULL, &hit)) {
            char text[64];
            shortcut_key_text(key, mods, text, sizeof text);
            q_log(LOG_NOTICE, "shortcuts: %s is left without %s, which the file already gives to %s", name, text,
                  hit_owner(&hit));
            clear_slot(b, slot);
        } else {
            keep(slot);
        }
    }
}

/* A key the file gives to something keeps its first owner: each later
 * slot of the file that another slot of the file already holds is
 * emptied. Checked in the order actions, named bindings, develop keys, by
 * rebuilding the file's own bindings one slot at a time. */
static void drop_duplicates(SHORTCUTS *sc, const FILE_MARKS *marks)
{
    SHORTCUTS *kept = (SHORTCUTS *)calloc(1, sizeof *kept);
    if (!kept) return;
    char text[64];
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        if (!marks->actions[i]) continue;
        SHORTCUT_BINDING *b = &sc->bindings[i];
        for (int slot = 0; slot < 2; slot++) {
            const int key = slot ? b->key2 : b->key, mods = slot ? b->mods2 : b->mods;
            if (!key) continue;
            int conflict = SHORTCUT_ACTIONS;
            if (shortcut_bind(kept, i, slot, key, mods, &conflict) == SHORTCUT_TAKEN) {
                shortcut_key_text(key, mods, text, sizeof text);
                q_log(LOG_NOTICE, "shortcuts: %s is left without %s, which the file already gives to %s",
                      shortcut_action_id(i), text, shortcut_action_id(conflict));
                clear_slot(b, slot);
            }
        }
    }
    for (int i = 0; i < sc->named_count; i++) {
        give_way(kept, &sc->named[i].binding, sc->named[i].name, [&](int slot) {
            if (kept->named_count >= SHORTCUT_NAMED_MAX) return;
            kept->named[kept->named_count] = sc->named[i];
            clear_slot(&kept->named[kept->named_count].binding, 1 - slot);
            kept->named_count++;
        });
    }
    for (int i = 0; i < sc->develop_count; i++) {
        if (!marks->develop[i]) continue;
        give_way(kept, &sc->develop[i].binding, sc->develop[i].id, [&](int slot) {
            if (kept->develop_count >= SHORTCUT_DEVELOP_MAX) return;
            kept->develop[kept->develop_count] = sc->develop[i];
            clear_slot(&kept->develop[kept->develop_count].binding, 1 - slot);
            kept->develop_count++;
        });
    }
    free(kept);
}

/* A key that a default holds and the file gives to something else stays
 * the user's: the default loses it. */
static void drop_shadowed_defaults(SHORTCUTS *sc, const FILE_MARKS *marks)
{
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        if (marks->actions[i] || !shortcut_action_has_key(i)) continue;
        SHORTCUT_BINDING *b = &sc->bindings[i];
        for (int slot = 0; slot < 2; slot++) {
            const int key = slot ? b->key2 : b->key, mods = slot ? b->mods2 : b->mods;
            if (!key) continue;
            /* a move also fires with more Shift and Ctrl: each such form
             * the file gives away takes the key too */
            const int d = mods & SHORTCUT_MODS;
            const int x = shortcut_action_takes_extra(i) ? (ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_CTRL) & ~d : 0;
            const char *owner = NULL;
            for (int form = x; !owner; form = (form - 1) & x) {
                owner = file_owner(sc, marks, key, d | form, i, NULL);
                if (form == 0) break;
            }
            if (!owner) continue;
            q_log(LOG_INFO, "shortcuts: %s gives up its default key, which the file gives to %s",
                  shortcut_action_id(i), owner);
            clear_slot(b, slot);
        }
    }
    for (int i = 0; i < sc->develop_count; i++) {
        if (marks->develop[i]) continue;
        SHORTCUT_BINDING *b = &sc->develop[i].binding;
        for (int slot = 0; slot < 2; slot++) {
            const int key = slot ? b->key2 : b->key, mods = slot ? b->mods2 : b->mods;
            if (!key) continue;
            const char *owner = file_owner(sc, marks, key, mods, SHORTCUT_ACTIONS, sc->develop[i].id);
            if (!owner) continue;
            q_log(LOG_INFO, "shortcuts: %s gives up its default key, which the file gives to %s", sc->develop[i].id,
                  owner);
            clear_slot(b, slot);
        }
    }
}

int shortcut_from_text(const char *text, SHORTCUTS *sc)
{
    if (!sc) return SHORTCUT_NO_ACTION;
    shortcut_defaults(sc);
    cJSON *root = text ? cJSON_Parse(text) : NULL;
    const cJSON *version = cJSON_GetObjectItemCaseSensitive(root, "velt_shortcuts");
    if (!cJSON_IsObject(root) || !cJSON_IsNumber(version) || !(version->valuedouble < SHORTCUTS_VERSION + 1)) {
        cJSON_Delete(root);
        return SHORTCUT_BAD_FORMAT;
    }
    FILE_MARKS *marks = (FILE_MARKS *)calloc(1, sizeof *marks);
    if (!marks) {
        cJSON_Delete(root);
        return SHORTCUT_IO;
    }
    read_bindings(cJSON_GetObjectItemCaseSensitive(root, "bindings"), sc, marks);
    read_named(cJSON_GetObjectItemCaseSensitive(root, "named"), sc);
    read_develop(cJSON_GetObjectItemCaseSensitive(root, "develop"), sc, marks);
    cJSON_Delete(root);
    drop_duplicates(sc, marks);
    drop_shadowed_defaults(sc, marks);
    free(marks);
    return SHORTCUT_OK;
}

int shortcut_load(SHORTCUTS *sc)
{
    if (!sc) return SHORTCUT_NO_ACTION;
    shortcut_defaults(sc);
    char path[4096];
    if (settings_path(path, sizeof path, SHORTCUTS_FILE) != 0) return SHORTCUT_IO;
    struct stat st;
    if (stat(path, &st) != 0) return SHORTCUT_NOT_SAVED;
    char *text = settings_file_read(path, SHORTCUTS_CAP);
    if (!text) return SHORTCUT_IO;
    const int rc = shortcut_from_text(text, sc);
    free(text);
    if (rc != SHORTCUT_OK) shortcut_defaults(sc);
    return rc;
}

// ---- writing ----

static int binding_has_key(const SHORTCUT_BINDING *b)
{
    return b->key != 0 || b->key2 != 0;
}

static int binding_equal(const SHORTCUT_BINDING *a, const SHORTCUT_BINDING *b)
{
    return a->key == b->key && a->mods == b->mods && a->key2 == b->key2 && a->mods2 == b->mods2;
}

static cJSON *shortcuts_to_json(const SHORTCUTS *sc)
{
    cJSON *root = cJSON_CreateObject();
    if (!root) return NULL;
    cJSON_AddNumberToObject(root, "velt_shortcuts", SHORTCUTS_VERSION);
    cJSON *bindings = cJSON_AddArrayToObject(root, "bindings");
    cJSON *named = cJSON_AddArrayToObject(root, "named");
    cJSON *develop = cJSON_AddArrayToObject(root, "develop");
    if (!bindings || !named || !develop) {
        cJSON_Delete(root);
        return NULL;
    }
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        if (!shortcut_action_has_key(i) || binding_equal(&sc->bindings[i], &shortcut_action(i)->binding)) continue;
        cJSON *o = cJSON_CreateObject();
        if (!o) continue;
        cJSON_AddStringToObject(o, "action", shortcut_action_id(i));
        write_binding(o, &sc->bindings[i]);
        cJSON_AddItemToArray(bindings, o);
    }
    for (int i = 0; i < sc->named_count && i < SHORTCUT_NAMED_MAX; i++) {
        const SHORTCUT_NAMED *e = &sc->named[i];
        if (!e->name[0] || !binding_has_key(&e->binding)) continue;
        cJSON *o = cJSON_CreateObject();
        if (!o) continue;
        char name[sizeof e->name];
        snprintf(name, sizeof name, "%s", e->name);
        cJSON_AddStringToObject(o, "name", name);
        write_binding(o, &e->binding);
        cJSON_AddItemToArray(named, o);
    }
    for (int i = 0; i < sc->develop_count && i < SHORTCUT_DEVELOP_MAX; i++) {
        const SHORTCUT_DEVELOP *e = &sc->develop[i];
        if (!e->id[0]) continue;
        int key = 0, mods = 0;
        if (shortcut_develop_default(e->id, &key, &mods)) {
            const SHORTCUT_BINDING def = {key, mods, 0, 0};
            if (binding_equal(&e->binding, &def)) continue;
        } else if (!binding_has_key(&e->binding)) {
            continue;
        }
        cJSON *o = cJSON_CreateObject();
        if (!o) continue;
        char id[sizeof e->id];
        snprintf(id, sizeof id, "%s", e->id);
        cJSON_AddStringToObject(o, "id", id);
        write_binding(o, &e->binding);
        cJSON_AddItemToArray(develop, o);
    }
    return root;
}

char *shortcut_to_text(const SHORTCUTS *sc)
{
    if (!sc) return NULL;
    cJSON *root = shortcuts_to_json(sc);
    char *text = root ? cJSON_Print(root) : NULL;
    cJSON_Delete(root);
    return text;
}

int shortcut_save(const SHORTCUTS *sc)
{
    if (!sc) return SHORTCUT_NO_ACTION;
    char path[4096];
    if (settings_path(path, sizeof path, SHORTCUTS_FILE) != 0) return SHORTCUT_IO;
    int rc = SHORTCUT_IO;
    char *text = shortcut_to_text(sc);
    if (text) {
        settings_file_keep_unreadable(path, SHORTCUTS_CAP);
        if (q_file_write_atomic(path, text, strlen(text), 0600)) rc = SHORTCUT_OK;
    }
    if (rc != SHORTCUT_OK) q_log(LOG_ERR, "cannot write the shortcuts to %s", path);
    cJSON_free(text);
    return rc;
}
