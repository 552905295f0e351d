// Owners of the OpenSSL objects that signing and checking use, and the
// readers of PEM files they share.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

namespace qel::library {

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* object) const { Free(object); }
};

inline void free_x509_stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
inline void free_bio(BIO* bio) { BIO_free(bio); }

using Bio = std::unique_ptr<BIO, OpenSslDeleter<BIO, free_bio>>;
using Cms = std::unique_ptr<CMS_ContentInfo, OpenSslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using PrivateKey = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using X509Cert = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using X509Stack = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<STACK_OF(X509), free_x509_stack>>;
using X509Store = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE, X509_STORE_free>>;

// What a memory BIO holds.
std::string bio_text(BIO* bio);
// The reason of OpenSSL's latest error, which is then cleared; "unknown
// error" when it recorded none.
std::string openssl_reason();
// Every certificate of a PEM file, in order; null when the file cannot be
// read or holds something else.
X509Stack read_certificates(const char* path);

}  // namespace qel::library
