/* task: the task list, whose entries turn batch operations into jobs, and
 * its scheduler. This build has no tasks: the list stays empty and the
 * calls below do nothing else. UI thread only. */
#ifndef APP_TASK_H
#define APP_TASK_H

/* Clears the list; 0. */
int task_init(void);
/* Once per turn of the event loop: starts the items that may start. */
void task_tick(void);
/* Raises every task's cancel word (shut-down). */
void task_mark_all_stopping(void);
/* Cancels and frees every task. */
void task_list_clear(void);

#endif
