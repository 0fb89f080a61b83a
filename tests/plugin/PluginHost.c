/* PluginHost.c: a host of libvorlek.so in plain C, as any program that drives the
** configurator without windows: no Qt application of its own, the library loaded with
** dlopen(RTLD_NOW | RTLD_LOCAL) from a copy in a folder of its own (where "config.log"
** goes), every entry bound by name. It checks the exported names, then drives the silent
** operations against the simulated device, whose answers come back from inside the send
** function ("inside"), from another thread after a delay ("thread"), or over a real
** loopback TCP connection to a device thread, read back on a thread of the host's
** ("socket"; each block framed by its 4-byte length, as a host's own protocol would).
** Between operations it also hands the library what a device or a network may leave
** behind (stray answers, garbage, stale packets, an answer after the read gave up), and
** lets two threads of its own deliver while operations run; the operations after them
** must work as if nothing had come.
**
** Usage: tarvo_plugin_host LIBRARY inside|thread|socket. Exit status 0 when every check
** held. */
#define _GNU_SOURCE
#include "plugin/VorlekPlugin.h"
#include "tests/plugin/TestDevice.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int g_failures;

#define CHECK(condition, ...)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            fprintf(stderr, "%s:%d: failed: %s: ", __FILE__, __LINE__, #condition);             \
            fprintf(stderr, __VA_ARGS__);                                                       \
            fputc('\n', stderr);                                                                \
            ++g_failures;                                                                       \
        }                                                                                       \
    } while (0)

#define FIRMWARE_PACKETS 3
#define FIRMWARE_PACKET_SIZE 520
#define DELIVERY_DELAY_MS 20
#define DRAIN_LIMIT_S 10
#define FRAME_SIZE 2048

/* ---- The library's entries, bound by name ----------------------------------------- */

static const char* const kExports[] = {
    "ShowDllFormModal", "RxIpData", "InitializeConfig", "ReleaseConfig", "getProc",
    "AssignFunction", "AssignFwProgressFunction", "silentConnect", "silentDisconnect",
    "silentRead", "setFieldValue", "silentWrite", "openFirmwareFile", "getModuleInfo",
    "writeFirmware",
};

/* Names the library holds but must not export: the one unreachable entry and the
** configurator's globals, which the receiver holds as well. */
static const char* const kHidden[] = {
    "setObjectID",
    "_ZN5tarvo12configurator11CurrentLinkE",
    "_ZN5tarvo12configurator8LinkLockE",
};

typedef uint8_t (*BoolFn)(void);
typedef uint8_t (*CodeFn)(const char*, uint32_t);
typedef void (*SetFieldFn)(const char*, uint32_t, const char*, uint32_t);
typedef uint32_t (*OpenFirmwareFn)(const char*, uint32_t, const char**);
typedef uint32_t (*ModuleInfoFn)(const char**);
typedef int32_t (*InitializeConfigFn)(void*, uintptr_t, VorlekSendFn, void*);
typedef VorlekProc (*GetProcFn)(const char*, uint32_t);
typedef void (*AssignFunctionFn)(const char*, VorlekProc, uint32_t);
typedef void (*AssignFwProgressFn)(VorlekFwProgressFn);

static struct {
    InitializeConfigFn InitializeConfig;
    VorlekRxIpDataFn RxIpData;
    GetProcFn getProc;
    AssignFunctionFn AssignFunction;
    AssignFwProgressFn AssignFwProgressFunction;
    VorlekShowDllFormModalFn ShowDllFormModal;
} g_lib;

/* ---- The device on the far side of the send function ------------------------------- */

typedef struct Block {
    struct Block* next;
    uint32_t count;
    uint8_t bytes[];
} Block;

enum Delivery { kInside, kThread, kSocket };

static struct {
    enum Delivery delivery;
    TestDevice* device;
    int hostEnd;   /* socket: the host's end of the loopback connection */
    int deviceEnd; /* socket: the device thread's end */
    pthread_mutex_t lock; /* guards everything below and the device */
    pthread_cond_t changed;
    Block* head; /* thread: blocks for the device */
    Block* tail;
    uint32_t queued; /* blocks handed towards the device */
    uint32_t taken;  /* blocks the device has taken */
    uint32_t replies; /* socket: blocks the device sent back (atomic: also counted unlocked) */
    uint32_t handed;  /* socket: of those, blocks the host's reader handed to RxIpData */
    int stop;
    uint8_t sent[8192]; /* the first bytes sent, for byte-for-byte checks */
    uint32_t sentCount;
    uint32_t sends;
} g_host = {.lock = PTHREAD_MUTEX_INITIALIZER, .changed = PTHREAD_COND_INITIALIZER};

static int g_progress[16];
static int g_progressCount;

static int WriteAll(int fd, const void* bytes, size_t count)
{
    const uint8_t* next = bytes;
    while (count > 0) {
        const ssize_t written = send(fd, next, count, MSG_NOSIGNAL);
        if (written <= 0 && errno != EINTR)
            return 0;
        if (written > 0) {
            next += written;
            count -= (size_t)written;
        }
    }
    return 1;
}

static int ReadAll(int fd, void* bytes, size_t count)
{
    uint8_t* next = bytes;
    while (count > 0) {
        const ssize_t got = recv(fd, next, count, 0);
        if (got <= 0 && (got == 0 || errno != EINTR))
            return 0;
        if (got > 0) {
            next += got;
            count -= (size_t)got;
        }
    }
    return 1;
}

/* One write per block: a length and its bytes in two would wait for each other's ACK. */
static int WriteBlock(int fd, const uint8_t* bytes, uint32_t count)
{
    uint8_t* frame = malloc(sizeof(uint32_t) + count);
    const uint32_t length = htonl(count);
    memcpy(frame, &length, sizeof length);
    if (count > 0)
        memcpy(frame + sizeof length, bytes, count);
    const int ok = WriteAll(fd, frame, sizeof length + count);
    free(frame);
    return ok;
}

/* One block; NULL when the connection ended. The caller frees it. */
static Block* ReadBlock(int fd)
{
    uint32_t length;
    if (!ReadAll(fd, &length, sizeof length))
        return NULL;
    length = ntohl(length);
    Block* block = malloc(sizeof *block + length);
    block->next = NULL;
    block->count = length;
    if (!ReadAll(fd, block->bytes, length)) {
        free(block);
        return NULL;
    }
    return block;
}

