/* Corvane: public interface of the live-streaming master module, for C and C++ hosts. */
#ifndef CORVANE_CORVANE_H
#define CORVANE_CORVANE_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#define CORVANE_CALL __cdecl
#ifdef CORVANE_BUILDING
#define CORVANE_API __declspec(dllexport)
#else
#define CORVANE_API __declspec(dllimport)
#endif
#else
#define CORVANE_CALL
#define CORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* The caller's channel identifier: code at byte 0 (not NUL-terminated), number at byte 8. */
typedef struct ApiChannelId {
    char code[4];
    int32_t reserved; /* never read */
    int32_t number;
} ApiChannelId;

/* Filled by GetChannelStatus. statusText is GBK and is not NUL-terminated by the library. */
typedef struct ChannelStatusInfo {
    int32_t status;
    char statusText[4096];
    uint8_t bRecord;
} ChannelStatusInfo;
#pragma pack(pop)

#ifdef __cplusplus
#define CORVANE_STATIC_ASSERT static_assert
#else
#define CORVANE_STATIC_ASSERT _Static_assert
#endif
CORVANE_STATIC_ASSERT(sizeof(ApiChannelId) == 12, "ApiChannelId is 12 bytes");
CORVANE_STATIC_ASSERT(offsetof(ApiChannelId, number) == 8, "number at offset 8");
CORVANE_STATIC_ASSERT(sizeof(ChannelStatusInfo) == 4101, "ChannelStatusInfo is 4101 bytes");
CORVANE_STATIC_ASSERT(offsetof(ChannelStatusInfo, statusText) == 4, "statusText at offset 4");
CORVANE_STATIC_ASSERT(offsetof(ChannelStatusInfo, bRecord) == 4100, "bRecord at offset 4100");

/* Result codes. 0 is success, -76..-100 the master's and its accessors' failures,
   -1000 and below the recording module's. */
enum {
    ERR_OK = 0,
    ERR_RECORDER_NOT_READY = -76,
    ERR_RECORDER_LOAD = -77,
    ERR_NOT_RECORDING = -78,
    ERR_BAD_PARAM = -79,
    ERR_NO_PROCESS = -80,
    ERR_EVENT = -81,
    ERR_MAPPING = -82,
    ERR_TIMEOUT = -83,
    ERR_NOT_STARTED = -84,
    ERR_UDP_SEND = -85,
    ERR_DESERIALIZE = -86,
    ERR_SERIALIZE = -87,
    ERR_NO_CHANNEL = -88,
    ERR_NO_MEMORY = -89,
    ERR_SHM_READ = -90,
    ERR_PROCESS_CREATE = -91,
    ERR_STATUS_THREAD = -92,
    ERR_ACC_RECORD_THREAD = -93,
    ERR_ACC_CMD_THREAD = -94,
    ERR_ACC_UDP_DISPATCH = -95,
    ERR_ACC_PIPE_THREAD = -96,
    ERR_UDP_THREAD = -97,
    ERR_MONITOR_THREAD = -98,
    ERR_ALREADY_DONE = -99,
    ERR_FAILED = -100
};

/* Every export but getErrorCodeExplain is served one at a time: each waits while another one, or
   a relaunch by the module's monitor, is talking to an accessor (a few seconds at most, see
   below). All may be called from any thread. None throws: one that runs out of memory returns
   ERR_NO_MEMORY (a void one returns) and changes nothing.
   A channel's accessor gets its settings in a work parameter block of 204800 bytes: the URLs of
   SetCorvaneParam, the address of SetTSRECParam and the channel's recording settings. A setter
   whose value would make some registered channel's block (or the block of a channel added later)
   larger than that refuses it with ERR_BAD_PARAM and stores nothing, so settings that were
   accepted never keep a channel from starting. */

/* Records the address text (at most 15 characters) and UDP port the module is to listen on;
   they take effect at the next StartCorvane. Required before the first StartCorvane: without it
   the accessors are told no master address, and every command to them fails ERR_UDP_SEND. A
   later StartCorvane without a new call keeps the address and listens on a port the system
   chooses. ERR_BAD_PARAM for a null or longer text or port 0. Waits for a StopCorvane under
   way. */
CORVANE_API int CORVANE_CALL InitCorvane(const char* pIpAddress, unsigned short port);
/* Settings for every channel. Stored at once (the scalars replace; each URL not stored yet is
   appended to those of earlier calls, in order of first appearance, so a URL is stored once) and
   handed to every accessor launched later; while the module is started also sent (this call's
   URLs) to every running accessor, waiting up to about 3 s for all to acknowledge (ERR_TIMEOUT
   otherwise; the settings stay stored). IRSurls: IRSurlCount slots of 1024 bytes, each a
   NUL-terminated URL of at most 1023 characters; a negative count means no URL.
   ERR_BAD_PARAM for a null IRSurls, a count of 0 or one above 51189 (more slots than a block
   could list: none is read), and, with nothing stored, for URLs that would no longer fit a work
   parameter block (see above). */
CORVANE_API int CORVANE_CALL SetCorvaneParam(int regionalID, bool isParseKeyFrame,
                                             const char* IRSurls, int IRSurlCount, int maxBandPower,
                                             int waitTimeForDisorder);
