/*
 * Sends the start_watching call and reduces its outcome to one optional text, where none means
 * success. The outcomes are tried in order: payload error, accepted reply, list of errors, single
 * error, fixed fallback text.
 */
#include "shell/compose/compose_commands.h"

#include <QString>
#include <QStringList>

#include "shell/bridge/bridge_request.h"
#include "shell/compose/compose_model.h"

namespace tarnbell {

ComposeCommands::ComposeCommands(BridgeCall call) : call_(std::move(call)) {}

std::optional<std::string> ComposeCommands::startWatching(const JSONValue& settings) const {
    // With no callable set, a default result takes the place of the call and passes through the
    // same checks.
    const BridgeCallResult result =
        call_ ? call_("start_watching", {jsonObject(settings)}) : BridgeCallResult{};
    if (const BridgePayloadError* error = result.error()) {
        return error->description();
    }
    const QVariantMap* reply = result.reply();
    if (replyAccepted(reply)) {
        return std::nullopt;
    }
    QString joined;
    QVariant errors = reply ? reply->value("errors") : QVariant();
    if (errors.typeId() == QMetaType::QVariantList || errors.typeId() == QMetaType::QStringList) {
        joined = errors.toStringList().join(QStringLiteral("  "));
    }
    // A list of blank texts counts as no list, so the single error is tried next.
    if (joined.trimmed().isEmpty()) {
        const QVariant error = reply ? reply->value("error") : QVariant();
        joined = error.typeId() == QMetaType::QString && !error.toString().trimmed().isEmpty()
                     ? error.toString()
                     : QString::fromLatin1(ComposeModel::START_FAILED);
    }
    return joined.toStdString();
}

}  // namespace tarnbell
