#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

// A certificate authority made at test set-up (EC P-256) with a server certificate it signed for IP 127.0.0.1,
// and an unrelated self-signed certificate for the same address that nothing trusts.
struct TestCertificateAuthority
{
    struct Identity
    {
        QSslKey key;
        QSslCertificate certificate;
    };

    QSslCertificate authority;
    Identity server;    // signed by `authority`, subjectAltName IP:127.0.0.1
    Identity untrusted; // self-signed

    static TestCertificateAuthority make();

    // The default client configuration with `authority` added to the trusted ones.
    QSslConfiguration clientConfiguration() const;
    // A server configuration presenting `identity`.
    static QSslConfiguration serverConfiguration(const Identity &identity);
};
