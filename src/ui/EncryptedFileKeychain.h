// The keychain's fallback store: items in one AES-256-GCM encrypted file under $VEXO_HOME, with
// the key in a file of its own in a separate owner-only folder (see Keychain.h for the trade-off).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/Keychain.h"

namespace ui {

// The fallback: items in one AES-256-GCM encrypted file (0600, folder 0700); a fresh random
// nonce for every write; the 256-bit key in its own file (0600) in its own folder (0700).
class EncryptedFileKeychain : public KeychainBackend {
 public:
  EncryptedFileKeychain(std::string dataPath, std::string keyPath);
  // <home>/Library/Keychain/keychain.db with its key in <home>/Library/KeychainKey/master.key.
  static std::shared_ptr<EncryptedFileKeychain> inHome();

  bool set(const std::string& service, const std::string& account, const std::string& secret) override;
  std::optional<std::string> get(const std::string& service, const std::string& account) override;
  bool remove(const std::string& service, const std::string& account) override;
  std::string name() const override { return "file"; }

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ui
