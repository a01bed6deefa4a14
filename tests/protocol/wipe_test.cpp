// Key material does not outlive a command in the heap. This program
// replaces operator new and delete: while a check is armed, every block
// freed is searched for the key bytes, whoever frees it. Afterwards the
// per-thread buffer pool is searched too, since its buffers are kept rather
// than freed. The device is a transport of static functions that keeps
// nothing on the heap, so every hit is the library's.
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/key/SKFAPI_SKFKey.h"
#include "COSAPI/protocol/CmdSet.h"
#include "COSAPI/protocol/HIDKey.h"
#include "COSAPI/protocol/SecureBytes.h"
#include "COSAPI/protocol/WBFKey.h"

namespace {

// Random-looking, so that it turns up nowhere by chance.
constexpr uint8_t kKey[16] = {0x9C, 0x3E, 0x71, 0x05, 0xD2, 0x8B, 0x46, 0xF0,
                              0x1A, 0x67, 0xBD, 0x24, 0xE9, 0x53, 0x0F, 0xA8};

std::atomic<bool> gArmed{false};
std::atomic<int> gFreedWithKey{0};

bool HoldsKey(const void* p, size_t n) { return memmem(p, n, kKey, sizeof kKey) != nullptr; }

void* HookedAllocate(size_t n) { return std::malloc(n == 0 ? 1 : n); }

void HookedRelease(void* p) noexcept {
  if (p != nullptr && gArmed.load(std::memory_order_relaxed) && HoldsKey(p, malloc_usable_size(p))) {
    gFreedWithKey.fetch_add(1, std::memory_order_relaxed);
  }
  std::free(p);
}

}  // namespace

// The hooks above become the program's operator new and delete.
#include "support/ReplacedNew.h"  // NOLINT(build/include_order)

