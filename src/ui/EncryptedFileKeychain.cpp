/*
 * Keeps secrets as a dictionary of services, each holding a dictionary of accounts, written as a
 * binary property list and encrypted as a whole. Each operation takes the mutex, gets the key and
 * decrypts the entire store with load(); set() and remove() then change the copy in memory and
 * write everything back with save(). Only set() may create the key. The methods of Impl take no
 * lock themselves, so their callers must hold it.
 */
#include "ui/EncryptedFileKeychain.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "ui/AtomicFile.h"
#include "ui/Paths.h"
#include "ui/PropertyList.h"

namespace ui {

namespace {

constexpr char kMagic[4] = {'V', 'X', 'K', 'C'};
constexpr uint8_t kVersion = 1;
// The file is laid out as header (magic and version), nonce, ciphertext, tag. GCM adds no padding,
// so a property list of 100 bytes makes a file of 5 + 12 + 100 + 16 = 133 bytes.
constexpr size_t kHeader = 5, kNonce = 12, kTag = 16, kKey = 32;

std::string storeFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// One routine for both directions. The tag is written when encrypting and read when decrypting.
// The aad bytes are authenticated but not encrypted. When decrypting, out is filled before the tag
// is checked, so a caller must not use it if the result is false.
bool gcm(bool encrypt, const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, size_t aadLen, const uint8_t* in,
         size_t inLen, uint8_t* out, uint8_t* tag) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return false;
  int len = 0;
  // The cipher is chosen first and the key and nonce are given in a second call, because the nonce
  // length has to be set between the two.
  bool ok = (encrypt ? EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
                     : EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) == 1 &&
            (encrypt ? EVP_EncryptInit_ex(c, nullptr, nullptr, key, nonce)
                     : EVP_DecryptInit_ex(c, nullptr, nullptr, key, nonce)) == 1;
  ok = ok && (encrypt ? EVP_EncryptUpdate(c, nullptr, &len, aad, static_cast<int>(aadLen))
                      : EVP_DecryptUpdate(c, nullptr, &len, aad, static_cast<int>(aadLen))) == 1;
  ok = ok && (inLen == 0 || (encrypt ? EVP_EncryptUpdate(c, out, &len, in, static_cast<int>(inLen))
                                     : EVP_DecryptUpdate(c, out, &len, in, static_cast<int>(inLen))) == 1);
  if (ok && encrypt) {
    ok = EVP_EncryptFinal_ex(c, out + inLen, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), tag) == 1;
  } else if (ok) {
    ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag) == 1 &&
         EVP_DecryptFinal_ex(c, out + inLen, &len) == 1;  // fails when the tag does not match
  }
  EVP_CIPHER_CTX_free(c);
  return ok;
}

}  // namespace

struct EncryptedFileKeychain::Impl {
  std::string dataPath, keyPath;
  std::mutex m;

