// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/PortStatus.h"

#include "settings/FileName.h"

#include <QDir>

#include <algorithm>

namespace tervu::window {

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

QString StatusLine(const PortStatus& status, const std::optional<std::string>& loneAdapter)
{
    if (loneAdapter)
        return QStringLiteral("USB-Adapter gefunden: %1 – Rechtsklick auf Anschluss, um ihn zuzuordnen")
            .arg(Q(*loneAdapter));
    switch (status.State) {
    case PortState::NotOpened:
    {
        const std::string why = status.Reason.empty() ? status.Device + " lässt sich nicht öffnen" : status.Reason;
        return QStringLiteral("Keine Verbindung: %1 = %2").arg(Q(status.ComName), Q(why));
    }
    case PortState::Lost:
        return QStringLiteral("Keine Verbindung: %1 = %2 antwortet nicht").arg(Q(status.ComName), Q(status.Device));
    case PortState::NoneChosen:
        return QStringLiteral("Keine Verbindung: kein Anschluss gewählt");
    case PortState::Unknown:
    case PortState::Answering:
        break;
    }
    return {};
}

QString NotSavedText(const QString& path)
{
    // A name from the command line may hold stray bytes or control
    // characters: shown as \xNN.
    return QStringLiteral("Einstellungen nicht gespeichert: %1")
        .arg(QDir::toNativeSeparators(settings::ShownFileName(path)));
}

QString WithNotSaved(const QString& line, const QString& path)
{
    if (path.isEmpty())
        return line;
    return line.isEmpty() ? NotSavedText(path) : line + QStringLiteral(" – ") + NotSavedText(path);
}

std::optional<std::string> LoneAdapter(const std::vector<link::PortInfo>& ports, bool mappedByHand,
                                       const std::vector<std::string>& offeredDevices)
{
    if (mappedByHand)
        return std::nullopt;
    const link::PortInfo* adapter = nullptr;
    for (const link::PortInfo& p : ports) {
        if (p.Kind == link::AdapterKind::Native || !link::RuleFor(p.Kind).Opens)
            continue;
        if (adapter != nullptr)
            return std::nullopt; // more than one: which is the box's is the user's to say
        adapter = &p;
    }
    if (adapter == nullptr
        || std::find(offeredDevices.begin(), offeredDevices.end(), adapter->Device) != offeredDevices.end())
        return std::nullopt;
    return adapter->Device;
}

QString MenuLabel(const link::PortInfo& port)
{
    QString label = Q(port.Device);
    if (!port.Description.empty())
        label += QStringLiteral(" – ") + Q(port.Description);
    label += QStringLiteral(" (%1").arg(Q(std::string(link::KindName(port.Kind))));
    if (port.Console)
        label += QStringLiteral(", Systemkonsole");
    if (!link::RuleFor(port.Kind).Opens)
        label += QStringLiteral(", nicht nutzbar: der Treiber ")
                 + QString::fromUtf8(link::RuleFor(port.Kind).Refused.Menu.data(),
                                     static_cast<qsizetype>(link::RuleFor(port.Kind).Refused.Menu.size()));
    return label + QLatin1Char(')');
}

} // namespace tervu::window
