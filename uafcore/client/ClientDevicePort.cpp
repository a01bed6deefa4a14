/*
 * Holds the installed port in one atomic pointer, so that threads can set and read it without a
 * lock.
 */
#include "uafcore/client/ClientDevicePort.h"

#include <atomic>

namespace vesk {
namespace client {

namespace {
std::atomic<ClientDevicePort *> g_port{nullptr};
}

void setClientDevicePort(ClientDevicePort *port)
{
    g_port.store(port);
}

ClientDevicePort *clientDevicePort()
{
    return g_port.load();
}

}  // namespace client
}  // namespace vesk
