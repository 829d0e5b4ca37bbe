/* A client of the shared library, as users build one: loads it, makes one
 * traced call and ends (unloading it). Run by test_lifecycle. */
#include <quobrix/quobrix.h>

int main(void) {
    char text[80];
    qbxStatus_GetText(0, text, sizeof text);
    return 0;
}
