#pragma once

#include <QVariantMap>

#include <functional>
#include <string>

#include "core/model/settings.h"

namespace tarnbell {

class BridgeAPI;

// The custom-campground commands ("add_campground", "add_catalog_campground",
// "remove_campground"): each stores the change and hands the settings to the held watch.
// Main thread.
class CampgroundCommands {
  public:
    explicit CampgroundCommands(BridgeAPI& hub);
    CampgroundCommands(const CampgroundCommands&) = delete;
    CampgroundCommands& operator=(const CampgroundCommands&) = delete;

    // A facility id or the campground's web address; the name comes from the reservation service.
    QVariantMap add(const std::string& text);
    QVariantMap addFromCatalog(const std::string& campgroundID);
    QVariantMap remove(const std::string& name);

  private:
    // Stores a campground change and hands the result to the held watch.
    QVariantMap store(const std::function<void(Settings&)>& change, bool withNameAndID,
                      const std::string& name, const std::string& id);
    QVariantMap addNamed(const std::string& name, const std::string& id, bool fromCatalog);

    BridgeAPI& hub_;
};

}  // namespace tarnbell
