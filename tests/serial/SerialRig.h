// A serial line for the tests: the scripted user-row transport on the
// serial port's device type, the serial module peer on it, and a
// connection through the internal device API.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSInstance.h"
#include "serialpeer/SerialPeer.h"
#include "support/FakeTransport.h"

namespace serialtest {

using serialpeer::Bytes;

constexpr int32_t kSerialPortDevType = 20;
constexpr const char* kLineName = "ttyS-fake-0";

// COS types of the serial families.
constexpr int kCosMOC = 20;
constexpr int kCosPure = 47;
constexpr int kCosMOH = 52;
constexpr int kCosMOH80 = 144;
constexpr int kCosMOS = 91;
constexpr int kCosBIOS = 102;
constexpr int kCosLock = 159;
constexpr int kCosSimple = 142;
constexpr int kCosFPLoader = 32;
constexpr int kCosK815 = 34;

struct Line {
  explicit Line(serialpeer::Wire wire) : fake(kSerialPortDevType, {kLineName}), peer(fake, wire) {
    DeviceIo_DevRecord rec = {};
    rec.devType = kSerialPortDevType;
    std::snprintf(rec.name, sizeof rec.name, "%s", kLineName);
    EXPECT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &handle), DEV_RET_OK);
  }
  ~Line() {
    if (handle != nullptr) DeviceIo_DisConnect_Ex(handle, nullptr);
  }
  vesktest::FakeTransport fake;
  serialpeer::SerialPeer peer;
  DeviceIo_Handle* handle = nullptr;
};

// A connection of `cosType` opened through COSAPI_Connect (initdevice
// included).
struct Connection {
  Connection(serialpeer::Wire wire, int cosType) : fake(kSerialPortDevType, {kLineName}), peer(fake, wire) {
    cos = cosType;
  }
  VeskRet Open() {
    _COSAPI_DevRecord rec = {};
    rec.cosType = cos;
    std::snprintf(rec.name, sizeof rec.name, "%s", kLineName);
    return COSAPI_Connect(&rec, nullptr, &ctx);
  }
  ~Connection() {
    if (ctx != nullptr) COSAPI_DisConnect(ctx, nullptr);
  }
  DevAPI* dev() const { return ctx->holder->devAPI(); }
  FPAPI* fp() const { return ctx->holder->fpAPI(); }
  DeviceIo_Handle* handle() const { return ctx->device; }

  int cos;
  vesktest::FakeTransport fake;
  serialpeer::SerialPeer peer;
  _COSAPIContext* ctx = nullptr;
};

// A 38-byte 0xA1 answer: version bytes (byte 0 as the module sends it),
// capacity, module information and a 32-byte identification block whose
// byte 22 is the customer character.
inline Bytes DeviceInfoAnswer(Bytes version = {0x00, 0x01, 0x00, 0x05}, uint8_t capacity = 50,
                              uint8_t moduleInfo = 0x21, uint8_t customer = '0') {
  Bytes a = version;
  a.push_back(capacity);
  a.push_back(moduleInfo);
  for (int i = 0; i < 32; ++i) a.push_back(static_cast<uint8_t>(0x40 + i));
  a[6 + 22] = customer;
  return a;
}

}  // namespace serialtest