namespace {

// Counts the freed blocks that held the key while `body` runs.
int FreedWithKey(const std::function<void()>& body) {
  gFreedWithKey = 0;
  gArmed = true;
  body();
  gArmed = false;
  return gFreedWithKey.load();
}

// Pooled buffers holding the key: every buffer the pool keeps for this
// thread is taken (with a few fresh ones beyond them), searched and given
// back.
int PooledWithKey() {
  std::vector<uint8_t*> taken;
  for (int i = 0; i < 8; ++i) taken.push_back(CmdSet_TakeBuffer());
  int found = 0;
  for (uint8_t* p : taken) {
    if (p != nullptr && HoldsKey(p, CMDSET_BUFFER_LEN)) ++found;
  }
  for (uint8_t* p : taken) CmdSet_GiveBuffer(p);
  return found;
}

// ---- a device that answers every command with one canned reply ----

struct Device {
  bool hid = true;                 // HID reports, else WBF packets
  uint8_t answer[64] = {};         // the reply message (data and status word)
  size_t answerLen = 0;
  bool sawKey = false;             // the key went out in some write
};
Device gDevice;

// The message in the family's envelope: HID "KDRB" D0 <len:2> zero-filled
// to a 64-byte report; WBF "KDRB" C0 <len:2>.
uint64_t Envelope(uint8_t* in, uint64_t capacity) {
  const uint8_t head[] = {'K', 'D', 'R', 'B', static_cast<uint8_t>(gDevice.hid ? 0xD0 : 0xC0),
                          static_cast<uint8_t>(gDevice.answerLen >> 8), static_cast<uint8_t>(gDevice.answerLen)};
  const uint64_t n = gDevice.hid ? 64 : sizeof head + gDevice.answerLen;
  if (capacity < n) return 0;
  std::memset(in, 0, n);
  std::memcpy(in, head, sizeof head);
  std::memcpy(in + sizeof head, gDevice.answer, gDevice.answerLen);
  return n;
}

DevRet Send(void*, _deviceContext*, const uint8_t* out, uint64_t outLen, uint8_t* in, uint64_t* inLen) {
  if (out != nullptr && outLen != 0 && HoldsKey(out, outLen)) gDevice.sawKey = true;
  if (in == nullptr || inLen == nullptr) return DEV_RET_OK;  // a written report
  *inLen = Envelope(in, *inLen);
  return *inLen != 0 ? DEV_RET_OK : DEV_RET_BUFFER_TOO_SMALL;
}

const DevFuncList kFuncs = {nullptr, nullptr, nullptr, Send, nullptr};

void Answer(std::initializer_list<uint8_t> head, bool withKey, std::initializer_list<uint8_t> tail) {
  size_t n = 0;
  for (uint8_t b : head) gDevice.answer[n++] = b;
  if (withKey) {
    std::memcpy(gDevice.answer + n, kKey, sizeof kKey);
    n += sizeof kKey;
  }
  for (uint8_t b : tail) gDevice.answer[n++] = b;
  gDevice.answerLen = n;
}

// ---- the checker itself ----

TEST(KeyInFreedMemory, CheckerSeesAPlainVectorAndTheWipingVectorLeavesNothing) {
  // A plain vector is freed as it was: the checker must see it.
  EXPECT_EQ(FreedWithKey([] { std::vector<uint8_t> plain(kKey, kKey + sizeof kKey); }), 1);

  // Growth moves the bytes to a new block and frees the old one: wiped.
  EXPECT_EQ(FreedWithKey([] {
              SecureBytes b(kKey, kKey + sizeof kKey);
              for (int i = 0; i < 5000; ++i) b.push_back(static_cast<uint8_t>(i));
              b.insert(b.begin(), kKey, kKey + sizeof kKey);
              b.shrink_to_fit();
              SecureBytes moved = std::move(b);
              SecureBytes copy = moved;
            }),
            0);
}

TEST(KeyInFreedMemory, PooledBuffersComeBackWiped) {
  // A long reply holding the key, then a shorter one over it: the buffer
  // goes back wiped as far as the longest reached.
  EXPECT_EQ(FreedWithKey([] {
              CmdSet reply("reply");
              ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
              uint8_t longer[300] = {};
              std::memcpy(longer + 200, kKey, sizeof kKey);
              ASSERT_EQ(reply.placeReply(longer, sizeof longer), VESK_RET_OK);
              OPENSSL_cleanse(longer, sizeof longer);
              ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
              ASSERT_EQ(reply.placeReply(kKey, 4), VESK_RET_OK);
            }),
            0);
  EXPECT_EQ(PooledWithKey(), 0);

  {
    CmdSet_Buffer b(CmdSet_TakeBuffer());
    ASSERT_TRUE(b);
    std::memcpy(b.get() + 1000, kKey, sizeof kKey);
    b.heldUpTo(1000 + sizeof kKey);
  }
  EXPECT_EQ(PooledWithKey(), 0);
  {
    CmdSet_Buffer b(CmdSet_TakeBuffer());  // no extent given: all of it goes wiped
    ASSERT_TRUE(b);
    std::memcpy(b.get() + CMDSET_BUFFER_LEN - sizeof kKey, kKey, sizeof kKey);
  }
  EXPECT_EQ(PooledWithKey(), 0);
}

// ---- key material through the SKF keys' channels ----

struct Case {
  const char* name;
  std::function<void()> answer;
  std::function<VeskRet(SKFAPI&, DeviceIo_Handle*, uint8_t*)> call;
  bool keyGoesOut;  // else it comes back in the reply
};

const Case kCases[] = {
    {"changeDevAuthKey_Plain", [] { Answer({}, false, {0x90, 0x00}); },
     [](SKFAPI& skf, DeviceIo_Handle* dev, uint8_t*) { return skf.changeDevAuthKey_Plain(dev, nullptr, kKey, sizeof kKey); },
     true},
    {"importSymmKey", [] { Answer({0x00, 0x07}, false, {0x90, 0x00}); },
     [](SKFAPI& skf, DeviceIo_Handle* dev, uint8_t*) {
       uint16_t handle = 0;
       return skf.importSymmKey(dev, nullptr, 1, 2, 0x401, kKey, sizeof kKey, &handle);
     },
     true},
    {"genRandom read back", [] { Answer({}, true, {0x90, 0x00}); },
     [](SKFAPI& skf, DeviceIo_Handle* dev, uint8_t* out) { return skf.genRandom(dev, nullptr, out, sizeof kKey); }, false},
};

enum class Wire { Hid, Wbf };

class KeyThroughChannel : public ::testing::TestWithParam<Wire> {};

TEST_P(KeyThroughChannel, NoFreedBlockNorPooledBufferHoldsTheKey) {
  const bool hid = GetParam() == Wire::Hid;
  DeviceIo_Handle dev{0, nullptr, &kFuncs};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    gDevice = Device{};
    gDevice.hid = hid;
    c.answer();
    uint8_t out[sizeof kKey] = {};
    VeskRet ret = VESK_RET_OK;
    const int freed = FreedWithKey([&] {
      if (hid) {
        BaseAPIEx_HIDKey channel;
        SKFAPI_SKFKey skf(&channel);
        ret = c.call(skf, &dev, out);
      } else {
        BaseAPIEx_WBFKey channel;
        SKFAPI_SKFUKey skf(&channel);
        ret = c.call(skf, &dev, out);
      }
    });
    ASSERT_EQ(ret, VESK_RET_OK);
    // The key did travel, so there was something to leave behind.
    if (c.keyGoesOut) {
      EXPECT_TRUE(gDevice.sawKey);
    } else {
      EXPECT_EQ(0, std::memcmp(out, kKey, sizeof kKey));
    }
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(PooledWithKey(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(HidAndWbf, KeyThroughChannel, ::testing::Values(Wire::Hid, Wire::Wbf),
                         [](const ::testing::TestParamInfo<Wire>& i) {
                           return std::string(i.param == Wire::Hid ? "Hid" : "Wbf");
                         });

}  // namespace
