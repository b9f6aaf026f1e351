// Dravenor: our sample recording module, the library Corvane loads for recording services.
//
// Every entry point is cdecl with an undecorated name. The module keeps one flag, "started".
//   Start()  -> 0, or DRAVENOR_ALREADY_STARTED.      Stop() -> 0, or DRAVENOR_NOT_STARTED.
//   AddChannel, RemoveChannel, GetChannelStatus (channelId, number) and SetTSRECParam,
//   SetProgram, WritePPMFrame, SetParameter (channelId, number, data, length): 0 while started
//   (GetChannelStatus: 1, "recording possible"), DRAVENOR_NOT_STARTED before Start, and
//   DRAVENOR_BAD_PARAM for a null channel or a null data block with a positive length.
//   getErrorCodeExplain(code, buffer, length): the ASCII text of one of the codes below (or
//   "Dravenor: unknown error"), cut to length - 1 bytes and always NUL-terminated; nothing is
//   written to a null buffer or a length below 1. Result 0, or DRAVENOR_BAD_PARAM.
//   DelEmptyFile(storagePath, channelId, number): see below; works started or not.
//
// The channel's files are the regular files directly inside storagePath whose names begin with
// the channel's text ("%.4s%d": the code's first four bytes up to a NUL, then `number`) and go
// on with anything but a digit, so "abcd1" never claims "abcd12_0001.ts". DelEmptyFile deletes
// those of them that are empty and nothing else: never a folder, never through a symbolic link,
// never a file with content. It refuses a null or empty path or channel (DRAVENOR_BAD_PARAM), a
// path with a ".." component or whose folder is itself a symbolic link or junction
// (DRAVENOR_PATH_REFUSED), and a folder it cannot read (DRAVENOR_STORAGE_UNREADABLE). Otherwise
// it returns how many files it deleted. On Windows a file that is still open for writing stays,
// empty or not.
#pragma once

#if defined(_WIN32)
#define DRAVENOR_CALL __cdecl
#else
#define DRAVENOR_CALL
#endif

enum {
    DRAVENOR_FAILED = -1000,
    DRAVENOR_ALREADY_STARTED = -1001,
    DRAVENOR_NOT_STARTED = -1002,
    DRAVENOR_BAD_PARAM = -1003,
    DRAVENOR_PATH_REFUSED = -1004,
    DRAVENOR_STORAGE_UNREADABLE = -1005,
};

extern "C" {
int DRAVENOR_CALL Start();
int DRAVENOR_CALL Stop();
int DRAVENOR_CALL AddChannel(const void* channelId, int number);
int DRAVENOR_CALL RemoveChannel(const void* channelId, int number);
int DRAVENOR_CALL SetTSRECParam(const void* channelId, int number, const void* data, int length);
int DRAVENOR_CALL GetChannelStatus(const void* channelId, int number);
int DRAVENOR_CALL SetProgram(const void* channelId, int number, const void* data, int length);
int DRAVENOR_CALL WritePPMFrame(const void* channelId, int number, const void* data, int length);
int DRAVENOR_CALL SetParameter(const void* channelId, int number, const void* data, int length);
int DRAVENOR_CALL getErrorCodeExplain(int errorCode, char* buffer, int bufferLen);
int DRAVENOR_CALL DelEmptyFile(const char* storagePath, const void* channelId, int number);
}