/* Starts the module: UDP socket and receive thread, monitor thread, recording module, agent
   record. Call InitCorvane before the first start. ERR_OK also when already started; ERR_UDP_THREAD, ERR_MONITOR_THREAD, ERR_NO_MEMORY
   leave it stopped. A start arriving during a StopCorvane waits for it and starts afresh. */
CORVANE_API int CORVANE_CALL StartCorvane(void);
/* Asks every running accessor to exit (up to 5 s), ends the rest by force, stops the threads and
   the recording module. Channels stay registered but must be started again; the port is reset
   to 0, the address text kept. Always ERR_OK. */
CORVANE_API int CORVANE_CALL StopCorvane(void);
/* Registers a channel (its work parameter block is made); allowed whether or not the module is
   started. ERR_ALREADY_DONE for a channel already added, ERR_BAD_PARAM for a null identifier. */
CORVANE_API int CORVANE_CALL AddChannel(const ApiChannelId* pChannelId, int streamType);
/* Stops the channel's accessor as StopChannel does (up to about 3 s; nothing is sent while the
   module is stopped), deletes the channel's empty recording files through the recording module
   when it records, and forgets the channel. ERR_NO_CHANNEL for an unknown one. */
CORVANE_API int CORVANE_CALL RemoveChannel(const ApiChannelId* pChannelId);
/* Writes the channel's work parameters and launches its accessor (Veltrisk, from the host's
   current directory), waiting up to 3 s for its ports; an accessor already running for the
   channel is told to re-read its parameters instead (up to about 3.3 s more) and its result is
   returned. From then on the module relaunches the accessor whenever it ends. ERR_NOT_STARTED,
   ERR_NO_CHANNEL, ERR_ALREADY_DONE, ERR_PROCESS_CREATE, ERR_NO_MEMORY, ERR_TIMEOUT, ERR_MAPPING or
   the accessor's own code. */
CORVANE_API int CORVANE_CALL StartChannel(const ApiChannelId* pChannelId);
/* Asks the channel's accessor to exit and ends it by force after 3 s; no relaunch afterwards.
   ERR_OK also for a channel never started; ERR_NOT_STARTED, ERR_NO_CHANNEL. */
CORVANE_API int CORVANE_CALL StopChannel(const ApiChannelId* pChannelId);
/* Recording of one channel. While its accessor runs the settings are sent to it (up to about 3 s
   per command, the accessor's result returned); on a channel whose accessor does not run they
   are only stored and reach the accessor at its next launch. Set: ERR_ALREADY_DONE when already
   recording; cancel: ERR_ALREADY_DONE when not recording. SetRecordParameter needs a running
   accessor (ERR_NO_PROCESS). All need a started module (ERR_NOT_STARTED); null pointers give
   ERR_BAD_PARAM, and so do a path and block that would not fit the channel's work parameter
   block (see above) or together exceed 204740 bytes, a path and block that exceed 10212 bytes
   while the accessor runs (one command carries them) and a SetRecordParameter block above 10228
   bytes: every length is checked before the caller's bytes are read, and nothing is stored or
   sent then. */
CORVANE_API int CORVANE_CALL SetChannelRecord(const ApiChannelId* pChannelId, int NasID,
                                              const char* pStoragePath, const char* pParam,
                                              unsigned long dwParamLength);
CORVANE_API int CORVANE_CALL CancelChannelRecord(const ApiChannelId* pChannelId);
/* The recording server address, stored and, while started, broadcast like SetCorvaneParam.
   ERR_BAD_PARAM for a null address, for one above 204740 characters (not read further), and,
   with nothing stored, for one that would not fit the work parameter block of a recording
   channel (see above). */
CORVANE_API int CORVANE_CALL SetTSRECParam(const char* pTRPAddr);
CORVANE_API int CORVANE_CALL SetRecordParameter(const ApiChannelId* pChannelId, const char* pPara,
                                                unsigned long dwParaLength);
/* The channel's maximum number of connections: stored for the next launch, or sent to the running
   accessor (up to about 3 s) and stored when it accepts. Needs a started module. */
CORVANE_API int CORVANE_CALL SetChannelLiveParam(const ApiChannelId* pChannelId, int maxConnNum);
/* Tells every running accessor that the network topology changed (up to about 3 s); logged only
   while the module is stopped. */
CORVANE_API void CORVANE_CALL NotifyUpdataTopology(void);
/* Fills status and, where the table says so, bRecord; writes only the bytes of the text it
   places, without a terminating zero (pass a zero-filled record). -1: not added; 1: not
   running and not started; -2: started but its accessor is not running; 11/12: an accessor runs
   that the host did not start (module stopped/started); otherwise the accessor's last reported
   code and text (reports are taken only from this host's addresses). Allowed whether or not
   the module is started; never blocks on accessors. */
CORVANE_API void CORVANE_CALL GetChannelStatus(const ApiChannelId* pChannelId,
                                               ChannelStatusInfo* pStatus);
/* The GBK text of a result code, cut to bufferLen - 1 bytes and terminated; codes of -1000 and
   below are explained by the recording module while it is loaded. Takes no lock. */
CORVANE_API void CORVANE_CALL getErrorCodeExplain(int ErrorCode, char* pBuffer, int bufferLen);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_CORVANE_H */
