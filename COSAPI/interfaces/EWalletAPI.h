// Placeholder of the e-wallet slot of a connection: no family builds one.
#pragma once

class EWalletAPI {
 public:
  EWalletAPI() = default;
  EWalletAPI(const EWalletAPI&) = delete;
  EWalletAPI& operator=(const EWalletAPI&) = delete;
  virtual ~EWalletAPI();
};
