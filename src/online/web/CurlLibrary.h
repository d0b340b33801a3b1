#pragma once
#include <string>

namespace ktv {

// libcurl is opened at the first web or FTP request rather than linked (CurlLibrary.cpp).
namespace CurlLibrary {
// Opens the library if that has not been tried yet: $KTV_LIBCURL when set, else libcurl.so.4.
bool Available();
// Why it could not be opened; empty when it was.
const std::string& LoadError();
}  // namespace CurlLibrary

}  // namespace ktv
