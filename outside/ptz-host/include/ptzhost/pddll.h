// The interface between a PTZ host and its protocol plug-ins: eight plain C functions that the
// host finds by name in a shared library, and the two callbacks a camera context calls back.
// The plug-in never touches the serial line; every frame goes to the host's send callback.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Writes one frame to the camera's line; the plug-ins ignore the result.
typedef int (*PddllSendFn)(void* user, const unsigned char* frame, int length);
// Asks the host to store a parameter the plug-in changed; its result is handed back to the
// caller of pddll_handleEvent.
typedef int (*PddllSetParameterFn)(void* user, const char* name, const char* value);

typedef const char* const* (*PddllGetModelListFn)(void);
typedef const char* (*PddllGetCapabilitiesFn)(void);
typedef void* (*PddllInitFn)(void* user, int id, const char* parameters, PddllSendFn send,
                             PddllSetParameterFn setParameter);
typedef void (*PddllReleaseFn)(void* context);
typedef int (*PddllMovePtzFn)(void* context, int pan, int tilt, int zoom);
typedef int (*PddllExecuteFn)(void* context, unsigned int command, int value);
typedef void* (*PddllGetIconFn)(void);
typedef int (*PddllHandleEventFn)(void* context, const char* name, const char* value);

// What pddll_execute reports besides 0 (done); every entry point given a null context or a null
// text returns PDDLL_BAD_ARGUMENT and changes nothing.
#define PDDLL_UNKNOWN_COMMAND (-1)
#define PDDLL_VALUE_OUT_OF_RANGE (-2)
#define PDDLL_BAD_ARGUMENT (-1)

#ifdef __cplusplus
}
#endif
