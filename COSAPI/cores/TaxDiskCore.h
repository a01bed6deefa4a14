// Descriptor of the tax disk: a Lumo fingerprint disk whose connection
// also carries the tax-disk command object, all over one channel.
#pragma once

#include "COSAPI/cores/DiskCores.h"
#include "COSAPI/disk/TaxAPI_Disk.h"

class TaxDiskCore : public FPDiskLumoCore {
 public:
  using FPDiskLumoCore::FPDiskLumoCore;
  VeskRet getTaxAPI(TaxAPI** out) override { return makeAPI<TaxAPI_TaxDisk, Channel>(out); }
};
