// The result-code texts and their copy into a caller's buffer.
#include "core/ResultCodes.h"

#include <cstring>

#include "corvane/Corvane.h"

namespace corvane {

namespace {

// Given to every code outside ERR_FAILED..ERR_OK, and to any code in that range that kCodeTexts
// does not list.
constexpr const char kUnknownText[] = "Master未知错误";

struct CodeText {
    int code;
    const char* text;
};

// Every code here must lie between ERR_FAILED and ERR_OK. TextTable indexes by code - ERR_FAILED,
// and an index outside its array stops the constant evaluation at compile time.
constexpr CodeText kCodeTexts[] = {
    {ERR_OK, "操作成功"},
    {ERR_RECORDER_NOT_READY, "录制模块接口调用没准备好"},
    {ERR_RECORDER_LOAD, "加载录制模块失败"},
    {ERR_NOT_RECORDING, "该频道未设置录制"},
    {ERR_BAD_PARAM, "接口传入的参数不正确"},
    {ERR_NO_PROCESS, "频道对应进程不存在"},
    {ERR_EVENT, "命名event创建或打开失败"},
    {ERR_MAPPING, "内存映射创建或打开失败"},
    {ERR_TIMEOUT, "操作超时"},
    {ERR_NOT_STARTED, "模块尚未启动"},
    {ERR_UDP_SEND, "UDP发送失败"},
    {ERR_DESERIALIZE, "反序列化失败"},
    {ERR_SERIALIZE, "序列化失败"},
    {ERR_NO_CHANNEL, "找不到该频道"},
    {ERR_NO_MEMORY, "分配内存失败"},
    {ERR_SHM_READ, "共享内存读取失败"},
    {ERR_PROCESS_CREATE, "进程创建失败"},
    {ERR_STATUS_THREAD, "汇报频道状态线程启动失败"},
    {ERR_ACC_RECORD_THREAD, "Accessor回调录制数据线程启动失败"},
    {ERR_ACC_CMD_THREAD, "Accessor接收master命令线程启动失败"},
    {ERR_ACC_UDP_DISPATCH, "AccessorUdp分发模块启动失败"},
    {ERR_ACC_PIPE_THREAD, "Accessor管道监听线程启动失败"},
    {ERR_UDP_THREAD, "MasterUdp通信线程启动失败"},
    {ERR_MONITOR_THREAD, "Master监视线程启动失败"},
    {ERR_ALREADY_DONE, "相同操作已经执行过"},
    {ERR_FAILED, "操作失败，其他错误"},
};

// Indexed by code - ERR_FAILED, so 0 to 100; codes without a text of their own get the default.
struct TextTable {
    const char* texts[ERR_OK - ERR_FAILED + 1]{};

    // Filled at compile time. The default goes into each slot first, then each listed text
    // overwrites its own slot, so a code listed twice keeps its later text.
    constexpr TextTable() {
        for (const char*& text : texts) {
            text = kUnknownText;
        }
        for (const CodeText& entry : kCodeTexts) {
            texts[entry.code - ERR_FAILED] = entry.text;
        }
    }
};

constexpr TextTable kTextTable;

}  // namespace

// The range check keeps the index within 0..100: ERR_FAILED maps to slot 0 and ERR_OK to slot 100.
const char* resultCodeText(int code) {
    if (code < ERR_FAILED || code > ERR_OK) {
        return kUnknownText;
    }
    return kTextTable.texts[code - ERR_FAILED];
}

void copyResultCodeText(int code, char* buffer, int bufferLen) {
    if (buffer == nullptr || bufferLen < 1) {
        return;
    }
    // bufferLen is at least 1 here, so the count is never negative. With bufferLen 1 nothing is
    // copied and the next line leaves an empty string.
    std::strncpy(buffer, resultCodeText(code), static_cast<size_t>(bufferLen) - 1);
    buffer[bufferLen - 1] = '\0';
}

}  // namespace corvane
