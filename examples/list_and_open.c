/* Lists the adapters, opens the first one and runs a few commands. Run it
 * with QBX_VIRTUAL set to use virtual adapters, for example
 *     QBX_VIRTUAL=QB000001,QB000002 ./quobrix_example */
#include <stdio.h>

#include "quobrix/quobrix.h"

int main(void) {
    char serial[40];
    char text[80];
    int i;
    int count = qbxFindControllers();
    printf("%d adapter(s) found\n", count);
    for (i = 0; i < count; ++i) {
        if (qbxGetSerialNumber(i, serial) == 0) {
            printf("  %d: %s\n", i, serial);
        }
    }
    if (count <= 0) {
        return 1;
    }
    qbxSuppressFirmwareCheck(1);
    int handle = qbxOpen(NULL);
    if (handle <= 0) {
        printf("qbxOpen failed: %d (%s)\n", handle, qbxStatus_GetText(handle, text, sizeof text));
        return 1;
    }
    qbxGetSerialNumberFromHandle(handle, serial, sizeof serial);
    printf("opened %s as handle 0x%04X, controller type %d\n", serial, handle, qbxStatus_GetControllerType(handle));

    int errors[16];
    int n = qbxGetErrorList(handle, errors, 16);
    printf("error list: %d entries (%s)\n", n, qbxStatus_GetText(n, text, sizeof text));

    const char raw[5] = {0x0A, 0, 0, 0, 0};
    int rc = qbxSendRawData(handle, raw, 5);
    printf("raw firmware version request: %d (%s)\n", rc, qbxStatus_GetText(rc, text, sizeof text));

    rc = qbxClose(handle);
    printf("closed: %d\n", rc);
    return rc == 0 ? 0 : 1;
}
