#pragma once

// Our audio library, built as bass.dll beside the player: decodes a music file (WAV or Ogg
// Vorbis) whole when a stream is created, plays it through the Windows audio output and reports
// the position that has actually been played. The player's sound system is its only caller.
//
// Output
//   BASS_Init opens the default output device and starts the output at once (BASS_IsStarted
//   answers 1). When no output device can be opened, BASS_Init still succeeds: the library then
//   plays silently on a clock paced by the performance counter and writes one warning line to
//   the debugger output; every other call behaves the same. BASS_Pause halts the whole output
//   (positions freeze, queued sound resumes where it left off); BASS_Stop halts it and drops the
//   sound already queued (positions stay at what was played); BASS_Start resumes either.
//
// Positions and lengths
//   A stream's bytes are its decoded samples: 32-bit float, the file's channel count (1 or 2),
//   at the file's own sample rate, whatever rate the device runs at (the mix converts to the
//   device's rate as it plays). Positions and lengths in bytes, and BASS_ChannelBytes2Seconds /
//   BASS_ChannelSeconds2Bytes, use that format. BASS_ChannelGetPosition is the sample being heard, the device's
//   buffering taken out, with a resolution of a few milliseconds; it never goes backwards while the stream plays (only
//   a seek moves it back). A seek takes effect for everything not yet handed to the device (at most one mixing period
//   plus the device buffer).
//   The position stops at the stream's length, except on a stream whose music's end is lost
//   (BASS_ChannelIsEndLost): that one plays on in silence past its length, its position counting
//   on as if the rest of the music played unheard. A seek goes no further than the length.
//
// Spectrum (BASS_ChannelGetData with an FFT size flag)
//   length = BASS_DATA_FFT256 + k (k = 0..6): a transform of 256 << k samples that fills
//   128 << k floats (bins 0 .. N/2 - 1, bin i centred on i * rate / N Hz, at the stream's own
//   rate: the same music gives the same bins on every device), optionally or'ed with
//   BASS_DATA_FLOAT (accepted; the data is always float) and BASS_DATA_FFT_REMOVE_DC.
//   - Input: the N samples starting at the stream's play position, channels averaged to mono;
//     samples past the end of the stream are silence.
//   - With BASS_DATA_FFT_REMOVE_DC the mean of those samples is subtracted first.
//   - Window: Hann, w[n] = 0.5 - 0.5 cos(2 pi n / N).
//   - Value of bin i: |X_i| * 4 / N, so that a full-scale sine centred on a bin reads 1.0 there
//     (the Hann window halves a sine's amplitude; the one-sided spectrum doubles it back).
//   - Always finite: silence gives zeros; clipped or out-of-range samples are clamped to [-1, 1].
//   Returns the number of bytes written (bins * 4), or (DWORD)-1 with an error code.

#include <stdint.h>

#ifdef _WIN32
#define BASSDEF_CALL __stdcall
#ifdef BASS_BUILDING_DLL
#define BASSDEF_API __declspec(dllexport)
#else
#define BASSDEF_API __declspec(dllimport)
#endif
#else
#define BASSDEF_CALL
#define BASSDEF_API
#endif

// DWORD is 32 bits either way; on Windows it is spelled as <windows.h> spells it, so both headers
// can be included together.
#ifdef _WIN32
typedef unsigned long DWORD;
#else
typedef uint32_t DWORD;
#endif
typedef uint64_t QWORD;
typedef int BOOL;
typedef DWORD HSTREAM;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// BASS_SetConfig options.
// How often, in milliseconds, the output thread mixes and refills the device (5..100).
#define BASS_CONFIG_UPDATE_PERIOD 1
// Where positions come from: BASS_POSITION_PLAYED (0, the only source offered) is the device's
// own clock, the sample being heard.
#define BASS_CONFIG_POSITION_SOURCE 30
#define BASS_POSITION_PLAYED 0

// BASS_Init.
#define BASS_DEVICE_DEFAULT (-1)
// Asks for positions with the output latency taken out; they always are, the flag is accepted.
#define BASS_DEVICE_PLAYED_POSITION 0x100

// BASS_ChannelGetLength / GetPosition / SetPosition modes.
#define BASS_POS_BYTE 0

// BASS_StreamCreateFile: the file name is a wide (UTF-16) string instead of one in the system's
// ANSI code page.
#define BASS_UNICODE 0x80000000u

// BASS_ChannelSetAttribute attributes.
#define BASS_ATTRIB_VOL 2  // linear gain, 0 (silent) .. 1 (as decoded); applied in the mix

// BASS_ChannelGetData flags (see "Spectrum" above).
#define BASS_DATA_FFT256 0x80000000u
#define BASS_DATA_FFT512 0x80000001u
#define BASS_DATA_FFT1024 0x80000002u
#define BASS_DATA_FFT2048 0x80000003u
#define BASS_DATA_FFT4096 0x80000004u
#define BASS_DATA_FFT8192 0x80000005u
#define BASS_DATA_FFT16384 0x80000006u
#define BASS_DATA_FLOAT 0x40000000u
#define BASS_DATA_FFT_REMOVE_DC 0x40u

