/* A small C host linked against Corvane: registers a channel, runs its accessor and stops. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <corvane/Corvane.h>

static int failures = 0;

static void expect(const char* what, long got, long want) {
    printf("%-44s %ld%s\n", what, got, got == want ? "" : " (unexpected)");
    if (got != want) {
        ++failures;
    }
}

static int channelStatus(const ApiChannelId* id) {
    static ChannelStatusInfo info;
    memset(&info, 0, sizeof info);
    GetChannelStatus(id, &info);
    return info.status;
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
    /* Answered by the accessor itself. */
    expect("SetChannelLiveParam", SetChannelLiveParam(&id, 100), ERR_OK);
    expect("StopChannel", StopChannel(&id), ERR_OK);
    expect("RemoveChannel", RemoveChannel(&id), ERR_OK);
    expect("RemoveChannel again", RemoveChannel(&id), ERR_NO_CHANNEL);
    expect("StopCorvane", StopCorvane(), ERR_OK);

    printf("%s\n", failures == 0 ? "consumer: all as expected" : "consumer: FAILED");
    return failures == 0 ? 0 : 1;
}