static void HandToLibrary(const uint8_t* bytes, uint32_t count)
{
    const int32_t result = g_lib.RxIpData(bytes, count);
    CHECK(result == VORLEK_RX_HANDLED, "RxIpData gave %d for %u device bytes", (int)result, (unsigned)count);
}

/* The device's answers: straight to RxIpData, or back over the connection. */
static void DeviceReply(void* context, const uint8_t* bytes, uint32_t count)
{
    (void)context;
    if (g_host.delivery == kSocket) {
        __atomic_add_fetch(&g_host.replies, 1, __ATOMIC_SEQ_CST);
        CHECK(WriteBlock(g_host.deviceEnd, bytes, count), "the device could not answer: %s", strerror(errno));
    } else {
        HandToLibrary(bytes, count);
    }
}

/* socket: the host's reader, handing every block the device sends to RxIpData. */
static void* HostReader(void* unused)
{
    (void)unused;
    Block* block;
    while ((block = ReadBlock(g_host.hostEnd)) != NULL) {
        HandToLibrary(block->bytes, block->count);
        free(block);
        pthread_mutex_lock(&g_host.lock);
        ++g_host.handed;
        pthread_cond_broadcast(&g_host.changed);
        pthread_mutex_unlock(&g_host.lock);
    }
    return NULL;
}

static void DeviceTook(void)
{
    pthread_mutex_lock(&g_host.lock);
    ++g_host.taken;
    pthread_cond_broadcast(&g_host.changed);
    pthread_mutex_unlock(&g_host.lock);
}

/* socket: the device's side of the connection. */
static void* DeviceSocketThread(void* unused)
{
    (void)unused;
    Block* block;
    while ((block = ReadBlock(g_host.deviceEnd)) != NULL) {
        test_device_receive(g_host.device, block->bytes, block->count);
        free(block);
        DeviceTook();
    }
    return NULL;
}

/* A connected pair of TCP sockets on 127.0.0.1. */
static int ConnectLoopback(int* client, int* server)
{
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t size = sizeof address;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int ok = listener >= 0 && bind(listener, (struct sockaddr*)&address, sizeof address) == 0 &&
             listen(listener, 1) == 0 && getsockname(listener, (struct sockaddr*)&address, &size) == 0;
    *client = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    ok = ok && *client >= 0 && connect(*client, (struct sockaddr*)&address, sizeof address) == 0;
    *server = ok ? accept(listener, NULL, NULL) : -1;
    if (listener >= 0)
        close(listener);
    return ok && *server >= 0;
}

/* The host's send function: "inside" hands the bytes to the device at once, so its answer
** reaches RxIpData before the send returns; "thread" queues them for the device thread. */
static void Send(void* user_data, const uint8_t* bytes, uint32_t count)
{
    CHECK(user_data == &g_host, "send got user data %p", user_data);
    pthread_mutex_lock(&g_host.lock);
    ++g_host.sends;
    if (g_host.sentCount + count <= sizeof g_host.sent) {
        memcpy(g_host.sent + g_host.sentCount, bytes, count);
        g_host.sentCount += count;
    }
    if (g_host.delivery == kInside) {
        pthread_mutex_unlock(&g_host.lock);
        test_device_receive(g_host.device, bytes, count);
        return;
    }
    ++g_host.queued;
    if (g_host.delivery == kSocket) {
        pthread_mutex_unlock(&g_host.lock);
        CHECK(WriteBlock(g_host.hostEnd, bytes, count), "cannot send to the device: %s", strerror(errno));
        return;
    }
    Block* block = malloc(sizeof *block + count);
    block->next = NULL;
    block->count = count;
    memcpy(block->bytes, bytes, count);
    if (g_host.tail)
        g_host.tail->next = block;
    else
        g_host.head = block;
    g_host.tail = block;
    pthread_cond_broadcast(&g_host.changed);
    pthread_mutex_unlock(&g_host.lock);
}

static void* DeviceThread(void* unused)
{
    (void)unused;
    pthread_mutex_lock(&g_host.lock);
    for (;;) {
        while (!g_host.head && !g_host.stop)
            pthread_cond_wait(&g_host.changed, &g_host.lock);
        if (g_host.stop)
            break;
        Block* block = g_host.head;
        g_host.head = block->next;
        if (!g_host.head)
            g_host.tail = NULL;
        pthread_mutex_unlock(&g_host.lock);
        /* The answer comes a little later, as from a device at the end of a network. */
        const struct timespec delay = {0, DELIVERY_DELAY_MS * 1000000L};
        nanosleep(&delay, NULL);
        test_device_receive(g_host.device, block->bytes, block->count);
        free(block);
        pthread_mutex_lock(&g_host.lock);
        ++g_host.taken;
        pthread_cond_broadcast(&g_host.changed);
    }
    pthread_mutex_unlock(&g_host.lock);
    return NULL;
}

/* Waits until the device has taken every byte sent so far and its answers have reached
** RxIpData (bounded); then the caller may look at the device, and nothing the device sent
** is still on its way. Returns with the lock held. */
static void Drain(void)
{
    struct timespec limit;
    clock_gettime(CLOCK_REALTIME, &limit);
    limit.tv_sec += DRAIN_LIMIT_S;
    pthread_mutex_lock(&g_host.lock);
    while (g_host.taken != g_host.queued || g_host.handed != __atomic_load_n(&g_host.replies, __ATOMIC_SEQ_CST)) {
        if (pthread_cond_timedwait(&g_host.changed, &g_host.lock, &limit) == ETIMEDOUT) {
            CHECK(0, "the device did not take the bytes, or its answers did not arrive, within %d s", DRAIN_LIMIT_S);
            break;
        }
    }
}

static void Requests(const char* expected, const char* what)
{
    Drain();
    const char* requests = test_device_requests(g_host.device);
    CHECK(strcmp(requests, expected) == 0, "%s: the device saw \"%s\", not \"%s\"", what, requests, expected);
    pthread_mutex_unlock(&g_host.lock);
}

static void Progress(int32_t percent)
{
    if (g_progressCount < (int)(sizeof g_progress / sizeof g_progress[0]))
        g_progress[g_progressCount++] = percent;
}

/* ---- Files ------------------------------------------------------------------------- */

static char g_folder[] = "/tmp/vorlek-host-XXXXXX";

static char* PathOf(const char* name)
{
    static char paths[8][512];
    static int next;
    char* path = paths[next++ % 8];
    snprintf(path, sizeof paths[0], "%s/%s", g_folder, name);
    return path;
}

