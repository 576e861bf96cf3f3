#pragma once

#include <string>

namespace tarnbell {

// A fresh random UUID in its standard 36-character upper-case text form
// ("XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX", RFC 4122 version 4). Used for temporary and
// recovery file names, so it must not repeat: the bytes come from OpenSSL's generator.
std::string randomUUIDString();

// The text form of 16 given bytes with the version and variant bits set; randomUUIDString()
// applies it to fresh random bytes.
std::string uuidStringFromBytes(const unsigned char (&bytes)[16]);

}  // namespace tarnbell
