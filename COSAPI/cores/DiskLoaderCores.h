// Descriptors of the fingerprint disks' firmware states: the boot loader
// (the simple disk channel) and the test firmware (the fingerprint disks'
// command-block channel); each builds its device object only.
#pragma once

#include "COSAPI/cores/DiskCores.h"
#include "COSAPI/disk/DevAPI_FPDiskLoader.h"
#include "COSAPI/disk/DevAPI_FPDiskTestCOS.h"

class FPDiskLoaderCore : public DiskCore<BaseAPIEx_SimpleDisk> {
 public:
  using DiskCore::DiskCore;
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<DevAPI_FPDiskLoader, Channel>(out); }
};

class FPDiskTestCOSCore : public DiskCore<BaseAPIEx_OrlenMV> {
 public:
  using DiskCore::DiskCore;
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<DevAPI_FPDiskTestCOS, Channel>(out); }
};
