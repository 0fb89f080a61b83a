/* A configurator plug-in for the host's tests, in plain C against the shared header.
** ShowDllFormModal sends the host's poll and a text naming the window it was given, then
** returns at once; RxIpData sends back "ECHO:" and the bytes it got. Built without
** RxIpData (TEST_PLUGIN_NO_RX_IP_DATA) or without ShowDllFormModal
** (TEST_PLUGIN_NO_SHOW_DLL_FORM_MODAL) for the host's refusals. */
#include "plugin/VorlekPlugin.h"

#include <stdio.h>
#include <string.h>

static VorlekSendFn g_send;
static void* g_userData;

#ifndef TEST_PLUGIN_NO_SHOW_DLL_FORM_MODAL
VORLEK_API int32_t ShowDllFormModal(void* user_data, uintptr_t host_window, VorlekSendFn send, void* reserved)
{
    static const char kPoll[] = "COMMAND=IS_CONNECTED";
    char text[64];
    int length;
    (void)reserved;
    g_send = send;
    g_userData = user_data;
    send(user_data, (const uint8_t*)kPoll, (uint32_t)strlen(kPoll));
    length = snprintf(text, sizeof text, "WINDOW=%lu", (unsigned long)host_window);
    send(user_data, (const uint8_t*)text, (uint32_t)length);
    return 1;
}
#endif

#ifndef TEST_PLUGIN_NO_RX_IP_DATA
VORLEK_API int32_t RxIpData(const uint8_t* bytes, uint32_t count)
{
    uint8_t echo[64] = "ECHO:";
    if (!g_send)
        return VORLEK_RX_NO_WINDOW;
    if (count > sizeof echo - 5)
        return VORLEK_RX_ERROR;
    if (count > 0)
        memcpy(echo + 5, bytes, count);
    g_send(g_userData, echo, 5 + count);
    return VORLEK_RX_HANDLED;
}
#endif
