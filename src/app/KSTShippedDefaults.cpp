#include "app/KSTShippedDefaults.h"

#include "util/KSTPropertyList.h"
#include "util/KSTUserDefaults.h"

#include <QFile>
#include <QtGlobal>

#include <algorithm>

// Q_INIT_RESOURCE declares the resource's initializer in the enclosing namespace, so it is called from the global
// one.
static void initializeShippedDefaultsResource()
{
    Q_INIT_RESOURCE(kestro_defaults);
}

static const QString ResourcePath = QStringLiteral(":/Defaults.plist");

bool KSTShippedDefaults::registerIn(KSTUserDefaults &defaults)
{
    initializeShippedDefaultsResource();
    return defaults.registerDefaultsFromPropertyList(ResourcePath);
}

bool KSTShippedDefaults::areRegisteredIn(const KSTUserDefaults &defaults)
{
    initializeShippedDefaultsResource();
    QFile file(ResourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const std::optional<QVariant> list = KSTPropertyList::fromXml(file.readAll());
    if (!list || list->typeId() != QMetaType::QVariantMap || list->toMap().isEmpty())
        return false;
    const QVariantMap shipped = list->toMap();
    return std::all_of(shipped.keyBegin(), shipped.keyEnd(),
                       [&defaults](const QString &key) { return defaults.contains(key); });
}
