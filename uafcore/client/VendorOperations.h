// The vendor operations of the authenticator, each one ASM exchange through
// the client object: the user UUID, the extension data, the registrations it
// holds, reset, the one-time-password key and signature, and the
// fingerprint-feature ("pub") registration, decryption and signature. The
// caller holds the library lock. Each returns 0 or a result code; output
// texts are emptied when a read fails.
#pragma once

#include "uafcore/client/ClientRecords.h"

#include <cstdint>
#include <string>
#include <vector>

class clientFactory;

int setUserID(clientFactory &client, const std::string &uuid);
int getUserID(clientFactory &client, std::string &uuid);
// The user name and password stored with the UUID.
int getSysUserInfo(clientFactory &client, std::string &userName, std::string &password);
int setUserData(clientFactory &client, const std::string &data);
int getUserData(clientFactory &client, std::string &data);

// Every application registration on the authenticator, in the order of the
// ASM's answer (at most 10). 0, 5009 or 5011.
int querryUserInfo(clientFactory &client, std::vector<vesk::client::AppRegistration> &registrations);
int delUserInfo(clientFactory &client, const std::string &appID, const std::string &keyID);
int resetDevice(clientFactory &client);

// One user verification against 32 zero bytes.
int verifyBind();
// Clears the finger index from the stored five-byte finger list.
int reSetFplistData(clientFactory &client, uint8_t index);

int genOtpKeypare(clientFactory &client, const std::string &user, std::string &publicKey);
// op 0 hands the key to the authenticator; op 1 fetches it into `key`.
int otpOptDhKey(clientFactory &client, int32_t op, std::string &key);
int genOtpSign(clientFactory &client, const std::string &otp, std::string &signature, std::string &keyID);

int getFpPubRegData(clientFactory &client, int32_t mode, const std::string &user, const std::string &alias,
                    std::string &assertion);
int getPubDecFpData(clientFactory &client, const std::string &user, const std::string &encrypted,
                    std::string &feature);
// Matches a finger against the features first; a failed match sends
// nothing to the ASM.
int getPubSign(clientFactory &client, const std::string &challenge, const std::string &user,
               const std::vector<std::string> &features, std::string &assertion);
