/*
 * Decides whether an address belongs to the reservation service and whether the booking window may
 * open it. AppOrigins::current() reads the service origin anew on each call, and isAppOrigin()
 * compares an address with it part by part. isAllowedInApp() builds on that check and then
 * considers schemes that the profile handles itself.
 */
#include "shell/browser/app_origin.h"

#include <QHostAddress>
#include <QWebEngineProfile>

#include "core/base/service_origin.h"

namespace tarnbell {

namespace {

int defaultPort(const QString& scheme) {
    if (scheme == QLatin1String("https")) {
        return 443;
    }
    if (scheme == QLatin1String("http")) {
        return 80;
    }
    return -1;
}

}  // namespace

AppOrigins AppOrigins::current() {
    const QUrl origin(QString::fromStdString(serviceOrigin()));
    AppOrigins out;
    out.scheme = origin.scheme().toLower();
    out.host = origin.host().toLower();
    if (out.host.startsWith(QLatin1String("www."))) {
        out.host = out.host.mid(4);
    }
    out.port = origin.port(-1);
    return out;
}

QStringList AppOrigins::originTexts() const {
    // A default port is left out, because a page's own origin text omits it: https with 443 adds
    // nothing, http with 8080 adds ":8080".
    const QString port = this->port >= 0 && this->port != defaultPort(scheme)
                             ? QStringLiteral(":") + QString::number(this->port)
                             : QString();
    QStringList out = {scheme + QStringLiteral("://") + host + port};
    // An address such as 127.0.0.1 has no "www." form.
    if (QHostAddress(host).isNull()) {
        out.append(scheme + QStringLiteral("://www.") + host + port);
    }
    return out;
}

bool isAppOrigin(const QUrl& url) {
    if (!url.isValid()) {
        return false;
    }
    const AppOrigins app = AppOrigins::current();
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme.isEmpty() || scheme != app.scheme) {
        return false;
    }
    if (host != app.host && host != QStringLiteral("www.") + app.host) {
        return false;
    }
    const int port = url.port(-1);
    // An address without a port passes the next test whatever the setting says; one that names a
    // port must name this one.
    const int allowed = app.port >= 0 ? app.port : defaultPort(scheme);
    if (port != -1 && port != allowed) {
        return false;
    }
    return url.userName().isEmpty() && url.password().isEmpty();
}

bool isAllowedInApp(const QUrl& url, const QWebEngineProfile* profile) {
    if (isAppOrigin(url) || url.toString() == QLatin1String("about:blank")) {
        return true;
    }
    const QString scheme = url.scheme().toLower();
    static const QStringList refused = {QStringLiteral("http"), QStringLiteral("https"),
                                        QStringLiteral("file"), QStringLiteral("javascript"),
                                        QStringLiteral("data")};
    // The refused schemes are turned away before the handler lookup, so registering a handler for
    // one of them would not open it.
    if (scheme.isEmpty() || refused.contains(scheme) || profile == nullptr) {
        return false;
    }
    return profile->urlSchemeHandler(scheme.toUtf8()) != nullptr;
}

}  // namespace tarnbell
