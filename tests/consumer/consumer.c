/* An outside program built against the installed SDK: lists the adapters,
 * opens the first and writes and reads back one EEPROM register. */
#include <quobrix/quobrix.h>
#include <stdio.h>

int main(void) {
    int n = qbxFindControllers();
    if (n < 1) {
        fprintf(stderr, "no adapter (%d)\n", n);
        return 1;
    }
    char serial[40];
    qbxGetSerialNumber(0, serial);
    int handle = qbxOpen(serial);
    if (handle <= 0) {
        fprintf(stderr, "open failed: %d\n", handle);
        return 1;
    }
    int rc = qbxI2C_RegisterWrite(handle, 0x50, 0x10, 0x5A);
    int value = qbxI2C_RegisterRead(handle, 0x50, 0x10);
    qbxClose(handle);
    printf("%s: write %d, read 0x%02X\n", serial, rc, value);
    return rc == 0 && value == 0x5A ? 0 : 1;
}