static int WriteText(const char* path, const char* text)
{
    FILE* file = fopen(path, "wb");
    if (!file)
        return 0;
    const int ok = fputs(text, file) >= 0;
    return fclose(file) == 0 && ok;
}

static int CopyFile(const char* from, const char* to)
{
    FILE* in = fopen(from, "rb");
    FILE* out = fopen(to, "wb");
    char buffer[65536];
    size_t count;
    int ok = in && out;
    while (ok && (count = fread(buffer, 1, sizeof buffer, in)) > 0)
        ok = fwrite(buffer, 1, count, out) == count;
    if (in)
        fclose(in);
    if (out && fclose(out) != 0)
        ok = 0;
    return ok;
}

/* A whole file as a NUL-terminated text; the caller frees it. */
static char* ReadText(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return NULL;
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    char* text = malloc((size_t)size + 1);
    const size_t got = fread(text, 1, (size_t)size, file);
    text[got] = '\0';
    fclose(file);
    return text;
}

static uint8_t FirmwareByte(int packet, int index)
{
    return (uint8_t)(packet * 37 + index * 11 + 5);
}

/* A .prg file of FIRMWARE_PACKETS packets, version 01.30. */
static int WriteFirmwareFile(const char* path)
{
    FILE* file = fopen(path, "wb");
    if (!file)
        return 0;
    fputs("01.30\r\n", file);
    for (int p = 0; p < FIRMWARE_PACKETS; ++p)
        for (int i = 0; i < FIRMWARE_PACKET_SIZE; ++i)
            fprintf(file, "%02X ", FirmwareByte(p, i));
    fputs("\r\n", file);
    return fclose(file) == 0;
}

/* ---- The checks -------------------------------------------------------------------- */

static void CheckExports(void* library)
{
    for (size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i)
        CHECK(dlsym(library, kExports[i]) != NULL, "the library does not export %s", kExports[i]);
    for (size_t i = 0; i < sizeof kHidden / sizeof kHidden[0]; ++i)
        CHECK(dlsym(library, kHidden[i]) == NULL, "the library exports %s", kHidden[i]);
}

static void CheckBeforeInitializeConfig(void)
{
    const uint8_t bytes[] = {1, 2, 3};
    CHECK(g_lib.RxIpData(bytes, sizeof bytes) == VORLEK_RX_NO_WINDOW, "RxIpData before InitializeConfig");
    CHECK(g_lib.getProc("connect", 7) == NULL, "getProc before InitializeConfig");
    BoolFn connect = (BoolFn)dlsym(dlopen(NULL, RTLD_NOW), "silentConnect");
    CHECK(connect == NULL, "the host itself resolves silentConnect: the library was loaded globally");
}

