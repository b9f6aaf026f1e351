/* Corvane's accessor kit: the objects, records and datagrams an accessor exchanges with the
   master (docs/protocol.md), for accessors written in C or C++ (Accessor.hpp adds a C++ class and
   a run loop over these calls). One handle serves one channel; use it from one thread, except
   CorvaneAcc_sendStatus, which any thread may call while the handle is open. Every call returns
   a result code of Corvane.h and never throws; the buffers are allocated when the handle is
   opened, and a decoded text that cannot be held gives ERR_NO_MEMORY. */
#ifndef CORVANE_ACCESSOR_H
#define CORVANE_ACCESSOR_H

#include <stddef.h>
#include <stdint.h>

#include "Corvane.h"

#if defined(_WIN32)
#ifdef CORVANE_ACCESSOR_BUILDING
#define CORVANE_ACC_API __declspec(dllexport)
#else
#define CORVANE_ACC_API __declspec(dllimport)
#endif
#else
#define CORVANE_ACC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The longest command datagram the master sends, and the longest status text it keeps. */
#define CORVANE_ACC_DATAGRAM_MAX 10240
#define CORVANE_ACC_STATUS_TEXT_MAX 4096

/* The commands the master sends to an accessor (CorvaneAccCommand.cmdID). */
typedef enum CorvaneAccCommandId {
    CORVANE_ACC_SET_CHANNEL_RECORD = 103,
    CORVANE_ACC_CANCEL_CHANNEL_RECORD = 104,
    CORVANE_ACC_SET_TSREC_PARAM = 105,
    CORVANE_ACC_SET_RECORD_PARAMETER = 106,
    CORVANE_ACC_SET_CORVANE_PARAM = 107,
    CORVANE_ACC_SET_CHANNEL_LIVE_PARAM = 108,
    CORVANE_ACC_NOTIFY_TOPOLOGY = 109,
    CORVANE_ACC_SYNC_CHANNEL_PARAM = 110,
    CORVANE_ACC_STOP_CHANNEL = 111
} CorvaneAccCommandId;

typedef struct CorvaneAccessor CorvaneAccessor;

/* Bytes that live in the handle (or the caller's buffer): not zero-terminated. */
typedef struct CorvaneAccText {
    const char* data;
    uint32_t length;
} CorvaneAccText;

/* The work parameter block, read. Texts stay valid until the next parse or read of a block. */
typedef struct CorvaneAccBlock {
    char masterIP[17]; /* zero-terminated */
    uint16_t masterPort;
    int32_t regionalID;
    int32_t maxBandPower;
    uint8_t isParseKeyFrame; /* 1 or 0 */
    int32_t waitTimeForDisorder;
    uint32_t urlCount; /* CorvaneAcc_blockUrl */
    int32_t maxConnNum;
    int32_t streamType;
    uint8_t record; /* 1: the four fields below hold the recording section */
    CorvaneAccText TRPAddr;
    int32_t NasID;
    CorvaneAccText storagePath;
    CorvaneAccText recordBlock;
} CorvaneAccBlock;

/* Why CorvaneAcc_receive dropped a datagram. */
typedef enum CorvaneAccDrop {
    CORVANE_ACC_KEPT = 0,
    CORVANE_ACC_DROP_FOREIGN = 1,  /* not from the master's port and address nor this host */
    CORVANE_ACC_DROP_BAD = 2,      /* empty, or longer than CORVANE_ACC_DATAGRAM_MAX */
    CORVANE_ACC_DROP_SHORT = 3,    /* shorter than the 8-byte header */
    CORVANE_ACC_DROP_UNKNOWN = 4,  /* not a command the master sends to accessors */
    CORVANE_ACC_DROP_MALFORMED = 5 /* too short for its layout, or a length past its end */
} CorvaneAccDrop;

