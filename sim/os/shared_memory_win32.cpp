// A named file mapping backed by the paging file, Local\<name>, guarded by
// the named mutex Local\<name>-lock. The system drops both when the last
// process that has them open ends.
#include "shared_memory.h"

#include <windows.h>

#include <cstdio>

namespace dualcan {
namespace sim {

namespace {
constexpr size_t NAME_SIZE = 192;

// Object names here are ASCII (see userTag and busNameFromEnvironment).
void sessionName(const char* name, const char* suffix, wchar_t (&out)[NAME_SIZE]) {
    char narrow[NAME_SIZE];
    std::snprintf(narrow, sizeof(narrow), "Local\\%s%s", name, suffix);
    size_t i = 0;
    for (; narrow[i] != '\0'; ++i) out[i] = static_cast<unsigned char>(narrow[i]);
    out[i] = L'\0';
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}
}  // namespace

bool mapSharedMemory(const char* name, size_t size, InspectLayout inspect, void (*layOut)(void* bytes),
                     SharedMemory& out, char* why, size_t whySize) {
    wchar_t lockName[NAME_SIZE];
    wchar_t mappingName[NAME_SIZE];
    sessionName(name, "-lock", lockName);
    sessionName(name, "", mappingName);
    HANDLE lock = CreateMutexW(nullptr, FALSE, lockName);
    if (lock == nullptr) {
        std::snprintf(why, whySize, "Local\\%s-lock cannot be created (error %lu)", name, GetLastError());
        return false;
    }
    // Held while mapping, so that two first users do not both lay it out.
    SharedMemory held{nullptr, lock, 0};
    lockSharedMemory(held);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(size), mappingName);
    void* bytes = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size) : nullptr;
    char difference[160] = "";
    const Layout layout = bytes != nullptr ? inspect(bytes, difference, sizeof(difference)) : Layout::Foreign;
    if (layout == Layout::Blank) layOut(bytes);
    unlockSharedMemory(held);
    if (layout != Layout::Foreign) {
        // The mapping handle stays open with the view for the life of the process.
        out.bytes = bytes;
        out.lock = lock;
        out.handle = 0;
        out.owner = 0;
        return true;
    }
    if (bytes != nullptr) {
        std::snprintf(why, whySize, "Local\\%s %s", name, difference);
        UnmapViewOfFile(bytes);
    } else {
        std::snprintf(why, whySize, "Local\\%s cannot be mapped (error %lu)", name, GetLastError());
    }
    if (mapping != nullptr) CloseHandle(mapping);
    CloseHandle(lock);
    return false;
}

// The system drops the mapping with its last handle; the lock files stay in
// %TEMP% for the next user.
void leaveSharedMemory(const char*, SharedMemory&, void (*)(const char*)) {}

// WAIT_ABANDONED: the holder ended without releasing it, and we own it now.
void lockSharedMemory(SharedMemory& memory) { WaitForSingleObject(static_cast<HANDLE>(memory.lock), INFINITE); }

void unlockSharedMemory(SharedMemory& memory) { ReleaseMutex(static_cast<HANDLE>(memory.lock)); }

void userTag(char* out, size_t size) {
    char account[257];
    DWORD length = sizeof(account);
    if (GetUserNameA(account, &length) == 0) std::snprintf(account, sizeof(account), "user");
    std::snprintf(out, size, "%s", account);
    for (char* c = out; *c != '\0'; ++c) {
        if (!isNameChar(*c)) *c = '_';
    }
}

}  // namespace sim
}  // namespace dualcan