static void CheckGetProc(void* library)
{
    static const struct {
        const char* name;
        const char* symbol; /* NULL: an entry not exported, or none */
        int found;
    } cases[] = {
        {"connect", "silentConnect", 1},        {"disconnect", "silentDisconnect", 1},
        {"read", "silentRead", 1},              {"write", "silentWrite", 1},
        {"setField", "setFieldValue", 1},       {"openFirmware", "openFirmwareFile", 1},
        {"getModuleInfo", "getModuleInfo", 1},  {"writeFirmware", "writeFirmware", 1},
        {"InitializeConfig", "InitializeConfig", 1}, {"setObjectID", NULL, 1},
        {"Connect", NULL, 0},                   {"", NULL, 0},
        {"ShowDllFormModal", NULL, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const VorlekProc proc = g_lib.getProc(cases[i].name, (uint32_t)strlen(cases[i].name));
        CHECK((proc != NULL) == cases[i].found, "getProc(\"%s\")", cases[i].name);
        if (cases[i].symbol)
            CHECK(proc == (VorlekProc)dlsym(library, cases[i].symbol), "getProc(\"%s\") is not %s", cases[i].name,
                  cases[i].symbol);
    }
    /* The name is read by its length, and up to a NUL within it. */
    CHECK(g_lib.getProc("connectX", 7) == (VorlekProc)dlsym(library, "silentConnect"), "getProc by length");
    CHECK(g_lib.getProc("connect\0X", 9) == (VorlekProc)dlsym(library, "silentConnect"), "getProc up to a NUL");
}

static void CheckModuleInfo(ModuleInfoFn getModuleInfo, const char* expected, const char* what)
{
    const char* text = (const char*)1;
    const uint32_t length = getModuleInfo(&text);
    CHECK(text && length == strlen(expected) && strcmp(text, expected) == 0, "%s: getModuleInfo gave \"%s\"", what,
          text ? text : "(null)");
}

/* What CheckSettings asks of the device: a read refused for its code, a read of the nine
** packets, the write of six. */
#define READ_AND_WRITE                                                                          \
    "F2(1,1) F2(1,1) FF(9,1) FF(9,2) FF(9,3) FF(9,4) FF(9,5) FF(9,6) FF(9,7) FF(9,8) FF(9,9) "  \
    "F4(6,1) F4(6,2) F4(6,3) F4(6,4) F4(6,5) F4(6,6)"

/* Value of `id` in a written packet's text ("F4(1,6)\nid=value\n..."), into `value`; 0 when
** the packet has no such line. */
static int WrittenValue(const char* packet, const char* id, char* value, size_t size)
{
    char key[8];
    snprintf(key, sizeof key, "\n%s=", id);
    const char* line = strstr(packet, key);
    if (!line)
        return 0;
    line += strlen(key);
    const size_t length = strcspn(line, "\n");
    snprintf(value, size, "%.*s", (int)length, line);
    return 1;
}

/* Read, edit by name, write: the six "F4" packets carry what the device held, with the
** edits applied and the refused values left out. */
static void CheckSettings(CodeFn read, SetFieldFn setField, CodeFn write)
{
    /* The device's settings, as the window would write them back. */
    static const struct {
        const char* id;
        const char* held;
    } settings[] = {
        {"010", "0001"}, {"014", "006"}, {"015", "002"}, {"030", "internet"}, {"031", "gprs"},
        {"033", "10.0.0.1"}, {"040", "192.0.2.10"}, {"041", "4000"}, {"042", "37060000001"},
        {"050", "backup.example"}, {"051", "4001"}, {"052", "37060000002"},
        {"020", "0000000000000001"}, {"021", "0000000000000000"}, {"018", "80"},
        /* The protocol list: a code, a blank, the text. */
        {"700", "80 Contact ID"}, {"701", "81 SIA"}, {"702", "83 Contact ID GPRS"},
    };
    Drain();
    for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i)
        test_device_set_parameter(g_host.device, settings[i].id, settings[i].held);
    pthread_mutex_unlock(&g_host.lock);

    /* Before a read: no field changes and nothing is written. */
    uint32_t sends = g_host.sends;
    setField("primaryPort", 11, "5000", 4);
    CHECK(write("123456", 6) == 0, "silentWrite before a read");
    CHECK(g_host.sends == sends, "silentWrite before a read sent %u frames", (unsigned)(g_host.sends - sends));

    /* A wrong code fails, showing nothing. */
    CHECK(read("654321", 6) == 0, "silentRead with a wrong code");
    CHECK(read("123456", 6) == 1, "silentRead");

    static const struct {
        const char* what;
        const char* name;
        const char* value;
        uint32_t length;
    } edits[] = {
        {"a port", "primaryPort", "5000", 4},
        {"a negative port", "primaryPort", "-50", 3},
        {"a port too wide", "primaryPort", "99999", 5},
        {"a port that is no number", "backupPort", "abc", 3},
        {"a host", "backupHost", "backup2.example", 15},
        {"a host with a CR", "primaryHost", "evil\r041=1", 10},
        {"an APN with a LF", "apn", "a\nb", 3},
        {"a ping time in seconds", "pingTime", "180", 3},
        {"a ping time too wide", "pingTime", "99999", 5},
        {"an empty GSM ping time: its default", "gsmPingTime", "", 0},
        {"a negative GSM ping time", "gsmPingTime", "-5", 2},
        {"a name not in the table", "PrimaryHost", "x", 1},
        {"a name that would forge a line of the log", "x\r\n[ 01.01.2026 00:00:00 ] forged", "x", 1},
        {"a value read up to a NUL", "dns1", "10.0.0.53\0junk", 14},
        {"the last reporting item holding GPRS (SIM 2)", "primaryType", "GPRS", 4},
        {"a reporting item that no item holds", "secondaryType", "LoRa", 4},
        {"a protocol that no item holds", "protocol", "XYZ", 3},
        {"the last protocol holding the text", "protocol", "Contact ID", 10},
    };
    for (size_t i = 0; i < sizeof edits / sizeof edits[0]; ++i)
        setField(edits[i].name, (uint32_t)strlen(edits[i].name), edits[i].value, edits[i].length);

    /* The values of packet 1 after the edits, byte for byte. */
    static const struct {
        const char* id;
        const char* written;
    } expected[] = {
        {"041", "5000"}, {"050", "backup2.example"}, {"040", "192.0.2.10"}, {"030", "internet"},
        {"014", "018"}, {"015", "001"}, {"051", "4001"}, {"033", "10.0.0.53"},
        {"020", "0000000001000000"}, {"021", "0000000000000000"}, {"018", "83"},
    };
    Drain();
    pthread_mutex_unlock(&g_host.lock);
    CHECK(write("123456", 6) == 1, "silentWrite");
    Drain();
    CHECK(test_device_written_packets(g_host.device) == 6, "the device took %d packets",
          test_device_written_packets(g_host.device));
    for (int p = 0; p < test_device_written_packets(g_host.device) && p < 6; ++p) {
        char header[16];
        snprintf(header, sizeof header, "F4(%d,6)\n", p + 1);
        const char* packet = test_device_written_packet(g_host.device, p);
        CHECK(strncmp(packet, header, strlen(header)) == 0, "written packet %d: %s", p + 1, packet);
        for (size_t i = 0; p == 0 && i < sizeof expected / sizeof expected[0]; ++i) {
            char value[64] = "(none)";
            CHECK(WrittenValue(packet, expected[i].id, value, sizeof value) && strcmp(value, expected[i].written) == 0,
                  "parameter %s written as \"%s\", not \"%s\"", expected[i].id, value, expected[i].written);
        }
        /* Every main setting the device held and nobody edited goes back as it was. */
        for (size_t i = 0; p == 0 && i < sizeof settings / sizeof settings[0]; ++i) {
            int edited = settings[i].id[0] != '0';
            for (size_t e = 0; e < sizeof expected / sizeof expected[0]; ++e)
                edited |= strcmp(expected[e].id, settings[i].id) == 0;
            char value[64] = "(none)";
            CHECK(edited || (WrittenValue(packet, settings[i].id, value, sizeof value) &&
                             strcmp(value, settings[i].held) == 0),
                  "parameter %s written as \"%s\", not as held \"%s\"", settings[i].id, value, settings[i].held);
        }
    }
    /* The device holds the edits now. */
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
        const char* held = test_device_parameter(g_host.device, expected[i].id);
        CHECK(held && strcmp(held, expected[i].written) == 0, "the device holds %s as \"%s\"", expected[i].id,
              held ? held : "(none)");
    }
    pthread_mutex_unlock(&g_host.lock);
}

/* An edit by name: what setFieldValue is given and the parameter it makes. */
typedef struct FieldEdit {
    const char* name;
    const char* value;
    const char* id;
    const char* written;
} FieldEdit;

/* `group` (an "id=value" line each) with the edited ids' values replaced, into `out`. */
static void EditedGroup(const char* group, const FieldEdit* edits, size_t count, char* out, size_t size)
{
    size_t used = 0;
    out[0] = '\0';
    for (const char* line = group; *line && used < size;) {
        const size_t length = strcspn(line, "\n");
        const char* value = NULL;
        for (size_t e = 0; e < count; ++e)
            if (length >= 4 && strncmp(line, edits[e].id, 3) == 0 && line[3] == '=')
                value = edits[e].written;
        const int n = value ? snprintf(out + used, size - used, "%.4s%s\n", line, value)
                            : snprintf(out + used, size - used, "%.*s\n", (int)length, line);
        used += n > 0 ? (size_t)n : 0;
        line += length + (line[length] == '\n');
    }
}