/* One received command. `bytes` points into the handle until the next receive or decode. */
typedef struct CorvaneAccCommand {
    uint32_t cmdID; /* also for a dropped datagram: its first bytes, 0 when absent */
    uint32_t tick;
    const uint8_t* bytes;
    uint32_t length;
    char sourceIP[16];
    uint16_t sourcePort;
    CorvaneAccDrop drop;
    int32_t previousResult; /* a re-send: the result to give again */
    /* 103, 104, 108, 111: whether the channel is this accessor's (else answer ERR_NO_CHANNEL);
       1 for the commands that carry none. */
    int forThisChannel;
    uint8_t channel[8]; /* 103, 104, 108, 111: as sent */
    int32_t NasID;      /* 103 */
    int32_t maxConnNum; /* 108 */
    int32_t regionalID; /* 107, and the three fields below */
    uint8_t isParseKeyFrame;
    int32_t maxBandPower;
    int32_t waitTimeForDisorder;
    uint32_t urlCount;    /* 107: CorvaneAcc_commandUrl */
    CorvaneAccText text;  /* 103 storagePath, 105 TRPAddr */
    CorvaneAccText block; /* 103 recording block, 106 block */
} CorvaneAccCommand;

/* The objects CorvaneAcc_createObjects makes, any combination. */
#define CORVANE_ACC_RESULT_EVENT 1u
#define CORVANE_ACC_PORT_EVENT 2u
#define CORVANE_ACC_INFO_RECORD 4u
#define CORVANE_ACC_ALL_OBJECTS 7u

/* A handle for the channel of `commandText` (the whole command line the master gave). Creates
   no object yet. ERR_BAD_PARAM for an empty text or a null `out`; ERR_NO_MEMORY. */
CORVANE_ACC_API int CorvaneAcc_open(const char* commandText, CorvaneAccessor** out);
/* The same for the command line the master gave this process: GetCommandLineA() on Windows,
   argv[0] elsewhere (pass main's argc and argv); ERR_BAD_PARAM when it is empty. */
CORVANE_ACC_API int CorvaneAcc_openCommandLine(int argc, char** argv, CorvaneAccessor** out);
/* The command text the handle was opened with, zero-terminated; lives as long as the handle. */
CORVANE_ACC_API const char* CorvaneAcc_channelText(const CorvaneAccessor* acc);
/* Closes every object and socket of the handle; null is allowed. On Linux this also removes
   the objects' files at once, which an exit without it leaves to a later sweep. */
CORVANE_ACC_API void CorvaneAcc_close(CorvaneAccessor* acc);
/* A short word for the last failure ("missing", "open", "parse", "memory", "socket", the name
   of an object ...), "" when none. Lives as long as the handle. */
CORVANE_ACC_API const char* CorvaneAcc_lastFailure(const CorvaneAccessor* acc);

/* Creates Condition, which tells the master this accessor runs; hold the handle for life.
   ERR_ALREADY_DONE: it existed, another accessor serves the channel: exit without touching
   anything else. ERR_EVENT: it could not be made. */
CORVANE_ACC_API int CorvaneAcc_createCondition(CorvaneAccessor* acc);
/* Creates the objects in `which` (ERR_EVENT or ERR_MAPPING names the first that failed). The
   record stays mapped and is written through that view; on Linux a record another user shrinks
   after this call faults the next write, as an event file shrunk under its mapping does. */
CORVANE_ACC_API int CorvaneAcc_createObjects(CorvaneAccessor* acc, unsigned which);

/* Reads the channel's work parameter block: ERR_SHM_READ (missing or unreadable),
   ERR_DESERIALIZE, ERR_NO_MEMORY. On success the master's address and port are taken from it. */
CORVANE_ACC_API int CorvaneAcc_readBlock(CorvaneAccessor* acc, CorvaneAccBlock* out);
/* Parses block bytes the caller holds, every length checked; ERR_DESERIALIZE when they do not
   parse. Its texts are copied into the handle. Changes nothing else. */
CORVANE_ACC_API int CorvaneAcc_parseBlock(CorvaneAccessor* acc, const void* bytes, size_t length,
                                          CorvaneAccBlock* out);
