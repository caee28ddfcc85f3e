// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/PortRouter.h"

#include <limits>
#include <utility>

namespace tervu::link {

PortRouter::PortRouter(PortTable& table, std::unique_ptr<PortPlatform> serial, std::unique_ptr<PortPlatform> ftdiSync)
    : table_(table)
    , serial_(std::move(serial))
    , ftdiSync_(std::move(ftdiSync))
{
}

// The transports close what is still open as they go.
PortRouter::~PortRouter() = default;

PortPlatform& PortRouter::TransportFor(const std::string& portName) const
{
    if (ftdiSync_ && table_.AdapterFor(portName).FtdiSync)
        return *ftdiSync_;
    return *serial_;
}

std::string PortRouter::WhyNot(const std::string& portName) const
{
    return TransportFor(portName).WhyNot(portName);
}

std::string PortRouter::DeviceFor(const std::string& portName) const
{
    return TransportFor(portName).DeviceFor(portName);
}

std::string PortRouter::Describe(const std::string& portName) const
{
    return TransportFor(portName).Describe(portName);
}

void PortRouter::Map(const std::string& portName, const std::string& device)
{
    table_.Map(portName, device);
}

void PortRouter::ChooseAdapter(const std::string& portName, const std::string& choice)
{
    table_.Choose(portName, std::string_view(choice));
}

const PortRouter::Route* PortRouter::Find(Handle h) const
{
    const auto it = open_.find(h);
    return it == open_.end() ? nullptr : &it->second;
}

Handle PortRouter::CreateFile(const std::string& device)
{
    PortPlatform& to = TransportFor(device);
    const Handle inner = to.CreateFile(device);
    if (inner <= 0)
        return inner;
    while (nextHandle_ <= 0 || open_.contains(nextHandle_))
        nextHandle_ = nextHandle_ < std::numeric_limits<Handle>::max() ? nextHandle_ + 1 : 1;
    const Handle h = nextHandle_++;
    open_.emplace(h, Route{&to, inner});
    latest_ = h;
    return h;
}

void PortRouter::ClearCommError(Handle h)
{
    if (const Route* r = Find(h))
        r->To->ClearCommError(r->Inner);
}

bool PortRouter::GetCommState(Handle h, Dcb& dcb)
{
    const Route* r = Find(h);
    return r != nullptr && r->To->GetCommState(r->Inner, dcb);
}

bool PortRouter::BuildCommDcb(const std::string& settings, Dcb& dcb)
{
    return TransportFor(settings.substr(0, 4)).BuildCommDcb(settings, dcb);
}

bool PortRouter::SetCommState(Handle h, const Dcb& dcb)
{
    const Route* r = Find(h);
    return r != nullptr && r->To->SetCommState(r->Inner, dcb);
}

bool PortRouter::SetCommTimeouts(Handle h, const CommTimeouts& timeouts)
{
    const Route* r = Find(h);
    return r != nullptr && r->To->SetCommTimeouts(r->Inner, timeouts);
}

bool PortRouter::SetCommBreak(Handle h)
{
    const Route* r = Find(h);
    return r != nullptr && r->To->SetCommBreak(r->Inner);
}

bool PortRouter::EscapeCommFunction(Handle h, EscapeFunction f)
{
    const Route* r = Find(h);
    return r != nullptr && r->To->EscapeCommFunction(r->Inner, f);
}

bool PortRouter::GetCommModemStatus(Handle h, std::uint32_t& status)
{
    status = 0;
    const Route* r = Find(h);
    return r != nullptr && r->To->GetCommModemStatus(r->Inner, status);
}

bool PortRouter::CloseHandle(Handle h)
{
    const auto it = open_.find(h);
    if (it == open_.end())
        return false;
    const Route r = it->second;
    open_.erase(it);
    if (latest_ == h)
        latest_ = 0;
    return r.To->CloseHandle(r.Inner);
}

std::uint32_t PortRouter::TimeGetTime()
{
    return serial_->TimeGetTime();
}

std::int64_t PortRouter::QueryPerformanceFrequency()
{
    return serial_->QueryPerformanceFrequency();
}

std::int64_t PortRouter::QueryPerformanceCounter()
{
    return serial_->QueryPerformanceCounter();
}

BatchPort* PortRouter::Batch()
{
    const Route* r = Find(latest_);
    return r != nullptr && r->To->Batch() != nullptr ? this : nullptr;
}

CachedStatus* PortRouter::Cached(Handle h)
{
    const Route* r = Find(h);
    return r != nullptr ? r->To->Cached(r->Inner) : nullptr;
}

bool PortRouter::PlaySteps(Handle h, std::span<const Step> steps, std::span<bool> samples)
{
    const Route* r = Find(h);
    if (r == nullptr)
        return false;
    BatchPort* batch = r->To->Batch();
    return batch != nullptr && batch->PlaySteps(r->Inner, steps, samples);
}

} // namespace tervu::link
