/* sidecar_versions: the versions (virtual copies: numbered, named edits of
 * their own) and the snapshots (named saved states for the develop view's
 * list) inside a sidecar.
 *
 * Sections: finding elements, versions, snapshots.
 *
 * Every operation loads the file afresh and works on that one tree, so a
 * duplicate takes its source edit, the ids in use and the arrays it
 * appends to from the same version of the file. The readers refuse a
 * sidecar that a newer version of the program wrote, as the main reader
 * does; the writers refuse, with the load's code, any sidecar that exists
 * but does not load, and start a fresh root only when there is none.
 * Elements written by hand are never trusted: ids are matched only when
 * numeric and above 0, names are copied within their buffers, and every
 * edit read is sanitised. Any thread. */
#include "sidecar_int.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "q_common.h"

// ---- finding elements ----

/* 1 with the element's id when it is an object whose "id" is a number
 * whose whole part is above 0. */
static int version_id_of(const cJSON *element, int *id)
{
    if (!cJSON_IsObject(element)) return 0;
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(element, "id");
    if (!cJSON_IsNumber(item)) return 0;
    double v = item->valuedouble;
    if (!(v >= 1.0)) return 0; /* NaN, 0, negative and fractions below 1 */
    *id = v >= (double)INT_MAX ? INT_MAX : (int)v;
    return 1;
}

/* The first version element matching id (above 0), with its index in the
 * array; NULL when there is none. */
static cJSON *find_version(const cJSON *root, int id, int *index)
{
    const cJSON *versions = cJSON_GetObjectItemCaseSensitive(root, "versions");
    if (!cJSON_IsArray(versions)) return NULL;
    int i = 0;
    cJSON *element = NULL;
    cJSON_ArrayForEach(element, versions) {
        int found = 0;
        if (version_id_of(element, &found) && found == id) {
            if (index) *index = i;
            return element;
        }
        i++;
    }
    return NULL;
}

/* Counts the valid version ids of root; the first max of them go into ids
 * (when given) in ascending order, equal ids in file order. */
static int collect_ids(const cJSON *root, int *ids, int max)
{
    const cJSON *versions = cJSON_GetObjectItemCaseSensitive(root, "versions");
    if (!cJSON_IsArray(versions)) return 0;
    int count = 0;
    const cJSON *element = NULL;
    cJSON_ArrayForEach(element, versions) {
        int id = 0;
        if (!version_id_of(element, &id)) continue;
        if (ids) {
            if (count >= max) break;
            int at = count;
            while (at > 0 && ids[at - 1] > id) {
                ids[at] = ids[at - 1];
                at--;
            }
            ids[at] = id;
        }
        count++;
    }
    return count;
}

/* Loads a root for reading: NULL with the code when there is no sidecar,
 * it does not load or a newer version wrote it. */
static cJSON *load_readable(const char *photo, int *code)
{
    cJSON *root = sidecar_load_root(photo, code);
    if (!root) return NULL;
    /* the main reader's rule, without its log line on every listing */
    int rc = sidecar_root_version_code(root, 0);
    if (rc != SIDECAR_OK) {
        cJSON_Delete(root);
        root = NULL;
    }
    *code = rc;
    return root;
}

/* Loads the root a writer changes, or a fresh root holding the default edit
 * when there is no sidecar; NULL (with the code) when the sidecar must not
 * be written over or memory runs out. */
static cJSON *load_or_start(const char *photo, int *code)
{
    cJSON *root = sidecar_load_writable(photo, code);
    if (root || *code != SIDECAR_ERR_MISSING) return root;
    root = sidecar_new_root(NULL);
    *code = root ? SIDECAR_OK : SIDECAR_ERR_MEMORY;
    return root;
}

/* Member key of object as an array, replacing a member of another type and
 * adding an empty one when missing; NULL when memory runs out. */
static cJSON *array_member(cJSON *object, const char *key)
{
    cJSON *array = cJSON_GetObjectItemCaseSensitive(object, key);
    if (cJSON_IsArray(array)) return array;
    array = cJSON_CreateArray();
    if (!array) return NULL;
    int ok = cJSON_GetObjectItemCaseSensitive(object, key)
                 ? cJSON_ReplaceItemInObjectCaseSensitive(object, key, array)
                 : cJSON_AddItemToObject(object, key, array);
    if (!ok) {
        cJSON_Delete(array);
        return NULL;
    }
    return array;
}

/* Reads element's "edit" object (when it is one) into edit, which holds the
 * default edit, and sanitises it. */
static void read_element_edit(const cJSON *element, EDIT_PARAMS *edit)
{
    const cJSON *object = cJSON_GetObjectItemCaseSensitive(element, "edit");
    if (cJSON_IsObject(object)) sidecar_edit_from_json(object, edit);
    edit_params_sanitise(edit);
}

/* A new edit object holding a sanitised copy of edit; NULL when memory runs
 * out. */
static cJSON *sanitised_edit_object(const EDIT_PARAMS *edit)
{
    EDIT_PARAMS *copy = NULL;
    q_calloc(copy, EDIT_PARAMS, 1);
    if (!copy) return NULL;
    memcpy(copy, edit, sizeof *copy);
    edit_params_sanitise(copy);
    cJSON *object = cJSON_CreateObject();
    if (object) sidecar_edit_to_json(object, copy);
    free(copy);
    return object;
}

/* Adds item under key; on failure deletes it and returns 0. */
static int add_member(cJSON *object, const char *key, cJSON *item)
{
    if (!item) return 0;
    if (!cJSON_AddItemToObject(object, key, item)) {
        cJSON_Delete(item);
        return 0;
    }
    return 1;
}

/* After a deletion: reads the main edit and metadata back and stores them
 * again, which removes the sidecar when nothing is left in it. */
static int rewrite_main(const char *photo)
{
    EDIT_PARAMS *edit = NULL;
    PHOTO_META *meta = NULL;
    int rc = SIDECAR_ERR_MEMORY;
    q_calloc(edit, EDIT_PARAMS, 1);
    q_calloc(meta, PHOTO_META, 1);
    if (edit && meta) {
        rc = SIDECAR_OK;
        if (sidecar_read_all(photo, edit, meta) == SIDECAR_OK) rc = sidecar_write_all(photo, edit, meta);
    }
    free(meta);
    free(edit);
    return rc;
}

// ---- versions ----

int sidecar_version_ids(const char *photo, int *ids, int max)
{
    if (!photo || (ids && max <= 0)) return 0;
    int rc = SIDECAR_OK;
    cJSON *root = load_readable(photo, &rc);
    if (!root) return 0;
    int count = collect_ids(root, ids, max);
    cJSON_Delete(root);
    return count;
}

int sidecar_version_ids_known(const char *photo, int *ids, int max)
{
    if (!photo || (ids && max <= 0)) return -1;
    int rc = SIDECAR_OK;
    cJSON *root = load_readable(photo, &rc);
    if (!root) return rc == SIDECAR_ERR_MISSING && sidecar_absent(photo) ? 0 : -1;
    int count = collect_ids(root, ids, max);
    cJSON_Delete(root);
    return count;
}

int sidecar_version_read(const char *photo, int id, EDIT_PARAMS *edit, char *name, size_t name_size)
{
    if (!photo || !edit || id < 0) return SIDECAR_ERR_ARGUMENT;
    if (name && name_size) name[0] = '\0';
    if (id == 0) return sidecar_read_all(photo, edit, NULL);
    edit_params_init(edit);
    int rc = SIDECAR_OK;
    cJSON *root = load_readable(photo, &rc);
    if (!root) return rc;
    const cJSON *element = find_version(root, id, NULL);
    if (!element) {
        rc = SIDECAR_ERR_MISSING;
    } else {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(element, "name");
        if (name && name_size && cJSON_IsString(item) && item->valuestring) {
            size_t len = strnlen(item->valuestring, name_size - 1);
            memcpy(name, item->valuestring, len);
            name[len] = '\0';
        }
        read_element_edit(element, edit);
    }
    cJSON_Delete(root);
    return rc;
}

