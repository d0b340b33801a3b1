/*
 * Answers role questions about a networked object from its manager's state and hands its outgoing
 * calls on. Without a manager it has no role and sends nothing.
 */
#include "remote/net/NetObject.h"

#include "app/Log.h"
#include "remote/net/NetworkManager.h"

namespace ktv {

NetObject::~NetObject() {
    // DestroyObject clears m_manager beforehand, so an object it removed does not come back to the
    // manager from here.
    if (m_manager) m_manager->ForgetObject(*this);
}

bool NetObject::IsServer() const { return m_manager && m_manager->IsServerActive(); }

bool NetObject::IsClient() const { return m_manager && m_manager->IsClientConnected(); }

bool NetObject::IsOwned() const {
    // The test for m_owner >= 0 keeps a scene object, whose owner is -1, from matching a client
    // number of -1.
    return m_manager && m_manager->IsClientConnected() && m_owner >= 0 && m_owner == m_manager->ClientConnectionId();
}

std::string NetObject::Describe() const {
    if (m_netId == 0) return "an object that is not networked";
    return (m_sceneObject ? "scene object " : "object ") + std::to_string(m_netId);
}

void NetObject::Send(const NetCallInfo& call, CallKind as, int32_t target, WireWriter& args) {
    std::string name(CallShortName(call.signature));
    if (call.kind != as) {
        Debug::LogError(std::string("Call ") + name + " is a " + CallKindName(call.kind) + ", not sent as a " +
                        CallKindName(as));
        return;
    }
    if (!m_manager) {
        Debug::LogError(std::string(CallKindName(as)) + " " + name + " called on " + Describe() + ": not sent");
        return;
    }
    // Tested before Take, so arguments that failed to encode are not sent in part.
    if (args.Failed()) {
        Debug::LogError("Call " + name + " not sent: an argument is " + WireErrorText(args.Error()));
        return;
    }
    m_manager->SendCall(*this, call, target, args.Take());
}

}  // namespace ktv
