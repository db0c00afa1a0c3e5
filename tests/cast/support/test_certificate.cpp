#include "test_certificate.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

void check(int ok, const char *what)
{
    if (ok != 1)
        throw std::runtime_error(what);
}

QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

} // namespace

TestCertificate TestCertificate::make(Kind kind)
{
    PKey key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("EVP_EC_gen");
    Certificate x509(X509_new(), &X509_free);
    check(X509_set_version(x509.get(), 2), "X509_set_version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1), "serial");
    constexpr long day = 24 * 3600;
    const bool expired = kind == Kind::Expired;
    if (!X509_gmtime_adj(X509_getm_notBefore(x509.get()), expired ? -30 * day : -day)
        || !X509_gmtime_adj(X509_getm_notAfter(x509.get()), expired ? -day : 30 * day))
        throw std::runtime_error("validity");
    check(X509_set_pubkey(x509.get(), key.get()), "X509_set_pubkey");
    X509_NAME *name = X509_get_subject_name(x509.get());
    const char *commonName = kind == Kind::OtherHost ? "other-host.example" : "127.0.0.1";
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1,
                                     -1, 0),
          "CN");
    check(X509_set_issuer_name(x509.get(), name), "issuer");
    if (X509_sign(x509.get(), key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("X509_sign");

    TestCertificate result;
    Bio keyBio(BIO_new(BIO_s_mem()), &BIO_free);
    check(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), "key PEM");
    result.keyPem = bioBytes(keyBio.get());
    Bio certificateBio(BIO_new(BIO_s_mem()), &BIO_free);
    check(PEM_write_bio_X509(certificateBio.get(), x509.get()), "certificate PEM");
    result.certificatePem = bioBytes(certificateBio.get());
    result.key = QSslKey(result.keyPem, QSsl::Ec);
    result.certificate = QSslCertificate(result.certificatePem);
    return result;
}
