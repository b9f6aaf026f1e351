/* A small C host linked against Corvane: registers a channel, runs its accessor, sends it every
   kind of command, shows its status report and stops. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <corvane/Corvane.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

static int failures = 0;

static void expect(const char* what, long got, long want) {
    printf("%-44s %ld%s\n", what, got, got == want ? "" : " (unexpected)");
    if (got != want) {
        ++failures;
    }
}

static ChannelStatusInfo info;

static int channelStatus(const ApiChannelId* id) {
    memset(&info, 0, sizeof info);
    GetChannelStatus(id, &info);
    return info.status;
}

static void pause100ms(void) {
#ifdef _WIN32
    Sleep(100);
#else
    const struct timespec pause = {0, 100000000L};
    nanosleep(&pause, NULL);
#endif
}

/* The host learns of a report only by asking: up to 15 s for one that holds `piece`. */
static int reportHolding(const ApiChannelId* id, const char* piece) {
    for (int i = 0; i < 150; ++i) {
        channelStatus(id);
        if (strstr(info.statusText, piece) != NULL) {
            return 1;
        }
        pause100ms();
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2 || atoi(argv[1]) <= 0 || atoi(argv[1]) > 65535) {
        fprintf(stderr, "usage: %s <udp port>\n", argv[0]);
        return 2;
    }
    const unsigned short port = (unsigned short)atoi(argv[1]);
    ApiChannelId id;
    memset(&id, 0, sizeof id);
    memcpy(id.code, "CNSM", 4);
    id.number = port;

    /* "找不到该频道" in GBK, the library's text for ERR_NO_CHANNEL. */
    static const char kNoChannelText[] = "\xd5\xd2\xb2\xbb\xb5\xbd\xb8\xc3\xc6\xb5\xb5\xc0";
    char text[64];
    getErrorCodeExplain(ERR_NO_CHANNEL, text, (int)sizeof text);
    expect("getErrorCodeExplain(ERR_NO_CHANNEL) matches", strcmp(text, kNoChannelText), 0);

    expect("InitCorvane with a 16-character address", InitCorvane("255.255.255.2550", port),
           ERR_BAD_PARAM);
    expect("InitCorvane", InitCorvane("127.0.0.1", port), ERR_OK);
    expect("status of an unknown channel", channelStatus(&id), -1);
    expect("AddChannel", AddChannel(&id, 1), ERR_OK);
    expect("AddChannel again", AddChannel(&id, 1), ERR_ALREADY_DONE);
    expect("status before any start", channelStatus(&id), 1);
    expect("StartChannel before StartCorvane", StartChannel(&id), ERR_NOT_STARTED);
    expect("StartCorvane", StartCorvane(), ERR_OK);

    /* The accessor is launched from the current directory. */
    const int started = StartChannel(&id);
    expect("StartChannel", started, ERR_OK);
    const int running = channelStatus(&id);
    printf("%-44s %d\n", "status of the running channel", running);
    if (started == ERR_OK && (running == -1 || running == 1 || running == -2)) {
        ++failures;
    }
    /* Every command the host can send to a channel it started (110 comes only to an accessor
       that a StartChannel finds running already), each answered by the accessor itself. */
    static char urls[1024] = "rtsp://consumer/1";
    expect("SetCorvaneParam (107)", SetCorvaneParam(3, true, urls, 1, 10, 20), ERR_OK);
    expect("SetTSRECParam (105)", SetTSRECParam("10.0.0.9:554"), ERR_OK);
    expect("SetChannelRecord (105, 103)", SetChannelRecord(&id, 4, "rec", "blk", 3), ERR_OK);
    expect("SetRecordParameter (106)", SetRecordParameter(&id, "p", 1), ERR_OK);
    expect("CancelChannelRecord (104)", CancelChannelRecord(&id), ERR_OK);
    NotifyUpdataTopology(); /* 109: void */
    expect("SetChannelLiveParam (108)", SetChannelLiveParam(&id, 100), ERR_OK);
    const int reported = reportHolding(&id, "100");
    /* The accessor's own text, GBK as it came. */
    printf("%-44s %s\n", "status text", info.statusText);
    expect("a status report with the new maxConnNum", reported, 1);
    expect("StopChannel", StopChannel(&id), ERR_OK);
    expect("RemoveChannel", RemoveChannel(&id), ERR_OK);
    expect("RemoveChannel again", RemoveChannel(&id), ERR_NO_CHANNEL);
    expect("StopCorvane", StopCorvane(), ERR_OK);

    printf("%s\n", failures == 0 ? "consumer: all as expected" : "consumer: FAILED");
    return failures == 0 ? 0 : 1;
}
