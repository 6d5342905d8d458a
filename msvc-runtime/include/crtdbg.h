// Wrapper around Wine's <crtdbg.h>: the report-file names the UCRT's header has and Wine's
// lacks. Release builds only (the shipped build is one): there the UCRT makes the report
// calls no-ops, as Wine already does for the others. Not Microsoft code.
#pragma once
#include_next <crtdbg.h>
#include <stdint.h>
#ifndef _CRTDBG_FILE_STDERR
typedef void* _HFILE;
#define _CRTDBG_MODE_FILE 0x1
#define _CRTDBG_MODE_DEBUG 0x2
#define _CRTDBG_MODE_WNDW 0x4
#define _CRTDBG_INVALID_HFILE ((_HFILE)(intptr_t)-1)
#define _CRTDBG_FILE_STDOUT ((_HFILE)(intptr_t)-4)
#define _CRTDBG_FILE_STDERR ((_HFILE)(intptr_t)-5)
#endif
#ifndef _DEBUG
#define _CrtSetReportFile(t, f) ((_HFILE)0)
#endif