int sidecar_version_write(const char *photo, int id, const EDIT_PARAMS *edit)
{
    if (!photo || !edit || id < 0) return SIDECAR_ERR_ARGUMENT;
    if (id == 0) return sidecar_write_all(photo, edit, NULL);
    int rc = SIDECAR_OK;
    cJSON *root = sidecar_load_writable(photo, &rc);
    if (!root) return rc;
    cJSON *element = find_version(root, id, NULL);
    cJSON *object = NULL;
    if (!element) {
        rc = SIDECAR_ERR_MISSING;
        goto done;
    }
    object = sanitised_edit_object(edit);
    if (!object) {
        rc = SIDECAR_ERR_MEMORY;
        goto done;
    }
    if (cJSON_GetObjectItemCaseSensitive(element, "edit")) {
        if (!cJSON_ReplaceItemInObjectCaseSensitive(element, "edit", object)) {
            cJSON_Delete(object);
            rc = SIDECAR_ERR_MEMORY;
            goto done;
        }
    } else if (!add_member(element, "edit", object)) {
        rc = SIDECAR_ERR_MEMORY;
        goto done;
    }
    rc = sidecar_save_root(photo, root);
done:
    cJSON_Delete(root);
    return rc;
}

int sidecar_version_duplicate(const char *photo, int from_id, const char *name)
{
    if (!photo || from_id < 0) return -1;
    int result = -1, rc = SIDECAR_OK;
    int ids[SIDECAR_MAX_VERSIONS];
    char title[SIDECAR_NAME_SIZE];
    EDIT_PARAMS *source = NULL;
    cJSON *versions = NULL, *element = NULL;
    cJSON *root = sidecar_load_writable(photo, &rc);
    q_calloc(source, EDIT_PARAMS, 1);
    if (!source) goto done;
    if (!root) {
        /* without a sidecar there is only the default main edit */
        if (rc != SIDECAR_ERR_MISSING || from_id != 0) goto done;
        root = sidecar_new_root(NULL);
        if (!root) goto done;
    } else if (from_id == 0) {
        read_element_edit(root, source);
    } else {
        const cJSON *from = find_version(root, from_id, NULL);
        if (!from) goto done;
        read_element_edit(from, source);
    }
    {
        int count = collect_ids(root, ids, SIDECAR_MAX_VERSIONS);
        if (count >= SIDECAR_MAX_VERSIONS) goto done;
        int last = count ? ids[count - 1] : 0;
        if (last == INT_MAX) goto done;
        result = last + 1;
    }
    sidecar_format_name(title, name, "Copy", result);
    versions = array_member(root, "versions");
    element = cJSON_CreateObject();
    if (!versions || !element) goto fail;
    if (!add_member(element, "id", cJSON_CreateNumber(result)) ||
        !add_member(element, "name", cJSON_CreateString(title)) ||
        !add_member(element, "edit", sanitised_edit_object(source)))
        goto fail;
    if (!cJSON_AddItemToArray(versions, element)) goto fail;
    element = NULL;
    if (sidecar_save_root(photo, root) != SIDECAR_OK) result = -1;
    goto done;
fail:
    result = -1;
done:
    cJSON_Delete(element);
    cJSON_Delete(root);
    free(source);
    return result;
}

int sidecar_version_delete(const char *photo, int id)
{
    if (!photo || id <= 0) return SIDECAR_ERR_ARGUMENT;
    int rc = SIDECAR_OK, index = -1;
    cJSON *root = sidecar_load_writable(photo, &rc);
    if (!root) return rc;
    if (!find_version(root, id, &index)) {
        cJSON_Delete(root);
        return SIDECAR_ERR_MISSING;
    }
    cJSON *versions = cJSON_GetObjectItemCaseSensitive(root, "versions");
    cJSON_DeleteItemFromArray(versions, index);
    if (cJSON_GetArraySize(versions) == 0) cJSON_DeleteItemFromObjectCaseSensitive(root, "versions");
    rc = sidecar_save_root(photo, root);
    cJSON_Delete(root);
    if (rc != SIDECAR_OK) return rc;
    return rewrite_main(photo);
}

// ---- snapshots ----

