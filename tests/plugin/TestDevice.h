/* TestDevice.h: the simulated Z71-family device (tests/support/SimulatedDevice.h) with a C
** face, for the plug-in's host program, which is plain C like any host of the library.
** One thread at a time per device; its answers go to the reply function at once, on the
** thread that handed it the bytes. */
#ifndef TARVO_TEST_DEVICE_H
#define TARVO_TEST_DEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TestDevice TestDevice;
typedef void (*TestDeviceReplyFn)(void* context, const uint8_t* bytes, uint32_t count);

TestDevice* test_device_create(TestDeviceReplyFn reply, void* context);
void test_device_destroy(TestDevice* device);

/* Bytes from the configurator, in any pieces. */
void test_device_receive(TestDevice* device, const uint8_t* bytes, uint32_t count);

/* Every request so far, blank-separated ("WAKE FB(1,1)"); valid until the next call. */
const char* test_device_requests(TestDevice* device);
/* The answer to "FA" ("READY", "OK" or "VERNROK") and the packets the transfer will have. */
void test_device_expect_firmware(TestDevice* device, const char* answer, int packets);
/* The firmware version the last "FA" announced; valid until the next call. */
const char* test_device_firmware_version(TestDevice* device);
/* Firmware packets taken; packet `index` (from 0) into `bytes` (520 of them); 0 when absent. */
int test_device_firmware_packets(TestDevice* device);
int test_device_firmware_packet(TestDevice* device, int index, uint8_t* bytes, uint32_t size);
int test_device_restarts(TestDevice* device);
/* The access code the device takes. */
void test_device_set_access_code(TestDevice* device, const char* code);

/* The model and version the device shows ("Dev: Z71M", "Ver: 1.27"). */
void test_device_set_profile(TestDevice* device, const char* model, const char* version);

/* A setting the device holds (its id's first digit names the group), changed or added. */
void test_device_set_parameter(TestDevice* device, const char* id, const char* value);
/* The value of a setting; NULL when the device holds none. Valid until the next call. */
const char* test_device_parameter(TestDevice* device, const char* id);
/* The settings of group `group` (0 to 8) as they are now: one "id=value" per line, in the
** order the device sends them, each line ended by LF; NULL when there is no such group.
** Valid until the next call. */
const char* test_device_group(TestDevice* device, int group);
/* "F4" packets taken, and packet `index` (from 0) as "F4(number,count)" and one "id=value"
** per line after it, each line ended by LF; NULL when absent. Valid until the next call. */
int test_device_written_packets(TestDevice* device);
const char* test_device_written_packet(TestDevice* device, int index);

/* The frame the device would send unasked, into `bytes`: an answer word ("OK", "WRONG",
** "ABORT" ...), "STATUS" for its status packet, or "DATA1" to "DATA9" for that packet of a
** read of all its settings ("DATA1" answers "F2"). Its length; 0 when it does not fit. */
uint32_t test_device_frame(TestDevice* device, const char* what, uint8_t* bytes, uint32_t size);
/* The device's next answer to `request` ("F2", "WAKE" ...) is an empty delivery: the host's
** sign that it cannot reach the device. */
void test_device_unreachable(TestDevice* device, const char* request);

/* The host's own configurator link (CurrentLink of the configurator linked into the host,
** as into the receiver): the library must never set it. */
const void* test_host_current_link(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TARVO_TEST_DEVICE_H */
