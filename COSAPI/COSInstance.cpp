/*
 * Frees a connection's objects by explicit resets, because default member destruction would free
 * the channel last.
 */
#include "COSAPI/COSInstance.h"

COSInstance::~COSInstance() {
  m.channel.reset();
  m.dev.reset();
  m.eWallet.reset();
  m.fp.reset();
  m.auth.reset();
  m.skf.reset();
  m.disk.reset();
  m.test.reset();
  m.reader.reset();
  m.halbro.reset();
  m.tax.reset();
  m.printer.reset();
  m.vesk.reset();
  m.spi.reset();
}
