// Placeholder of the audio library while the real one is built: initialises, plays nothing and
// refuses every file, so callers link and run silent.
#include "audio/bass.h"

namespace {
// last_error is per thread, so BASS_ErrorGetCode reports the outcome of the calling thread's own
// last call, while initialised is shared by every thread.
thread_local int last_error = BASS_OK;
bool initialised = false;

// Records the code and returns FALSE, so a caller can fail with a single `return fail(...)`.
BOOL fail(int code) {
    last_error = code;
    return FALSE;
}
BOOL succeed() {
    last_error = BASS_OK;
    return TRUE;
}
}  // namespace

extern "C" {

// Accepts and ignores every setting, even before Init, and clears the error code.
BOOL BASSDEF_CALL BASS_SetConfig(DWORD, DWORD) { return succeed(); }
// Only the default device is accepted, and a second Init without a Free in between fails rather
// than starting again.
BOOL BASSDEF_CALL BASS_Init(int device, DWORD, DWORD, void*, const void*) {
    if (device != BASS_DEVICE_DEFAULT) return fail(BASS_ERROR_DEVICE);
    if (initialised) return fail(BASS_ERROR_ALREADY);
    initialised = true;
    return succeed();
}
BOOL BASSDEF_CALL BASS_Free(void) {
    if (!initialised) return fail(BASS_ERROR_NOT_INIT);
    initialised = false;
    return succeed();
}
int BASSDEF_CALL BASS_ErrorGetCode(void) { return last_error; }
// Start, Pause and Stop succeed only between Init and Free and change nothing else.
BOOL BASSDEF_CALL BASS_Start(void) { return initialised ? succeed() : fail(BASS_ERROR_NOT_INIT); }
BOOL BASSDEF_CALL BASS_Pause(void) { return initialised ? succeed() : fail(BASS_ERROR_NOT_INIT); }
BOOL BASSDEF_CALL BASS_Stop(void) { return initialised ? succeed() : fail(BASS_ERROR_NOT_INIT); }
DWORD BASSDEF_CALL BASS_IsStarted(void) { return initialised ? 1 : 0; }
// No stream is ever made: the result is handle 0, with a format error after Init and a
// not-initialised error before it.
HSTREAM BASSDEF_CALL BASS_StreamCreateFile(BOOL, const void*, QWORD, QWORD, DWORD) {
    fail(initialised ? BASS_ERROR_FILE_FORMAT : BASS_ERROR_NOT_INIT);
    return 0;
}
// Since no handle is ever issued, every channel call reports an unknown handle; those returning
// numbers give all-ones or -1 as the failure value.
BOOL BASSDEF_CALL BASS_StreamFree(HSTREAM) { return fail(BASS_ERROR_HANDLE); }
BOOL BASSDEF_CALL BASS_ChannelPlay(DWORD, BOOL) { return fail(BASS_ERROR_HANDLE); }
QWORD BASSDEF_CALL BASS_ChannelGetLength(DWORD, DWORD) {
    fail(BASS_ERROR_HANDLE);
    return static_cast<QWORD>(-1);
}
QWORD BASSDEF_CALL BASS_ChannelGetPosition(DWORD, DWORD) {
    fail(BASS_ERROR_HANDLE);
    return static_cast<QWORD>(-1);
}
BOOL BASSDEF_CALL BASS_ChannelSetPosition(DWORD, QWORD, DWORD) { return fail(BASS_ERROR_HANDLE); }
double BASSDEF_CALL BASS_ChannelBytes2Seconds(DWORD, QWORD) {
    fail(BASS_ERROR_HANDLE);
    return -1.0;
}
QWORD BASSDEF_CALL BASS_ChannelSeconds2Bytes(DWORD, double) {
    fail(BASS_ERROR_HANDLE);
    return static_cast<QWORD>(-1);
}
BOOL BASSDEF_CALL BASS_ChannelSetAttribute(DWORD, DWORD, float) { return fail(BASS_ERROR_HANDLE); }
DWORD BASSDEF_CALL BASS_ChannelGetData(DWORD, void*, DWORD) {
    fail(BASS_ERROR_HANDLE);
    return static_cast<DWORD>(-1);
}

}  // extern "C"
