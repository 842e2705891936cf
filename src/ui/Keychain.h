// Passwords by service and account: the desktop's secret service through qtkeychain when one
// answers, otherwise an encrypted store under $VEXO_HOME. Secrets are never stored in clear.
//
// Trade-off of the fallback store: the data file holds AES-256-GCM ciphertext and its key lives
// in a separate owner-only folder (Library/KeychainKey), so the data file alone, a copy of it or
// a backup that skips the key folder reveals nothing. The key cannot be kept anywhere a user
// with the same account cannot read (nothing may be written outside $VEXO_HOME and there is no
// hardware key), so whoever reads the whole home as that user can decrypt it; a running secret
// service, which keeps the key under the login password, is preferred whenever one is present.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ui {

class KeychainBackend {
 public:
  virtual ~KeychainBackend() = default;
  virtual bool set(const std::string& service, const std::string& account, const std::string& secret) = 0;
  virtual std::optional<std::string> get(const std::string& service, const std::string& account) = 0;
  // True when the item is gone afterwards (also when there was none).
  virtual bool remove(const std::string& service, const std::string& account) = 0;
  virtual std::string name() const = 0;
};

class Keychain {
 public:
  static bool setPassword(const std::string& service, const std::string& account, const std::string& secret);
  static std::optional<std::string> password(const std::string& service, const std::string& account);
  static bool removePassword(const std::string& service, const std::string& account);

  // "secret-service" or "file". Chosen at first use: $VEXO_KEYCHAIN ("file" or
  // "secret-service") when set; else the secret service when a session bus is present and it
  // answers; else the file store.
  static std::string backendName();
  // Tests: force a backend; nullptr chooses again at the next use.
  static void setBackend(std::shared_ptr<KeychainBackend> backend);
};

}  // namespace ui
