/* plugin_int: what the files of the plug-in host share and nobody else
 * sees: the table lock, unlocked table lookups and the stamp cache's life
 * cycle. */
#ifndef PLUGIN_INT_H
#define PLUGIN_INT_H

#include "plugin_host.h"

/* Shared hold on the table while plug-ins run or the table is read from a
 * worker; loads and unloads hold it exclusively. Not recursive: a holder
 * never takes it again. */
void plugin_table_read_lock(void);
void plugin_table_read_unlock(void);

/* The first usable entry whose id equals id, or NULL; caller holds the
 * lock (or is the UI thread). */
const PLUGIN_HOST_ENTRY *plugin_entry_for_id(const char *id);
/* enabled read with an atomic load (switches write it without the lock). */
int plugin_entry_enabled(const PLUGIN_HOST_ENTRY *entry);

/* Destroys the stamp cache and, when make is non-zero, makes a new one
 * (logging when it cannot). Only under the exclusive table lock. */
void plugin_stamp_cache_reset(int make);

/* The words of the last refusal of a host service on this thread ("logo.bmp:
 * the picture is 1600 megapixels, more than this program opens"), "" none;
 * plugin_service_forget empties them. The calling thread's own. */
const char *plugin_service_refusal(void);
/* 1 when that refusal was of an image the plug-in asked for (load_image),
 * not of a text. */
int plugin_service_refused_image(void);
void plugin_service_forget(void);

#endif
