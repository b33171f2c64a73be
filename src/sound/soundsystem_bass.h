/*
 * Table of audio library entry points, each member defaulting to the library function of the same
 * role. A default-built table calls the library directly, and a test can build one and swap single
 * members while the rest still reach the library.
 */
#pragma once

// The audio library's functions as the sound system calls them. The player uses the library's
// own; tests hand in stand-ins that record the calls.

#include "audio/bass.h"
#include "sound/soundsystem.h"

// Each member has the exact pointer type of its library function, so a replacement must keep that
// signature and calling convention.
struct bass_api_t {
    decltype(&BASS_SetConfig) set_config = BASS_SetConfig;
    decltype(&BASS_Init) init = BASS_Init;
    decltype(&BASS_Free) free = BASS_Free;
    decltype(&BASS_ErrorGetCode) error_get_code = BASS_ErrorGetCode;
    decltype(&BASS_Start) start = BASS_Start;
    decltype(&BASS_Pause) pause = BASS_Pause;
    decltype(&BASS_Stop) stop = BASS_Stop;
    decltype(&BASS_IsStarted) is_started = BASS_IsStarted;
    decltype(&BASS_StreamCreateFile) stream_create_file = BASS_StreamCreateFile;
    decltype(&BASS_StreamFree) stream_free = BASS_StreamFree;
    decltype(&BASS_ChannelPlay) channel_play = BASS_ChannelPlay;
    decltype(&BASS_ChannelGetLength) channel_get_length = BASS_ChannelGetLength;
    decltype(&BASS_ChannelIsEndLost) channel_is_end_lost = BASS_ChannelIsEndLost;
    decltype(&BASS_ChannelGetPosition) channel_get_position = BASS_ChannelGetPosition;
    decltype(&BASS_ChannelSetPosition) channel_set_position = BASS_ChannelSetPosition;
    decltype(&BASS_ChannelBytes2Seconds) channel_bytes2seconds = BASS_ChannelBytes2Seconds;
    decltype(&BASS_ChannelSeconds2Bytes) channel_seconds2bytes = BASS_ChannelSeconds2Bytes;
    decltype(&BASS_ChannelSetAttribute) channel_set_attribute = BASS_ChannelSetAttribute;
    decltype(&BASS_ChannelGetData) channel_get_data = BASS_ChannelGetData;
};

// create_soundsystem over the given functions.
std::expected<soundsystem_t*, std::string> create_soundsystem(const bass_api_t& bass);
