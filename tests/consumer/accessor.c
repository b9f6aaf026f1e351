/* An accessor of our own, built only against the installed kit: the master starts it under the
   name Veltrisk; it keeps a live parameter, answers every command and exits on StopChannel. */
#include <stdio.h>
#include <string.h>

#include <corvane/Accessor.h>
#ifdef _WIN32
#include <windows.h>
#endif

/* The master gives the channel's text as the whole command line. */
static const char* commandText(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    return GetCommandLineA();
#else
    return argc >= 1 ? argv[0] : "";
#endif
}

static void report(CorvaneAccessor* acc, int32_t maxConnNum) {
    char text[64];
    const int length = snprintf(text, sizeof text, "outside accessor, maxConnNum %d", maxConnNum);
    CorvaneAcc_sendStatus(acc, 0, text, (uint32_t)length);
}

int main(int argc, char** argv) {
    CorvaneAccessor* acc = NULL;
    if (CorvaneAcc_open(commandText(argc, argv), &acc) != ERR_OK) {
        return 2;
    }
    /* Condition first: if another accessor serves the channel, leave everything to it. */
    if (CorvaneAcc_createCondition(acc) != ERR_OK ||
        CorvaneAcc_createObjects(acc, CORVANE_ACC_ALL_OBJECTS) != ERR_OK) {
        CorvaneAcc_close(acc);
        return 4;
    }
    CorvaneAccBlock block;
    int startError = CorvaneAcc_readBlock(acc, &block);
    int32_t maxConnNum = startError == ERR_OK ? block.maxConnNum : 0;
    const int bound = CorvaneAcc_bind(acc);
    if (startError == ERR_OK) {
        startError = bound;
    }
    CorvaneAcc_publish(acc, startError);
    report(acc, maxConnNum);

    int stop = 0;
    while (!stop) {
        CorvaneAccCommand cmd;
        const int got = CorvaneAcc_receive(acc, 1000, &cmd);
        if (got == ERR_TIMEOUT) {
            report(acc, maxConnNum);
            continue;
        }
        if (got == ERR_ALREADY_DONE) { /* a re-send: the same answer, not done twice */
            CorvaneAcc_acknowledge(acc, &cmd, cmd.previousResult, 0);
            continue;
        }
        if (got == ERR_ACC_UDP_DISPATCH || got == ERR_NOT_STARTED) {
            break;
        }
        if (got != ERR_OK) { /* foreign or malformed: dropped unanswered */
            continue;
        }
        int32_t result = ERR_OK;
        switch (cmd.cmdID) {
            case CORVANE_ACC_SET_CHANNEL_LIVE_PARAM:
                if (cmd.forThisChannel) {
                    maxConnNum = cmd.maxConnNum;
                }
                break;
            case CORVANE_ACC_SYNC_CHANNEL_PARAM:
                result = CorvaneAcc_readBlock(acc, &block);
                if (result == ERR_OK) {
                    maxConnNum = block.maxConnNum;
                }
                break;
            case CORVANE_ACC_STOP_CHANNEL:
                stop = cmd.forThisChannel;
                break;
            default:
                break;
        }
        if (!cmd.forThisChannel) {
            result = ERR_NO_CHANNEL;
        }
        CorvaneAcc_acknowledge(acc, &cmd, result, 0);
    }
    CorvaneAcc_close(acc);
    return 0;
}