int sidecar_snapshot_names(const char *photo, char (*names)[SIDECAR_NAME_SIZE], int max)
{
    if (!photo || (names && max <= 0)) return 0;
    int rc = SIDECAR_OK;
    cJSON *root = load_readable(photo, &rc);
    if (!root) return 0;
    const cJSON *snapshots = cJSON_GetObjectItemCaseSensitive(root, "snapshots");
    int count = 0;
    if (cJSON_IsArray(snapshots)) {
        const cJSON *element = NULL;
        cJSON_ArrayForEach(element, snapshots) {
            if (names) {
                if (count >= max) break;
                const cJSON *item = cJSON_GetObjectItemCaseSensitive(element, "name");
                if (cJSON_IsString(item) && item->valuestring)
                    sidecar_copy_name(names[count], item->valuestring);
                else
                    snprintf(names[count], SIDECAR_NAME_SIZE, "Snapshot");
            }
            count++;
        }
    }
    cJSON_Delete(root);
    return count;
}

int sidecar_snapshot_add(const char *photo, const char *name, const EDIT_PARAMS *edit)
{
    if (!photo || !edit) return -1;
    int rc = SIDECAR_OK, index = -1;
    char title[SIDECAR_NAME_SIZE];
    cJSON *snapshots = NULL, *element = NULL;
    cJSON *root = load_or_start(photo, &rc);
    if (!root) return -1;
    snapshots = array_member(root, "snapshots");
    if (!snapshots) goto done;
    index = cJSON_GetArraySize(snapshots);
    if (index >= SIDECAR_MAX_SNAPSHOTS) {
        index = -1;
        goto done;
    }
    sidecar_format_name(title, name, "Snapshot", index + 1);
    element = cJSON_CreateObject();
    if (!element || !add_member(element, "name", cJSON_CreateString(title)) ||
        !add_member(element, "edit", sanitised_edit_object(edit)) || !cJSON_AddItemToArray(snapshots, element)) {
        index = -1;
        goto done;
    }
    element = NULL;
    if (sidecar_save_root(photo, root) != SIDECAR_OK) index = -1;
done:
    cJSON_Delete(element);
    cJSON_Delete(root);
    return index;
}

int sidecar_snapshot_read(const char *photo, int index, EDIT_PARAMS *edit)
{
    if (!photo || !edit || index < 0) return SIDECAR_ERR_ARGUMENT;
    edit_params_init(edit);
    int rc = SIDECAR_OK;
    cJSON *root = load_readable(photo, &rc);
    if (!root) return rc;
    const cJSON *snapshots = cJSON_GetObjectItemCaseSensitive(root, "snapshots");
    const cJSON *element = cJSON_IsArray(snapshots) ? cJSON_GetArrayItem(snapshots, index) : NULL;
    const cJSON *object = cJSON_IsObject(element) ? cJSON_GetObjectItemCaseSensitive(element, "edit") : NULL;
    if (cJSON_IsObject(object)) {
        read_element_edit(element, edit);
        rc = SIDECAR_OK;
    } else {
        rc = SIDECAR_ERR_MISSING;
    }
    cJSON_Delete(root);
    return rc;
}

int sidecar_snapshot_delete(const char *photo, int index)
{
    if (!photo || index < 0) return SIDECAR_ERR_ARGUMENT;
    int rc = SIDECAR_OK;
    cJSON *root = sidecar_load_writable(photo, &rc);
    if (!root) return rc;
    cJSON *snapshots = cJSON_GetObjectItemCaseSensitive(root, "snapshots");
    if (!cJSON_IsArray(snapshots) || index >= cJSON_GetArraySize(snapshots)) {
        cJSON_Delete(root);
        return SIDECAR_ERR_MISSING;
    }
    cJSON_DeleteItemFromArray(snapshots, index);
    if (cJSON_GetArraySize(snapshots) == 0) cJSON_DeleteItemFromObjectCaseSensitive(root, "snapshots");
    rc = sidecar_save_root(photo, root);
    cJSON_Delete(root);
    if (rc != SIDECAR_OK) return rc;
    return rewrite_main(photo);
}