/* Read, then write: packets 1 to 6 go back as the device sent groups 0 to 5, line for line
** and byte for byte, but for the edits, on every model the device can show; the values
** the window would cut, pad, drop or invent go back as they were read. */
static void CheckWriteAsRead(CodeFn read, SetFieldFn setField, CodeFn write)
{
    static const struct {
        const char* model;
        const char* version;
    } profiles[] = {
        {"Dev: Z71M", "Ver: 1.27"}, /* list C, 16-character channel strings, a second APN */
        {"Dev: Z71", "Ver: 1.21"},  /* before the parameters 024 to 027 */
        {"Dev: Z71P", "Ver: 1.30"}, {"Dev: ZR71", "Ver: 1.27"}, /* list D */
        {"Dev: QX58", "Ver: 1.27"}, /* list B */
        {"Dev: WX4", "Ver: 1.27"},  /* list A */
        {"Dev: UNKNOWN", "Ver: 0.9"},
    };
    /* Values the window's pages would not give back as they are. */
    static const struct {
        const char* id;
        const char* held;
    } odd[] = {
        {"011", "12345678"}, {"012", "123456"}, {"026", "01"}, {"038", "kept"}, {"014", "006"},
        {"040", "primary.example"}, {"512", "0"}, {"513", "no such column"}, {"231", "x"},
    };
    static const FieldEdit edits[] = {
        {"primaryHost", "edited.example", "040", "edited.example"},
        {"pingTime", "120", "014", "012"},
        /* No 060 was read: nothing is added. */
        {"backupTel2", "37060000003", "060", NULL},
    };
    for (size_t p = 0; p < sizeof profiles / sizeof profiles[0]; ++p) {
        for (int edit = 0; edit <= 1; ++edit) {
            Drain();
            test_device_set_profile(g_host.device, profiles[p].model, profiles[p].version);
            for (size_t i = 0; i < sizeof odd / sizeof odd[0]; ++i)
                test_device_set_parameter(g_host.device, odd[i].id, odd[i].held);
            char expected[6][2048];
            for (int g = 0; g < 6; ++g)
                EditedGroup(test_device_group(g_host.device, g), edits, edit ? sizeof edits / sizeof edits[0] : 0,
                            expected[g], sizeof expected[g]);
            const int before = test_device_written_packets(g_host.device);
            pthread_mutex_unlock(&g_host.lock);

            CHECK(read("123456", 6) == 1, "%s: silentRead", profiles[p].model);
            for (size_t e = 0; edit && e < sizeof edits / sizeof edits[0]; ++e)
                setField(edits[e].name, (uint32_t)strlen(edits[e].name), edits[e].value,
                         (uint32_t)strlen(edits[e].value));
            CHECK(write("123456", 6) == 1, "%s: silentWrite", profiles[p].model);

            Drain();
            CHECK(test_device_written_packets(g_host.device) == before + 6, "%s: the device took %d packets",
                  profiles[p].model, test_device_written_packets(g_host.device) - before);
            for (int g = 0; g < 6 && before + g < test_device_written_packets(g_host.device); ++g) {
                const char* packet = test_device_written_packet(g_host.device, before + g);
                char header[16];
                snprintf(header, sizeof header, "F4(%d,6)\n", g + 1);
                const size_t skip = strlen(header);
                CHECK(strncmp(packet, header, skip) == 0 && strcmp(packet + skip, expected[g]) == 0,
                      "%s%s: packet %d written as\n%s\nnot as\n%s%s", profiles[p].model, edit ? ", edited" : "",
                      g + 1, packet, header, expected[g]);
            }
            CHECK(test_device_parameter(g_host.device, "060") == NULL, "%s: 060 written though never read",
                  profiles[p].model);
            pthread_mutex_unlock(&g_host.lock);
        }
    }
    Drain();
    test_device_set_profile(g_host.device, "Dev: Z71M", "Ver: 1.27");
    pthread_mutex_unlock(&g_host.lock);
}

