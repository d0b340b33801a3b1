// The argument decoders of remote calls, on arbitrary bytes, through the call table as a
// call arrives: records of the protocol's shapes, arrays of them, strings, numbers. What is
// accepted must be exactly what the writer produces for the decoded value (the encoding is
// canonical), and nothing that is refused may reach a handler.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "remote/net/NetCallTable.h"
#include "remote/net/Wire.h"

using namespace ktv;

namespace {

struct Reference {
    std::string songDataID;
    bool isYoutube = false;
    static constexpr auto wireFields = std::make_tuple(&Reference::songDataID, &Reference::isYoutube);
};
struct Removal {
    std::string songDataID;
    int32_t listIndex = 0;
    bool isYoutube = false;
    static constexpr auto wireFields =
        std::make_tuple(&Removal::songDataID, &Removal::listIndex, &Removal::isYoutube);
};
// The length is a field of its own, and nothing here ties it to the sizes of the two vectors; the
// check covers only how the three are encoded.
struct IdList {
    int32_t length = 0;
    std::vector<std::string> songIDs;
    std::vector<bool> isYT;
    static constexpr auto wireFields = std::make_tuple(&IdList::length, &IdList::songIDs, &IdList::isYT);
};

struct Target : NetObject {};

// The argument bytes of the current run, borrowed from the fuzzer's buffer. They are set before
// each invoke so that Check, called from inside a handler, can compare against them.
std::span<const uint8_t> g_args;

// Writes the decoded values again in parameter order and aborts unless the result matches g_args
// byte for byte. Comparing bytes rather than values also covers a NaN float, which would not equal
// itself. With no arguments nothing is written, so a call without parameters passes only on empty
// input.
template <class... A>
void Check(const A&... args) {
    WireWriter w;
    (w.Write(args), ...);
    if (w.Failed()) std::abort();
    // The sizes are compared first, since std::equal with three iterators would read past a
    // shorter output.
    if (w.Bytes().size() != g_args.size() || !std::equal(g_args.begin(), g_args.end(), w.Bytes().begin())) std::abort();
}

constexpr NetCall<Reference> kReference{"System.Void Probe::Reference(Reference)", CallKind::Command};
constexpr NetCall<Removal> kRemoval{"System.Void Probe::Removal(Removal)", CallKind::Command};
constexpr NetCall<IdList> kList{"System.Void Probe::List(IdList)", CallKind::Command};
constexpr NetCall<std::vector<IdList>> kLists{"System.Void Probe::Lists(IdList[])", CallKind::Targeted};
constexpr NetCall<int32_t, int32_t, int32_t, float> kState{
    "System.Void Probe::State(System.Int32,System.Int32,System.Int32,System.Single)", CallKind::Broadcast};
constexpr NetCall<float> kNumber{"System.Void Probe::Number(System.Single)", CallKind::Command};
constexpr NetCall<std::string> kText{"System.Void Probe::Text(System.String)", CallKind::Command, true};
constexpr NetCall<> kNothing{"System.Void Probe::Nothing()", CallKind::Command};

// Built on the first call and reused by later runs. Each handler only hands its decoded arguments
// to Check, so reaching one means the decoder accepted the bytes.
const NetCallTable& Table() {
    static const NetCallTable table = [] {
        NetCallTable t;
        t.Add<Target>(kReference, [](Target&, const Reference& r) { Check(r); });
        t.Add<Target>(kRemoval, [](Target&, const Removal& r) { Check(r); });
        t.Add<Target>(kList, [](Target&, const IdList& l) { Check(l); });
        t.Add<Target>(kLists, [](Target&, const std::vector<IdList>& l) { Check(l); });
        t.Add<Target>(kState, [](Target&, const int32_t& a, const int32_t& b, const int32_t& c, const float& d) {
            Check(a, b, c, d);
        });
        t.Add<Target>(kNumber, [](Target&, const float& f) { Check(f); });
        t.Add<Target>(kText, [](Target&, const std::string& s) { Check(s); });
        t.Add<Target>(kNothing, [](Target&) { Check(); });
        return t;
    }();
    return table;
}

// The position decides which first byte selects a call: 10 % 8 = 2 picks kList. Reordering or
// adding entries changes what saved inputs exercise, and each hash needs its call added in Table,
// because the lookup result is used without a test.
const uint32_t kHashes[] = {kReference.hash, kRemoval.hash, kList.hash, kLists.hash,
                            kState.hash,     kNumber.hash,  kText.hash, kNothing.hash};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto* entry = Table().Find(kHashes[data[0] % std::size(kHashes)]);
    g_args = std::span<const uint8_t>(data + 1, size - 1);
    Target target;
    // A refusal is an ordinary outcome for arbitrary bytes, so the error text is dropped; a
    // mismatch aborts inside Check.
    std::string error = entry->invoke(target, g_args, CallContext{1});
    (void)error;
    return 0;
}
