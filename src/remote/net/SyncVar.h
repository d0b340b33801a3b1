#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "remote/net/Wire.h"

namespace ktv {

class NetObject;

// A value of a networked object that the server carries to every client. A change made on
// the server runs the hook there and is sent with the next frame's update (the latest
// value only, so at most once per frame); a client runs the hook when an update changes it.
class SyncValueBase {
public:
    SyncValueBase(NetObject& owner, int32_t valueId);
    virtual ~SyncValueBase() = default;
    SyncValueBase(const SyncValueBase&) = delete;
    SyncValueBase& operator=(const SyncValueBase&) = delete;

    int32_t ValueId() const { return m_valueId; }
    bool Dirty() const { return m_dirty; }

protected:
    void MarkDirty() { m_dirty = true; }

private:
    friend class Replication;
    virtual bool Encode(std::vector<uint8_t>& out) const = 0;
    // Decodes and applies a value from the server; the error text, or empty.
    virtual std::string Apply(std::span<const uint8_t> bytes) = 0;

    int32_t m_valueId;
    bool m_dirty = false;
};

template <class T>
class SyncVar : public SyncValueBase {
public:
    using Hook = std::function<void(const T& oldValue, const T& newValue)>;

    SyncVar(NetObject& owner, int32_t valueId, T initial = T{}, Hook hook = {})
        : SyncValueBase(owner, valueId), m_value(std::move(initial)), m_hook(std::move(hook)) {}

    const T& Get() const { return m_value; }
    operator const T&() const { return m_value; }
    SyncVar& operator=(const T& value) {
        Set(value);
        return *this;
    }
    // Meant for the server; on a client it changes the local copy only.
    void Set(const T& value) {
        if (Change(value)) MarkDirty();
    }
    void SetHook(Hook hook) { m_hook = std::move(hook); }

private:
    bool Change(const T& value) {
        if (value == m_value) return false;
        T old = std::move(m_value);
        m_value = value;
        if (m_hook) m_hook(old, m_value);
        return true;
    }
    bool Encode(std::vector<uint8_t>& out) const override {
        WireWriter w;
        w.Write(m_value);
        if (w.Failed()) return false;
        out = w.Take();
        return true;
    }
    std::string Apply(std::span<const uint8_t> bytes) override {
        WireReader r(bytes);
        T value{};
        if (!r.Read(value) || !r.ExpectEnd())
            return std::string(WireErrorText(r.Error())) + " at byte " + std::to_string(r.ErrorOffset());
        Change(value);
        return {};
    }

    T m_value;
    Hook m_hook;
};

}  // namespace ktv
