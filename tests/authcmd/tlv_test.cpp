// The TLV codec: building, searching and reading, and the bounds that keep
// every read inside the bytes given.
#include <gtest/gtest.h>

#include <vector>

#include "authcmd/AuthCmdVectors.h"
#include "uafcore/authenticator/TLV.h"
#include "uafcore/authenticator/TLVFlat.h"

using authcmd_vectors::Bytes;
using authcmd_vectors::Cat;
using authcmd_vectors::El;

namespace {

// An element is a 4-byte header, tag then value length, both little-endian, followed by its value.
// An outer element with no value therefore fits a 4-byte buffer exactly, and 3 bytes are refused
// at the start.
TEST(TlvBuild, EmptyOuterElementIsItsHeader) {
  uint8_t buf[4];
  tlv_context_t ctx{};
  ASSERT_EQ(TLV_Start(&ctx, 0x3401, buf, 4), TLV_OK);
  // The 99 makes sure that the 0 expected below was written by TLV_End and was not there before.
  uint32_t total = 0, value = 99;
  ASSERT_EQ(TLV_End(&ctx, &total, &value), TLV_OK);
  EXPECT_EQ(Bytes(buf, buf + 4), authcmd_vectors::kGetInfoCmd);
  EXPECT_EQ(total, 4u);
  EXPECT_EQ(value, 0u);
  // Closing the outermost element takes the level index from 0 to -1, which marks the context as
  // closed.
  EXPECT_EQ(ctx.current, -1);

  tlv_context_t small{};
  EXPECT_EQ(TLV_Start(&small, 0x3401, buf, 3), TLV_ERR_CAPACITY);
}

// Offset counts the value bytes a level holds so far. The child takes 4 header bytes plus a 2-byte
// word, so the parent's offset goes from 0 to 6 when the child ends, and the whole is 4 + 6 = 10
// bytes.
TEST(TlvBuild, ChildAddsItsTotalToTheParentOnlyWhenClosed) {
  Bytes buf(32);
  tlv_context_t ctx{};
  ASSERT_EQ(TLV_Start(&ctx, 0x3601, buf.data(), 32), TLV_OK);
  // A null buffer with size 0 opens a child in the buffer the context already has.
  ASSERT_EQ(TLV_Start(&ctx, 0x2808, nullptr, 0), TLV_OK);
  ASSERT_EQ(TLV_SetWord(&ctx, 0x1234), TLV_OK);
  EXPECT_EQ(ctx.level[0].offset, 0);
  ASSERT_EQ(TLV_End(&ctx, nullptr, nullptr), TLV_OK);
  EXPECT_EQ(ctx.level[0].offset, 6);
  // The buffer starts zeroed, so byte 2, the low byte of the parent's length, shows whether that
  // length has been written yet.
  EXPECT_EQ(buf[2], 0) << "the parent's length is written by its own end";
  uint32_t total = 0;
  ASSERT_EQ(TLV_End(&ctx, &total, nullptr), TLV_OK);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + total),
            (Bytes{0x01, 0x36, 0x06, 0x00, 0x08, 0x28, 0x02, 0x00, 0x34, 0x12}));
}

