/*
 * Pins the numbers that callers of the client see. One test walks a table of ASM statuses through
 * getResultErr, where unlisted and negative values fall back to 5001; the other fixes the named
 * constants.
 */
#include "uafcore/client/ResultCode.h"

#include <gtest/gtest.h>

namespace {

// The mapping cannot be inverted: statuses 7 and 19 both give 5008, and 1 shares 5001 with the
// fallback, so a result does not identify its status.
struct Mapping {
    int asmStatus;
    int result;
};

// Every ASM status the translation knows, and values past its table.
constexpr Mapping kMappings[] = {
    {0, 0},     {1, 5001},  {2, 5005},  {3, 5002},  {4, 5004},  {5, 5012},  {6, 5013},
    {7, 5008},  {8, 5011},  {9, 5014},  {10, 5001}, {11, 5001}, {12, 5001}, {13, 5001},
    {14, 5001}, {15, 5001}, {16, 5001}, {17, 5006}, {18, 5007}, {19, 5008}, {20, 5010},
    {21, 5017}, {22, 5019}, {23, 5001}, {255, 5001}, {65535, 5001}, {-1, 5001},
    {-22, 5001}, {INT32_MIN, 5001}, {INT32_MAX, 5001},
};

TEST(ResultCode, EveryAsmStatusTranslates)
{
    for (const Mapping &m : kMappings)
        EXPECT_EQ(getResultErr(m.asmStatus), m.result) << "ASM status " << m.asmStatus;
}

TEST(ResultCode, NamedCodesKeepTheirNumbers)
{
    EXPECT_EQ(ResultErrCode::kProtocolError, 5009);
    EXPECT_EQ(ResultErrCode::kNoDevice, 5011);
    EXPECT_EQ(ResultErrCode::kPolicyRejected, 5003);
    EXPECT_EQ(ResultErrCode::kNoRegisteredKey, 5018);
    EXPECT_EQ(ResultErrCode::kAnonymousAuth, 5034);
    EXPECT_EQ(getResultErr(ASMStatusCode::kNoEnrolledFinger), ResultErrCode::kNoFingerEnrolled);
}

}  // namespace
