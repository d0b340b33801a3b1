/*
 * Takes a panel's name from its path: "a/b/Main" gives "Main".
 */
#include "ui/screens/framework/UIType.h"

namespace ktv {

UIType::UIType(std::string p) : path(std::move(p)) {
    size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace ktv
