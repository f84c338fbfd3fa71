/* The GPIB library's interface as this project binds it (libkvgpib.so): the 31 entry points the
 * camera library resolves by name, with argument conventions of our own, and the control of the
 * simulated instrument behind them. A call leaves its outcome in the status word (bit 15, 0x8000:
 * error), the error number and the byte count that kv_getibsta, kv_getiberr and kv_getibcntl
 * answer. Compiles as C and C++. */
#ifndef QPCAM_SIM_KVGPIB_API_H
#define QPCAM_SIM_KVGPIB_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVGPIB_EXPORT __attribute__((visibility("default")))
#define KVGPIB_ERR 0x8000
#define KVGPIB_NOADDR 0xFFFF

/* The calls the camera library makes. */
KVGPIB_EXPORT void kv_SendIFC(int32_t board);
/* addresses: 16-bit addresses ending with KVGPIB_NOADDR. */
KVGPIB_EXPORT void kv_EnableRemote(int32_t board, const uint16_t *addresses);
KVGPIB_EXPORT void kv_Send(int32_t board, uint16_t address, const void *buffer, int32_t count, int32_t endMode);
/* Up to count bytes; the byte count tells how many arrived. */
KVGPIB_EXPORT void kv_Receive(int32_t board, uint16_t address, void *buffer, int32_t count, int32_t termination);
KVGPIB_EXPORT int32_t kv_getibsta(void);
KVGPIB_EXPORT int32_t kv_getiberr(void);
KVGPIB_EXPORT int32_t kv_getibcntl(void);
KVGPIB_EXPORT int32_t kv_getibcnt(void);
KVGPIB_EXPORT int32_t kv_ibconfig(int32_t unit, int32_t option, int32_t value);
KVGPIB_EXPORT void kv_ReadStatusByte(int32_t board, uint16_t address, int16_t *result);

/* The rest of the library: resolved by the camera library, answered here without an instrument. */
KVGPIB_EXPORT void kv_EnableLocal(int32_t board, const uint16_t *addresses);
KVGPIB_EXPORT void kv_ResetSys(int32_t board, const uint16_t *addresses);
KVGPIB_EXPORT void kv_DevClear(int32_t board, uint16_t address);
KVGPIB_EXPORT int32_t kv_ibwrt(int32_t unit, const void *buffer, int32_t count);
KVGPIB_EXPORT int32_t kv_ibrd(int32_t unit, void *buffer, int32_t count);
KVGPIB_EXPORT int32_t kv_ibfindA(const char *name);
KVGPIB_EXPORT int32_t kv_ibfindW(const uint16_t *name);
KVGPIB_EXPORT int32_t kv_ibrsc(int32_t unit, int32_t value);
KVGPIB_EXPORT int32_t kv_ibtmo(int32_t unit, int32_t value);
KVGPIB_EXPORT int32_t kv_ibclr(int32_t unit);
KVGPIB_EXPORT int32_t kv_ibloc(int32_t unit);
KVGPIB_EXPORT int32_t kv_ibrdfA(int32_t unit, const char *file);
KVGPIB_EXPORT int32_t kv_ibrdfW(int32_t unit, const uint16_t *file);
KVGPIB_EXPORT int32_t kv_ibsic(int32_t unit);
KVGPIB_EXPORT int32_t kv_ibwrtfA(int32_t unit, const char *file);
KVGPIB_EXPORT int32_t kv_ibwrtfW(int32_t unit, const uint16_t *file);
KVGPIB_EXPORT int32_t kv_ibdev(int32_t board, int32_t primary, int32_t secondary, int32_t timeout, int32_t eot,
                               int32_t eos);
KVGPIB_EXPORT int32_t kv_ibwait(int32_t unit, int32_t mask);
KVGPIB_EXPORT int32_t kv_ibrsp(int32_t unit, char *pollByte);
KVGPIB_EXPORT void kv_WaitSRQ(int32_t board, int16_t *result);
KVGPIB_EXPORT void kv_PassControl(int32_t board, uint16_t address);

/* The simulated instrument (tests and host developers). Its reply: the text it sends back and the
 * byte count it reports (-1: the reply's length), also a count beyond what the buffer holds. */
KVGPIB_EXPORT void kvsim_reset(void);
KVGPIB_EXPORT void kvsim_set_reply(const char *text, int32_t reportedCount);
/* The status word and error number the next calls leave (0 and 0 by default). */
KVGPIB_EXPORT void kvsim_set_status(int32_t status, int32_t error);
/* What the instrument last received (up to capacity bytes, no terminator); gives its length. */
KVGPIB_EXPORT int32_t kvsim_last_sent(char *out, int32_t capacity);
/* Calls of kv_Send, kv_Receive and kv_SendIFC so far. */
KVGPIB_EXPORT int32_t kvsim_count(const char *call);
/* The address list kv_EnableRemote last had, up to capacity entries with the terminator. */
KVGPIB_EXPORT int32_t kvsim_remote_list(uint16_t *out, int32_t capacity);
/* The calls the instrument saw since the last reset, oldest first (kv_SendIFC, kv_ibconfig,
 * kv_EnableRemote, kv_Send, kv_ReadStatusByte, kv_Receive): the board (kv_ibconfig's unit), the
 * address (-1 for a call without one; kv_EnableRemote's first), a value (kv_ibconfig: option x
 * 65536 + value; kv_Send: the bytes sent; kv_Receive: the count asked for; kv_EnableRemote: the
 * list's length with its end mark) and the text sent (at most 255 bytes here, always terminated).
 * kvsim_call gives the text's full length, -1 for an index beyond the log. */
typedef struct KvSimCall {
  char name[24];
  int32_t board;
  int32_t address;
  int32_t value;
  char text[256];
} KvSimCall;
KVGPIB_EXPORT int32_t kvsim_call_count(void);
KVGPIB_EXPORT int32_t kvsim_call(int32_t index, KvSimCall *out);

#ifdef __cplusplus
}
#endif

#endif