static void CheckSilentOperations(void* library, const char* firmwarePath)
{
    const BoolFn connect = (BoolFn)g_lib.getProc("connect", 7);
    const CodeFn disconnect = (CodeFn)g_lib.getProc("disconnect", 10);
    const CodeFn read = (CodeFn)g_lib.getProc("read", 4);
    const CodeFn write = (CodeFn)g_lib.getProc("write", 5);
    const SetFieldFn setField = (SetFieldFn)g_lib.getProc("setField", 8);
    const OpenFirmwareFn openFirmware = (OpenFirmwareFn)g_lib.getProc("openFirmware", 12);
    const ModuleInfoFn getModuleInfo = (ModuleInfoFn)g_lib.getProc("getModuleInfo", 13);
    const CodeFn writeFirmware = (CodeFn)g_lib.getProc("writeFirmware", 13);
    const VorlekSetObjectIDFn setObjectID = (VorlekSetObjectIDFn)g_lib.getProc("setObjectID", 11);
    if (!connect || !disconnect || !read || !write || !setField || !openFirmware || !getModuleInfo ||
        !writeFirmware || !setObjectID) {
        CHECK(0, "an entry of getProc is missing");
        return;
    }

    CheckModuleInfo(getModuleInfo, "\"\";\"\";\"\";FFFF", "before any answer");

    /* No firmware loaded: False and nothing sent. */
    CHECK(writeFirmware("123456", 6) == 0, "writeFirmware without firmware");
    CHECK(g_host.sends == 0, "writeFirmware without firmware sent %u frames", (unsigned)g_host.sends);

    /* The wake-up: the three bytes 00 00 07 and the link's 0x00, answered with status. */
    CHECK(connect() == 1, "silentConnect");
    {
        static const uint8_t wakeUp[] = {0x00, 0x00, 0x07, 0x00};
        Drain();
        CHECK(g_host.sentCount == sizeof wakeUp && memcmp(g_host.sent, wakeUp, sizeof wakeUp) == 0,
              "the wake-up went out as %u other bytes", (unsigned)g_host.sentCount);
        pthread_mutex_unlock(&g_host.lock);
    }
    Requests("WAKE", "after silentConnect");
    CheckModuleInfo(getModuleInfo, "\"Dev: Z71M\";\"SN: 000471129\";\"Ver: 1.27\";FFFF", "after silentConnect");
    {
        /* The output text stays valid until the next call of the same export. */
        const char* first = NULL;
        getModuleInfo(&first);
        const char* other = NULL;
        openFirmware("Other.prg", 9, &other);
        CHECK(first && strcmp(first, "\"Dev: Z71M\";\"SN: 000471129\";\"Ver: 1.27\";FFFF") == 0,
              "getModuleInfo's text changed with another export's call");
    }

    setObjectID("0A1F", 4);

    /* Firmware: the name must begin with the model ("Z71M"); then 0/33/66/100 with the
    ** three packets byte for byte. */
    {
        const char* text = (const char*)1;
        CHECK(openFirmware("/nowhere/Z71P_0130.prg", 22, &text) == 0 && text == NULL,
              "a firmware file of another model was accepted");
        char longer[600];
        snprintf(longer, sizeof longer, "%sIGNORED", firmwarePath);
        const uint32_t length = (uint32_t)strlen(firmwarePath);
        CHECK(openFirmware(longer, length, &text) == length && text && strcmp(text, firmwarePath) == 0,
              "openFirmwareFile of %s gave \"%s\"", firmwarePath, text ? text : "(null)");
    }
    /* Either way of giving the progress function. */
    if (g_host.delivery != kInside)
        g_lib.AssignFunction("fwProgress", (VorlekProc)Progress, 10);
    else
        g_lib.AssignFwProgressFunction(Progress);
    Drain();
    test_device_expect_firmware(g_host.device, "READY", FIRMWARE_PACKETS);
    pthread_mutex_unlock(&g_host.lock);
    CHECK(writeFirmware("123456", 6) == 1, "writeFirmware");
    CHECK(g_progressCount == 4 && g_progress[0] == 0 && g_progress[1] == 33 && g_progress[2] == 66 &&
              g_progress[3] == 100,
          "progress went %d values: %d %d %d %d", g_progressCount, g_progress[0], g_progress[1], g_progress[2],
          g_progress[3]);
    Requests("WAKE FA(1,1) FW(1) FW(2) FW(3)", "after writeFirmware");
    Drain();
    CHECK(strcmp(test_device_firmware_version(g_host.device), "0130") == 0, "announced version \"%s\"",
          test_device_firmware_version(g_host.device));
    CHECK(test_device_firmware_packets(g_host.device) == FIRMWARE_PACKETS, "the device took %d packets",
          test_device_firmware_packets(g_host.device));
    for (int p = 0; p < FIRMWARE_PACKETS; ++p) {
        uint8_t packet[FIRMWARE_PACKET_SIZE];
        int same = test_device_firmware_packet(g_host.device, p, packet, sizeof packet);
        for (int i = 0; same && i < FIRMWARE_PACKET_SIZE; ++i)
            same = packet[i] == FirmwareByte(p, i);
        CHECK(same, "firmware packet %d differs from the file", p + 1);
    }
    pthread_mutex_unlock(&g_host.lock);

    CheckSettings(read, setField, write);

    /* A wrong code: "WRONG" to each of the three tries InitializeConfig gives a restart. */
    CHECK(disconnect("654321", 6) == 0, "silentDisconnect with a wrong code");
    Requests("WAKE FA(1,1) FW(1) FW(2) FW(3) " READ_AND_WRITE " FB(1,1) FB(1,1) FB(1,1)", "after a wrong code");

    /* The access code is read by its length: "1234567" cut to the device's "123456". */
    CHECK(disconnect("1234567", 6) == 1, "silentDisconnect");
    Requests("WAKE FA(1,1) FW(1) FW(2) FW(3) " READ_AND_WRITE " FB(1,1) FB(1,1) FB(1,1) FB(1,1)",
             "after silentDisconnect");
    Drain();
    CHECK(test_device_restarts(g_host.device) == 1, "restarts: %d", test_device_restarts(g_host.device));
    pthread_mutex_unlock(&g_host.lock);

    CheckWriteAsRead(read, setField, write);
    (void)library;
}

/* ---- Deliveries between and during operations ---------------------------------------- */

/* What may reach the library while no operation waits for it: the device's answer words,
** its packets, and what a network makes of them. */
static const struct {
    const char* what;
    const char* frame; /* a frame of the device (test_device_frame), or NULL: the bytes below */
    const char* bytes;
    uint32_t count;
} kStale[] = {
    {"a stray OK", "OK", NULL, 0},
    {"a stray WRONG", "WRONG", NULL, 0},
    {"a stray CRCERROR", "CRCERROR", NULL, 0},
    {"a stray VERNROK", "VERNROK", NULL, 0},
    {"a stray READY", "READY", NULL, 0},
    {"a stray ABORT", "ABORT", NULL, 0},
    {"garbage", NULL, "\x02\x01\xFFjunk", 7},
    {"an empty delivery", NULL, "", 0},
    {"a stale status packet", "STATUS", NULL, 0},
    {"a first packet of a read nobody asked for", "DATA1", NULL, 0},
};
#define STALE_KINDS (sizeof kStale / sizeof kStale[0])

typedef struct StaleBytes {
    uint8_t bytes[FRAME_SIZE];
    uint32_t count;
} StaleBytes;

/* A frame of the device as it is now (see test_device_frame). */
static void DeviceFrame(const char* frame, StaleBytes* delivery)
{
    Drain();
    delivery->count = test_device_frame(g_host.device, frame, delivery->bytes, sizeof delivery->bytes);
    CHECK(delivery->count > 0, "no frame %s", frame);
    pthread_mutex_unlock(&g_host.lock);
}

/* The bytes of kStale[i]. */
static void StaleDelivery(size_t i, StaleBytes* delivery)
{
    if (kStale[i].frame) {
        DeviceFrame(kStale[i].frame, delivery);
    } else {
        memcpy(delivery->bytes, kStale[i].bytes, kStale[i].count);
        delivery->count = kStale[i].count;
    }
}

static void* DeliverOnThread(void* delivery)
{
    HandToLibrary(((StaleBytes*)delivery)->bytes, ((StaleBytes*)delivery)->count);
    return NULL;
}

/* Hands the bytes to RxIpData between operations from where this host's deliveries come:
** the library's own thread ("inside"), or a thread of the host's, which has returned from
** RxIpData before the next operation begins. */
static void DeliverBetweenOperations(StaleBytes* delivery)
{
    pthread_t thread;
    if (g_host.delivery == kInside)
        DeliverOnThread(delivery);
    else if (pthread_create(&thread, NULL, DeliverOnThread, delivery) != 0 || pthread_join(thread, NULL) != 0)
        CHECK(0, "cannot run a thread");
}

/* A read of all nine packets and the write of six, each answered as it should be. */
static void ReadAndWrite(CodeFn read, CodeFn write, const char* what)
{
    Drain();
    const int before = test_device_written_packets(g_host.device);
    pthread_mutex_unlock(&g_host.lock);
    CHECK(read("123456", 6) == 1, "%s: silentRead", what);
    CHECK(write("123456", 6) == 1, "%s: silentWrite", what);
    Drain();
    CHECK(test_device_written_packets(g_host.device) == before + 6, "%s: the device took %d packets", what,
          test_device_written_packets(g_host.device) - before);
    pthread_mutex_unlock(&g_host.lock);
}

