/*
 * Builds Qt values from standard C++ ones, so handlers can return maps with an "ok" flag plus
 * either an error or converted settings. The helpers hold no state and copy what they are given;
 * appendOnce is the exception in kind, editing a list of names in place.
 */
#pragma once

// The interface values the hub's command handlers answer with, shared by the handlers' files.

#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/json_value.h"
#include "core/model/settings.h"
#include "shell/bridge/bridge_request.h"

namespace tarnbell::replies {

inline QVariantMap ok(bool value) {
    return QVariantMap{{"ok", value}};
}

// A single message goes under "error" as text, unlike errors below, which uses the key "errors"
// and a list.
inline QVariantMap error(const std::string& text) {
    return QVariantMap{{"ok", false}, {"error", QString::fromStdString(text)}};
}

inline QVariantMap errors(const std::vector<std::string>& texts) {
    QVariantList list;
    for (const std::string& text : texts) {
        list.append(QString::fromStdString(text));
    }
    return QVariantMap{{"ok", false}, {"errors", list}};
}

// An empty input gives an empty list, not an invalid value.
inline QVariant stringList(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& text : texts) {
        list.append(QString::fromStdString(text));
    }
    return list;
}

// QVariantMap sorts by key, so the insertion order of the source is not carried over.
inline QVariant stringMap(const OrderedDict<std::string>& map) {
    QVariantMap out;
    for (const auto& [key, value] : map) {
        // The key's length is passed explicitly, so the conversion does not look for a terminating
        // null.
        out.insert(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                   QString::fromStdString(value));
    }
    return out;
}

// Every pair of the settings as interface values: the known keys, then the extra ones.
inline QVariantMap settingsDictionary(const Settings& settings) {
    QVariantMap out;
    for (const auto& [key, value] : settings.orderedJSON()) {
        out.insert(QString::fromStdString(key), jsonObject(value));
    }
    return out;
}

}  // namespace tarnbell::replies

namespace tarnbell {

// Keeps the existing order and compares exactly: adding "B" to A, B changes nothing, while adding
// "C" gives A, B, C.
inline void appendOnce(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) {
        list.push_back(name);
    }
}

}  // namespace tarnbell
