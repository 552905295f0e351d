#include "library/openssl_support.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace qel::library {

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string openssl_reason() {
  unsigned long code = ERR_peek_last_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason ? reason : "unknown error";
}

X509Stack read_certificates(const char* path) {
  Bio file(BIO_new_file(path, "r"));
  X509Stack certificates(sk_X509_new_null());
  if (!file || !certificates) return X509Stack(nullptr);
  while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
    if (!sk_X509_push(certificates.get(), certificate)) {
      X509_free(certificate);
      return X509Stack(nullptr);
    }
  }
  // The end of the file is the one error that ends a sound list.
  unsigned long code = ERR_peek_last_error();
  if (ERR_GET_REASON(code) != PEM_R_NO_START_LINE || sk_X509_num(certificates.get()) == 0) return X509Stack(nullptr);
  ERR_clear_error();
  return certificates;
}

}  // namespace qel::library