/* What comes while no operation waits is handled then: an answer word sets a state the
** next operation starts over, a packet is dropped; none of it answers the next read. */
static void CheckStaleDeliveries(CodeFn read, CodeFn write)
{
    static StaleBytes delivery;
    for (size_t i = 0; i < STALE_KINDS; ++i) {
        StaleDelivery(i, &delivery);
        DeliverBetweenOperations(&delivery);
        ReadAndWrite(read, write, kStale[i].what);
    }

    /* The host loses the device during a read, which gives up waiting for the second
    ** packet; the packet comes after all. */
    Drain();
    test_device_unreachable(g_host.device, "FF");
    pthread_mutex_unlock(&g_host.lock);
    CHECK(read("123456", 6) == 0, "a read of a device the host cannot reach");
    DeviceFrame("DATA2", &delivery);
    DeliverBetweenOperations(&delivery);
    ReadAndWrite(read, write, "the answer to a read that gave up");
}

static struct {
    StaleBytes kinds[STALE_KINDS]; /* made before the threads start; only read by them */
    int stop;                      /* atomic */
} g_deliverers;

/* One of the host's two delivering threads: every kind of stale bytes, over and over, from
** its own start, until told to stop. */
static void* KeepDelivering(void* start)
{
    for (size_t i = (size_t)start; !__atomic_load_n(&g_deliverers.stop, __ATOMIC_SEQ_CST); ++i) {
        const StaleBytes* delivery = &g_deliverers.kinds[i % STALE_KINDS];
        HandToLibrary(delivery->bytes, delivery->count);
        const struct timespec pause = {0, 1000000L};
        nanosleep(&pause, NULL);
    }
    return NULL;
}

/* Two threads deliver while rounds of connect, read and write run (whatever they come to);
** once they stopped, every round works again. */
static void CheckDeliveriesDuringOperations(BoolFn connect, CodeFn read, CodeFn write)
{
    enum { kRounds = 4 };
    for (size_t i = 0; i < STALE_KINDS; ++i)
        StaleDelivery(i, &g_deliverers.kinds[i]);
    pthread_t threads[2];
    int started = 0;
    for (; started < 2; ++started)
        if (pthread_create(&threads[started], NULL, KeepDelivering, (void*)(size_t)(started * STALE_KINDS / 2)) != 0)
            break;
    CHECK(started == 2, "cannot run the delivering threads");
    for (int round = 0; round < kRounds; ++round) {
        connect();
        read("123456", 6);
        write("123456", 6);
    }
    __atomic_store_n(&g_deliverers.stop, 1, __ATOMIC_SEQ_CST);
    for (int i = 0; i < started; ++i)
        pthread_join(threads[i], NULL);

    for (int round = 0; round < kRounds; ++round) {
        char what[64];
        snprintf(what, sizeof what, "round %d after the deliveries", round + 1);
        CHECK(connect() == 1, "%s: silentConnect", what);
        ReadAndWrite(read, write, what);
    }
}

static void CheckDeliveries(void)
{
    const BoolFn connect = (BoolFn)g_lib.getProc("connect", 7);
    const CodeFn read = (CodeFn)g_lib.getProc("read", 4);
    const CodeFn write = (CodeFn)g_lib.getProc("write", 5);
    if (!connect || !read || !write) {
        CHECK(0, "an entry of getProc is missing");
        return;
    }
    CheckStaleDeliveries(read, write);
    CheckDeliveriesDuringOperations(connect, read, write);
}

static void* ConnectElsewhere(void* connect)
{
    static uint8_t result;
    result = ((BoolFn)connect)();
    return &result;
}

/* A silent operation on another thread than InitializeConfig's is refused at once: its
** wait could never see the device's answers. */
static void CheckOtherThread(void)
{
    const uint32_t sends = g_host.sends;
    pthread_t thread;
    void* result = NULL;
    if (pthread_create(&thread, NULL, ConnectElsewhere, (void*)g_lib.getProc("connect", 7)) != 0 ||
        pthread_join(thread, &result) != 0) {
        CHECK(0, "cannot run a thread");
        return;
    }
    CHECK(*(uint8_t*)result == 0, "silentConnect on another thread");
    CHECK(g_host.sends == sends, "silentConnect on another thread sent %u frames", (unsigned)(g_host.sends - sends));
}

static void CheckRxIpData(void)
{
    static const struct {
        const char* what;
        const char* bytes; /* NULL: no buffer */
        uint32_t count;
        int32_t result;
    } cases[] = {
        {"a host command", "COMMAND=IS_CONNECTED;VALUE=NO", 29, VORLEK_RX_NO_LINK},
        {"another host command", "COMMAND=IS_CONNECTED;VALUE=YES", 30, VORLEK_RX_NO_LINK},
        {"the 7 bytes COMMAND are device bytes", "COMMAND", 7, VORLEK_RX_HANDLED},
        {"no bytes: the device cannot be reached", "", 0, VORLEK_RX_HANDLED},
        {"bytes no frame", "\x02\x01", 2, VORLEK_RX_HANDLED},
        {"a count without a buffer", NULL, 5, VORLEK_RX_ERROR},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const int32_t result = g_lib.RxIpData((const uint8_t*)cases[i].bytes, cases[i].count);
        CHECK(result == cases[i].result, "%s: RxIpData gave %d, not %d", cases[i].what, (int)result,
              (int)cases[i].result);
    }
}

