// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
/* A board's own driver, written apart from the program as a third party would: plain C, the
   ten entry points __stdcall, exported under their plain names by board.def. Board 0 has one
   input channel and reads 0.75 V; each reading is noted in the file BOARD_CALLS names. */
#include <stdio.h>
#include <stdlib.h>

#define API __declspec(dllexport) int __stdcall

API dqDeclareRevision(float* revision) { (void)revision; return 0; }
API dqErrHandling(int reporting, int handling) { (void)reporting; (void)handling; return 0; }

API dqGetConfig(int infoType, int board, int devNum, int item, int* value) {
    (void)infoType; (void)devNum;
    if (board != 0) return 1;
    switch (item) {
    case 7: *value = 1; return 0;    /* analog input channels */
    case 291: *value = 12; return 0; /* input resolution */
    default: return 2;
    }
}

API dqAIn(int board, int channel, int range, int* value) {
    (void)channel; (void)range;
    *value = 0;
    return board == 0 ? 0 : 1;
}
API dqAIn32(int board, int channel, int range, int* value, int options) {
    (void)options;
    return dqAIn(board, channel, range, value);
}
API dqAOut(int board, int channel, int range, int value) {
    (void)board; (void)channel; (void)range; (void)value;
    return 3;
}

API dqVIn(int board, int channel, int range, float* volts, int options) {
    (void)range; (void)options;
    if (board != 0 || channel != 0) return 1;
    *volts = 0.75f;
    const char* log = getenv("BOARD_CALLS");
    FILE* f = log ? fopen(log, "a") : NULL;
    if (f) {
        fputs("dqVIn\n", f);
        fclose(f);
    }
    return 0;
}

API dqSetTrigger(int board, int type, int low, int high) {
    (void)board; (void)type; (void)low; (void)high;
    return 3;
}
API dqDaqSetTrigger(int board, int source, int sense, int chan, int chanType, int range,
                    float level, float variance, int event) {
    (void)board; (void)source; (void)sense; (void)chan; (void)chanType; (void)range;
    (void)level; (void)variance; (void)event;
    return 3;
}
API dqDisableEvent(int board, int type) { (void)board; (void)type; return 3; }
