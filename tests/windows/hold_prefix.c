/* Keeps a Wine prefix's system processes (services, desktop) running while
 * the tests run. Started first, with no pipes attached, so that those
 * processes are not started later by a test process and left holding the
 * pipe through which CTest reads that test's output. Ends after 20 minutes,
 * or when the prefix's server is stopped. */
#include <windows.h>

int main(void) {
    GetDesktopWindow();
    Sleep(20 * 60 * 1000);
    return 0;
}
