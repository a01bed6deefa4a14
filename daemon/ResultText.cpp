/*
 * Looks up the English text of a result code by binary search in a table fixed at compile time.
 * The search relies on the rows rising by code, so the build itself checks that order and a
 * misplaced row never reaches a running daemon. Nothing here changes after the build, so threads
 * may call it without a lock.
 */
#include "daemon/ResultText.h"

#include <algorithm>
#include <iterator>

namespace uafhost {
namespace {

// The text points to a string literal, so what ResultTextEn returns stays valid for the whole run
// and must not be freed.
struct CodeText {
  int code;
  const char* text;
};

// Sorted by code; a code that is not listed reads "unknown error!".
constexpr CodeText kTexts[] = {
    {5000, "Success!"},
    {5001, "Operation failed!"},
    {5002, "User cancel operation!"},
    {5003, "The user is registered or the server is not configured!"},
    {5004, "Factid mismatch!"},
    {5005, "Access was denied!"},
    {5006, "Fingerprint is locked!"},
    {5007, "No fingerprint, please re-Enroll!"},
    {5008, "Illegal AppID!"},
    {5009, "Fido protocol error!"},
    {5011, "No device detected, please reseat the device!"},
    {5012, "Fingerprint mismatch!"},
    {5013, "Operation timeout!"},
    {5014, "Too many attempts!"},
    {5015, "Device busy!"},
    {5016, "Storage full, up to 2 users!"},
    {5019, "Storage full, up to 15 users!"},
    {5020, "Failed to delete fingerprint!"},
    {5021, "No fingerprints!"},
    {5022, "Query failed!"},
    {5023, "Enroll failed!"},
    {5024, "No local registration information!"},
    {5034, "Not support anonymous"},
    {5099, "Parameter error!"},
    {5101, "User cancel operation!"},
    {5102, "Fingerprint mismatch!"},
    {5103, "The quality of the collected image is low, enroll failed!"},
    {5104, "Please touch the fingerprint!"},
    {5105, "Please hold your finger down!"},
    {5106, "Please raise your finger from fingerprint!"},
    {5107, "This aliasName has been used. Please change it!"},
    {5108, "The finger has been enrolled, please change the finger!"},
    {5109, "Enroll up to 50 fingerprints!"},
    {5110, "Fingerprint enroll timeout!"},
    {5111, "Start fingerprint enroll!"},
    {5112, "Fingerprint enroll progress 25%!"},
    {5113, "Fingerprint enroll progress 50%!"},
    {5114, "Fingerprint enroll progress 75%!"},
    {5120, "enroll err!"},
    {5121, "Enroll up to 50 fingerprints!"},
    {5301, "Failed to get deviceID!"},
    {5302, "Failed to get device identity validation information!"},
    {5303, "Failed to get delete device identity validation information!"},
    {5304, "Failed to delete device ID!"},
    {5305, "TPM is not supported on this PC!"},
    {5306, "Algorithm change, please use the original algorithm operation!"},
    {5401, "Face acquisition failed!"},
    {5502, "Update Cert error!"},
    {5503, "NO user Cert!"},
    {5701, "Please press your finger for fingerprint authentication!"},
    {5702, "Fingerprint matching failed, please press your finger again!"},
    {5703, "Fingerprint matching successfully!"},
    {5901, "Failed to set user data!"},
    {5902, "Failed to read user data!"},
};

// Compares each row with the one before it. Equal codes fail as well as falling ones, so a code
// added twice stops the build.
constexpr bool SortedByCode() {
  for (size_t i = 1; i < std::size(kTexts); ++i) {
    if (kTexts[i - 1].code >= kTexts[i].code) return false;
  }
  return true;
}
static_assert(SortedByCode(), "result texts must stay sorted by code");

}  // namespace

// The result is never null, so a caller can print it unchecked.
const char* ResultTextEn(int code) {
  const CodeText* end = std::end(kTexts);
  // Finds the first row whose code is not below the one asked for, which need not be a match: 5010
  // lands on the row of 5011.
  const CodeText* it = std::lower_bound(std::begin(kTexts), end, code,
                                        [](const CodeText& e, int c) { return e.code < c; });
  // The end is tested before the row is read, because a code above the last row, such as 5903,
  // leaves nothing to look at. For 5010 the codes differ and the unknown text is given.
  return (it != end && it->code == code) ? it->text : kUnknownResultText;
}

}  // namespace uafhost
