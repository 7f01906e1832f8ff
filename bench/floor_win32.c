/* The floor of the benchmark on Windows: bench/floor.c's loop through the Win32 calls.
 *
 *     floor_win32 TREE OUTPUT CLUSTER_BYTES [--sync]
 *
 * Reads every regular file below TREE once (FindFirstFileW/FindNextFileW, CreateFileW, ReadFile)
 * and writes its bytes into the new file OUTPUT (WriteFile at an OVERLAPPED offset), each file
 * starting at the next multiple of CLUSTER_BYTES. With --sync, FlushFileBuffers before the end.
 * One CreateFileW per file and one FindFirstFileW per folder: the opens a builder cannot avoid.
 * Cross-built with i686-w64-mingw32-gcc by bench/wine, run under Wine or on Windows. */
#define WIN32_LEAN_AND_MEAN
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

enum { kBlock = 1 << 20, kPathUnits = 32768 };

static HANDLE g_output = INVALID_HANDLE_VALUE;
static uint64_t g_offset;
static uint64_t g_cluster;
static unsigned char* g_block;

static int fail(const wchar_t* what) {
    fwprintf(stderr, L"%ls: error %lu\n", what, (unsigned long)GetLastError());
    return 1;
}

static int copy_one(const wchar_t* path) {
    HANDLE input = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (input == INVALID_HANDLE_VALUE) {
        return fail(path);
    }
    uint64_t at = g_offset;
    DWORD got = 0;
    for (;;) {
        if (!ReadFile(input, g_block, kBlock, &got, NULL)) {
            CloseHandle(input);
            return fail(path);
        }
        if (got == 0) {
            break;
        }
        OVERLAPPED where = {0};
        where.Offset = (DWORD)at;
        where.OffsetHigh = (DWORD)(at >> 32);
        DWORD put = 0;
        if (!WriteFile(g_output, g_block, got, &put, &where) || put != got) {
            CloseHandle(input);
            return fail(L"WriteFile");
        }
        at += got;
    }
    CloseHandle(input);
    g_offset += (at - g_offset + g_cluster - 1) / g_cluster * g_cluster;
    return 0;
}

/* Walks the folder path[0..length) (no trailing separator); path has room for kPathUnits. */
static int walk(wchar_t* path, size_t length) {
    if (length + 3 >= kPathUnits) {
        return fail(path);
    }
    wcscpy(path + length, L"\\*");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchNameMatch, NULL,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        path[length] = 0;
        return fail(path);
    }
    int failed = 0;
    do {
        const wchar_t* name = entry.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0 ||
            (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            continue;
        }
        size_t name_length = wcslen(name);
        if (length + 1 + name_length >= kPathUnits) {
            failed = fail(name);
            break;
        }
        path[length] = L'\\';
        wcscpy(path + length + 1, name);
        failed = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                     ? walk(path, length + 1 + name_length)
                     : copy_one(path);
    } while (!failed && FindNextFileW(find, &entry));
    FindClose(find);
    path[length] = 0;
    return failed;
}

int wmain(int argc, wchar_t** argv) {
    const int sync = argc == 5 && wcscmp(argv[4], L"--sync") == 0;
    if ((argc != 4 && !sync) || (g_cluster = wcstoull(argv[3], NULL, 10)) == 0) {
        fwprintf(stderr, L"usage: floor_win32 TREE OUTPUT CLUSTER_BYTES [--sync]\n");
        return 2;
    }
    g_block = VirtualAlloc(NULL, kBlock, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    static wchar_t path[kPathUnits];
    size_t length = wcslen(argv[1]);
    if (g_block == NULL || length >= kPathUnits) {
        return fail(L"setup");
    }
    wcscpy(path, argv[1]);
    while (length > 1 && (path[length - 1] == L'\\' || path[length - 1] == L'/')) {
        path[--length] = 0;
    }
    g_output =
        CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (g_output == INVALID_HANDLE_VALUE) {
        return fail(argv[2]);
    }
    const int failed = walk(path, length);
    if ((sync && !FlushFileBuffers(g_output)) || !CloseHandle(g_output) || failed) {
        return 1;
    }
    return 0;
}
