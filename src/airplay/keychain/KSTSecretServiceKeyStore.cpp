// libsecret's GLib headers name struct fields "signals", which Qt defines as a keyword: include them first.
#include <libsecret/secret.h>

#include "airplay/keychain/KSTSecretServiceKeyStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace {

const SecretSchema *schema()
{
    static const SecretSchema kSchema = [] {
        SecretSchema schema{};
        schema.name = "com.norva.kestro.GenericPassword";
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &kSchema;
}

QString takeMessage(GError *gerror)
{
    const QString text = gerror ? QString::fromUtf8(gerror->message) : QStringLiteral("unknown error");
    if (gerror)
        g_error_free(gerror);
    return text;
}

// What a dismissed prompt leaves: a cancelled call, a collection still locked, or (when the prompt was to create
// the default collection) no collection to store into.
int codeOf(const GError *gerror)
{
    const bool refused = gerror
        && (g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_CANCELLED)
            || g_error_matches(gerror, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)
            || g_error_matches(gerror, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT));
    return refused ? KSTKeychainRefusedError : KSTKeychainFailureError;
}

} // namespace

bool KSTSecretServiceKeyStore::isServiceAvailable(const QDBusConnection &sessionBus)
{
    if (!sessionBus.isConnected() || !sessionBus.interface())
        return false;
    const QLatin1StringView name("org.freedesktop.secrets");
    if (sessionBus.interface()->isServiceRegistered(name).value())
        return true;
    const QDBusReply<QStringList> activatable = sessionBus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(name);
}

std::optional<QByteArray> KSTSecretServiceKeyStore::get(const QString &service, const QString &account, KSTError *error)
{
    GError *gerror = nullptr;
    SecretValue *value =
        secret_password_lookup_binary_sync(schema(), nullptr, &gerror, "service", service.toUtf8().constData(),
                                           "account", account.toUtf8().constData(), nullptr);
    if (gerror) {
        const int code = codeOf(gerror);
        fail(error, code, takeMessage(gerror));
        return std::nullopt;
    }
    if (!value) {
        fail(error, KSTKeychainItemNotFoundError, QStringLiteral("Item not found"));
        return std::nullopt;
    }
    gsize length = 0;
    const gchar *data = secret_value_get(value, &length);
    QByteArray result(data, qsizetype(length));
    secret_value_unref(value);
    if (result.isEmpty()) {
        fail(error, KSTKeychainItemNotFoundError, QStringLiteral("Item not found"));
        return std::nullopt;
    }
    return result;
}

bool KSTSecretServiceKeyStore::store(const QString &service, const QString &account, const QByteArray &value,
                                     KSTError *error)
{
    GError *gerror = nullptr;
    SecretValue *secret = secret_value_new(value.constData(), gssize(value.size()), "application/octet-stream");
    const QByteArray label = (service + QStringLiteral(" (") + account + ')').toUtf8();
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret, nullptr, &gerror, "service",
        service.toUtf8().constData(), "account", account.toUtf8().constData(), nullptr);
    secret_value_unref(secret);
    if (!stored) {
        const int code = codeOf(gerror);
        return fail(error, code, takeMessage(gerror));
    }
    return true;
}

bool KSTSecretServiceKeyStore::remove(const QString &service, const QString &account, KSTError *error)
{
    GError *gerror = nullptr;
    secret_password_clear_sync(schema(), nullptr, &gerror, "service", service.toUtf8().constData(), "account",
                               account.toUtf8().constData(), nullptr);
    if (gerror) {
        const int code = codeOf(gerror);
        return fail(error, code, takeMessage(gerror));
    }
    return true;
}
