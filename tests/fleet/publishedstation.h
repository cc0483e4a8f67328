#pragma once

// A server panel on its own simulated port, started as a station on a real broker, its
// registers first set to the given address/value pairs.

#include "app/portpanel.h"
#include "brokerfixture.h"
#include "fixture.h"
#include "fleet/fleetstation.h"

#include <memory>

struct PublishedStation {
    Fixture fx;
    PortPanel panel{PortPanel::Role::Server, *fx.port, *fx.settings, fx.notifier};
    std::unique_ptr<FleetStation> station;
    PublishedStation(const Broker& broker, const QString& name, const QList<int>& registers) {
        panel.selectPort();
        fx.writeAll(registers);
        station = std::make_unique<FleetStation>(panel.state(), configFor(broker, name),
                                                 createMqttLink());
        station->start();
    }
    int data() const { return fx.port->readRegister(0x378); }
    int status() const { return fx.port->readRegister(0x379); }
};
