// A Kestrin peer behind a user row of the device I/O registry, connected.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/protocol/KestrinModule.h"
#include "kestrinpeer/KestrinPeer.h"
#include "support/FakeTransport.h"

namespace kestrintest {

using Bytes = std::vector<uint8_t>;

// A device type no built-in transport serves.
constexpr int32_t kKestrinDevType = 233;

class KestrinTest : public ::testing::Test {
 protected:
  KestrinTest() : fake_(kKestrinDevType, {"kestrin-0"}), peer_(fake_) {
    DeviceIo_DevRecord rec{};
    rec.devType = kKestrinDevType;
    std::snprintf(rec.name, sizeof rec.name, "%s", "kestrin-0");
    EXPECT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &handle_), DEV_RET_OK);
    ctx_.timeoutFlag = 1;
    ctx_.timeoutMs = 2000;
  }
  ~KestrinTest() override {
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
  }

  // Commands the peer ran, in order.
  std::vector<int> Commands() const {
    std::vector<int> out;
    for (const kestrinpeer::LogEntry& e : peer_.Log()) out.push_back(e.command);
    return out;
  }
  kestrinpeer::LogEntry Last() const {
    const auto log = peer_.Log();
    return log.empty() ? kestrinpeer::LogEntry{} : log.back();
  }

  vesktest::FakeTransport fake_;
  kestrinpeer::Peer peer_;
  DeviceIo_Handle* handle_ = nullptr;
  _cosDeviceContext ctx_{};
  BaseAPIEx_KestrinModule channel_;
};

}  // namespace kestrintest
