/*
 * Makes one blocking D-Bus call and reduces its answer to yes or no; no bus, an error, a timeout
 * or a non-numeric value all count as light.
 */
#include "settings/qt/appearance.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace parlow::settings {
namespace {

constexpr int kPortalTimeoutMs = 500;
// The portal's colour-scheme values: 0 none, 1 prefer dark, 2 prefer light.
constexpr uint kPreferDark = 1;

// The reply can hold a variant inside a variant, and toUInt on the wrapper would fail, so every
// layer is peeled off.
QVariant unwrap(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

}  // namespace

bool portal_prefers_dark() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    QVariant value = unwrap(reply.arguments().first());
    bool ok = false;
    uint scheme = value.toUInt(&ok);
    return ok && scheme == kPreferDark;
}

bool system_prefers_dark() {
    // Set on the first call, which may wait up to 500 ms; a later change of the preference is not
    // seen until a restart.
    static const bool dark = portal_prefers_dark();
    return dark;
}

}  // namespace parlow::settings
