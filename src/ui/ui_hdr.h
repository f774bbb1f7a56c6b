/* ui_hdr: the Merge to HDR dialog. In this build it is not there, so it keeps
 * nothing for the shut-down to free. UI thread only. */
#ifndef UI_HDR_H
#define UI_HDR_H

/* At shut-down: frees the kept frames and preview it keeps. */
void ui_hdr_free(void);

#endif
