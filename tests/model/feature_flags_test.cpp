// Module feature flags: decoding by firmware line, version and customer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>

#include "COSAPI/fpmodule/COSFeature_FPModule.h"

namespace {

// Checks how setFeatures turns a version word, one character of an info block and a COS type into
// feature flags and a customer code. Version and Info build the raw input, a Case row holds it
// with the expected outcome, and one parameterized body decodes it and compares. FlagsOf folds the
// separate members into a bit set, so a row can state its expectation in one word. The plain tests
// at the end cover defaults, short input, decoding twice into one object and the serial COS types.
// The value here stands for no customer derived.
constexpr uint32_t kNone = 0xFFFF;

// Which flags are set, in the order of the record.
enum FlagSet : unsigned {
  // The groups are separate bits, so a row can join them with OR; kAll comes to 15.
  kNoFlags = 0,
  kBase = 1,      // comm key, verify list, check valid
  kExt1 = 2,
  kQuery = 4,     // customer query
  kLate = 8,      // ext features 2 to 6
};
constexpr unsigned kBaseExt1 = kBase | kExt1;
constexpr unsigned kBaseExt1Query = kBase | kExt1 | kQuery;
constexpr unsigned kAll = kBase | kExt1 | kQuery | kLate;

// Reads the record back into a FlagSet; a partly set group is reported as
// an impossible value so that the comparison fails.
unsigned FlagsOf(const COSFeature_FPModule& f) {
  unsigned out = 0;
  // The members count as 0 or 1, so a sum of 3 means the whole base group and a sum of 5 the whole
  // late group. The values returned for a partial group, 0x100 and 0x200, lie above kAll and can
  // match no expected set.
  const unsigned base = f.m_supportCommKey + f.m_supportVerifyList + f.m_supportCheckValid;
  const unsigned late =
      f.m_extFeature2 + f.m_extFeature3 + f.m_extFeature4 + f.m_extFeature5 + f.m_extFeature6;
  if (base == 3) out |= kBase; else if (base != 0) return 0x100;
  if (late == 5) out |= kLate; else if (late != 0) return 0x200;
  if (f.m_extFeature1) out |= kExt1;
  if (f.m_supportCustomerQuery) out |= kQuery;
  return out;
}

// The number is stored high byte first: v 0x0100 becomes 01 00 and counts as 256, well above the
// threshold of 14. Read the other way round it would be 1 and turn nothing on.
std::array<uint8_t, 4> Version(uint8_t byte0, uint8_t byte1, uint16_t v) {
  return {byte0, byte1, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The decoder's character sits at byte 6 of a 16-byte block; the other bytes stay zero.
std::array<uint8_t, 16> Info(uint8_t k) {
  std::array<uint8_t, 16> info{};
  info[6] = k;
  return info;
}

struct Case {
  // For example, 0x15 decodes just like 0x05.
  uint8_t byte0;  // version byte 0 (its low nibble is the line)
  uint8_t byte1;
  uint16_t v;
  uint8_t k;
  int cosType;
  unsigned flags;
  uint32_t customer;
};

// Lets a failing case print its inputs in place of raw bytes; the expected values already appear
// in the failed comparison.
std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << "byte0=" << int(c.byte0) << " byte1=" << int(c.byte1) << " v=" << c.v
            << " k=" << int(c.k) << " cos=" << c.cosType;
}

class FeatureDecoding : public ::testing::TestWithParam<Case> {};

TEST_P(FeatureDecoding, FlagsAndCustomer) {
  const Case& c = GetParam();
  // A new object for each row, because flags from an earlier decoding would remain set.
  COSFeature_FPModule f;
  const auto version = Version(c.byte0, c.byte1, c.v);
  const auto info = Info(c.k);
  ASSERT_EQ(f.setFeatures(c.cosType, version.data(), version.size(), info.data(), info.size()),
            VESK_RET_OK);
  EXPECT_EQ(FlagsOf(f), c.flags);
  EXPECT_EQ(f.m_customer, c.customer);
  EXPECT_EQ(f.m_pushState, 0) << "no decoding sets it";
}

// Every firmware line once with everything on (v 14), once where the
// customer is derived (v 6, serial COS 20, variant 3).
INSTANTIATE_TEST_SUITE_P(
    EachLine, FeatureDecoding,
    ::testing::Values(
        Case{0x00, 0, 14, '0', 132, kNoFlags, kNone}, Case{0x01, 0, 14, '0', 132, kAll, kNone},
        Case{0x02, 0, 14, '0', 132, kBaseExt1Query, kNone},
        Case{0x03, 0, 14, '0', 132, kBaseExt1Query, kNone},
        Case{0x04, 0, 14, '0', 132, kBaseExt1Query, kNone},
        Case{0x05, 0, 14, '0', 132, kBaseExt1Query, kNone},
        Case{0x06, 0, 14, '0', 132, kNoFlags, kNone}, Case{0x0F, 0, 14, '0', 132, kNoFlags, kNone},
        Case{0x15, 0, 14, '0', 132, kBaseExt1Query, kNone},  // high nibble ignored
        Case{0x00, 3, 6, '0', 20, kNoFlags, kNone}, Case{0x01, 3, 6, '0', 20, kBase, 0},
        Case{0x02, 3, 6, '0', 20, kBase, 4}, Case{0x03, 3, 6, '0', 20, kBase, 5},
        Case{0x04, 3, 6, '0', 20, kBase, 6}, Case{0x05, 3, 6, '0', 20, kBaseExt1Query, kNone},
        Case{0x0A, 3, 6, '0', 20, kNoFlags, kNone}));

// Tovik: the version thresholds per customer character.
INSTANTIATE_TEST_SUITE_P(
    TovikVersions, FeatureDecoding,
    ::testing::Values(
        Case{1, 0, 0, '2', 132, kNoFlags, 3}, Case{1, 0, 1, '2', 132, kNoFlags, 3},
        Case{1, 0, 2, '2', 132, kBase, 3}, Case{1, 0, 7, '2', 132, kBase, 3},
        Case{1, 0, 8, '2', 132, kBaseExt1, 3}, Case{1, 0, 11, '2', 132, kBaseExt1, 3},
        Case{1, 0, 12, '0', 132, kBaseExt1Query, kNone},  // derivation skipped
        Case{1, 0, 13, '3', 132, kBaseExt1Query, kNone}, Case{1, 0, 14, '1', 132, kAll, kNone},
        Case{1, 0, 0x0100, '0', 132, kAll, kNone},  // big-endian version number
        Case{1, 0, 1, '4', 132, kNoFlags, 4}, Case{1, 0, 2, '4', 132, kBase, 4},
        Case{1, 0, 9, '4', 132, kBaseExt1, 4}, Case{1, 0, 10, '4', 132, kBaseExt1Query, kNone},
        Case{1, 0, 13, '4', 132, kBaseExt1Query, kNone}, Case{1, 0, 14, '4', 132, kAll, kNone},
        Case{1, 0, 0, 'A', 132, kBaseExt1, kNone}, Case{1, 0, 11, 'A', 132, kBaseExt1, kNone},
        Case{1, 0, 12, 'A', 132, kBaseExt1Query, kNone}, Case{1, 0, 14, 0x00, 132, kAll, kNone},
        Case{1, 0, 0, 0x35, 132, kBaseExt1, kNone}));  // '5' is no customer digit

// Tovik: the customer code per character and COS type.
INSTANTIATE_TEST_SUITE_P(
    TovikCustomers, FeatureDecoding,
    ::testing::Values(Case{1, 0, 2, '0', 132, kBase, 0}, Case{1, 0, 2, '1', 132, kBase, kNone},
                      Case{1, 0, 2, '1', 51, kBase, 14}, Case{1, 0, 2, '1', 52, kBase, 1},
                      Case{1, 0, 2, '1', 18, kBase, 1}, Case{1, 0, 2, '1', 20, kBase, 1},
                      Case{1, 0, 2, '1', 32, kBase, 1}, Case{1, 0, 2, '1', 34, kBase, 1},
                      Case{1, 0, 2, '1', 19, kBase, kNone}, Case{1, 0, 2, '2', 132, kBase, 3},
                      Case{1, 0, 2, '3', 132, kBase, 2}, Case{1, 0, 2, '4', 132, kBase, 4},
                      Case{1, 0, 2, 'Z', 132, kBaseExt1, kNone}));

// Orlen: version thresholds, then customers by COS type and by line.
INSTANTIATE_TEST_SUITE_P(
    Orlen, FeatureDecoding,
    ::testing::Values(
        Case{2, 0, 1, 0, 132, kNoFlags, kNone}, Case{2, 0, 2, 0, 132, kBase, kNone},
        Case{2, 0, 6, 0, 132, kBase, kNone}, Case{2, 0, 7, 0, 132, kBaseExt1, kNone},
        Case{2, 0, 10, 0, 132, kBaseExt1, kNone}, Case{2, 0, 11, 0, 33, kBaseExt1Query, kNone},
        Case{2, 0, 2, 0, 33, kBase, 12}, Case{2, 0, 2, 0, 24, kBase, 5},
        Case{3, 0, 2, 0, 53, kBase, 4}, Case{3, 0, 2, 0, 61, kBase, 4},
        Case{4, 0, 2, 0, 63, kBase, 4}, Case{2, 0, 2, 0, 66, kBase, 16},
        Case{2, 0, 2, 0, 150, kBase, 16}, Case{2, 0, 2, 0, 151, kBase, 16},
        Case{2, 0, 2, 0, 75, kBase, 32}, Case{2, 0, 2, 0, 136, kBase, kNone},
        Case{2, 0, 2, 0, 20, kBase, 13}, Case{2, 2, 2, 0, 20, kBase, 13},
        Case{2, 3, 2, 0, 52, kBase, 4}, Case{2, 1, 2, 0, 20, kBase, kNone},
        Case{3, 9, 2, 0, 18, kBase, 5}, Case{4, 9, 2, 0, 32, kBase, 6}));

// A fresh object has to read as having no features and no customer, since a failed setFeatures
// leaves these values in place.
TEST(FeatureFlags, Defaults) {
  COSFeature_FPModule f;
  EXPECT_EQ(FlagsOf(f), kNoFlags);
  EXPECT_EQ(f.m_pushState, 0);
  EXPECT_EQ(f.m_customer, kNone);
}

TEST(FeatureFlags, ShortOrMissingInputs) {
  const auto info = Info('0');
  const auto tovik = Version(1, 0, 14);
  struct Bad {
    const uint8_t* version;
    size_t versionLen;
    const uint8_t* info;
    size_t infoLen;
  } bad[] = {
      {nullptr, 4, info.data(), 16},
      {tovik.data(), 0, info.data(), 16},
      {tovik.data(), 3, info.data(), 16},  // Tovik needs the whole word
      {tovik.data(), 4, nullptr, 16},
      {tovik.data(), 4, info.data(), 15},
  };
  for (const Bad& b : bad) {
    COSFeature_FPModule f;
    EXPECT_EQ(f.setFeatures(132, b.version, b.versionLen, b.info, b.infoLen),
              VESK_RET_ARGUMENTBAD);
    // A refused call must not leave some of the flags set.
    EXPECT_EQ(FlagsOf(f), kNoFlags);
  }

  COSFeature_FPModule f;
  const auto znq = Version(5, 0, 0);
  EXPECT_EQ(f.setFeatures(132, znq.data(), 3, nullptr, 0), VESK_RET_ARGUMENTBAD);
  const auto orlen = Version(2, 0, 7);
  EXPECT_EQ(f.setFeatures(132, orlen.data(), 4, nullptr, 0), VESK_RET_OK)
      << "the Orlen line reads no info block";
  EXPECT_EQ(FlagsOf(f), kBaseExt1);
  const auto other = Version(9, 0, 0);
  EXPECT_EQ(f.setFeatures(132, other.data(), 1, nullptr, 0), VESK_RET_OK);

  // The Tovik customer step on its own needs the info block.
  EXPECT_EQ(f.setTovikCustomers(20, tovik.data(), 4, info.data(), 15), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(f.setOrlenCustomers(20, orlen.data(), 3, nullptr, 0), VESK_RET_ARGUMENTBAD);
}

// On a fresh object, v 2 with '0' gives kBase and customer 0. After v 14 has set everything, the
// same call changes nothing, so decoding for another module needs a new object.
TEST(FeatureFlags, FlagsOnlyAccumulate) {
  COSFeature_FPModule f;
  const auto info = Info('0');
  const auto high = Version(1, 0, 14);
  const auto low = Version(1, 0, 2);
  ASSERT_EQ(f.setFeatures(132, high.data(), 4, info.data(), 16), VESK_RET_OK);
  ASSERT_EQ(f.setFeatures(132, low.data(), 4, info.data(), 16), VESK_RET_OK);
  EXPECT_EQ(FlagsOf(f), kAll);
  EXPECT_EQ(f.m_customer, kNone) << "customer query stays set, so no derivation";
}

// The answer is a return code, with VESK_RET_OK meaning yes, so callers have to compare it and not
// use it as a truth value. The sweep shows that these five types are the whole set from -3 to 180;
// negative values are refused as well.
TEST(FeatureFlags, SerialCOSTypes) {
  for (int cos = -3; cos <= 180; ++cos) {
    const bool serial = cos == 18 || cos == 20 || cos == 32 || cos == 34 || cos == 52;
    EXPECT_EQ(COSFeature_FPModule::isSerialCOSType(cos),
              serial ? VESK_RET_OK : VESK_RET_IN_DATA_INVALID)
        << cos;
  }
}

}  // namespace