/* URL `index` of the block parsed or read last; ERR_BAD_PARAM past the end. */
CORVANE_ACC_API int CorvaneAcc_blockUrl(const CorvaneAccessor* acc, uint32_t index,
                                        CorvaneAccText* out);

/* Binds the command (local) and remote ports on the block's master address (every address
   before a block was read, or for "127.0.0.1"). ERR_ACC_UDP_DISPATCH on failure. */
CORVANE_ACC_API int CorvaneAcc_bind(CorvaneAccessor* acc);
CORVANE_ACC_API int CorvaneAcc_ports(const CorvaneAccessor* acc, uint16_t* remotePort,
                                     uint16_t* localPort);
/* Publishes: the whole record (ports, or 0 with a non-zero startError), then the port event. */
CORVANE_ACC_API int CorvaneAcc_publish(CorvaneAccessor* acc, int32_t startError);

/* Waits up to `timeoutMs` (0xFFFFFFFF: for ever) for one datagram on the command port.
   ERR_OK: a new command from the master, well formed: execute it, then CorvaneAcc_acknowledge.
   ERR_ALREADY_DONE: a re-send of one answered already: acknowledge with previousResult, do not
   execute. ERR_BAD_PARAM (foreign) or ERR_DESERIALIZE: dropped, see `drop`; do not answer.
   ERR_TIMEOUT: nothing came. ERR_ACC_UDP_DISPATCH: the socket failed. ERR_NOT_STARTED: not bound.
   Datagrams on the remote port are read and let go on the way. */
CORVANE_ACC_API int CorvaneAcc_receive(CorvaneAccessor* acc, uint32_t timeoutMs,
                                       CorvaneAccCommand* out);
/* Decodes datagram bytes as a command from the master, without the source check or re-send
   memory (tests, fuzzing, a loop of one's own): ERR_OK, or ERR_DESERIALIZE with `drop`. */
CORVANE_ACC_API int CorvaneAcc_decodeCommand(CorvaneAccessor* acc, const void* bytes, size_t length,
                                             CorvaneAccCommand* out);
/* URL `index` of the 107 decoded last; ERR_BAD_PARAM past the end. */
CORVANE_ACC_API int CorvaneAcc_commandUrl(const CorvaneAccessor* acc, uint32_t index,
                                          CorvaneAccText* out);
/* Answers a command: remembers it (the last 16) for re-sends, writes cmdResult, then sets the
   result event. `cmd` may be a copy whose bytes the caller holds. Pass 0 as `flags`. */
CORVANE_ACC_API int CorvaneAcc_acknowledge(CorvaneAccessor* acc, const CorvaneAccCommand* cmd,
                                           int32_t result, unsigned flags);

/* Sends a status report (112) from the command port to the block's master address and port
   (an empty address or 0.0.0.0: 127.0.0.1). The text is GBK (CorvaneAcc_gbkFromUtf8 makes it
   from UTF-8); keep it to CORVANE_ACC_STATUS_TEXT_MAX bytes: the master drops a longer report.
   ERR_NOT_STARTED: not bound, or no block with a master port; ERR_UDP_SEND. Any thread may call
   it, also while another one waits in CorvaneAcc_receive. */
CORVANE_ACC_API int CorvaneAcc_sendStatus(CorvaneAccessor* acc, int32_t statusCode,
                                          const char* text, uint32_t length);

/* Converts `length` bytes of UTF-8 into GBK in `out`, without a terminating zero; `*written`
   gets the GBK length, which is never more than `length`.
   ERR_DESERIALIZE: not UTF-8, or a character GBK has no bytes for (nothing is replaced);
   ERR_SERIALIZE: `capacity` is too small (`*written` gets the length needed); ERR_BAD_PARAM. */
CORVANE_ACC_API int CorvaneAcc_gbkFromUtf8(const char* utf8, size_t length, char* out,
                                           size_t capacity, size_t* written);

#ifdef __cplusplus
}
#endif

#endif