// BASS_ErrorGetCode: the error of the calling thread's last call (BASS_OK after a success).
enum bass_error_t {
    BASS_OK = 0,
    BASS_ERROR_NOT_INIT = 1,     // BASS_Init has not been called (or BASS_Free since)
    BASS_ERROR_ALREADY = 2,      // BASS_Init while initialised
    BASS_ERROR_HANDLE = 3,       // not a stream handle of ours
    BASS_ERROR_ARGUMENT = 4,     // an option, mode, attribute, flag or value we do not take
    BASS_ERROR_DEVICE = 5,       // a device number other than BASS_DEVICE_DEFAULT
    BASS_ERROR_FILE_OPEN = 6,    // the file cannot be opened or read
    BASS_ERROR_FILE_FORMAT = 7,  // not audio we decode: unknown content, an empty file
    BASS_ERROR_CORRUPT = 8,      // a header that lies, a file so damaged that nothing of it decodes
    BASS_ERROR_UNSUPPORTED = 9,  // a WAV encoding or channel layout we do not decode
    BASS_ERROR_TOO_LARGE = 10,   // more audio than the library holds (see the reader's caps)
    BASS_ERROR_MEMORY = 11,      // out of memory
    BASS_ERROR_POSITION = 12,    // a position past the stream's end
    BASS_ERROR_UNKNOWN = 13,
};

#ifdef __cplusplus
extern "C" {
#endif

BASSDEF_API BOOL BASSDEF_CALL BASS_SetConfig(DWORD option, DWORD value);
BASSDEF_API BOOL BASSDEF_CALL BASS_Init(int device, DWORD freq, DWORD flags, void* window, const void* clsid);
BASSDEF_API BOOL BASSDEF_CALL BASS_Free(void);
BASSDEF_API int BASSDEF_CALL BASS_ErrorGetCode(void);
BASSDEF_API BOOL BASSDEF_CALL BASS_Start(void);
BASSDEF_API BOOL BASSDEF_CALL BASS_Pause(void);
BASSDEF_API BOOL BASSDEF_CALL BASS_Stop(void);
// 1 while the output runs, 0 when paused, stopped or not initialised.
BASSDEF_API DWORD BASSDEF_CALL BASS_IsStarted(void);

// mem = FALSE: file is a char* path in the system's code page, or a wchar_t* path with
// BASS_UNICODE; offset and length select a part of the file (length 0: to its end). mem = TRUE:
// file points to length bytes, offset ignored; they are decoded at once and not kept. flags must
// be 0 or BASS_UNICODE. Returns 0 on failure.
// A damaged music file plays what decodes, as other players do: an Ogg Vorbis file up to a damaged
// or missing page and on from the next whole one (the lost stretch silent, so that what follows
// keeps its time), a WAV file whose data is cut short as far as it goes. The call then succeeds
// and writes one warning line to the debugger output naming the file and where it is damaged; when
// the music's end is lost the line says that the show keeps its own length, silent after the
// music (the player's sound system, this library's caller, does so). A file of which nothing
// decodes is refused.
BASSDEF_API HSTREAM BASSDEF_CALL BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                                       DWORD flags);
BASSDEF_API BOOL BASSDEF_CALL BASS_StreamFree(HSTREAM handle);
// Starts or resumes the stream; restart = TRUE plays it from the beginning.
BASSDEF_API BOOL BASSDEF_CALL BASS_ChannelPlay(DWORD handle, BOOL restart);
// (QWORD)-1 on failure.
BASSDEF_API QWORD BASSDEF_CALL BASS_ChannelGetLength(DWORD handle, DWORD mode);
// 1 when the music's end is not in the file: it was cut short, or its damage runs to its end, so
// the stream holds less than the music and its length says nothing of the music's (it plays on in
// silence past it, see "Positions and lengths"); 0 when the stream ends where its music ends.
// (DWORD)-1 on failure.
BASSDEF_API DWORD BASSDEF_CALL BASS_ChannelIsEndLost(DWORD handle);
BASSDEF_API QWORD BASSDEF_CALL BASS_ChannelGetPosition(DWORD handle, DWORD mode);
// pos is rounded down to a whole sample frame; pos = length is allowed (the end).
BASSDEF_API BOOL BASSDEF_CALL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
// A negative value on failure.
BASSDEF_API double BASSDEF_CALL BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
// Negative seconds give 0; (QWORD)-1 on failure.
BASSDEF_API QWORD BASSDEF_CALL BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
// value is clamped to the attribute's range.
BASSDEF_API BOOL BASSDEF_CALL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
BASSDEF_API DWORD BASSDEF_CALL BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);

#ifdef __cplusplus
}
#endif
