// A TF card connection as the factory builds it, over the card peer.
#pragma once

#include <gtest/gtest.h>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/cores/ZAvozCores.h"
#include "ZAvozVectors.h"
#include "support/tfpeer/TfCardPeer.h"

namespace zavoztest {

using prototest::Bytes;
using prototest::H;

// Builds a card connection through the factory for one test and releases it afterwards. The
// constructor ties a peer to the fake device and fetches the holder, the accessors hand out its
// API objects, and a test drives these and then compares the commands the peer recorded.
constexpr int32_t kTfDevType = 234;
constexpr int kTfCOSType = 39;

class TfCard : public ::testing::Test {
 protected:
  TfCard() : dev(kTfDevType), peer(dev.fake()) {
    EXPECT_EQ(COSFactory::getCOSInstance(nullptr, kTfCOSType, &holder), VESK_RET_OK);
  }
  ~TfCard() override { COSFactory::releaseCOSInstance(holder); }

  DeviceIo_Handle* handle() { return static_cast<DeviceIo_Handle*>(dev.handle()); }
  AuthAPI* auth() { return holder->authAPI(); }
  DevAPI* device() { return holder->devAPI(); }
  HalbroAPI* bank() { return holder->halbroAPI(); }
  const std::vector<Bytes>& sent() { return peer.commands(); }

  // The card with a PIN set and verified.
  void Unlock() {
    peer.setPin(zavozvec::kPin6);
    ASSERT_EQ(auth()->verifyPIN(handle(), nullptr, 0, zavozvec::kPin6.data(), zavozvec::kPin6.size()), VESK_RET_OK);
    // Drops the verify command, so a test that unlocks first finds its own first command at
    // sent()[0].
    peer.clearCommands();
  }

  // Must stay declared before peer, whose constructor takes dev.fake(): members are built in
  // declaration order.
  prototest::FakeDevice dev;
  tfpeer::TfCardPeer peer;
  COSInstance* holder = nullptr;
};

}  // namespace zavoztest
