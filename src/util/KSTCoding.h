#pragma once

#include <QString>

class KSTArchiver;

// An object that can be archived (see KSTArchiver for the format). Its class registers a decoder under
// archiveClassName() with KSTUnarchiver. Encoding only reads the object, on the thread that archives it.
class KSTCoding
{
public:
    virtual ~KSTCoding() = default;
    virtual QString archiveClassName() const = 0;
    virtual void encodeWithCoder(KSTArchiver &coder) const = 0;
};
