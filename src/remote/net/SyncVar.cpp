#include "remote/net/SyncVar.h"

#include <cstdio>
#include <cstdlib>

#include "remote/net/NetObject.h"

namespace ktv {

SyncValueBase::SyncValueBase(NetObject& owner, int32_t valueId) : m_valueId(valueId) {
    for (SyncValueBase* other : owner.m_syncValues) {
        if (other->m_valueId == valueId) {
            // Two values under one id would overwrite each other on every client.
            std::fprintf(stderr, "ktv: two synchronised values with id %d on one object\n", valueId);
            std::abort();
        }
    }
    owner.m_syncValues.push_back(this);
}

}  // namespace ktv
