// Basic Win32-shaped types and result codes that the window and GPU stand-ins share.
#pragma once

#include <cstdint>

typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef unsigned int UINT;
typedef int INT;
typedef int BOOL;
typedef float FLOAT;
typedef unsigned long ULONG;
typedef long HRESULT;
// Message parameters are pointer-sized here (64-bit Linux), so a pointer fits in either.
typedef uintptr_t WPARAM;
typedef long LPARAM;
typedef long LRESULT;

// Handles: distinct pointer types, so that a window cannot be passed as a cursor by mistake.
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef struct HICON__* HICON;
typedef struct HCURSOR__* HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef struct HMENU__* HMENU;
typedef struct HMONITOR__* HMONITOR;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

struct RECT {
    long left = 0, top = 0, right = 0, bottom = 0;
};

struct POINT {
    long x = 0, y = 0;
};

struct LARGE_INTEGER_PARTS {
    DWORD LowPart = 0;
    long HighPart = 0;
};
union LARGE_INTEGER {
    LARGE_INTEGER_PARTS u;
    int64_t QuadPart;
};

struct GUID {
    DWORD Data1 = 0;
    WORD Data2 = 0, Data3 = 0;
    BYTE Data4[8] = {};
};

// Result codes (COM style: negative values are failures).
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(static_cast<int32_t>(0x80004001));
constexpr HRESULT E_FAIL = static_cast<HRESULT>(static_cast<int32_t>(0x80004005));
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(static_cast<int32_t>(0x8007000E));
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(static_cast<int32_t>(0x80070057));

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }
