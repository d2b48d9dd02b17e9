/* extlogger.c -- an external logger for the tests: counts its calls, records the transaction it was
 * handed and lets every other access log line through (the first is written, the second suppressed...).
 *
 * When EXTLOG_RECORD names a file, each call appends "<call> <status> <request line>\n" to it, read
 * straight from the TCB, so a test sees that the library and the server agree on the layout. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "tcb.h"

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int calls;

int32_t count_and_skip(TCB* tcb) {
    pthread_mutex_lock(&lock);
    int call = ++calls;
    const char* record = getenv("EXTLOG_RECORD");
    if (record) {
        FILE* f = fopen(record, "a");
        if (f) {
            fprintf(f, "%d %d %s\n", call, (int)tcb->status, tcb->request_line);
            fclose(f);
        }
    }
    pthread_mutex_unlock(&lock);
    return call % 2;
}

int extlogger_calls(void) {
    pthread_mutex_lock(&lock);
    int n = calls;
    pthread_mutex_unlock(&lock);
    return n;
}
