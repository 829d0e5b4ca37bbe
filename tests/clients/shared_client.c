/* A client of the shared library, as users build one. Without arguments it
 * makes one traced call and ends (unloading the library); with "detect" it
 * watches arrivals and removals while it sends its adapter into the loader,
 * and prints what it was told. Run by test_lifecycle. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <quobrix/quobrix.h>

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static char reports[4][64];
static int count = 0;

static void QBX_CALL OnDevice(int connected, const char *serial) {
    pthread_mutex_lock(&mutex);
    if (count < 4) {
        snprintf(reports[count++], sizeof reports[0], "%d %s", connected, serial);
    }
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&mutex);
}

static int Detect(void) {
    struct timespec until;
    int handle, i, got;
    if (qbxEnableDeviceDetect(1, OnDevice) != 1) {
        return 2;
    }
    qbxSuppressFirmwareCheck(1);
    handle = qbxOpen("QBT0001");
    if (handle <= 0 || qbxInvokeBSL(handle) != 0) {
        return 3;
    }
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    pthread_mutex_lock(&mutex);
    while (count < 2 && pthread_cond_timedwait(&changed, &mutex, &until) == 0) {
    }
    got = count;
    for (i = 0; i < count; ++i) {
        printf("%s\n", reports[i]);
    }
    pthread_mutex_unlock(&mutex);
    qbxClose(handle);
    qbxEnableDeviceDetect(0, NULL);
    return got >= 2 ? 0 : 4;
}

int main(int argc, char **argv) {
    char text[80];
    if (argc > 1 && strcmp(argv[1], "detect") == 0) {
        return Detect();
    }
    qbxStatus_GetText(0, text, sizeof text);
    return 0;
}
