// The connection holder: the channel and every API object of one
// connection, owned for the connection's life.
#pragma once

#include <memory>

#include "COSAPI/CommonCore.h"

// The objects of one connection, by name; any of them may be empty when the
// family has no such object. The e-wallet slot is never filled.
struct COSInstanceObjects {
  std::unique_ptr<BaseAPIEx> channel;
  std::unique_ptr<EWalletAPI> eWallet;
  std::unique_ptr<FPAPI> fp;
  std::unique_ptr<AuthAPI> auth;
  std::unique_ptr<DevAPI> dev;
  std::unique_ptr<SKFAPI> skf;
  std::unique_ptr<DiskAPI> disk;
  std::unique_ptr<TestAPI> test;
  std::unique_ptr<ReaderAPI> reader;
  std::unique_ptr<HalbroAPI> halbro;
  std::unique_ptr<TaxAPI> tax;
  std::unique_ptr<PrinterAPI> printer;
  std::unique_ptr<VESKAPI> vesk;
  std::unique_ptr<SPIAPI> spi;
};

class COSInstance {
 public:
  explicit COSInstance(COSInstanceObjects&& objects) : m(std::move(objects)) {}
  COSInstance(const COSInstance&) = delete;
  COSInstance& operator=(const COSInstance&) = delete;
  // The channel goes first: no API object touches it on the way out.
  ~COSInstance();

  BaseAPIEx* channel() const { return m.channel.get(); }
  EWalletAPI* eWalletAPI() const { return m.eWallet.get(); }
  FPAPI* fpAPI() const { return m.fp.get(); }
  AuthAPI* authAPI() const { return m.auth.get(); }
  DevAPI* devAPI() const { return m.dev.get(); }
  SKFAPI* skfAPI() const { return m.skf.get(); }
  DiskAPI* diskAPI() const { return m.disk.get(); }
  TestAPI* testAPI() const { return m.test.get(); }
  ReaderAPI* readerAPI() const { return m.reader.get(); }
  HalbroAPI* halbroAPI() const { return m.halbro.get(); }
  TaxAPI* taxAPI() const { return m.tax.get(); }
  PrinterAPI* printerAPI() const { return m.printer.get(); }
  VESKAPI* veskAPI() const { return m.vesk.get(); }
  SPIAPI* spiAPI() const { return m.spi.get(); }

 private:
  COSInstanceObjects m;
};
