/* Linked against the static library: finds the two virtual adapters the test
 * configures and reaches a default target of one of them. An archive member
 * nothing refers to is left out by the linker, so a backend or target that
 * only registered itself would be missing here. */
#include <stdio.h>

#include "quobrix/quobrix.h"

int main(void) {
    int count = qbxFindControllers();
    if (count != 2) {
        fprintf(stderr, "qbxFindControllers() = %d, expected 2\n", count);
        return 1;
    }
    qbxSuppressFirmwareCheck(1);
    int handle = qbxOpen("QBS0001");
    if (handle <= 0) {
        fprintf(stderr, "qbxOpen = %d\n", handle);
        return 1;
    }
    /* The EEPROM at 0x50 of every virtual adapter keeps what is written. */
    int written = qbxI2C_RegisterWrite(handle, 0x50, 0x10, 0xA5);
    int read = qbxI2C_RegisterRead(handle, 0x50, 0x10);
    qbxClose(handle);
    if (written != 0 || read != 0xA5) {
        fprintf(stderr, "EEPROM write %d, read %d\n", written, read);
        return 1;
    }
    return 0;
}
