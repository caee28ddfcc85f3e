// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/PortSession.h"

#include "link/ConsoleText.h"
#include "link/Tervuhard.h"
#include "link/ports/AdapterKind.h"
#include "settings/PortChoice.h"
#include "settings/SettingsKeys.h"
#include "window/LayoutShared.h"
#include "window/PortMenu.h"

#include <QButtonGroup>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QRadioButton>

#include <cstdio>
#include <optional>
#include <utility>

namespace tervu::window {

namespace keys = settings::keys;

namespace {

// "COM2" for the second button.
std::string ComName(int index)
{
    return std::string(settings::PortChoices[static_cast<std::size_t>(index)].Settings.substr(0, 4));
}

void Uncheck(QRadioButton* button)
{
    // An exclusive group will not let its checked button go otherwise.
    QButtonGroup* group = button->group();
    group->setExclusive(false);
    button->setChecked(false);
    group->setExclusive(true);
}

// An [Adapters] value that names a kind by hand, not "auto".
bool NamesAKind(const std::optional<std::string>& named)
{
    if (!named)
        return false;
    const std::optional<link::AdapterChoice> choice = link::ParseAdapterChoice(*named);
    return choice && !choice->Auto;
}

} // namespace

PortSession::PortSession(settings::AppSettings& settings, LinkRunner& link, Widgets widgets)
    : settings_(settings), link_(link), widgets_(std::move(widgets))
{
}

// ---- Opening --------------------------------------------------------------------

void PortSession::Select(int index)
{
    const std::string settings(settings::PortChoices[static_cast<std::size_t>(index)].Settings);
    const unsigned serial = ++openSerial_;
    ++opensPending_;
    link_.Post([this, index, serial, settings, control = Directory.Control, simulated = Directory.Simulated] {
        const bool ok = Tervuhard::OpenPort(settings) > 0;
        if (ok)
            openedOnLink_ = {serial, index};
        // Asked at once: the platform keeps only the last failure.
        std::string why;
        if (!ok && simulated)
            why = std::string(SimulatedDevice) + ": nicht eingesteckt oder belegt";
        else if (!ok && control != nullptr)
            why = control->WhyNot(ComName(index));
        return Completion([this, index, serial, ok, why] {
            --opensPending_;
            openAnswered_ = serial;
            Opened(index, ok, serial == openSerial_, why);
        });
    });
}

void PortSession::Opened(int index, bool ok, bool latest, const std::string& why)
{
    QRadioButton* button = widgets_.Buttons[static_cast<std::size_t>(index)];
    UpdateHints(); // an adapter may have come or gone
    // A choice made since owns the buttons; this open still happened, and
    // was closed again by the next one.
    if (latest) {
        works_ = ok;
        if (ok)
            openIndex_ = index;
        else
            SetStatus({PortState::NotOpened, ComName(index), DeviceOf(index), why});
        if (ok)
            button->setChecked(true); // runs the handler once more when it was unchecked
        else if (button->isChecked())
            Uncheck(button);
    }
    if (ok && (button->isChecked() || !latest))
        Remember(index);
}

void PortSession::Remember(int index)
{
    const settings::PortChoice& choice = settings::PortChoices[static_cast<std::size_t>(index)];
    Saved(settings_.WriteString(keys::Section, keys::Com, Text(choice.ComValue)));
}

void PortSession::Saved(bool ok)
{
    if (ok != notSaved_)
        return;
    notSaved_ = !ok;
    // Once, until a write works. The window may have no console; where it
    // has, it is said there too.
    if (!ok)
        link::WriteText(stderr, "tervu12: " + NotSavedText(settings_.Path()).toStdString() + "\n");
    ShowStatus();
}

void PortSession::LinkGone()
{
    if (openedOnLink_.Serial > openAnswered_)
        Remember(openedOnLink_.Index);
}

void PortSession::Lost()
{
    if (!works_)
        return;
    works_ = false;
    if (openIndex_ >= 0)
        SetStatus({PortState::Lost, ComName(openIndex_), DeviceOf(openIndex_), {}});
    // A choice made meanwhile owns the buttons, and its open closes the lost
    // port first; a close queued behind it would take the new one.
    if (opensPending_ > 0)
        return;
    for (QRadioButton* button : widgets_.Buttons) {
        if (button->isChecked())
            Uncheck(button);
    }
    // Frees the device, so that the adapter plugged in again gets its name back.
    link_.Post([] {
        Tervuhard::ClosePort();
        return Completion();
    });
}

void PortSession::Answered()
{
    // An answer from a port given up meanwhile does not count.
    if (works_ && status_.State != PortState::Answering)
        SetStatus({PortState::Answering, {}, {}, {}});
}

// ---- The machine's ports and the port's state --------------------------------

std::vector<link::PortInfo> PortSession::MachinePorts() const
{
    return Directory.List ? Directory.List() : std::vector<link::PortInfo>();
}

std::string PortSession::DeviceOf(int index) const
{
    return Directory.Simulated ? std::string(SimulatedDevice) : Directory.Table->DeviceFor(ComName(index));
}

bool PortSession::MappedByHand() const
{
    return mappedHere_ || Directory.MappedOnCommandLine || !settings_.PortDevices().empty();
}

void PortSession::SetStatus(PortStatus status)
{
    status_ = std::move(status);
    if (widgets_.MarkStale)
        widgets_.MarkStale(ReadingsStale(status_.State));
    ShowStatus();
}

void PortSession::ShowStatus()
{
    ShowStatus(MachinePorts());
}

void PortSession::ShowStatus(const std::vector<link::PortInfo>& ports)
{
    std::vector<std::string> offered;
    for (int i = 0; i < static_cast<int>(widgets_.Buttons.size()); ++i)
        offered.push_back(DeviceOf(i));
    const std::optional<std::string> lone = LoneAdapter(ports, MappedByHand(), offered);
    QLabel* label = widgets_.Status;
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, controls::ToQColor(lone ? controls::clWindowText : controls::clMaroon));
    label->setPalette(pal);
    label->setText(WithNotSaved(StatusLine(status_, lone), notSaved_ ? settings_.Path() : QString()));
}