static void CheckLog(void)
{
    char* log = ReadText(PathOf("config.log"));
    if (!log) {
        CHECK(0, "no config.log in the library's folder");
        return;
    }
    static const char* const lines[] = {
        "] RECEIVED:: Received data of length 3\r\n",
        "] Main form does not exist. Exit.\r\n",
        "] Run InitializeConfig first!\r\n",
        "] Initializing configurator.\r\n",
        "] writeFirmware: no firmware loaded; nothing sent.\r\n",
        "] silentConnect: True.\r\n",
        "] RECEIVED:: Checking for data type.\r\n",
        "] RECEIVED:: Handling configuration data.\r\n",
        "] RECEIVED:: Done proccessing configuration data.\r\n",
        "] RECEIVED:: Handling received command.\r\n",
        "] writeFirmware: True.\r\n",
        "] Write: 0 packets read, 6 needed.\r\n",
        "] silentWrite: False.\r\n",
        "] silentRead: False.\r\n",
        "] silentRead: True.\r\n",
        "] setFieldValue: field \"primaryPort\", value of length 4 set.\r\n",
        "] setFieldValue: field \"primaryPort\", value of length 3 left unchanged.\r\n",
        "] setFieldValue: field \"primaryHost\", value of length 10 left unchanged.\r\n",
        "] setFieldValue: field \"dns1\", value of length 9 set.\r\n",
        "] setFieldValue: field \"PrimaryHost\", value of length 1 left unchanged.\r\n",
        "] setFieldValue: field \"x\\x0D\\x0A[ 01.01.2026 00:00:00 ] forged\", value of length 1 left unchanged.\r\n",
        "] silentWrite: True.\r\n",
        "] silentDisconnect: False.\r\n",
        "] silentDisconnect: True.\r\n",
        "] The device aborted the operation.\r\n",
        "] silentConnect: called on another thread than InitializeConfig; refused.\r\n",
        "] RECEIVED:: Received data of length 0\r\n",
    };
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i)
        CHECK(strstr(log, lines[i]) != NULL, "config.log lacks \"%.*s\"", (int)strlen(lines[i]) - 2, lines[i]);
    /* Lengths only: no access code, no device text, no path. */
    static const char* const never[] = {"123456", "Z71M",    "000471129", "vorlek-host", "0A1F",
                                        "evil",   "backup2", "internet",  "10.0.0.53", "\n[ 01.01.2026"};
    for (size_t i = 0; i < sizeof never / sizeof never[0]; ++i)
        CHECK(strstr(log, never[i]) == NULL, "config.log holds \"%s\"", never[i]);
    if (g_failures)
        fprintf(stderr, "config.log:\n%s\n", log);
    free(log);
}

int main(int argc, char** argv)
{
    static const char* const deliveries[] = {"inside", "thread", "socket"};
    int delivery = -1;
    for (int i = 0; argc == 3 && i < 3; ++i)
        if (strcmp(argv[2], deliveries[i]) == 0)
            delivery = i;
    if (delivery < 0) {
        fprintf(stderr, "usage: %s LIBRARY inside|thread|socket\n", argv[0]);
        return 2;
    }
    g_host.delivery = (enum Delivery)delivery;
    if (!mkdtemp(g_folder)) {
        perror("mkdtemp");
        return 2;
    }
    /* The library reads "logRelay" from the current user's settings root in this folder. */
    setenv("TARVO_CONFIG_DIR", g_folder, 1);
    if (!CopyFile(argv[1], PathOf("libvorlek.so")) || !WriteFirmwareFile(PathOf("Z71M_0130.prg"))) {
        fprintf(stderr, "cannot prepare %s\n", g_folder);
        return 2;
    }

    void* library = dlopen(PathOf("libvorlek.so"), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load the library: %s\n", dlerror());
        return 2;
    }
    CheckExports(library);
    g_lib.InitializeConfig = (InitializeConfigFn)dlsym(library, "InitializeConfig");
    g_lib.RxIpData = (VorlekRxIpDataFn)dlsym(library, "RxIpData");
    g_lib.getProc = (GetProcFn)dlsym(library, "getProc");
    g_lib.AssignFunction = (AssignFunctionFn)dlsym(library, "AssignFunction");
    g_lib.AssignFwProgressFunction = (AssignFwProgressFn)dlsym(library, "AssignFwProgressFunction");
    g_lib.ShowDllFormModal = (VorlekShowDllFormModalFn)dlsym(library, "ShowDllFormModal");
    if (!g_lib.InitializeConfig || !g_lib.RxIpData || !g_lib.getProc || !g_lib.AssignFunction ||
        !g_lib.AssignFwProgressFunction || !g_lib.ShowDllFormModal)
        return 1;

    g_host.device = test_device_create(DeviceReply, NULL);
    pthread_t device;
    pthread_t reader;
    if ((g_host.delivery == kThread && pthread_create(&device, NULL, DeviceThread, NULL) != 0) ||
        (g_host.delivery == kSocket &&
         (!ConnectLoopback(&g_host.hostEnd, &g_host.deviceEnd) ||
          pthread_create(&device, NULL, DeviceSocketThread, NULL) != 0 ||
          pthread_create(&reader, NULL, HostReader, NULL) != 0))) {
        fprintf(stderr, "cannot start the device's side\n");
        return 2;
    }

    /* No "logRelay" yet: nothing is logged. */
    CHECK(g_lib.RxIpData((const uint8_t*)"x", 1) == VORLEK_RX_NO_WINDOW, "RxIpData before InitializeConfig");
    CHECK(access(PathOf("config.log"), F_OK) != 0, "config.log written without \"logRelay\"");
    if (!WriteText(PathOf("registry.ini"), "[Software\\TarvoControl]\nlogRelay=dword:1\n")) {
        fprintf(stderr, "cannot write %s\n", PathOf("registry.ini"));
        return 2;
    }
    CheckBeforeInitializeConfig();
    CHECK(g_lib.InitializeConfig(&g_host, 0, Send, NULL) == VORLEK_INIT_READY, "InitializeConfig");
    CheckGetProc(library);
    CheckSilentOperations(library, PathOf("Z71M_0130.prg"));
    CheckDeliveries();
    CHECK(test_host_current_link() == NULL, "the library set the host's own configurator link");
    CheckOtherThread();
    CheckRxIpData();
    CHECK(g_lib.ShowDllFormModal(&g_host, 0, Send, NULL) == 0, "ShowDllFormModal without a window system");
    CheckLog();

    if (g_host.delivery == kThread) {
        pthread_mutex_lock(&g_host.lock);
        g_host.stop = 1;
        pthread_cond_broadcast(&g_host.changed);
        pthread_mutex_unlock(&g_host.lock);
        pthread_join(device, NULL);
    } else if (g_host.delivery == kSocket) {
        /* Each end's reader sees the end of the connection. */
        shutdown(g_host.hostEnd, SHUT_WR);
        pthread_join(device, NULL);
        shutdown(g_host.deviceEnd, SHUT_WR);
        pthread_join(reader, NULL);
        close(g_host.hostEnd);
        close(g_host.deviceEnd);
    }
    test_device_destroy(g_host.device);
    static const char* const files[] = {"libvorlek.so", "registry.ini", "Z71M_0130.prg", "config.log"};
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i)
        unlink(PathOf(files[i]));
    rmdir(g_folder);
    if (g_failures)
        fprintf(stderr, "%d check(s) failed (%s delivery)\n", g_failures, argv[2]);
    return g_failures ? 1 : 0;
}
