#pragma once

#include <QString>

class KSTArchiver;

// An object that can be archived. Its class registers a decoder under archiveClassName().
class KSTCoding
{
public:
    virtual ~KSTCoding() = default;
    virtual QString archiveClassName() const = 0;
    virtual void encodeWithCoder(KSTArchiver &coder) const = 0;
};
