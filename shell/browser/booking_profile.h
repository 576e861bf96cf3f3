#pragma once

#include <string>

class QObject;
class QWebEngineProfile;

namespace tarnbell {

// The persistent browser profile every booking window shares: cookies, storage and cache in the
// application folder's "webdata", so that the account stays signed in across launches. The
// profile must outlive every page made on it.
QWebEngineProfile* makeBookingProfile(const std::string& appDir, QObject* parent);

}  // namespace tarnbell
