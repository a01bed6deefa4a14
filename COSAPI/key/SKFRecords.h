// Records of the SKF smart-key command set, as the SKFAPI operations read
// and fill them. Values the device defines are copied, never interpreted.
#pragma once

#include <cstddef>
#include <cstdint>

// Device information: the 234-byte reply of the device-information command,
// copied byte for byte (multi-byte fields keep the device's byte order).
#pragma pack(push, 1)
struct _COSAPI_SKF_DevInfo {
  uint8_t version[2];
  uint8_t deviceWord2[2];
  char manufacturer[64];
  char issuer[64];
  char label[32];
  char serialNumber[32];
  uint8_t hardwareVersion[2];
  uint8_t firmwareVersion[2];
  uint32_t symmetricAlgorithms;
  uint32_t asymmetricAlgorithms;
  uint32_t hashAlgorithms;
  uint32_t devAuthAlgorithm;
  uint32_t totalSpace;
  uint32_t freeSpace;
  uint8_t deviceWords224[3][2];
  uint8_t deviceByte230;
  uint8_t deviceByte231;
  uint8_t deviceWord232[2];
};
#pragma pack(pop)

constexpr size_t SKF_DEVINFO_LEN = 234;
static_assert(sizeof(_COSAPI_SKF_DevInfo) == SKF_DEVINFO_LEN, "SKF device information layout");
static_assert(offsetof(_COSAPI_SKF_DevInfo, serialNumber) == 164, "SKF serial number");
static_assert(offsetof(_COSAPI_SKF_DevInfo, firmwareVersion) == 198, "SKF firmware version");
static_assert(offsetof(_COSAPI_SKF_DevInfo, freeSpace) == 220, "SKF free space");

// The three PIN information bytes, in reply order.
struct _COSAPI_SKF_PinInfo {
  uint8_t maxRetryCount;
  uint8_t remainRetryCount;
  uint8_t isDefaultPin;
};

// The answer to opening an application (10 reply bytes, big-endian values).
struct _COSAPI_SKF_AppOpenInfo {
  uint32_t infoWord0;
  uint8_t infoByte4;
  uint8_t infoByte5;
  uint16_t infoHalf6;
  uint16_t infoHalf8;
};

struct _COSAPI_SKF_FileAttr {
  uint8_t fileName[32];
  uint32_t fileSize;
  uint32_t readRights;
  uint32_t writeRights;
};

struct _COSAPI_SKF_FileInfo {
  uint32_t fileSize;
  uint32_t readRights;
  uint32_t writeRights;
};

#pragma pack(push, 1)
struct _COSAPI_SKF_ContainerInfo {
  uint8_t infoByte0;
  uint32_t infoWord1;
  uint32_t infoWord5;
  uint8_t infoByte9;
  uint8_t infoByte10;
};
#pragma pack(pop)
static_assert(sizeof(_COSAPI_SKF_ContainerInfo) == 11, "SKF container information layout");

// What creating an application sends; PINs travel as the record holds them.
struct Struct_cosAPPLICATIONINFO {
  uint8_t applicationName[32];
  uint8_t adminPin[16];
  uint32_t adminPinRetryCount;
  uint8_t userPin[16];
  uint32_t userPinRetryCount;
  uint32_t createFileRights;
  uint8_t infoByte1;
  uint8_t infoByte2;
  uint16_t infoHalf;
};

// An RSA private key as callers hold it. Each component sits at the start
// of its field: Modulus and PrivateExponent BitLen/8 bytes, the five CRT
// fields BitLen/16 bytes; the fields hold keys of at most 2048 bits.
#pragma pack(push, 1)
struct _COSAPI_SKF_RSAPRIVATEKEYBLOB {
  uint32_t AlgID;
  uint32_t BitLen;
  uint8_t Modulus[256];
  uint8_t PublicExponent[4];
  uint8_t PrivateExponent[256];
  uint8_t Prime1[128];
  uint8_t Prime2[128];
  uint8_t Prime1Exponent[128];
  uint8_t Prime2Exponent[128];
  uint8_t Coefficient[128];
};
#pragma pack(pop)
static_assert(sizeof(_COSAPI_SKF_RSAPRIVATEKEYBLOB) == 1164, "SKF RSA private key layout");
static_assert(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, PublicExponent) == 264, "SKF RSA public exponent");
static_assert(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, Prime1) == 524, "SKF RSA first prime");
static_assert(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, Coefficient) == 1036, "SKF RSA coefficient");
