// Byte-stream transfers of the serial channels: one write, or one read of
// at most a given count, through the registered serial transport.
//
// A read whose context sets no time-out gets SERIALLINE_DEFAULT_WAIT_MS,
// so that a silent line ends in a time-out instead of a hang; a read that
// reports more bytes than were asked for is refused, and one that reports
// none is a time-out.
#pragma once

#include <cstdint>

#include "COSAPI/protocol/CmdProtocal.h"
#include "COSAPI/protocol/CmdSet.h"

constexpr uint64_t SERIALLINE_DEFAULT_WAIT_MS = 10000;

VeskRet SerialLine_Write(void* dev, const _cosDeviceContext* ctx, const uint8_t* bytes, uint64_t len);
// Wraps `cmd` with the channel's codec and writes the frame in one write.
VeskRet SerialLine_WriteCommand(CmdProtocal* codec, void* dev, const _cosDeviceContext* ctx,
                                const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd);
// Reads up to `want` bytes into `buf`; `*got` is what arrived (1..want).
VeskRet SerialLine_Read(void* dev, const _cosDeviceContext* ctx, uint8_t* buf, uint64_t want, uint64_t* got);
// The 5 ms pause that frames a module exchange.
void SerialLine_Pause();
