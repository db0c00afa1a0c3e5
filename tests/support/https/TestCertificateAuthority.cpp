#include "TestCertificateAuthority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(what);
}

QByteArray pem(int (*write)(BIO *, void *), void *object)
{
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(write(bio.get(), object) == 1, "PEM");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(size));
}

PKey newKey()
{
    PKey key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `subject`, signed by `issuerKey` under `issuer` (itself when null).
Certificate makeCertificate(EVP_PKEY *key, const char *subject, X509 *issuer, EVP_PKEY *issuerKey, bool authority,
                            long serial)
{
    Certificate x509(X509_new(), &X509_free);
    check(X509_set_version(x509.get(), 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), serial) == 1, "serial");
    constexpr long day = 24 * 3600;
    check(X509_gmtime_adj(X509_getm_notBefore(x509.get()), -day)
              && X509_gmtime_adj(X509_getm_notAfter(x509.get()), 30 * day),
          "validity");
    check(X509_set_pubkey(x509.get(), key) == 1, "pubkey");
    X509_NAME *name = X509_get_subject_name(x509.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(subject), -1, -1,
                                     0)
              == 1,
          "CN");
    X509 *signer = issuer ? issuer : x509.get();
    check(X509_set_issuer_name(x509.get(), X509_get_subject_name(signer)) == 1, "issuer");
    if (authority) {
        addExtension(x509.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x509.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(x509.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x509.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
        addExtension(x509.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    check(X509_sign(x509.get(), issuerKey, EVP_sha256()) > 0, "sign");
    return x509;
}

TestCertificateAuthority::Identity identity(EVP_PKEY *key, X509 *certificate)
{
    const QByteArray keyPem = pem(
        [](BIO *bio, void *object) {
            return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY *>(object), nullptr, nullptr, 0, nullptr,
                                            nullptr);
        },
        key);
    const QByteArray certificatePem =
        pem([](BIO *bio, void *object) { return PEM_write_bio_X509(bio, static_cast<X509 *>(object)); }, certificate);
    return {QSslKey(keyPem, QSsl::Ec), QSslCertificate(certificatePem)};
}

} // namespace

TestCertificateAuthority TestCertificateAuthority::make()
{
    PKey authorityKey = newKey();
    Certificate authority =
        makeCertificate(authorityKey.get(), "Kestro Test Authority", nullptr, authorityKey.get(), true, 1);
    PKey serverKey = newKey();
    Certificate server = makeCertificate(serverKey.get(), "127.0.0.1", authority.get(), authorityKey.get(), false, 2);
    PKey otherKey = newKey();
    Certificate other = makeCertificate(otherKey.get(), "127.0.0.1", nullptr, otherKey.get(), false, 3);

    TestCertificateAuthority result;
    result.authority = identity(authorityKey.get(), authority.get()).certificate;
    result.server = identity(serverKey.get(), server.get());
    result.untrusted = identity(otherKey.get(), other.get());
    return result;
}

QSslConfiguration TestCertificateAuthority::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(authority);
    return configuration;
}

QSslConfiguration TestCertificateAuthority::serverConfiguration(const Identity &identity)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity.certificate);
    configuration.setPrivateKey(identity.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}
