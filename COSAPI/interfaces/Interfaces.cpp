// Out-of-line destructors: each interface's vtable lives in this library.
#include "COSAPI/interfaces/AuthAPI.h"
#include "COSAPI/interfaces/COSFeature.h"
#include "COSAPI/interfaces/DiskAPI.h"
#include "COSAPI/interfaces/EWalletAPI.h"
#include "COSAPI/interfaces/HalbroAPI.h"
#include "COSAPI/interfaces/PrinterAPI.h"
#include "COSAPI/interfaces/ReaderAPI.h"
#include "COSAPI/interfaces/SKFAPI.h"
#include "COSAPI/interfaces/SPIAPI.h"
#include "COSAPI/interfaces/TaxAPI.h"
#include "COSAPI/interfaces/TestAPI.h"
#include "COSAPI/interfaces/VESKAPI.h"

// The headers only declare these destructors, so code that derives from an interface must link
// with this library. Defaulting them here, not in the class, keeps them non-inline, which lets
// compilers with the key function rule emit a vtable once instead of in each including file.
AuthAPI::~AuthAPI() = default;
COSFeature::~COSFeature() = default;
DiskAPI::~DiskAPI() = default;
EWalletAPI::~EWalletAPI() = default;
HalbroAPI::~HalbroAPI() = default;
PrinterAPI::~PrinterAPI() = default;
ReaderAPI::~ReaderAPI() = default;
SKFAPI::~SKFAPI() = default;
SPIAPI::~SPIAPI() = default;
TaxAPI::~TaxAPI() = default;
TestAPI::~TestAPI() = default;
VESKAPI::~VESKAPI() = default;