TEST(TlvBuild, SettersWriteLittleEndianAndRefuseWhatDoesNotFit) {
  // Twelve bytes are the header plus 8 value bytes, which the dword, the byte and the three-byte
  // array fill exactly (4 + 1 + 3).
  Bytes buf(12);
  tlv_context_t ctx{};
  ASSERT_EQ(TLV_Start(&ctx, 0x1111, buf.data(), 12), TLV_OK);
  EXPECT_EQ(TLV_SetDword(&ctx, 0x04030201), TLV_OK);
  EXPECT_EQ(TLV_SetByte(&ctx, 0x05), TLV_OK);
  const uint8_t three[3] = {6, 7, 8};
  EXPECT_EQ(TLV_SetByteArray(&ctx, 3, three), TLV_OK);
  EXPECT_EQ(TLV_SetByte(&ctx, 9), TLV_ERR_CAPACITY);
  // The buffer is already full here, so the argument error shows that a null source is reported
  // ahead of the missing room. With length 0 a null source is accepted, even in a full buffer.
  EXPECT_EQ(TLV_SetByteArray(&ctx, 1, nullptr), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_SetByteArray(&ctx, 0, nullptr), TLV_OK);
  uint32_t total = 0;
  ASSERT_EQ(TLV_End(&ctx, &total, nullptr), TLV_OK);
  // The length of 8 shows that the refused calls added nothing to the element.
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + total), (Bytes{0x11, 0x11, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// After the outermost end there is no open level, so building, reading and searching calls are
// refused alike until a buffer is given again.
TEST(TlvBuild, ClosedOrUnstartedContextIsRefused) {
  uint8_t buf[8];
  tlv_context_t ctx{};
  ASSERT_EQ(TLV_Start(&ctx, 0x3401, buf, 8), TLV_OK);
  ASSERT_EQ(TLV_End(&ctx, nullptr, nullptr), TLV_OK);
  uint8_t b = 0;
  uint16_t w = 0;
  uint32_t d = 0;
  EXPECT_EQ(TLV_Start(&ctx, 0x2808, nullptr, 0), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_End(&ctx, nullptr, nullptr), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_SetByte(&ctx, 1), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_SetWord(&ctx, 1), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_SetDword(&ctx, 1), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_GetByte(&ctx, &b), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_GetWord(&ctx, &w), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_GetDword(&ctx, &d), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_Skip(&ctx, 1), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_GetCurrentOffset(&ctx, &d), TLV_ERR_ARGUMENT);
  // Null data asks to continue an earlier search, which a closed context cannot do.
  EXPECT_EQ(TLV_FindTag(&ctx, 0x2808, nullptr, nullptr, nullptr), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_Start(nullptr, 1, buf, 8), TLV_ERR_ARGUMENT);

  // A zeroed context has no buffer to continue in.
  tlv_context_t zeroed{};
  // Zeroing sets the level index to 0, which looks like an open outer level, so the index alone
  // cannot tell that the context was never started.
  EXPECT_EQ(TLV_FindTag(&zeroed, 0x2808, nullptr, nullptr, nullptr), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_Start(&zeroed, 0x2808, nullptr, 0), TLV_ERR_ARGUMENT);
  EXPECT_EQ(TLV_GetByte(&zeroed, &b), TLV_ERR_ARGUMENT);
}

// Levels count from 0, so one outer start and four children reach level 4. Their five headers take
// 20 of the 64 bytes, which leaves depth, not room, as the reason for the refusals.
TEST(TlvBuild, LevelFourCanBeOpenedButNotUsed) {
  Bytes buf(64);
  tlv_context_t ctx{};
  ASSERT_EQ(TLV_Start(&ctx, 0x1000, buf.data(), 64), TLV_OK);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(TLV_Start(&ctx, 0x1000, nullptr, 0), TLV_OK);
  EXPECT_EQ(ctx.current, 4);
  EXPECT_EQ(TLV_SetByte(&ctx, 1), TLV_ERR_DEPTH);
  EXPECT_EQ(TLV_End(&ctx, nullptr, nullptr), TLV_ERR_DEPTH);
}

// The length argument works both ways: it goes in as the size of the data and comes back as the
// found element's total, here 4 + 2 = 6. The value length is handed out separately.
TEST(TlvRead, FindsStatusInsideCompositeAndReadsWithoutMoving) {
  Bytes answer = authcmd_vectors::kGetInfoStatusOnly;
  tlv_context_t ctx{};
  uint32_t len = static_cast<uint32_t>(answer.size()), vlen = 0;
  ASSERT_EQ(TLV_FindTag(&ctx, 0x2808, answer.data(), &len, &vlen), TLV_OK);
  EXPECT_EQ(ctx.current, 1);
  EXPECT_EQ(vlen, 2u);
  EXPECT_EQ(len, 6u);
  // Starting from 1 proves that the zero status was really read.
  uint16_t w = 1;
  ASSERT_EQ(TLV_GetWord(&ctx, &w), TLV_OK);
  EXPECT_EQ(w, 0);
  uint32_t offset = 0;
  ASSERT_EQ(TLV_GetCurrentOffset(&ctx, &offset), TLV_OK);
  // The offset is that of the value from the start of the data: 4 bytes of outer header plus 4 of
  // the child's. It is still 8 after the word was read, because getters do not advance.
  EXPECT_EQ(offset, 8u);
}

// The outer element itself can be the match, and the search then stays at level 0 instead of
// descending to a child.
TEST(TlvRead, FirstElementIsFoundWithoutWalking) {
  Bytes answer = authcmd_vectors::kDeregisterAnswer;
  tlv_context_t ctx{};
  uint32_t len = static_cast<uint32_t>(answer.size()), vlen = 0;
  ASSERT_EQ(TLV_FindTag(&ctx, 0x3604, answer.data(), &len, &vlen), TLV_OK);
  EXPECT_EQ(ctx.current, 0);
  EXPECT_EQ(vlen, 6u);
}

// The value is 01 00 02 00 03. Two reads in a row give the same word, a skip of 2 gives the word
// 2, and another leaves the single byte 03, too little for a word, a skip of 2 or a two-byte
// array.
TEST(TlvRead, SkipMovesTheReadPointAndGettersStayInsideTheBytes) {
  Bytes data = El(0x2809, {0x01, 0x00, 0x02, 0x00, 0x03});
  tlv_context_t ctx{};
  uint32_t len = static_cast<uint32_t>(data.size());
  ASSERT_EQ(TLV_FindTag(&ctx, 0x2809, data.data(), &len, nullptr), TLV_OK);
  uint16_t a = 0, b = 0;
  ASSERT_EQ(TLV_GetWord(&ctx, &a), TLV_OK);
  ASSERT_EQ(TLV_GetWord(&ctx, &b), TLV_OK);
  EXPECT_EQ(a, b);
  ASSERT_EQ(TLV_Skip(&ctx, 2), TLV_OK);
  ASSERT_EQ(TLV_GetWord(&ctx, &b), TLV_OK);
  EXPECT_EQ(b, 2);
  ASSERT_EQ(TLV_Skip(&ctx, 2), TLV_OK);
  uint8_t last = 0;
  ASSERT_EQ(TLV_GetByte(&ctx, &last), TLV_OK);
  EXPECT_EQ(last, 3);
  EXPECT_EQ(TLV_GetWord(&ctx, &a), TLV_ERR_CAPACITY);
  EXPECT_EQ(TLV_Skip(&ctx, 2), TLV_ERR_CAPACITY);
  uint8_t two[2];
  EXPECT_EQ(TLV_GetByteArray(&ctx, two, 2), TLV_ERR_CAPACITY);
}

// A search sets the read point but leaves the write offset at 0. A setter on a found element thus
// replaces value bytes where they lie, and the word 0xBEEF is stored as EF BE.
TEST(TlvRead, SetterOnFoundElementOverwritesInPlace) {
  Bytes answer = authcmd_vectors::kDeregisterAnswer;
  tlv_context_t ctx{};
  uint32_t len = static_cast<uint32_t>(answer.size());
  ASSERT_EQ(TLV_FindTag(&ctx, 0x2808, answer.data(), &len, nullptr), TLV_OK);
  ASSERT_EQ(TLV_SetWord(&ctx, 0xBEEF), TLV_OK);
  EXPECT_EQ(answer[8], 0xEF);
  EXPECT_EQ(answer[9], 0xBE);
  EXPECT_EQ(answer[6], 0x02) << "length unchanged";
  EXPECT_EQ(ctx.level[ctx.current].offset, 0) << "write point unchanged";
}

TEST(TlvRead, ContinuedSearchFindsTheNextElementNotTheCurrentOne) {
  Bytes data = El(0x3608, Cat({El(0x2804, {'a'}), El(0x2804, {'b'}), El(0x2804, {'c'})}));
  tlv_context_t ctx{};
  uint32_t len = static_cast<uint32_t>(data.size());
  std::string seen;
  ASSERT_EQ(TLV_FindTag(&ctx, 0x2804, data.data(), &len, nullptr), TLV_OK);
  // Each further search passes null data and starts behind the element found last. If it returned
  // the current element again, this loop would read 'a' forever.
  do {
    uint8_t c = 0;
    ASSERT_EQ(TLV_GetByte(&ctx, &c), TLV_OK);
    seen += static_cast<char>(c);
  } while (TLV_FindTag(&ctx, 0x2804, nullptr, nullptr, nullptr) == TLV_OK);
  EXPECT_EQ(seen, "abc");
}

TEST(TlvRead, FailedSearchLeavesTheContextAsItWas) {
  Bytes answer = authcmd_vectors::kDeregisterAnswer;
  tlv_context_t ctx{};
  uint32_t len = static_cast<uint32_t>(answer.size());
  ASSERT_EQ(TLV_FindTag(&ctx, 0x2808, answer.data(), &len, nullptr), TLV_OK);
  // The copy records the level and read position that a failed search must restore, so that a
  // caller can probe for an optional element and carry on from where it was.
  const tlv_context_t before = ctx;
  EXPECT_NE(TLV_FindTag(&ctx, 0x2809, nullptr, nullptr, nullptr), TLV_OK);
  EXPECT_EQ(ctx.current, before.current);
  EXPECT_EQ(ctx.level[1].position, before.level[1].position);
  tlv_context_t fresh{};
  // The value -1 differs from the 0 of a zeroed context, so a failed search that left level 0 open
  // would show.
  fresh.current = -1;
  EXPECT_NE(TLV_FindTag(&fresh, 0x9999, answer.data(), &len, nullptr), TLV_OK);
  EXPECT_EQ(fresh.current, -1);
}

// Searches over bytes whose declared lengths say more than was received, or
// whose children do not fit their parent: nothing past the bytes is read
// (ASan checks the exact-size copies) and nothing outside a parent is taken
// for one of its children.
struct BoundCase {
  const char* name;
  Bytes data;
  uint16_t tag;
  // The expected value is the return code of TLV_FindTag. Several cases expect TLV_OK, since a bad
  // length in one element need not hide a later one.
  int expected;
};

class TlvBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(TlvBounds, SearchStaysInside) {
  const BoundCase& c = GetParam();
  // The copy matters for ASan, which can flag a read just past the end of this heap block.
  Bytes data = c.data;  // exact size
  tlv_context_t ctx{};
  uint32_t len = static_cast<uint32_t>(data.size());
  EXPECT_EQ(TLV_FindTag(&ctx, c.tag, data.empty() ? nullptr : data.data(), &len, nullptr), c.expected);
}

// In parent_claims_more the parent declares 0xFFFF bytes but 6 follow, and the child in them is
// still found. In child_past_parent_end a child declares 16 bytes where its parent has none left,
// so the search resumes behind the parent. In composite_five_deep six composites are nested, and
// the innermost would need level 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlvBounds,
    ::testing::Values(
        BoundCase{"shorter_than_a_header", {0x01, 0x36, 0x06}, 0x2808, TLV_ERR_CAPACITY},
        BoundCase{"next_header_cut", {0x01, 0x36, 0x06, 0x00, 0x08, 0x28, 0x02}, 0x2808, TLV_ERR_CAPACITY},
        BoundCase{"parent_claims_more", {0x01, 0x36, 0xFF, 0xFF, 0x08, 0x28, 0x02, 0x00, 0x00, 0x00}, 0x2808, TLV_OK},
        BoundCase{"child_past_parent_end",
                  Cat({El(0x3601, {0x01, 0x28, 0x10, 0x00}), El(0x2808, {0, 0})}), 0x2808, TLV_OK},
        BoundCase{"empty_composite_has_no_children", Cat({El(0x3601, {}), El(0x2808, {0, 0})}), 0x2808, TLV_OK},
        BoundCase{"leftover_bytes_in_parent", Cat({El(0x3601, {0x01, 0x02}), El(0x2808, {0, 0})}), 0x2808, TLV_OK},
        BoundCase{"tag_only_in_following_bytes", Cat({El(0x2801, {0x01}), El(0x2808, {0x00, 0x00})}), 0x2808, TLV_OK},
        BoundCase{"composite_five_deep",
                  El(0x1000, El(0x1000, El(0x1000, El(0x1000, El(0x1000, El(0x1000, {})))))), 0x2808,
                  TLV_ERR_DEPTH}),
    [](const ::testing::TestParamInfo<BoundCase>& i) { return std::string(i.param.name); });

TEST(TlvRead, ChildOutsideItsParentIsFoundAsTheParentsSibling) {
  // The parent declares 2 value bytes; the 0x2808 behind them belongs to the
  // outer level, so a search from the parent finds it at level 0.
  Bytes data = Cat({El(0x3601, {0xAA, 0xBB}), El(0x2808, {0x07, 0x00})});
  tlv_context_t ctx{};
  uint32_t len = static_cast<uint32_t>(data.size());
  ASSERT_EQ(TLV_FindTag(&ctx, 0x2808, data.data(), &len, nullptr), TLV_OK);
  // A child of the 0x3601 element would have been reported at level 1.
  EXPECT_EQ(ctx.current, 0);
  uint16_t w = 0;
  ASSERT_EQ(TLV_GetWord(&ctx, &w), TLV_OK);
  EXPECT_EQ(w, 7);
}

// The value length handed out is the declared one, not the number of bytes received: 16 against 2
// here. The output has room for all 16, so the refusal comes from the input side.
TEST(TlvRead, FoundValueRunningPastTheBytesCannotBeRead) {
  Bytes data = {0x0F, 0x28, 0x10, 0x00, 0x01, 0x02};
  tlv_context_t ctx{};
  uint32_t len = static_cast<uint32_t>(data.size()), vlen = 0;
  ASSERT_EQ(TLV_FindTag(&ctx, 0x280F, data.data(), &len, &vlen), TLV_OK);
  EXPECT_EQ(vlen, 16u);
  Bytes out(16);
  EXPECT_EQ(TLV_GetByteArray(&ctx, out.data(), 16), TLV_ERR_CAPACITY);
}

// TLV_GetTag needs a whole header, so 3 bytes are refused. With 4 it reports a total of 4 + 2 = 6,
// although the value bytes themselves were not given.
TEST(TlvRead, GetTag) {
  const uint8_t hdr[] = {0x0E, 0x28, 0x02, 0x00};
  uint16_t tag = 0;
  uint32_t len = 3, vlen = 0;
  EXPECT_EQ(TLV_GetTag(&tag, hdr, &len, &vlen), TLV_ERR_ARGUMENT);
  len = 4;
  ASSERT_EQ(TLV_GetTag(&tag, hdr, &len, &vlen), TLV_OK);
  EXPECT_EQ(tag, 0x280E);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(vlen, 2u);
  EXPECT_EQ(TLV_GetTag(nullptr, hdr, &len, nullptr), TLV_ERR_ARGUMENT);
}

// The composite tags listed all have bit 0x1000 set, and the 0x2xxx tags do not. Among the 0x5xxx
// tags that bit does not decide: 0x5302 is composite while 0x5303 and 0x5501 are not.
TEST(TlvTags, CompositeRule) {
  for (uint16_t t : {0x3601, 0x3811, 0x3E01, 0x3E05, 0x1000, 0x5302, 0x5502, 0x5507, 0x5509, 0x5601, 0x5609})
    EXPECT_TRUE(TLV_IsComposite(t)) << std::hex << t;
  for (uint16_t t : {0x2808, 0x2E09, 0x2FFF, 0x5501, 0x5506, 0x5303, 0x5210})
    EXPECT_FALSE(TLV_IsComposite(t)) << std::hex << t;
  EXPECT_EQ(TLV_TAG_HAS_CERT_CHILD(0x3811), 1);
  EXPECT_EQ(TLV_TAG_HAS_CERT_CHILD(0x5601), 1);
  EXPECT_EQ(TLV_TAG_HAS_CERT_CHILD(0x5501), 0);
}

// ---- flat reader and writer --------------------------------------------------

TEST(TlvFlat, WordElementFitsExactly) {
  uint8_t buf[6];
  // The count of bytes left goes in and out: the writer takes off what it used and returns the
  // position behind it, or null when the element does not fit.
  uint16_t left = 6;
  uint8_t* end = ASM_WriteTlvWord(buf, &left, 0x2808, 0);
  ASSERT_EQ(end, buf + 6);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(Bytes(buf, buf + 6), authcmd_vectors::kStatusOk);
  left = 5;
  EXPECT_EQ(ASM_WriteTlvWord(buf, &left, 0x2808, 0), nullptr);
}

TEST(TlvFlat, ReadsElementsAndChecksTagAndLength) {
  const uint8_t empty[] = {0x0E, 0x28, 0x00, 0x00};
  asm_tlv_t el{};
  uint16_t left = 4;
  EXPECT_EQ(ASM_GetTlv(&el, empty, &left), empty + 4);
  EXPECT_EQ(el.tag, 0x280E);
  EXPECT_EQ(el.length, 0);
  // An empty element gives a null value pointer, so check the length before using the value.
  EXPECT_EQ(el.value, nullptr);

  const uint8_t one[] = {0x08, 0x28, 0x01, 0x00, 0x05};
  uint16_t w = 0;
  left = 5;
  // The word reader wants a 2-byte value and refuses this 1-byte one, though tag and bytes are in
  // order. The count is set again before each call because reading uses it up.
  EXPECT_EQ(ASM_GetTlvWord(&w, 0x2808, one, &left), nullptr);
  uint8_t b = 0;
  left = 5;
  EXPECT_EQ(ASM_GetTlvByte(&b, 0x2808, one, &left), one + 5);
  EXPECT_EQ(b, 5);
  left = 5;
  EXPECT_EQ(ASM_GetTlvTag(&el, 0x2809, one, &left), nullptr);
  EXPECT_EQ(left, 0) << "the element is consumed either way";

  // The header declares 9 value bytes and one follows.
  const uint8_t cut[] = {0x08, 0x28, 0x09, 0x00, 0x05};
  left = 5;
  EXPECT_EQ(ASM_GetTlv(&el, cut, &left), nullptr);
}

// The first word takes 2 of the 3 bytes and the second no longer fits. Its null result is passed
// on as the next position and comes back as null again, so a caller can chain steps and check the
// last pointer alone.
TEST(TlvFlat, ChainedStepsFailOnceOneFails) {
  uint8_t buf[8];
  uint16_t left = 3;
  uint8_t* p = ASM_WriteWord(buf, &left, 0x1234);
  p = ASM_WriteWord(p, &left, 0x5678);
  p = ASM_WriteByte(p, &left, 1);
  EXPECT_EQ(p, nullptr);
  // What was written before the failure stays in the buffer.
  EXPECT_EQ(buf[0], 0x34);
  uint32_t d = 0;
  left = 3;
  EXPECT_EQ(ASM_GetDWord(&d, buf, &left), nullptr);
  // A skip may end exactly at the end of the bytes, and the next one then fails.
  left = 4;
  EXPECT_EQ(ASM_SkipBytes(buf, &left, 4), buf + 4);
  EXPECT_EQ(ASM_SkipBytes(buf, &left, 1), nullptr);
}

}  // namespace
