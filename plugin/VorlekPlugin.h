/* VorlekPlugin.h: the whole exported interface of the configurator plug-in library
** libvorlek.so, shared by the library and its hosts (the receiver binds it in
** receiver/catalogue/PluginLibraries). Nothing else is exported by the library.
**
** Plain C, the platform's default calling convention. Booleans are one uint8_t byte,
** 1 true and 0 false. User data and window handles are pointer-sized. Every text and
** byte buffer comes with its length: an input text is read up to its first NUL byte, at
** most the given length, and copied before the call returns; an output text is stored
** through a pointer the host gives, stays valid until the next call of the same export,
** and its length is the result. No C++ exception leaves any function of this interface,
** in either direction.
**
** Every export runs on the host's calling thread. The library uses the host's Qt
** application and never shows a window or a box without one.
*/
#ifndef VORLEK_PLUGIN_H
#define VORLEK_PLUGIN_H

#include <stdint.h>

#if defined(VORLEK_BUILDING_LIBRARY)
#define VORLEK_API __attribute__((visibility("default")))
#else
#define VORLEK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Functions the host supplies ------------------------------------------------ */

/* The host's send function: bytes from the configurator for the device.
**   user_data: the value the host gave with the function.
**   bytes, count: the bytes; not kept after the call (bytes may be null when count is 0).
** Texts beginning with "COMMAND" (such as the poll "COMMAND=IS_CONNECTED", 20 bytes,
** sent every 5000 ms while the modal window is up) are host commands, not device bytes. */
typedef void (*VorlekSendFn)(void* user_data, const uint8_t* bytes, uint32_t count);

/* Progress of a firmware transfer, percent 0 to 100. */
typedef void (*VorlekFwProgressFn)(int32_t percent);

/* Any entry handed out by getProc or taken by AssignFunction; cast it to its own type. */
typedef void (*VorlekProc)(void);

/* ---- Modal use (the receiver's way) --------------------------------------------- */

/* ShowDllFormModal: runs the configurator window modally until the operator closes it.
**   user_data: handed back with every call of `send`.
**   host_window: the host's main window, so the configurator's windows belong to the host:
**     the address of its QWidget (host and library share one Qt), or 0 for none.
**   send: the host's send function (see VorlekSendFn).
**   reserved: ignored (the receiver passes its user data again).
** While it runs, the host passes the device's bytes in with RxIpData on the same thread.
** Returns the window's modal result; 0 when the window could not be shown. */
VORLEK_API int32_t ShowDllFormModal(void* user_data, uintptr_t host_window, VorlekSendFn send, void* reserved);

/* Results of RxIpData. */
#define VORLEK_RX_HANDLED 0   /* the bytes reached the device link */
#define VORLEK_RX_NO_WINDOW 1 /* no configurator window exists */
#define VORLEK_RX_NO_LINK 2   /* no device link, or a host command was handled */
#define VORLEK_RX_ERROR 3     /* handling the bytes failed */

/* RxIpData: bytes received from the device (or a host command: at least 8 bytes
** beginning with "COMMAND", name=value pairs separated by ";"). The modal window acts on
** "COMMAND=IS_CONNECTED;VALUE=NO" (the device is gone: it disconnects, sending nothing)
** and "COMMAND=CLOSE" (the host closes it, sending the device nothing).
**   bytes, count: not kept after the call; count 0 means the device cannot be reached.
** Returns one VORLEK_RX_ code. */
VORLEK_API int32_t RxIpData(const uint8_t* bytes, uint32_t count);

/* ---- Silent use: a hidden window driven by the host ----------------------------- */

/* Results of InitializeConfig. */
#define VORLEK_INIT_READY 0
#define VORLEK_INIT_FAILED 1

/* InitializeConfig: creates the hidden configurator once; the arguments as for
** ShowDllFormModal (host_window and reserved are ignored). Returns a VORLEK_INIT_ code.
** The silent operations run on the thread of the first InitializeConfig and fail, with a
** log line, on any other (RxIpData excepted). A host without a Qt application gets one
** made by the first InitializeConfig for the library's waits; it must not make its own
** later. */
VORLEK_API int32_t InitializeConfig(void* user_data, uintptr_t host_window, VorlekSendFn send, void* reserved);

/* ReleaseConfig: does nothing; the hidden window stays until the library is unloaded. */
VORLEK_API void ReleaseConfig(void);

/* getProc: the entry of an operation by its exact, case-sensitive name: "connect",
** "setObjectID", "disconnect", "read", "write", "setField", "openFirmware",
** "getModuleInfo", "writeFirmware", "InitializeConfig"; null for any other name or before
** InitializeConfig. */
VORLEK_API VorlekProc getProc(const char* name, uint32_t name_length);

/* AssignFunction: sets the host function "fwProgress" (a VorlekFwProgressFn) or "eSender"
** (a VorlekSendFn); other names change nothing. */
VORLEK_API void AssignFunction(const char* name, VorlekProc function, uint32_t name_length);
VORLEK_API void AssignFwProgressFunction(VorlekFwProgressFn function);

/* The silent operations; each is 0, false or nothing without a window or a link. */
VORLEK_API uint8_t silentConnect(void);
VORLEK_API uint8_t silentDisconnect(const char* access_code, uint32_t length);
VORLEK_API uint8_t silentRead(const char* access_code, uint32_t length);
VORLEK_API void setFieldValue(const char* name, uint32_t name_length, const char* value, uint32_t value_length);
VORLEK_API uint8_t silentWrite(const char* access_code, uint32_t length);
/* Stores the accepted path (or null) through `text`; returns its length (0: refused). */
VORLEK_API uint32_t openFirmwareFile(const char* path, uint32_t path_length, const char** text);
/* Stores the device text, serial number, version and account number through `text`. */
VORLEK_API uint32_t getModuleInfo(const char** text);
VORLEK_API uint8_t writeFirmware(const char* access_code, uint32_t length);

/* Reached only through getProc("setObjectID"), never exported. */
typedef void (*VorlekSetObjectIDFn)(const char* text, uint32_t length);

/* ---- Types of the entries a host binds by name ----------------------------------- */

typedef int32_t (*VorlekShowDllFormModalFn)(void* user_data, uintptr_t host_window, VorlekSendFn send,
                                            void* reserved);
typedef int32_t (*VorlekRxIpDataFn)(const uint8_t* bytes, uint32_t count);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VORLEK_PLUGIN_H */
