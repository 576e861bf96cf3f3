#pragma once

// Which addresses belong to the reservation service. The service's origin is a setting
// (serviceOrigin()): its scheme and port, and its host with and without the "www." prefix, make
// the two app origins. The real service is https on port 443; tests serve it over http on
// 127.0.0.1 at a port of their own, which is why scheme and port come from the setting too.

#include <QString>
#include <QStringList>
#include <QUrl>

class QWebEngineProfile;

namespace tarnbell {

struct AppOrigins {
    QString scheme;  // lower-cased
    QString host;    // lower-cased, without "www."
    int port = -1;   // the port an address may name; -1 when the scheme's default only

    // The origins as a page writes them ("https://recreation.gov", "https://www.recreation.gov").
    QStringList originTexts() const;

    // From the service origin in force now.
    static AppOrigins current();
};

// The service's scheme, its host or the host with "www.", no other port and no user or password.
bool isAppOrigin(const QUrl& url);

// An app origin, "about:blank", or a scheme with a handler registered on the profile (never
// http, https, file, javascript or data).
bool isAllowedInApp(const QUrl& url, const QWebEngineProfile* profile);

}  // namespace tarnbell
