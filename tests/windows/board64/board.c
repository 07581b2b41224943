/* SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception */
/* A newer board's driver for 64-bit Windows, written apart from the program as a third party
   would: plain C, the ten entry points with the platform's one calling convention, exported
   under their plain names. Board 0 has one input channel; reading n reads n * 100 mV. Each
   reading is noted in the file BOARD_CALLS names with the size of a pointer in the process that
   loaded the DLL. */
#include <stdio.h>
#include <stdlib.h>

#define API __declspec(dllexport) int

API dqDeclareRevision(float* revision) { (void)revision; return 0; }
API dqErrHandling(int reporting, int handling) { (void)reporting; (void)handling; return 0; }

API dqGetConfig(int infoType, int board, int devNum, int item, int* value) {
    (void)infoType; (void)devNum;
    if (board != 0) return 1;
    switch (item) {
    case 7: *value = 1; return 0;    /* analog input channels */
    case 291: *value = 16; return 0; /* input resolution */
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
    static int readings = 0;
    (void)range; (void)options;
    if (board != 0 || channel != 0) return 1;
    *volts = 0.1f * (float)++readings;
    const char* log = getenv("BOARD_CALLS");
    FILE* f = log ? fopen(log, "a") : NULL;
    if (f) {
        fprintf(f, "dqVIn %d-bit\n", (int)(8 * sizeof(void*)));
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
