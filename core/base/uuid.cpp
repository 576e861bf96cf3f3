#include "core/base/uuid.h"

#include <openssl/rand.h>

#include <random>

namespace tarnbell {

std::string uuidStringFromBytes(const unsigned char (&in)[16]) {
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) {
        bytes[i] = in[i];
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string randomUUIDString() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The OpenSSL generator failing is next to impossible; a name that merely has to be
        // unique beside a file is still better served by the system's entropy than by failing.
        std::random_device device;
        for (auto& b : bytes) {
            b = static_cast<unsigned char>(device());
        }
    }
    return uuidStringFromBytes(bytes);
}

}  // namespace tarnbell
