/* app_accel: the acceleration choice of one run. The automatic choice
 * times an edit pass on the processor and another on the OpenCL device,
 * whose first pass builds its kernels: seconds on a first start. So an
 * interactive run starts on the processor and makes the automatic choice
 * on a thread of its own once its first frame is on the screen; a
 * self-test run, which ends after its own frames, stays on the processor,
 * the reference path its checks are written against. "cpu", "opencl" and
 * --no-opencl are decided at once, as before.
 *
 * Threads: the UI thread calls these; the later choice runs on one thread
 * of its own that app_accel_wait joins (the acceleration module has its
 * own mutex, so developing threads may run meanwhile). */
#ifndef APP_ACCEL_H
#define APP_ACCEL_H

/* The choice at start-up: mode 0 auto, 1 processor, 2 OpenCL; no_opencl
 * refuses OpenCL; interactive 1 for a run that goes on to the event loop.
 * An automatic choice of an interactive run with OpenCL allowed is kept
 * for app_accel_choose_later and the processor is used meanwhile. Returns
 * the backend now in use (0 processor, 1 OpenCL). */
int app_accel_start(int mode, int no_opencl, int interactive);
/* 1 while a kept automatic choice waits for app_accel_choose_later. */
int app_accel_pending(void);
/* Starts the kept automatic choice on its thread: 1 started, 0 nothing
 * kept (or already started), -1 no thread could be made (the processor
 * stays, logged). */
int app_accel_choose_later(void);
/* Waits for a started choice to end; nothing when none runs. Afterwards
 * nothing is kept. */
void app_accel_wait(void);
/* 1 while an automatic choice is kept or being made (the processor is
 * used meanwhile), else 0. */
int app_accel_choosing(void);
/* 1 once, on the first call after a started choice has been made (its
 * thread is then joined); else 0. The event loop asks every turn, so that
 * what shows the choice can be refreshed. */
int app_accel_just_chosen(void);

#endif