void PortSession::UpdateHints()
{
    const std::vector<link::PortInfo> ports = Directory.Simulated ? std::vector<link::PortInfo>() : MachinePorts();
    for (std::size_t i = 0; i < widgets_.Buttons.size(); ++i) {
        const settings::PortChoice& choice = settings::PortChoices[i];
        const std::string portName = ComName(static_cast<int>(i));
        std::string adapter = DescribePort ? DescribePort(portName) : std::string();
        // On the slow path of an adapter that has a fast mode: how to
        // choose it, never chosen here.
        if (Directory.Table && !Directory.Table->AdapterFor(portName).FtdiSync) {
            const std::string device = Directory.Table->DeviceFor(portName);
            for (const link::PortInfo& port : ports) {
                if (port.Device != device || port.Console)
                    continue;
                if (const std::string fast = link::FastModeChoice(port.Kind, portName); !fast.empty())
                    adapter += std::string(adapter.empty() ? "" : "\n")
                        + "fast mode: the port menu's \"schneller Modus\" entry (Shift+F10), or " + fast;
            }
        }
        // A kind the settings file names that is none: said, not ignored,
        // unless the command line named the port's kind over it (auto too).
        const std::optional<std::string> named = settings_.ReadString(keys::AdaptersSection, portName.c_str());
        if (named && !named->empty() && !link::ParseAdapterChoice(*named)
            && (!Directory.Table || Directory.Table->AdapterFor(portName).Auto)
            && !Directory.AdaptersOnCommandLine.contains(portName))
            adapter += std::string(adapter.empty() ? "" : "\n") + "[Adapters] " + portName + "=" + *named
                + " is no adapter kind: read as auto";
        widgets_.Buttons[i]->setToolTip(QString::fromStdString(settings::PortHintText(choice, adapter)));
    }
}

// ---- The port menu ------------------------------------------------------------------

int PortSession::MenuIndex() const
{
    for (int i = 0; i < static_cast<int>(widgets_.Buttons.size()); ++i)
        if (widgets_.Buttons[static_cast<std::size_t>(i)]->isChecked())
            return i;
    if (openIndex_ >= 0)
        return openIndex_;
    const int n = settings_.ReadInt(keys::Section, keys::Com, keys::ComDefault);
    return n >= 1 && n <= static_cast<int>(widgets_.Buttons.size()) ? n - 1 : keys::ComDefault - 1;
}

void PortSession::FillMenu(QMenu& menu, int index)
{
    UpdateHints();
    const std::string com = ComName(index);
    PortMenuContents contents;
    contents.Title = QStringLiteral("Anschluss für Com %1").arg(index + 1);
    contents.Ports = MachinePorts();
    contents.Current = Directory.Table->DeviceFor(com);
    contents.CurrentFtdiSync = settings_.ReadString(keys::AdaptersSection, com.c_str()) == keys::FtdiSyncChoice;
    contents.Simulated = Directory.Simulated;
    FillPortMenu(menu, contents, [this, index](const PortPick& pick) { Choose(index, pick.Port, pick.FtdiSync); });
}

void PortSession::OpenMenu(int index, const QPoint& globalPos)
{
    QMenu menu(widgets_.MenuParent);
    FillMenu(menu, index);
    menu.exec(globalPos);
}

void PortSession::Choose(int index, const link::PortInfo& port, bool ftdiSync)
{
    const std::string com = ComName(index);
    const bool otherDevice = Directory.Table->DeviceFor(com) != port.Device;
    mappedHere_ = true;
    // Remembered as a choice of "COM" is: only these bytes of the file change.
    bool saved = settings_.WriteString(keys::PortsSection, com.c_str(), QString::fromStdString(port.Device));
    std::string adapter;
    if (ftdiSync)
        adapter = keys::FtdiSyncChoice;
    else if (const std::optional<std::string> named = settings_.ReadString(keys::AdaptersSection, com.c_str());
             named == keys::FtdiSyncChoice || (otherDevice && NamesAKind(named)))
        adapter = keys::AutoChoice; // the kind was named for the device chosen before
    if (!adapter.empty())
        saved = settings_.WriteString(keys::AdaptersSection, com.c_str(), QString::fromStdString(adapter)) && saved;
    Saved(saved);
    // In order with the opens: one queued before this choice reaches the
    // device it was asked for.
    link_.Post([table = Directory.Table, control = Directory.Control, com, device = port.Device, adapter] {
        if (control == nullptr) {
            table->Map(com, device);
        } else {
            control->Map(com, device);
            if (!adapter.empty())
                control->ChooseAdapter(com, adapter);
        }
        return Completion();
    });
    // The hints follow when the open is back.
    ShowStatus();
    // As a click opens it; a checked button opens again, its device changed.
    QRadioButton* button = widgets_.Buttons[static_cast<std::size_t>(index)];
    if (button->isChecked())
        Select(index);
    else
        button->setChecked(true);
}

} // namespace tervu::window
