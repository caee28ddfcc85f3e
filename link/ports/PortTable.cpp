// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/PortTable.h"

#include "link/TextCase.h"

#include <optional>
#include <utility>

namespace tervu::link {

PortTable::PortTable(PortMap ports, AdapterChoices adapters)
    : ports_(std::move(ports))
    , adapters_(std::move(adapters))
{
}

PortTable::Row PortTable::For(const std::string& portName) const
{
    const std::lock_guard lock(mutex_);
    Row row{ports_.DeviceFor(portName), adapters_.For(portName), {}};
    if (const auto it = learned_.find(Upper(portName)); it != learned_.end())
        row.Learned = it->second;
    return row;
}

std::string PortTable::DeviceFor(const std::string& portName) const
{
    const std::lock_guard lock(mutex_);
    return ports_.DeviceFor(portName);
}

AdapterChoice PortTable::AdapterFor(const std::string& portName) const
{
    const std::lock_guard lock(mutex_);
    return adapters_.For(portName);
}

PortMap PortTable::Ports() const
{
    const std::lock_guard lock(mutex_);
    return ports_;
}

void PortTable::Map(const std::string& portName, const std::string& device)
{
    const std::lock_guard lock(mutex_);
    ports_.Map(portName, device);
    learned_.erase(Upper(portName));
}

void PortTable::Choose(const std::string& portName, const AdapterChoice& choice)
{
    const std::lock_guard lock(mutex_);
    adapters_.Choose(portName, choice);
    learned_.erase(Upper(portName));
}

bool PortTable::Choose(const std::string& portName, std::string_view choice)
{
    const std::optional<AdapterChoice> parsed = ParseAdapterChoice(choice);
    if (parsed)
        Choose(portName, *parsed);
    return parsed.has_value();
}

void PortTable::LearnTiming(const std::string& portName, const StatusTiming& timing)
{
    const std::lock_guard lock(mutex_);
    learned_[Upper(portName)].Timing = timing;
}

void PortTable::LearnQuirk(const std::string& portName, const std::string& quirk)
{
    const std::lock_guard lock(mutex_);
    learned_[Upper(portName)].Quirk = quirk;
}

std::string TablePlatform::WhyNot(const std::string& portName) const
{
    return lastError_.empty() ? table_.DeviceFor(portName) + ": cannot be opened" : lastError_;
}

std::string TablePlatform::DeviceFor(const std::string& portName) const
{
    return table_.DeviceFor(portName);
}

void TablePlatform::Map(const std::string& portName, const std::string& device)
{
    table_.Map(portName, device);
}

void TablePlatform::ChooseAdapter(const std::string& portName, const std::string& choice)
{
    table_.Choose(portName, std::string_view(choice));
}

} // namespace tervu::link
