/* task: this build's empty task list (see task.h). UI thread. */
#include "task.h"

int task_init(void)
{
    return 0;
}

void task_tick(void)
{
}

void task_mark_all_stopping(void)
{
}

void task_list_clear(void)
{
}
