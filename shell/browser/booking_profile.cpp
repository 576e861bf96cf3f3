/*
 * Creates a named, and therefore disk-backed, browser profile whose storage lies in the
 * application folder, with the cache in a subfolder of it.
 */
#include "shell/browser/booking_profile.h"

#include <QDir>
#include <QWebEngineProfile>

namespace tarnbell {

QWebEngineProfile* makeBookingProfile(const std::string& appDir, QObject* parent) {
    const QString root = QDir(QString::fromStdString(appDir)).filePath(QStringLiteral("webdata"));
    auto* profile = new QWebEngineProfile(QStringLiteral("webdata"), parent);
    profile->setPersistentStoragePath(root);
    profile->setCachePath(QDir(root).filePath(QStringLiteral("cache")));
    // Session cookies are saved too; otherwise they would end with the process.
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    return profile;
}

}  // namespace tarnbell
