// SPDX-License-Identifier: GPL-3.0-or-later
// The line the link gives for a CDC adapter it refuses, made by the code that
// makes it, for tests that check only that a port was refused as one: the
// wording itself is checked once, in tests/link/ports/test_adapter_kind.cpp.
#pragma once

#include "link/ports/AdapterKind.h"

#include <string>

// driver: as detection found it ("cdc_acm"); empty for the kind named by hand.
inline std::string CdcRefusal(const std::string& driver = {})
{
    tervu::link::AdapterInfo found;
    found.Kind = tervu::link::AdapterKind::CdcAcm;
    found.Driver = driver;
    const tervu::link::AdapterChoice choice
        = driver.empty() ? *tervu::link::ParseAdapterChoice("cdc-acm") : tervu::link::AdapterChoice();
    return tervu::link::RefusalReason(tervu::link::ResolveAdapter(choice, found, tervu::link::PortSystem::Linux));
}
