// The four entry points of the ASM. The UAF client sends each ASM request
// as one asmInit / asmProcess / asmUninit sequence; no device connection and
// no command processor outlives one request.
#pragma once

#include <string>

// 0 when the device is open and a command processor installed; 1 when the
// device cannot be opened (then neither asmProcess nor asmUninit follows).
int asmInit();

// Runs one JSON ASM request and replaces `answer` with the JSON answer;
// a request that cannot be read leaves `answer` untouched. Always 0.
int asmProcess(const std::string &request, std::string &answer);

// Closes the device and releases the command processor. Always 0.
int asmUninit();

// Releases the command processor without closing the device.
void asmRelease();
