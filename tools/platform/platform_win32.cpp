// The tool's operating-system services on Windows.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <cstdio>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "os/win32_performance_counter.h"
#include "os/win32_timer_wait.h"
#include "platform/platform.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace cli {

namespace {
std::atomic<bool> stopFlag{false};
HANDLE stopEvent = nullptr;  // set with stopFlag, so that a sleep ends at once

// Runs on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    stopFlag.store(true);
    if (stopEvent != nullptr) SetEvent(stopEvent);
    // Closing the console ends the process once this returns: wait for the
    // command loop to close the device and exit first (the system allows a
    // few seconds).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
}

std::string lastErrorText() {
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

// The loader wants backslashes; a full path also keeps it from searching.
std::string systemPath(const std::string& path) {
    std::string p = path;
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
    char full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(p.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? std::string(full, n) : p;
}
}  // namespace

// A module loaded by full path is found by its name by every later
// LoadLibrary of that name, the driver's load of CH375DLL.DLL included.
void* loadGlobalLibrary(const std::string& path, std::string& why) {
    HMODULE library = LoadLibraryA(systemPath(path).c_str());
    if (library != nullptr) return reinterpret_cast<void*>(library);
    why = lastErrorText();
    return nullptr;
}

void* librarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool libraryLoadable(const char* name) { return LoadLibraryA(name) != nullptr; }

std::string executableDirectory() {
    char buf[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return {};
    const std::string path(buf, n);
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool fileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(systemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A console, not merely a character device (_isatty says yes to NUL too),
// and one that understands the escape sequences the progress line uses.
bool isTerminal(Stream stream) {
    HANDLE handle = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetConsoleMode(handle, &mode) == 0) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::size_t terminalColumns(Stream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE handle = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetConsoleScreenBufferInfo(handle, &info) == 0) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

void setBinaryOutput() { _setmode(_fileno(stdout), _O_BINARY); }

// A write to a closed pipe fails with an error on Windows; no signal to ignore.
void installStopHandler() {
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() { return stopFlag.load(); }

bool isClosedPipeError(int error) { return error == EPIPE; }

void endAsClosedPipe() {}

// The bridge is Linux only.
void installStatisticsHandler() {}
bool takeStatisticsRequest() { return false; }

uint64_t monotonicUs() { return dualcan::os::performanceCounter(1000000); }

uint64_t wallClockUs() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr uint64_t TICKS_1601_TO_1970 = 116444736000000000ull;  // 100 ns units
    return (ticks - TICKS_1601_TO_1970) / 10u;
}

void sleepUs(uint64_t us) {
    if (us == 0 || stopRequested()) return;
    if (dualcan::os::waitOnHighResolutionTimer(us * 1000, stopEvent)) return;
    const DWORD ms = static_cast<DWORD>((us + 999) / 1000);
    if (stopEvent != nullptr) {
        WaitForSingleObject(stopEvent, ms);
    } else {
        Sleep(ms);
    }
}

std::string localDateTime(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_s(&local, &t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

}  // namespace cli
