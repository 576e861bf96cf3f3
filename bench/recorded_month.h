#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The recorded month document from the reservation service (Upper Pines, September 2023, about
// 490 KB), read once; empty when the fixture is missing.
inline const std::string& recordedMonthDocument() {
    static const std::string text = [] {
        std::ifstream in(std::string(TARNBELL_FIXTURES_DIR) + "/month_232447_2023-09.json",
                         std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    return text;
}
