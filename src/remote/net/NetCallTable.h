#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "remote/net/NetCall.h"
#include "remote/net/NetObject.h"
#include "remote/net/Wire.h"

namespace ktv {

// The table of every remote call, by id, built once at start. An id that two signatures
// share would make one call run the other's handler, so it stops the program there.
class NetCallTable {
public:
    // Decodes the arguments and runs the handler; returns why it could not, or empty.
    using Invoker = std::function<std::string(NetObject& target, std::span<const uint8_t> args, const CallContext& ctx)>;

    struct Entry {
        uint32_t hash = 0;
        std::string signature;
        std::string name;  // the method's name, for log lines
        CallKind kind = CallKind::Command;
        bool ownerOnly = false;
        Invoker invoke;
    };

    // handler(Obj& self, const A&... args) or handler(Obj& self, const CallContext&, const A&... args).
    // The object a call arrives on must be an Obj, else the call is refused.
    template <class Obj, class... A, class F>
    std::optional<std::string> TryAdd(const NetCall<A...>& call, F handler) {
        static_assert(std::is_base_of_v<NetObject, Obj>, "calls are made on networked objects");
        Entry e;
        e.hash = call.hash;
        e.signature = std::string(call.signature);
        e.name = std::string(CallShortName(call.signature));
        e.kind = call.kind;
        e.ownerOnly = call.ownerOnly;
        e.invoke = [handler = std::move(handler)](NetObject& target, std::span<const uint8_t> bytes,
                                                  const CallContext& ctx) -> std::string {
            Obj* self = dynamic_cast<Obj*>(&target);
            if (!self) return "the object is of another kind";
            WireReader r(bytes);
            std::tuple<std::remove_cvref_t<A>...> args;
            bool ok = std::apply([&](auto&... a) { return (r.Read(a) && ...); }, args);
            if (!ok || !r.ExpectEnd())
                return std::string("bad arguments: ") + WireErrorText(r.Error()) + " at byte " +
                       std::to_string(r.ErrorOffset());
            std::apply(
                [&](auto&... a) {
                    if constexpr (std::is_invocable_v<F&, Obj&, const CallContext&, const A&...>) {
                        handler(*self, ctx, a...);
                    } else {
                        handler(*self, a...);
                    }
                },
                args);
            return {};
        };
        return Insert(std::move(e));
    }

    // As TryAdd; a duplicate id aborts with a message naming both signatures.
    template <class Obj, class... A, class F>
    void Add(const NetCall<A...>& call, F handler) {
        if (auto error = TryAdd<Obj>(call, std::move(handler))) Abort(*error);
    }

    const Entry* Find(uint32_t hash) const;
    size_t Size() const { return m_entries.size(); }

private:
    std::optional<std::string> Insert(Entry entry);
    [[noreturn]] static void Abort(const std::string& message);
    std::unordered_map<uint32_t, Entry> m_entries;
};

}  // namespace ktv
