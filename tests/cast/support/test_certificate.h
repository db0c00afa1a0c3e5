#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

// A key pair and self-signed certificate made at test time (EC P-256), as receivers present them.
struct TestCertificate
{
    enum class Kind { SelfSigned, Expired, OtherHost };

    QByteArray keyPem; // PKCS#8
    QByteArray certificatePem;
    QSslKey key;
    QSslCertificate certificate;

    static TestCertificate make(Kind kind);
};
