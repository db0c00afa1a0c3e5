#include "app/KSTShippedDefaults.h"

#include "util/KSTUserDefaults.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares the resource's initializer in the enclosing namespace, so it is called from the global
// one.
static void initializeShippedDefaultsResource()
{
    Q_INIT_RESOURCE(kestro_defaults);
}

bool KSTShippedDefaults::registerIn(KSTUserDefaults &defaults)
{
    initializeShippedDefaultsResource();
    return defaults.registerDefaultsFromPropertyList(QStringLiteral(":/Defaults.plist"));
}
