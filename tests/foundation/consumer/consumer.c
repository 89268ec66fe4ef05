/* Links against the installed library and calls it once it is loaded. */
#include <stdio.h>

#include <dualcan.h>

int main(void) {
    ErrorInfo errors = {0, {0, 0, 0, 0}};
    if (VCI_OpenDevice(4, 16, 0) != 0) return 1;
    if (VCI_GetReceiveNum(4, 0, 0) != 0) return 2;
    if (VCI_ReadErrInfo(4, 0, 0, &errors) != 1 || errors.code != ERR_NOT_OPEN) return 3;
    printf("consumer called the installed library\n");
    return 0;
}
