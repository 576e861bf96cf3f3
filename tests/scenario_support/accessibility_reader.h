#pragma once

// Reads an application's widgets the way a screen reader does: over the accessibility bus
// (AT-SPI), by name, role, state and position on the screen, so that a whole-application run can
// find what to click and check what is shown without any hook inside the application. Popups
// (menus, popovers) are no children of the application on the bus; as a screen reader does, the
// reader learns of them from the state changes the application announces when they show.

#include <QDBusConnection>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tarnbell::testing {

struct AccessibleElement {
    QString service;  // the application's name on the accessibility bus
    QString path;     // the element's object path
    QString name;
    QString description;
    QString role;   // AT-SPI role name: "push button", "label", "dialog", "frame", …
    QRect extents;  // on the screen
    bool showing = false;
};

class AccessibilityEvents;

class AccessibilityReader {
  public:
    // Connects to the accessibility bus that the session bus names (starting it when needed);
    // none when there is none.
    static std::optional<AccessibilityReader> connect();

    // Every element of the application named `application` (its accessible name), depth first;
    // empty while it is not registered.
    std::vector<AccessibleElement> elements(const QString& application) const;
    // The first showing element whose name is `name` (and whose role is `role` unless empty).
    std::optional<AccessibleElement> find(const QString& application, const QString& name,
                                          const QString& role = {}) const;
    // The first showing element whose name contains `part`.
    std::optional<AccessibleElement> findContaining(const QString& application, const QString& part,
                                                    const QString& role = {}) const;

  private:
    AccessibilityReader(QDBusConnection bus, std::shared_ptr<AccessibilityEvents> events)
        : bus_(std::move(bus)), events_(std::move(events)) {}
    void walk(const QString& service, const QString& path, int depth,
              std::vector<AccessibleElement>& out) const;
    // The top-level objects of `service` below its root that announced themselves but are not
    // among the root's children (popups).
    std::vector<QString> popupRoots(const QString& service,
                                    const std::vector<QString>& windows) const;
    QDBusConnection bus_;
    std::shared_ptr<AccessibilityEvents> events_;
};

}  // namespace tarnbell::testing