  // The key, made on first use. Empty on failure.
  Data key(bool create) {
    // Only a file of exactly 32 bytes counts as a key; other sizes are handled like a missing one.
    if (auto k = AtomicFile::read(keyPath, 4096); k && k->size() == kKey) {
      ::chmod(keyPath.c_str(), 0600);
      return *k;
    }
    if (!create) return Data();
    // An existing store was encrypted with the lost key, so a new key cannot open it.
    if (AtomicFile::read(dataPath)) {
      std::fprintf(stderr, "ui: keychain key missing or damaged; the stored items cannot be read and are replaced\n");
    }
    Data k(kKey);
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) return Data();
    // A key that could not be stored is not handed out: items encrypted with it would be
    // unreadable once it is gone from memory.
    if (!Paths::createFolder(storeFolderOf(keyPath), 0700) || !AtomicFile::write(keyPath, k, 0600)) return Data();
    return k;
  }

  // Gives an empty dictionary when the store is absent, damaged or does not decrypt, so callers
  // see no items rather than an error.
  Dictionary load(const Data& k) {
    auto blob = AtomicFile::read(dataPath);
    if (!blob || k.empty()) return Dictionary();
    const Data& b = *blob;
    // The size check also protects the subtraction below: under 33 bytes the unsigned ctLen would
    // wrap round to a huge number.
    if (b.size() < kHeader + kNonce + kTag || std::memcmp(b.data(), kMagic, 4) != 0 || b[4] != kVersion) {
      std::fprintf(stderr, "ui: keychain store damaged; treating it as empty\n");
      return Dictionary();
    }
    const size_t ctLen = b.size() - kHeader - kNonce - kTag;
    Data plain(ctLen + 16);
    Data tag(b.end() - kTag, b.end());
    // The five header bytes go in as aad, as in save(), so a changed header makes the tag check
    // fail.
    if (!gcm(false, k.data(), b.data() + kHeader, b.data(), kHeader, b.data() + kHeader + kNonce, ctLen, plain.data(),
             tag.data())) {
      std::fprintf(stderr, "ui: keychain store does not decrypt; treating it as empty\n");
      return Dictionary();
    }
    plain.resize(ctLen);
    auto v = PropertyList::parse(plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    return (v && v->dictionary()) ? *v->dictionary() : Dictionary();
  }

  bool save(const Data& k, const Dictionary& items) {
    auto plain = PropertyList::toBinary(Value(items));
    if (!plain || k.empty()) return false;
    Data out(kHeader + kNonce + plain->size() + 16 + kTag);
    std::memcpy(out.data(), kMagic, 4);
    out[4] = kVersion;
    uint8_t* nonce = out.data() + kHeader;
    // Drawn anew for each save, since GCM loses its protection when a nonce is used twice with one
    // key. It is written straight into its place in the output.
    if (RAND_bytes(nonce, static_cast<int>(kNonce)) != 1) return false;
    Data tag(kTag);
    const bool ok = gcm(true, k.data(), nonce, out.data(), kHeader, plain->data(), plain->size(),
                        out.data() + kHeader + kNonce, tag.data());
    OPENSSL_cleanse(plain->data(), plain->size());
    if (!ok) return false;
    // Cuts off the 16 spare bytes, so that the tag directly follows the ciphertext, where load()
    // looks for it.
    out.resize(kHeader + kNonce + plain->size());
    out.insert(out.end(), tag.begin(), tag.end());
    return Paths::createFolder(storeFolderOf(dataPath), 0700) && AtomicFile::write(dataPath, out, 0600);
  }
};

EncryptedFileKeychain::EncryptedFileKeychain(std::string dataPath, std::string keyPath)
    : impl_(std::make_shared<Impl>()) {
  impl_->dataPath = std::move(dataPath);
  impl_->keyPath = std::move(keyPath);
}

std::shared_ptr<EncryptedFileKeychain> EncryptedFileKeychain::inHome() {
  return std::make_shared<EncryptedFileKeychain>(Paths::library() + "/Keychain/keychain.db",
                                                 Paths::library() + "/KeychainKey/master.key");
}

bool EncryptedFileKeychain::set(const std::string& service, const std::string& account, const std::string& secret) {
  std::lock_guard<std::mutex> lock(impl_->m);
  const Data k = impl_->key(true);
  if (k.empty()) return false;
  Dictionary items = impl_->load(k);
  // A service that is missing, or whose value is not a dictionary, starts with no accounts.
  Dictionary accounts = items[service].dictionary() ? *items[service].dictionary() : Dictionary();
  accounts.set(account, Value(Data(secret.begin(), secret.end())));
  items.set(service, Value(std::move(accounts)));
  return impl_->save(k, items);
}

std::optional<std::string> EncryptedFileKeychain::get(const std::string& service, const std::string& account) {
  std::lock_guard<std::mutex> lock(impl_->m);
  const Data k = impl_->key(false);
  if (k.empty()) return std::nullopt;
  const Dictionary items = impl_->load(k);
  const Data* d = items[service][account].data();
  if (!d) return std::nullopt;
  return std::string(d->begin(), d->end());
}

bool EncryptedFileKeychain::remove(const std::string& service, const std::string& account) {
  std::lock_guard<std::mutex> lock(impl_->m);
  const Data k = impl_->key(false);
  if (k.empty()) return true;  // nothing was ever stored
  Dictionary items = impl_->load(k);
  const Dictionary* accounts = items[service].dictionary();
  // Removing what is not there counts as success and leaves the file unwritten.
  if (!accounts || !accounts->contains(account)) return true;
  Dictionary rest = *accounts;
  rest.remove(account);
  // A service is dropped with its last account, so no empty dictionaries pile up in the store.
  if (rest.empty()) items.remove(service);
  else items.set(service, Value(std::move(rest)));
  return impl_->save(k, items);
}

}  // namespace ui
