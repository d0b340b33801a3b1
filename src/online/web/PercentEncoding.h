#pragma once
#include <string>
#include <string_view>

namespace ktv {

// Which bytes a percent-encoding keeps as they are (besides ASCII letters and digits) and
// whether a space becomes "+". Every other byte becomes "%XX" with upper-case hex.
struct PercentSet {
    std::string_view keep;
    bool spaceAsPlus;
};

namespace PercentSets {
// RFC 3986 unreserved characters: a path segment or a query value.
inline constexpr PercentSet kUnreserved{"-._~", false};
// The same with a space as "+" (how a form value may carry it in a log or a URL).
inline constexpr PercentSet kUnreservedSpacePlus{"-._~", true};
// application/x-www-form-urlencoded as browsers write it.
inline constexpr PercentSet kForm{"*-._", true};
// The picture server's file names: the classic URL-encode set.
inline constexpr PercentSet kUrlEncode{"-_.!*()", true};
}  // namespace PercentSets

std::string PercentEncode(std::string_view text, const PercentSet& set);

}  // namespace ktv
