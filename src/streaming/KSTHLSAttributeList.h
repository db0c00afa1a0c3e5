#pragma once

#include <QString>
#include <QStringList>

// A comma-separated attribute list (NAME=VALUE,NAME="VALUE",…). Quoted values lose every '"', CR and LF,
// which could otherwise end the value or the line and inject attributes. A plain value for one thread.
class KSTHLSAttributeList final
{
public:
    void addUnquoted(const QString &name, const QString &value);
    void addQuoted(const QString &name, const QString &value);
    QString text() const { return m_parts.join(u','); }

    static QString quoted(const QString &value);

private:
    QStringList m_parts;
};
