// RSA encryption with OpenSSL's libcrypto.
#include "rsa.h"

#include <climits>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace wirecask::platform {

namespace {

// These deleters let unique_ptr free the libcrypto objects on every early return.
struct TFreeBio {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct TFreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TFreeContext {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

std::unique_ptr<EVP_PKEY, TFreeKey> ReadPublicKey(const uint8_t* pem, size_t pemLength) {
  // BIO_new_mem_buf takes an int and treats a negative length as "up to the zero byte", so a size
  // beyond INT_MAX must not reach the cast.
  if (pemLength == 0 || pemLength > INT_MAX) return nullptr;
  std::unique_ptr<BIO, TFreeBio> bio(BIO_new_mem_buf(pem, static_cast<int>(pemLength)));
  if (!bio) return nullptr;
  return std::unique_ptr<EVP_PKEY, TFreeKey>(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

bool Encrypt(EVP_PKEY* key, const std::string& data, std::string& sealed) {
  std::unique_ptr<EVP_PKEY_CTX, TFreeContext> context(EVP_PKEY_CTX_new(key, nullptr));
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1)
    return false;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t size = 0;
  // With no output buffer the call only reports the most bytes the result can take, 256 for a
  // 2048-bit key.
  if (EVP_PKEY_encrypt(context.get(), nullptr, &size, in, data.size()) != 1) return false;
  std::string out(size, '\0');
  if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in, data.size()) != 1)
    return false;
  // The second call has put the true length in `size`. `sealed` changes only after this, so a
  // failure leaves it alone.
  out.resize(size);
  sealed = std::move(out);
  return true;
}

}  // namespace

bool HasRsa() { return true; }

bool RsaEncryptOaep(const uint8_t* pem, size_t pemLength, const std::string& data, std::string& sealed) {
  const auto key = ReadPublicKey(pem, pemLength);
  // The order matters: a null key stops the chain before it is used, and a key of another type
  // before RSA padding is asked of it.
  const bool done = key && EVP_PKEY_base_id(key.get()) == EVP_PKEY_RSA && Encrypt(key.get(), data, sealed);
  ERR_clear_error();  // a key that failed leaves nothing for the TLS layer to report
  return done;
}

}  // namespace wirecask::platform
